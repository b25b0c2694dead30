/*
 * Decides by ending and by glob pattern which files of a watched folder count. A pattern is
 * case-folded and cut at '/' once, when NamePatterns is built; Matches folds the path the same
 * way, so the two sides compare code point by code point. Name patterns go straight to
 * MatchesGlobPart, path patterns through MatchesParts, which walks both lists of parts and calls
 * MatchesGlobPart for parts other than "**". The ending test is separate and works on the unfolded
 * path.
 */
#include "monitor/file_filter.h"

#include "platform/platform.h"

#include <QRegularExpression>

#include <utility>

namespace {

// The text's code points, case-folded: "?" is one character, also beyond
// the BMP, and "A" meets "a" whatever the script.
void AppendFolded(std::u32string& out, QStringView text) {
    const char16_t* units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t point = units[i];
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < text.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the ++i takes the
            // second unit along. A surrogate without its partner stays a value of its own.
            point = 0x10000 + ((point - 0xD800u) << 10) + (units[++i] - 0xDC00u);
        }
        out.push_back(QChar::toCaseFolded(point));
    }
}

// The set "[...]" at `at`: false when there is none (no closing ']'), the
// '[' then being an ordinary character. `end` is past the ']'.
bool SetAt(std::u32string_view pattern, size_t at, char32_t c, size_t& end, bool& inSet) {
    size_t i = at + 1;
    const bool negated = i < pattern.size() && (pattern[i] == U'!' || pattern[i] == U'^');
    if (negated) {
        ++i;
    }
    // A ']' right after the opening is a member, so "[]a]" holds ']' and 'a'.
    const size_t first = i;
    bool found = false;
    while (i < pattern.size() && (pattern[i] != U']' || i == first)) {
        // A '-' just before the closing ']' makes no range: "[a-]" holds 'a' and '-'. A range with
        // its ends reversed, such as "[z-a]", takes nothing.
        if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
            found = found || (pattern[i] <= c && c <= pattern[i + 2]);
            i += 3;
            continue;
        }
        found = found || pattern[i] == c;
        ++i;
    }
    if (i >= pattern.size()) {
        return false;
    }
    end = i + 1;
    inSet = found != negated;
    return true;
}

// Empty parts are dropped: "/a//b/" gives "a" and "b". The parts are views, so the text must
// outlive them unchanged.
std::vector<std::u32string_view> SplitParts(std::u32string_view text) {
    std::vector<std::u32string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == U'/') {
            if (i > start) {
                parts.push_back(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return parts;
}

bool MatchesParts(const std::vector<std::u32string>& parts, size_t p,
                  const std::vector<std::u32string_view>& path, size_t s) {
    while (p < parts.size()) {
        if (parts[p] == U"**") {
            for (size_t skip = s; skip <= path.size(); ++skip) {
                if (MatchesParts(parts, p + 1, path, skip)) {
                    return true;
                }
            }
            return false;
        }
        if (s == path.size() || !MatchesGlobPart(parts[p], path[s])) {
            return false;
        }
        ++p;
        ++s;
    }
    // The whole path must be used up: "src/a" does not match "src/a/b.c".
    return s == path.size();
}

}  // namespace

QStringList FilterEndings(const QString& ext) {
    static const QRegularExpression separators(QStringLiteral("[;,\\s]+"));
    return ext.split(separators, Qt::SkipEmptyParts);
}

// Backtracks to the last '*' only: a later star can take what an earlier
// one would, so the match costs at most name x pattern steps.
bool MatchesGlobPart(std::u32string_view pattern, std::u32string_view name) {
    size_t p = 0;
    size_t n = 0;
    size_t starP = std::u32string_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char32_t c = pattern[p];
            if (c == U'*') {
                starP = ++p;
                starN = n;
                continue;
            }
            if (c == U'?') {
                ++p;
                ++n;
                continue;
            }
            size_t end = 0;
            bool inSet = false;
            // A set that does not hold the character goes on to the backtracking below; an
            // unclosed '[' is compared as itself.
            if (c == U'[' && SetAt(pattern, p, name[n], end, inSet)) {
                if (inSet) {
                    p = end;
                    ++n;
                    continue;
                }
            } else if (c == name[n]) {
                ++p;
                ++n;
                continue;
            }
        }
        if (starP == std::u32string_view::npos) {
            return false;
        }
        // Gives the star one more character and retries from behind it. "*ab" on "aab" fails at
        // the second 'a', restarts with starN 1 and then matches.
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == U'*') {
        ++p;
    }
    return p == pattern.size();
}

