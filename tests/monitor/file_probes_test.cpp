/*
 * Exercises the file and folder probes against real entries in a temporary folder: stamps as text,
 * listings, path joining, name escaping and the numbers failures carry. Tests that expect a
 * literal clock time pin the time zone first, because stamps are local time. Failures arrive as
 * NumberedError exceptions, which FailureOf turns into values that can be compared. Folders are
 * probed in two steps: GetFolder or a parent's listing supplies a FolderObject, and the listing
 * functions open it later. The last tests change the disk between those steps.
 */
#include "monitor/file_probes.h"

#include "core/numbered_error.h"
#include "monitor/file_name_text.h"
#include "monitor/name_table.h"
#include "monitor/stamp_text.h"
#include "monitor_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

#include <unistd.h>
#include <utime.h>

namespace {

using FileProbesTest = MonitorTest;

// The number a probe failed with, or nothing when it succeeded.
template <typename Probe>
std::optional<int> FailureOf(Probe probe) {
    try {
        probe();
    } catch (const NumberedError& error) {
        // Other exception types are not caught here, so they leave the probe and fail the test
        // instead of passing for a numbered failure.
        return error.Number();
    }
    return std::nullopt;
}

// Puts the default locale back after a test that sets it.
class ScopedDefaultLocale {
  public:
    ~ScopedDefaultLocale() { QLocale::setDefault(saved_); }

