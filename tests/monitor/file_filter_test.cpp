/*
 * Checks the two ways a file can be kept out of a scan: name patterns with wildcards, and the list
 * of endings. Both are tried on plain strings, without a folder or a database. The tables pair a
 * pattern or an ending with a path and the expected answer, near misses included, so that a match
 * which is too wide shows as well.
 */
#include "monitor/file_filter.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

// Paths as the scan gives them: relative to the watched folder, with the
// platform's separator.
QString Path(QString text) {
    // replace() works in place, so the text is taken by value and the caller's string stays as it
    // was.
    return text.replace(u'/', kPathSeparator);
}

TEST(FileFilterTest, PatternsMatchNamesAtEveryDepthAndPathsFromTheWatchedFolder) {
    struct Case {
        // Patterns and paths are UTF-8 literals and must be converted with fromUtf8() before use.
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        // Letter case, as the ending: either side.
        {"thumbs.db", "Thumbs.db", true},
        {"Thumbs.db", "THUMBS.DB", true},
        {"*.SWP", ".notes.txt.swp", true},
        {"ＡＢＣ*", "ａｂｃ.txt", true},  // full-width letters fold too
        // '*' and '?'.
        {"~$*", "~$見積.xlsx", true},
        {"~$*", "見積.xlsx", false},
        {"*~", "report.txt~", true},
        {"*~", "report.txt", false},
        {"~WRL*.tmp", "~WRL0001.tmp", true},
        {"~WRL*.tmp", "~WRL0001.tmpx", false},
        {".~lock.*#", ".~lock.見積.xlsx#", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*", "", true},
        {"?", "", false},
        {"file?.txt", "file1.txt", true},
        {"file?.txt", "file12.txt", false},
        {"???.txt", "見積書.txt", true},
        // '?' is one character, beyond the BMP too (two UTF-16 units).
        {"?.txt", "𠮷.txt", true},
        {"??.txt", "𠮷.txt", false},
        {"𠮷*", "𠮷野家.csv", true},
        // Sets.
        {"[abc].log", "b.log", true},
        {"[abc].log", "d.log", false},
        {"[a-c]x", "Bx", true},
        {"[!a-c]x", "dx", true},
        {"[^a-c]x", "ax", false},
        {"[]]x", "]x", true},
        {"[見積]*", "積.txt", true},
        {"[unclosed", "[unclosed", true},  // no ']': an ordinary '['
        {"[*]", "*", true},
        {"[*]", "a", false},
        // A name pattern at every depth; the name only.
        {"Thumbs.db", "写真/2026/Thumbs.db", true},
        {"._*", "a/._b.jpg", true},
        {"写真*", "写真/a.jpg", false},
        // A pattern with '/': the path from the watched folder.
        {"作業中/*.tmp", "作業中/a.tmp", true},
        {"作業中/*.tmp", "作業中/sub/a.tmp", false},  // '*' stays in one folder
        {"作業中/*.tmp", "他/作業中/a.tmp", false},
        {"/作業中/*.tmp", "作業中/A.TMP", true},
        {"**/cache/*", "x/y/cache/z", true},
        {"**/cache/*", "cache/z", true},
        {"build/", "build/a/b.o", true},
        {"build/", "src/build/a.o", false},
        {"*/a?.txt", "dir/ab.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.path);
        // Built anew with a single pattern, so a match can only come from the one under test.
        const NamePatterns patterns(QStringList{QString::fromUtf8(c.pattern)});
        EXPECT_EQ(patterns.Matches(Path(QString::fromUtf8(c.path))), c.matches);
    }
}

// The list has to be narrow as well as complete, since a pattern that is too wide would silently
// stop the watch on real documents.
TEST(FileFilterTest, TheTemporaryPatternsLeaveOutOfficeEditorAndFileManagerFiles) {
    const NamePatterns temporary(TemporaryFilePatterns());
    for (const char* name : {"~$見積.xlsx", "~WRL0001.tmp", ".~lock.見積.xlsx#", ".見積.txt.swp",
                             "見積.txt~", "Thumbs.db", "desktop.ini", ".DS_Store", "._見積.xlsx"}) {
        SCOPED_TRACE(name);
        // Tried below a folder, which a name pattern must not mind.
        EXPECT_TRUE(temporary.Matches(Path(QString("sub/") + QString::fromUtf8(name))));
    }
    // Near misses: "a.tmp" lacks the "~WRL" start, "desktop.ini.bak" goes on after the pattern
    // ends, and "DS_Store" lacks the leading dot.
    for (const char* name : {"見積.xlsx", "報告.docx", "a.tmp", "desktop.ini.bak", "DS_Store"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(temporary.Matches(QString::fromUtf8(name)));
    }
}

TEST(FileFilterTest, EndingsAreSeparatedBySemicolonsCommasOrSpacesAndOneEndingReadsAsBefore) {
    EXPECT_EQ(FilterEndings("csv;xlsx"), (QStringList{"csv", "xlsx"}));
    // Separators in a row or at either end give no empty ending, which as a suffix would fit every
    // name.
    EXPECT_EQ(FilterEndings(" csv , xlsx  docx;;"), (QStringList{"csv", "xlsx", "docx"}));
    // The dot is kept as written, so ".txt" goes on asking for a dot and "txt" does not.
    EXPECT_EQ(FilterEndings(".txt"), (QStringList{".txt"}));
    EXPECT_EQ(FilterEndings(""), QStringList());

    const FileFilter filter(1, "csv;xlsx");
    EXPECT_TRUE(filter.PassesEnding(u"a.CSV"));
    // The path may contain folders, as only its end is compared.
    EXPECT_TRUE(filter.PassesEnding(Path("sub/b.xlsx")));
    EXPECT_FALSE(filter.PassesEnding(u"c.txt"));
    EXPECT_FALSE(FileFilter(1, "CSV").PassesEnding(u"a.csv"));  // a capital matches nothing
    EXPECT_TRUE(FileFilter(1, " ; ").PassesEnding(u"c.txt"));   // no ending: every file
    EXPECT_TRUE(FileFilter(0, "csv").PassesEnding(u"c.txt"));
}

}  // namespace