NamePatterns::NamePatterns(const QStringList& patterns) {
    for (const QString& text : patterns) {
        if (text.isEmpty()) {
            continue;
        }
        Pattern pattern;
        std::u32string folded;
        AppendFolded(folded, text);
        // A leading '/' makes a path pattern too, so "/a.txt" matches only at the top while
        // "a.txt" matches at every depth.
        pattern.onPath = folded.find(U'/') != std::u32string::npos;
        if (!pattern.onPath) {
            pattern.parts.push_back(std::move(folded));
        } else {
            for (const std::u32string_view part : SplitParts(folded)) {
                // Copied, since the views point into `folded`, which ends with this round.
                pattern.parts.emplace_back(part);
            }
            // "tmp/" is everything under tmp.
            if (folded.back() == U'/') {
                pattern.parts.emplace_back(U"**");
            }
        }
        patterns_.push_back(std::move(pattern));
    }
}

bool NamePatterns::Matches(QStringView relativePath, QStringView name) const {
    if (patterns_.empty()) {
        return false;
    }
    // Keeps the capacity for the next call; calls on one object must not overlap, as they share
    // this buffer.
    folded_.clear();
    AppendFolded(folded_, relativePath);
    AppendFolded(folded_, name);
    if (kPathSeparator != u'/') {
        for (char32_t& c : folded_) {
            if (c == static_cast<char32_t>(kPathSeparator.unicode())) {
                c = U'/';
            }
        }
    }
    const size_t slash = folded_.rfind(U'/');
    const std::u32string_view fileName = slash == std::u32string::npos
                                             ? std::u32string_view(folded_)
                                             : std::u32string_view(folded_).substr(slash + 1);
    std::vector<std::u32string_view> path;
    for (const Pattern& pattern : patterns_) {
        if (!pattern.onPath) {
            if (MatchesGlobPart(pattern.parts.front(), fileName)) {
                return true;
            }
            continue;
        }
        // Split only when a path pattern is reached, then reused for the later ones; the views
        // stay good because folded_ no longer changes.
        if (path.empty()) {
            path = SplitParts(folded_);
        }
        if (MatchesParts(pattern.parts, 0, path, 0)) {
            return true;
        }
    }
    return false;
}

// None holds a '/', so they all match the file name at every depth.
const QStringList& TemporaryFilePatterns() {
    static const QStringList patterns{
        QStringLiteral("~$*"),         QStringLiteral("~WRL*.tmp"), QStringLiteral(".~lock.*#"),
        QStringLiteral("*.swp"),       QStringLiteral("*~"),        QStringLiteral("Thumbs.db"),
        QStringLiteral("desktop.ini"), QStringLiteral(".DS_Store"), QStringLiteral("._*")};
    return patterns;
}

FileFilter::FileFilter(int16_t extFlg, const QString& ext, NamePatterns leftOut,
                       NamePatterns givenBack)
    : byEnding_(extFlg == 1),
      endings_(FilterEndings(ext)),
      leftOut_(std::move(leftOut)),
      givenBack_(std::move(givenBack)) {
    // Done here because byEnding_ is initialised before endings_. With extFlg 1 and the text " ; "
    // no ending is left and the test is off.
    byEnding_ = byEnding_ && !endings_.isEmpty();
}

// As typed: an ending with a capital matches no name.
bool FileFilter::PassesEnding(QStringView relativePath) const {
    if (!byEnding_) {
        return true;
    }
    const QStringView name = relativePath.mid(relativePath.lastIndexOf(kPathSeparator) + 1);
    for (const QString& ending : endings_) {
        // Only the name is lowered: "csv" takes "A.CSV". No dot is added, so it takes "mycsv" too.
        if (name.right(ending.size()).toString().toLower() == ending) {
            return true;
        }
    }
    return false;
}