  private:
    // A default-constructed QLocale copies the default locale of that moment, so the object must
    // exist before the test's first setDefault call.
    QLocale saved_;
};

TEST_F(FileProbesTest, FileStampIsFixedFormLocalTimeStableUntilTheSecondMoves) {
    // POSIX zone strings count westward, so "JST-9" means nine hours ahead of UTC.
    const ScopedTimeZone zone("JST-9");
    const QString file = temp.WriteFile("w/a.txt");
    // 3723 seconds are 1 h 2 min 3 s past midnight UTC; nine hours more give the 10:02:03 expected
    // below.
    SetModificationTime(file, 1767225600 + 3723);  // 2026-01-01 01:02:03 UTC

    const QString stamp = GetFileStamp(file);
    EXPECT_EQ(stamp, "2026/01/01 10:02:03");
    EXPECT_EQ(GetFileStamp(file), stamp);

    // Writing moves the modification time to now, so the old time has to be set again before
    // comparing. The stamp then matches although content and size differ.
    temp.WriteFile("w/a.txt", "new content, same time");
    SetModificationTime(file, 1767225600 + 3723);
    EXPECT_EQ(GetFileStamp(file), stamp);

    ShiftModificationTime(file, 1);
    EXPECT_NE(GetFileStamp(file), stamp);
    ShiftModificationTime(file, -1);
    EXPECT_EQ(GetFileStamp(file), stamp);
}

TEST_F(FileProbesTest, StampTextIsTheSameUnderEveryLocale) {
    const ScopedTimeZone zone("JST-9");
    // Declared ahead of the loop, so the default locale is put back even when a check ends the
    // test early.
    const ScopedDefaultLocale restore;
    const int64_t instant = 1797896840;  // 2026-12-22 08:47:20 JST
    for (const char* name : {"ja_JP", "en_US", "de_DE", "C"}) {
        SCOPED_TRACE(name);
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        EXPECT_EQ(StampText(instant), "2026/12/22 08:47:20");
        EXPECT_TRUE(StampEquals(u"2026/12/22 08:47:20", instant));
        EXPECT_FALSE(StampEquals(u"2026/12/22 08:47:21", instant));
        // The expected date is formatted with the default locale set for this round, so it changes
        // with each name, while StampText must not.
        EXPECT_EQ(LocaleStampText(instant),
                  QLocale().toString(QDate(2026, 12, 22), QLocale::ShortFormat) + " 08:47:20");
    }
}

TEST_F(FileProbesTest, StampUsesTheOffsetOfTheFilesOwnInstant) {
    // Central European time, no zone database needed: +1 in winter, +2 in summer.
    const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const QString file = temp.WriteFile("w/a.txt");

    // The same 10:00 UTC reads 11:00 in January and 12:00 in July. Applying one offset to both
    // instants, such as the one in force today, would fail one of the two checks.
    SetModificationTime(file, 1736935200);  // 2025-01-15 10:00:00 UTC
    EXPECT_TRUE(GetFileStamp(file).endsWith(" 11:00:00")) << GetFileStamp(file).toStdString();
    SetModificationTime(file, 1751364000);  // 2025-07-01 10:00:00 UTC
    EXPECT_TRUE(GetFileStamp(file).endsWith(" 12:00:00")) << GetFileStamp(file).toStdString();
}

TEST_F(FileProbesTest, FolderStampOpensTrimmedPathWithSeparatorOrPathAsGiven) {
    const QString folder = temp.MakeFolder("w");
    const QString file = temp.WriteFile("w/a.txt");
    const QString expected = GetFolderStamp(folder);

    struct Case {
        QString path;
        // No value means the path must open and give the same stamp as the plain folder path.
        std::optional<int> failure;
    };
    // The separator is looked for in the trimmed text, but a path that has one is opened as given.
    // So the folder followed by "/  " names an entry of two spaces inside it, which does not
    // exist.
    const Case cases[] = {
        {folder, std::nullopt},
        {folder + "/", std::nullopt},
        {"  " + folder + "  ", std::nullopt},  // trimmed, then "/" appended
        {"  " + folder + "/", 76},             // ends in "/": opened untrimmed
        {folder + "/  ", 76},
        {file, 76},  // a file is no folder
        {temp.Sub("missing"), 76},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(FailureOf([&] { GetFolderStamp(c.path); }), c.failure);
        // Asking again for a path that fails would throw out of the test and skip the remaining
        // cases.
        if (!c.failure) {
            EXPECT_EQ(GetFolderStamp(c.path), expected);
        }
    }
}

TEST_F(FileProbesTest, MissingFileIs53MissingFolderIs76OtherFailuresCarryErrno) {
    const QString folder = temp.MakeFolder("w");
    const QString file = temp.WriteFile("w/a.txt");

    EXPECT_EQ(FailureOf([&] { GetFileStamp(temp.Sub("w/missing.txt")); }), 53);
    EXPECT_EQ(FailureOf([&] { GetFileStamp(temp.Sub("gone/a.txt")); }), 53);
    // A folder exists but is no file, so asking for its file stamp counts as a missing file.
    EXPECT_EQ(FailureOf([&] { GetFileStamp(folder); }), 53);
    EXPECT_EQ(FailureOf([&] { GetFolder(temp.Sub("missing")); }), 76);
    EXPECT_EQ(FailureOf([&] { GetFolder(file); }), 76);
    EXPECT_EQ(FailureOf([&] { GetFolder(""); }), 76);

    // The parent exists and only the name is too long: 300 bytes against the 255 that common Linux
    // file systems allow. The failure is therefore not a missing file and keeps its errno value.
    const QString tooLong = folder + "/" + QString(300, 'n');
    try {
        GetFileStamp(tooLong);
        FAIL() << "no failure";
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.Number(), ENAMETOOLONG);
        EXPECT_EQ(error.Description(), QStringLiteral("ファイル名が長すぎます"));
    }
}

TEST_F(FileProbesTest, FolderPathLosesTrailingSeparatorsExceptAtTheRoot) {
    const QString folder = temp.MakeFolder("w");
    EXPECT_EQ(GetFolder(folder).path, folder);
    EXPECT_EQ(GetFolder(folder + "/").path, folder);
    EXPECT_EQ(GetFolder(folder + "//").path, folder);
    EXPECT_EQ(GetFolder("/").path, "/");
    // JoinPath puts a separator after any folder, the root included; Linux resolves the doubled
    // one like a single one.
    EXPECT_EQ(JoinPath("/", "a.txt"), "//a.txt");
    EXPECT_EQ(JoinPath(folder, "a.txt"), folder + "/a.txt");
}

