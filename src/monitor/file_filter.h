#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <string>
#include <vector>

// The endings typed in the filter's text box, separated by ';', ',' or
// spaces ("csv;xlsx", "csv xlsx"). A text without a separator is one ending,
// as it always was.
QStringList FilterEndings(const QString& ext);

// Glob patterns that leave files out: '*' any run of characters, '?' one
// character, "[...]" one of a set ("[a-z]", "[!0-9]" or "[^0-9]" for none of
// it); no escape character ("[*]" is a star). Matched without regard to
// letter case. A pattern without '/' is matched against the file's name at
// every depth; one with '/' against the file's path relative to the watched
// folder, where '*' and '?' stay within one folder name, a "**" part stands
// for any number of folders, and a leading '/' is ignored.
class NamePatterns {
  public:
    NamePatterns() = default;
    explicit NamePatterns(const QStringList& patterns);

    bool IsEmpty() const noexcept { return patterns_.empty(); }
    // The path relative to the watched folder, given as one text or as its
    // folder part ("" or "a/b/") and the name; with the platform's separator.
    bool Matches(QStringView relativePath, QStringView name = {}) const;

  private:
    struct Pattern {
        bool onPath = false;
        std::vector<std::u32string> parts;  // folded; one part for a name pattern
    };
    std::vector<Pattern> patterns_;
    mutable std::u32string folded_;  // the text being matched, reused
};

// Whether one folded name (no separator) matches one folded glob part.
bool MatchesGlobPart(std::u32string_view pattern, std::u32string_view name);

// The patterns 「一時ファイルを除外する」 puts in: office lock and temporary
// files, editors' swap and backup files, and what file managers leave.
const QStringList& TemporaryFilePatterns();

// Which files of a watched folder a pass looks at.
class FileFilter {
  public:
    FileFilter() = default;
    // With `extFlg` 1 only names ending (lower-cased) in one of the endings
    // of `ext` count; no ending at all lets every name through.
    FileFilter(int16_t extFlg, const QString& ext, NamePatterns leftOut = {},
               NamePatterns givenBack = {});

    // The ending test, on the last part of the path.
    bool PassesEnding(QStringView relativePath) const;
    // Left out by a pattern: as if it were not there.
    bool IsLeftOut(QStringView path, QStringView name = {}) const {
        return leftOut_.Matches(path, name);
    }
    // Left out until a pattern was removed, and no longer: taken into the
    // baseline without a report.
    bool IsGivenBack(QStringView path, QStringView name = {}) const {
        return !givenBack_.IsEmpty() && givenBack_.Matches(path, name) && !IsLeftOut(path, name);
    }
    bool ByEnding() const noexcept { return byEnding_; }
    bool HasPatterns() const noexcept { return !leftOut_.IsEmpty() || !givenBack_.IsEmpty(); }

  private:
    bool byEnding_ = false;
    QStringList endings_;
    NamePatterns leftOut_;
    NamePatterns givenBack_;
};