TEST_F(FileProbesTest, ListingHoldsRegularFilesAndLinksToThemOnly) {
    const ScopedTimeZone zone(kJapanTime);
    const QString folder = temp.MakeFolder("w");
    temp.WriteFile("w/a.txt");
    temp.WriteFile("w/.hidden");
    temp.WriteFile("w/ spaced name.txt ");
    temp.WriteFile("w/sub/inner.txt");
    // The target gets a fixed time, while the link itself carries the time of its creation, so the
    // stamp checked at the end shows which of the two was read.
    SetModificationTime(temp.WriteFile("outside.txt"), kMorning);
    ASSERT_EQ(symlink(QFile::encodeName(temp.Sub("outside.txt")).constData(),
                      QFile::encodeName(temp.Sub("w/link.txt")).constData()),
              0);
    ASSERT_EQ(symlink("nowhere", QFile::encodeName(temp.Sub("w/dangling")).constData()), 0);
    // Relative targets resolve from the link's own folder: this one leads to the folder w/sub, and
    // the next one leads to itself and can never be resolved.
    ASSERT_EQ(symlink("sub", QFile::encodeName(temp.Sub("w/sublink")).constData()), 0);
    ASSERT_EQ(symlink("loop", QFile::encodeName(temp.Sub("w/loop")).constData()), 0);

    QStringList names = ListFiles(GetFolder(folder));
    // The order of the listing is not under test, so the names are sorted; a space sorts before a
    // dot, and a dot before letters.
    names.sort();
    EXPECT_EQ(names, QStringList({" spaced name.txt ", ".hidden", "a.txt", "link.txt"}));
    // A link is stamped with its target's time.
    EXPECT_EQ(GetFileStamp(temp.Sub("w/link.txt")), "2026/12/22 08:47:20");
}

TEST_F(FileProbesTest, EntriesThatCannotBeExaminedArePassedOverAnUnreadableFolderFails) {
    // The tests run as a user without rights to a folder of mode 000.
    const QString folder = temp.MakeFolder("w");
    const QString locked = temp.MakeFolder("locked");
    temp.WriteFile("locked/inner.txt");
    temp.WriteFile("w/a.txt");
    // The link itself can be read, but following it needs search rights on the locked folder, so
    // its target cannot be examined.
    ASSERT_EQ(symlink(QFile::encodeName(temp.Sub("locked/inner.txt")).constData(),
                      QFile::encodeName(temp.Sub("w/into-locked")).constData()),
              0);
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));

    EXPECT_EQ(ListFiles(GetFolder(folder)), QStringList({"a.txt"}));
    NameTable table;
    ListFolderFiles(GetFolder(folder), table);
    EXPECT_EQ(table.mFileCount, 1);
    EXPECT_TRUE(table.linkListed) << "a link is listed even when passed over";
    EXPECT_EQ(FailureOf([&] { ListFiles(GetFolder(locked)); }), ErrorNumber::kPermissionDenied);
    // The owner needs these rights back before inner.txt can be deleted. The checks since the lock
    // are EXPECTs, so a failed one still gets here.
    ASSERT_TRUE(QFile::setPermissions(
        locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

TEST_F(FileProbesTest, NameTextEscapesStrayBytesControlsAndBackslashReversibly) {
    struct Case {
        QByteArray bytes;
        QString text;
    };
    // Valid UTF-8 stays as it is, apart from controls and the backslash; bytes outside a valid
    // sequence become \x and two upper-case hex digits. Doubling real backslashes keeps names
    // apart: the byte FF reads \xFF, while a file literally named \xFF reads \\xFF.
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"日本語.csv", "日本語.csv"},
        {"\xff.txt", "\\xFF.txt"},
        {"\\x41", "\\\\x41"},  // a real backslash, then "x41"
        {"a\\b", "a\\\\b"},
        {"\x93\xfa\x96\x7b.txt", "\\x93\\xFA\\x96{.txt"},  // Shift_JIS 日本
        {"line\nfeed\ttab", "line\\x0Afeed\\x09tab"},
        {"del\x7f", "del\\x7F"},
        {"c1\xc2\x85", "c1\\xC2\\x85"},      // U+0085, a control
        {"over\xc0\xaf", "over\\xC0\\xAF"},  // overlong "/"
        {"sur\xed\xa0\x80", "sur\\xED\\xA0\\x80"},
        {"cut\xe6\x97", "cut\\xE6\\x97"},    // a sequence cut short
        {"\xf0\x9f\x93\x81", "\U0001F4C1"},  // beyond the BMP
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(FileNameText(c.bytes), c.text);
        EXPECT_EQ(FileNameBytes(FileNameText(c.bytes)), c.bytes);
    }
    // A backslash that starts no escape stands for itself.
    EXPECT_EQ(FileNameBytes(u"a\\b\\x4"), QByteArray("a\\b\\x4"));
}

TEST_F(FileProbesTest, NameThatIsNoValidTextIsListedAndStampedThroughItsText) {
    const QString folder = temp.MakeFolder("w");
    WriteRawNamedFile(folder, "\x93\xfa\x96\x7b\n.txt");
    const QStringList names = ListFiles(GetFolder(folder));
    ASSERT_EQ(names, QStringList({"\\x93\\xFA\\x96{\\x0A.txt"}));
    // The time is set through the raw bytes, so the stamp below can match only if the escaped text
    // leads back to this very file.
    const QByteArray raw = QFile::encodeName(folder) + "/\x93\xfa\x96\x7b\n.txt";
    const utimbuf times{1767225600, 1767225600};
    ASSERT_EQ(utime(raw.constData(), &times), 0);
    EXPECT_EQ(GetFileStamp(JoinPath(folder, names[0])), StampText(1767225600));
}

// The sub-folder swapped in the moment between its parent's listing and its
// own opening, for a link to a folder outside or for another folder moved
// into its place: what is there now is not read, the sub-folder is gone (76).
TEST_F(FileProbesTest, ASubfolderSwappedAfterItsParentsListingIsNotReadThrough) {
    struct Case {
        const char* name;
        // An ASSERT inside a swap leaves only the lambda, and the test goes on after it.
        std::function<void(const QString& sub, const QString& outside)> swap;
    };
    const Case cases[] = {
        {"a link to a folder outside",
         [](const QString& sub, const QString& outside) {
             ASSERT_TRUE(QDir().rename(sub, sub + "-old"));
             ASSERT_EQ(symlink(QFile::encodeName(outside).constData(),
                               QFile::encodeName(sub).constData()),
                       0);
         }},
        {"a folder from outside moved in",
         [](const QString& sub, const QString& outside) {
             ASSERT_TRUE(QDir().rename(sub, sub + "-old"));
             // What now stands at the path is a real folder and no link, so only its device and
             // inode tell it from the one listed.
             ASSERT_TRUE(QDir().rename(outside, sub));
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A swap leaves its tree altered, so each case builds a new one.
        TempFolder t;
        const QString parent = t.MakeFolder("w");
        t.MakeFolder("w/sub");
        t.WriteFile("w/sub/inside.txt");
        const QString outside = t.MakeFolder("outside");
        t.WriteFile("outside/secret.txt");
        // Reading through the swap would show up twice: secret.txt would raise the file count and
        // this folder would appear among the sub-folders.
        t.MakeFolder("outside/deeper");

        NameTable listing;
        ListFolderFiles(GetFolder(parent), listing, true);
        ASSERT_EQ(listing.gSubfolders.size(), 1u);
        const ListedSubfolder& listed = listing.gSubfolders[0];
        ASSERT_EQ(listed.name, "sub");
        // Device and inode come from the parent's listing, taken before the swap; they are what
        // the later opening can be compared with.
        const FolderObject sub{JoinPath(parent, listed.name), listed.device, listed.inode};

        k.swap(sub.path, outside);

        NameTable table;
        EXPECT_EQ(FailureOf([&] { ListFolderFiles(sub, table, true); }), 76);
        EXPECT_EQ(table.mFileCount, 0);
        EXPECT_TRUE(table.gSubfolders.empty());
        EXPECT_EQ(FailureOf([&] { ListFilesWithTimes(sub); }), 76);
    }
}

TEST_F(FileProbesTest, ListingAFolderRemovedSinceGetFolderIs76) {
    const QString folder = temp.MakeFolder("w");
    // Taken while the folder still exists, so the failure below comes from the listing's own
    // opening and not from GetFolder.
    const FolderObject object = GetFolder(folder);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_EQ(FailureOf([&] { ListFiles(object); }), 76);
}

}  // namespace
