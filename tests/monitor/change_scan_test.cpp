/*
 * Runs scan passes over real folders on disk and a real database, and pins down the exact report
 * text, the rows left in the baseline and the failures handed back. A test makes a folder,
 * registers it with or without a baseline, alters files or rows, scans, and compares the lines. An
 * empty report from a further pass shows that the change was taken into the baseline and not
 * merely reported. The ending filter, the default locale and the time zone are state outside the
 * scan object, so tests set them before the pass they are meant for.
 */
#include "monitor/change_scan.h"

#include "core/shared_state.h"
#include "core/transaction.h"
#include "monitor/file_probes.h"
#include "monitor/folder_baseline.h"
#include "monitor/stamp_text.h"
#include "monitor_fixture.h"
#include "support/stored_rows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <unistd.h>
#include <utime.h>

namespace {

class ChangeScanTest : public MonitorTest {
  protected:
    // Writes straight into the shared state, so the filter holds for every later pass of the test
    // until it is set again. The scan picks up the new values on its next pass, without being
    // built anew.
    static void SetFilter(int16_t extflg, const QString& ext) {
        State().gExtFlg = extflg;
        State().gExt = ext;
    }

    // The failure of a pass that was expected to fail.
    std::optional<ScanFailed> FailedScan() {
        // Only ScanFailed is caught; another exception goes on to the test framework and fails the
        // test there.
        try {
            Scan();
        } catch (const ScanFailed& failure) {
            return failure;
        }
        // ADD_FAILURE records the failure and goes on, whereas ASSERT_* cannot be used in a
        // function that returns a value. Callers must therefore check the optional before they
        // read it.
        ADD_FAILURE() << "the pass did not fail";
        return std::nullopt;
    }
};

// Puts nothing between its parts: kind carries its own full-width colon, and path must be the full
// path with its separators. The newline belongs to the line, so reports of several changes are
// plain sums of Line() results.
QString Line(const QString& kind, const QString& path) {
    return kind + path + "\n";
}

// Each case starts from an empty baseline, so the files the filter lets through are exactly those
// reported as added.
TEST_F(ChangeScanTest, FilterDecidesWhichListedNamesCount) {
    const QString folder = MakeWatched("w");
    const QStringList names = {"a.txt", "b.TXT", "atxt", "a.log", "tx", "c.Txt"};
    for (const QString& name : names) {
        temp.WriteFile("w/" + name);
    }
    Watch(folder);

    struct Case {
        // Of the values tried here only 1 switches the filter on; with 0 and 2 the ending is
        // ignored and all six names pass.
        int16_t extflg;
        QString ext;
        QStringList passing;
    };
    // The ending is a plain suffix: "txt" takes "atxt" because no dot is asked for, ".txt" does
    // not, and "tx" is too short for either. The name is folded to lower case but the ending is
    // not, so "txt" takes "b.TXT" while "TXT" takes nothing, not even "b.TXT".
    const Case cases[] = {
        {0, "txt", names},
        {2, "txt", names},
        {1, "", names},
        {1, "txt", {"a.txt", "b.TXT", "atxt", "c.Txt"}},
        {1, ".txt", {"a.txt", "b.TXT", "c.Txt"}},
        {1, "TXT", {}},
        {1, ".Txt", {}},
        {1, "atxt", {"atxt"}},
        {1, "xatxt", {}},  // longer than "atxt": the whole name is compared
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext.toStdString() + " flag " + std::to_string(c.extflg));
        // Without this the rows stored by the case before would be known already, and their files
        // would not be reported as added.
        Db().DeleteFolderFiles(folder);
        SetFilter(c.extflg, c.ext);
        QStringList added = Scan().split('\n', Qt::SkipEmptyParts);
        // The order of added files follows the folder listing, which is not fixed, so both sides
        // are sorted before they are compared.
        added.sort();
        QStringList expected;
        for (const QString& name : c.passing) {
            expected.append("追加：" + JoinPath(folder, name));
        }
        expected.sort();
        EXPECT_EQ(added, expected);
        // A file the filter holds back gets no row either, so that it can still be reported once
        // the filter lets it through.
        EXPECT_EQ(Baseline(folder).size(), c.passing.size());
    }
}

TEST_F(ChangeScanTest, EachChangeIsReportedOnceAndTakenIntoTheBaseline) {
    // The stamps stored as text are local times; the fixed zone makes kMorning read as 08:47:20 on
    // any machine.
    const ScopedTimeZone zone(kJapanTime);
    const QString folder = WatchedFolder("w", {"a.txt", "b.txt", "c.txt", "Case.txt"});

    SetModificationTime(temp.Sub("w/a.txt"), kMorning);
    EXPECT_EQ(Scan(), Line("変更：", folder + "/a.txt"));
    EXPECT_TRUE(Baseline(folder).contains("a.txt=2026/12/22 08:47:20"));
    // A second pass without a line proves that the new stamp replaced the old one in the row.
    EXPECT_EQ(Scan(), "");

    ASSERT_TRUE(QFile::remove(temp.Sub("w/b.txt")));
    EXPECT_EQ(Scan(), Line("削除：", folder + "/b.txt"));
    EXPECT_EQ(Scan(), "");

    SetModificationTime(temp.WriteFile("w/d.txt"), kEvening);
    EXPECT_EQ(Scan(), Line("追加：", folder + "/d.txt"));
    EXPECT_TRUE(Baseline(folder).contains("d.txt=2026/12/22 18:48:21"));
    EXPECT_EQ(Scan(), "");

    // There is no notion of a rename: the old name has a row but no file and the new one a file
    // but no row, which gives two lines, the deletion first.
    ASSERT_TRUE(QFile::rename(temp.Sub("w/c.txt"), temp.Sub("w/renamed.txt")));
    EXPECT_EQ(Scan(), Line("削除：", folder + "/c.txt") + Line("追加：", folder + "/renamed.txt"));

    // Names are compared with their letter case, so a change of case alone counts as a deletion
    // and an addition.
    ASSERT_TRUE(QFile::rename(temp.Sub("w/Case.txt"), temp.Sub("w/case.txt")));
    EXPECT_EQ(Scan(), Line("削除：", folder + "/Case.txt") + Line("追加：", folder + "/case.txt"));
    EXPECT_EQ(Scan(), "");
}

TEST_F(ChangeScanTest, ChangedAndDeletedComeInRowOrderThenAddedInListingOrder) {
    const QString folder = WatchedFolder("w", {"a.txt", "b.txt", "c.txt"});
    QStringList stored;
    // The row order is read back from the database and not assumed, since the expected report
    // below depends on it.
    for (const FileRow& row : StoredFileRows(Db(), folder)) {
        stored.append(row.file);
    }
    // Changed, deleted, changed: with the deletion in the middle, a report grouped by kind instead
    // of by row would not match.
    ShiftModificationTime(temp.Sub("w/" + stored[0]), 3);
    ASSERT_TRUE(QFile::remove(temp.Sub("w/" + stored[1])));
    ShiftModificationTime(temp.Sub("w/" + stored[2]), 3);
    temp.WriteFile("w/x.txt");
    temp.WriteFile("w/y.txt");
    QString added;
    // Listed after both files are written, so that the expected order is the one the pass meets in
    // its own listing.
    for (const QString& name : ListFiles(GetFolder(folder))) {
        if (name == "x.txt" || name == "y.txt") {
            added += Line("追加：", folder + "/" + name);
        }
    }
    EXPECT_EQ(Scan(), Line("変更：", folder + "/" + stored[0]) +
                          Line("削除：", folder + "/" + stored[1]) +
                          Line("変更：", folder + "/" + stored[2]) + added);
}

TEST_F(ChangeScanTest, NothingChangedReportsAndWritesNothing) {
    WatchedFolder("one", {"a.txt", "b.txt"});
    WatchedFolder("two", {"c.txt"});
    const QString empty = WatchedFolder("empty");
    // Reports alone would not show a needless write, such as storing an equal stamp again; the
    // unchanged data version does.
    const int before = DataVersion();
    EXPECT_EQ(Scan(), "");
    EXPECT_EQ(Scan(), "");
    EXPECT_EQ(DataVersion(), before);
    EXPECT_TRUE(Baseline(empty).isEmpty());
}

// Folders listed one after the other share their listing's memory: one of
// the same names as the last must still be compared with its own times.
TEST_F(ChangeScanTest, FoldersOfTheSameNamesAreEachComparedWithTheirOwnTimes) {
    const QString one = WatchedFolder("one", {"a.txt", "b.txt"});
    const QString two = MakeWatched("two");
    for (const char* name : {"a.txt", "b.txt"}) {
        // These times differ from those of the files just written in "one", so comparing "two"
        // with the times of "one" would give false lines.
        SetModificationTime(temp.WriteFile(QStringLiteral("two/") + name), kMorning);
    }
    Watch(two);
    // Watch() only registers the folder. The snapshot stores the rows, without which both files
    // would be reported as added.
    SnapshotFolder(GetFolder(two));
    EXPECT_EQ(Scan(), "");
    SetModificationTime(temp.Sub("two/b.txt"), kEvening);
    EXPECT_EQ(Scan(), Line("変更：", two + "/b.txt"));
    SetModificationTime(temp.Sub("one/a.txt"), kEvening);
    EXPECT_EQ(Scan(), Line("変更：", one + "/a.txt"));
    EXPECT_EQ(Scan(), "");
}

// An emptied folder can still be listed, so its missing files are real deletions. That differs
// from a folder that is gone itself, whose rows are kept.
TEST_F(ChangeScanTest, EmptiedFolderDeletesEveryRowAndAddsNothing) {
    const QString folder = WatchedFolder("w", {"a.txt", "b.txt"});
    ASSERT_TRUE(QFile::remove(temp.Sub("w/a.txt")));
    ASSERT_TRUE(QFile::remove(temp.Sub("w/b.txt")));
    const QStringList lines = Scan().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.contains("削除：" + folder + "/a.txt"));
    EXPECT_TRUE(lines.contains("削除：" + folder + "/b.txt"));
    EXPECT_TRUE(Baseline(folder).isEmpty());
}

// The filter hides rows as well as files. A hidden row is neither compared nor deleted, so what
// happened meanwhile is reported late but not lost.
TEST_F(ChangeScanTest, RowsTheFilterSkipsStayUntilTheFilterLetsThemThrough) {
    const QString folder = WatchedFolder("w", {"a.txt", "b.log", "d.log"});
    const QStringList baseline = Baseline(folder);
    SetFilter(1, ".txt");
    // One change, one deletion and one new file, all of them hidden by ".txt": no line, and the
    // rows stay exactly as they were.
    ShiftModificationTime(temp.Sub("w/b.log"), 4);
    ASSERT_TRUE(QFile::remove(temp.Sub("w/d.log")));
    temp.WriteFile("w/c.log");
    EXPECT_EQ(Scan(), "");
    EXPECT_EQ(Baseline(folder), baseline);

    // Flag 0 lifts the filter though the ending stays set, and the three held-back changes come
    // out in a single pass.
    SetFilter(0, ".txt");
    const QStringList lines = Scan().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.contains("変更：" + folder + "/b.log"));
    EXPECT_TRUE(lines.contains("削除：" + folder + "/d.log"));
    // Only the last place is certain, because additions follow the changes and deletions; the
    // order of the other two depends on the rows.
    EXPECT_EQ(lines.last(), "追加：" + folder + "/c.log");
    EXPECT_EQ(Scan(), "");
}

// Trimming a name anywhere between listing, row and report would make the file look deleted or
// added again on every pass.
TEST_F(ChangeScanTest, NamesWithSurroundingSpacesAreWatchedLikeAnyOther) {
    const ScopedTimeZone zone(kJapanTime);
    const QString folder = WatchedFolder("w", {" a.txt"});
    SetModificationTime(temp.WriteFile("w/b.txt "), kMorning);
    EXPECT_EQ(Scan(), Line("追加：", folder + "/b.txt "));
    ShiftModificationTime(temp.Sub("w/ a.txt"), 2);
    EXPECT_EQ(Scan(), Line("変更：", folder + "/ a.txt"));
    ASSERT_TRUE(QFile::remove(temp.Sub("w/ a.txt")));
    EXPECT_EQ(Scan(), Line("削除：", folder + "/ a.txt"));
    // The space before '=' is the last character of the stored name "b.txt ".
    EXPECT_EQ(Baseline(folder), QStringList({"b.txt =2026/12/22 08:47:20"}));
}

TEST_F(ChangeScanTest, FolderStoredWithTrailingSeparatorGivesTwoInEveryLine) {
    // As a root ("/") does.
    const QString folder = MakeWatched("w");
    // The folder text is kept as given, and the separator is put after it regardless: "w/" + "/" +
    // "a.txt" gives "w//a.txt". The rows are filed under that same text, so the baseline has to be
    // asked for with the trailing separator.
    Db().AddFolder(folder + "/", "");
    temp.WriteFile("w/a.txt");
    EXPECT_EQ(Scan(), Line("追加：", folder + "//a.txt"));
    ShiftModificationTime(temp.Sub("w/a.txt"), 2);
    EXPECT_EQ(Scan(), Line("変更：", folder + "//a.txt"));
    EXPECT_EQ(Baseline(folder + "/").size(), 1);
}

TEST_F(ChangeScanTest, DuplicateRowsAreEachComparedAndNoNameIsAddedTwice) {
    const ScopedTimeZone zone(kJapanTime);
    const QString folder = MakeWatched("w");
    SetModificationTime(temp.WriteFile("w/a.txt"), kMorning);
    Watch(folder);
    Db().AddFile(folder, "a.txt", "2026/12/22 08:47:20");
    // Two rows for one name: the first agrees with the file, the second does not. Only the second
    // gives a line, and afterwards both hold the current stamp.
    Db().AddFile(folder, "a.txt", "stale");
    EXPECT_EQ(Scan(), Line("変更：", folder + "/a.txt"));
    EXPECT_EQ(Baseline(folder),
              QStringList({"a.txt=2026/12/22 08:47:20", "a.txt=2026/12/22 08:47:20"}));

    ASSERT_TRUE(QFile::remove(temp.Sub("w/a.txt")));
    // One line for each row, not for each file, since every row whose file is missing is deleted
    // by itself.
    EXPECT_EQ(Scan(), Line("削除：", folder + "/a.txt") + Line("削除：", folder + "/a.txt"));
    temp.WriteFile("w/a.txt");
    // With both rows gone the file is new again, and one listed file gives one added line.
    EXPECT_EQ(Scan(), Line("追加：", folder + "/a.txt"));
}

TEST_F(ChangeScanTest, VanishedFolderIsPassedOverWithItsBaselineAndComparedWhenBack) {
    const QString one = WatchedFolder("one", {"a.txt"});
    const QString two = WatchedFolder("two", {"b.txt", "c.txt"});
    const QString three = WatchedFolder("three", {"c.txt"});
    // The folders before and after the missing one have changes too, to show that the pass goes on
    // past it and still reports them.
    ShiftModificationTime(temp.Sub("one/a.txt"), 9);
    temp.WriteFile("one/new.txt");
    temp.WriteFile("three/new.txt");
    const QStringList twoBaseline = Baseline(two);
    ASSERT_TRUE(QDir(two).removeRecursively());

    // Called directly because Scan() hands back only the report text, while the folders passed
    // over stand in unlisted.
    const PassReport pass = scan.ScanFolders();
    EXPECT_EQ(pass.report, Line("変更：", one + "/a.txt") + Line("追加：", one + "/new.txt") +
                               Line("追加：", three + "/new.txt"));
    ASSERT_EQ(pass.unlisted.size(), 1u);
    EXPECT_EQ(pass.unlisted[0].folder, two);
    EXPECT_EQ(pass.unlisted[0].error.Number(), 76);
    // Deleting the rows here would turn an unplugged drive or a lost share into a flood of
    // deletions, followed by additions once it is back.
    EXPECT_EQ(Baseline(two), twoBaseline);

    // Back with one file kept, one gone and one new.
    temp.MakeFolder("two");
    temp.WriteFile("two/b.txt");
    temp.WriteFile("two/d.txt");
    const QString stampB = GetFileStamp(temp.Sub("two/b.txt"));
    // The stamp counts whole seconds. If b.txt is written again within the second of its first
    // writing, its stamp is the same and no line is due, so the expected report depends on it.
    const bool sameStamp = twoBaseline.contains("b.txt=" + stampB);
    const PassReport back = scan.ScanFolders();
    EXPECT_TRUE(back.unlisted.empty());
    EXPECT_EQ(back.report, (sameStamp ? QString() : Line("変更：", two + "/b.txt")) +
                               Line("削除：", two + "/c.txt") + Line("追加：", two + "/d.txt"));
}

TEST_F(ChangeScanTest, UnreadableFolderIsPassedOverWith70) {
    const QString folder = WatchedFolder("locked", {"a.txt"});
    // Without read rights the folder exists but cannot be listed, which is told apart from a
    // missing folder by its error number, 70 and not 76.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions()));
    const PassReport pass = scan.ScanFolders();
    // Given back before the checks, so that a failing ASSERT does not leave a folder behind that
    // cannot be cleared away.
    ASSERT_TRUE(QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_EQ(pass.report, "");
    ASSERT_EQ(pass.unlisted.size(), 1u);
    EXPECT_EQ(pass.unlisted[0].error.Number(), 70);
    EXPECT_EQ(Baseline(folder).size(), 1);
    // The row was kept and the file's own time was not touched by the change of rights, so the
    // folder comes back without a line.
    EXPECT_EQ(Scan(), "");
}

TEST_F(ChangeScanTest, NameThatIsNoValidTextIsWatchedInItsEscapedForm) {
    const ScopedTimeZone zone(kJapanTime);
    const QString folder = WatchedFolder("w");
    const QByteArray raw = "\x93\xfa\x96\x7b\n.txt";  // Shift_JIS 日本, a line feed
    // Bytes that are no valid text and the line feed become \x and two hex digits, while 0x7B is a
    // plain '{' and stays. Escaping the line feed also keeps the name on one report line.
    const QString text = "\\x93\\xFA\\x96{\\x0A.txt";
    // Built from bytes, since a QString cannot carry this name to the file system unchanged. For
    // the same reason utime() and unlink() are called directly below.
    const QByteArray path = QFile::encodeName(folder) + "/" + raw;
    WriteRawNamedFile(folder, raw);
    const utimbuf morning{kMorning, kMorning};
    ASSERT_EQ(utime(path.constData(), &morning), 0);
    EXPECT_EQ(Scan(), Line("追加：", folder + "/" + text));
    // The escaped form must come out the same on every pass, or the row would not find its file
    // again.
    EXPECT_EQ(Scan(), "");
    EXPECT_EQ(Baseline(folder), QStringList({text + "=2026/12/22 08:47:20"}));

    const utimbuf times{1767225600, 1767225600};
    ASSERT_EQ(utime(path.constData(), &times), 0);
    EXPECT_EQ(Scan(), Line("変更：", folder + "/" + text));
    ASSERT_EQ(unlink(path.constData()), 0);
    EXPECT_EQ(Scan(), Line("削除：", folder + "/" + text));
}

TEST_F(ChangeScanTest, LinkIntoAFolderWithoutRightsIsPassedOverNotFailedOn) {
    const QString folder = WatchedFolder("w", {"a.txt"});
    // This folder is only made and not registered, so inner.txt gets no line of its own; it
    // matters only as the target of the link.
    const QString locked = MakeWatched("locked");
    temp.WriteFile("locked/inner.txt");
    ASSERT_EQ(symlink(QFile::encodeName(temp.Sub("locked/inner.txt")).constData(),
                      QFile::encodeName(temp.Sub("w/into-locked")).constData()),
              0);
    // The link itself can be listed, but its target can no longer be reached, so its time cannot
    // be read. The pass has to skip that one name and still add b.txt.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    temp.WriteFile("w/b.txt");
    EXPECT_EQ(Scan(), Line("追加：", folder + "/b.txt"));
    ASSERT_TRUE(QFile::setPermissions(
        locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The link had no row, so it is reported as added under its own name as soon as its target can
    // be read.
    EXPECT_EQ(Scan(), Line("追加：", folder + "/into-locked"));
}

TEST_F(ChangeScanTest, FoldersAroundTheOldLimitAndBeyond16BitsAreListedStoredAndScanned) {
    // 40000 lies above 32767, the largest signed 16-bit number, so a count or index of that width
    // would overflow.
    for (const int size : {500, 501, 502, 5000, 40000}) {
        SCOPED_TRACE(size);
        const QString name = QString::number(size);
        const QString folder = MakeWatched(name);
        WriteNumberedFiles(folder, size);
        Watch(folder);
        SnapshotFolder(GetFolder(folder));
        EXPECT_EQ(Baseline(folder).size(), size);
        EXPECT_EQ(Scan(), "");

        // The files are numbered from f0, so the last is f(size - 1). One changed, one removed and
        // one new give three lines, and the row count is size - 1 + 1, the same as before.
        const QString last = "f" + QString::number(size - 1);
        ShiftModificationTime(folder + "/" + last, 3);
        ASSERT_TRUE(QFile::remove(folder + "/f0"));
        temp.WriteFile(name + "/new");
        EXPECT_EQ(Scan().split('\n', Qt::SkipEmptyParts).size(), 3);
        EXPECT_EQ(Scan(), "");
        EXPECT_EQ(Baseline(folder).size(), size);
        // The folder and its rows are removed by separate calls; left registered, this folder
        // would be scanned again in the rounds for the larger sizes.
        Db().DeleteFolder(folder);
        Db().DeleteFolderFiles(folder);
    }
}

TEST_F(ChangeScanTest, FirstPassOfAHundredThousandFilesAddsThemAllThenOneChangeIsOneLine) {
    const QString folder = MakeWatched("w");
    WriteNumberedFiles(folder, 100000);
    Watch(folder);
    const auto pass = [&] {  // in one transaction, as the run makes it
        // Without Commit() the stored rows are rolled back when the transaction goes out of scope,
        // and the next pass would report the files again.
        Transaction transaction(Db());
        QString report = Scan();
        transaction.Commit();
        return report;
    };
    const QString first = pass();
    // Each line ends with one newline, so counting them counts the lines without splitting a
    // report of this size.
    EXPECT_EQ(first.count('\n'), 100000);
    EXPECT_TRUE(first.startsWith("追加：" + folder + "/f"));
    EXPECT_EQ(Baseline(folder).size(), 100000);
    // One second is the smallest step a stamp can show; a single such change must be found among
    // 100000 rows.
    ShiftModificationTime(folder + "/f54321", 1);
    EXPECT_EQ(pass(), Line("変更：", folder + "/f54321"));
    EXPECT_EQ(pass(), "");
}

TEST_F(ChangeScanTest, TimeSetBackIsAChangeToo) {
    // The check is "differs", not "later": a file restored from a backup
    // carries an older time.
    const QString folder = WatchedFolder("w", {"a.txt"});
    ShiftModificationTime(temp.Sub("w/a.txt"), -3600);
    EXPECT_EQ(Scan(), Line("変更：", folder + "/a.txt"));
    EXPECT_EQ(Scan(), "");
}

// Goes through the 16 pairs of writing and reading locale. The stored text must not depend on the
// locale, or changing the system language would report every file as changed.
TEST_F(ChangeScanTest, BaselineWrittenUnderOneLocaleReportsNothingUnderAnother) {
    // A default-constructed QLocale holds the current default. That default belongs to the whole
    // process and has to be put back at the end for the tests that follow.
    const QLocale saved;
    const QStringList locales = {"ja_JP", "en_US", "de_DE", "C"};
    const QString folder = WatchedFolder("w", {"a.txt", "b.txt"});
    for (const QString& writer : locales) {
        for (const QString& reader : locales) {
            SCOPED_TRACE((writer + " then " + reader).toStdString());
            QLocale::setDefault(QLocale(writer));
            Db().DeleteFolderFiles(folder);
            SnapshotFolder(GetFolder(folder));
            const QStringList written = Baseline(folder);
            QLocale::setDefault(QLocale(reader));
            EXPECT_EQ(Scan(), "");
            // The rows are not rewritten either: equal text under both locales means there is
            // nothing to store.
            EXPECT_EQ(Baseline(folder), written);
        }
    }
    QLocale::setDefault(saved);
}

TEST_F(ChangeScanTest, StampInTheFormOfEarlierBuildsIsRewrittenWithoutALine) {
    const QLocale saved;
    const QString folder = WatchedFolder("w");
    const QString a = temp.WriteFile("w/a.txt");
    SetModificationTime(a, 1797925640);
    for (const char* locale : {"en_US", "de_DE", "ja_JP"}) {
        SCOPED_TRACE(locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        Db().DeleteFolderFiles(folder);
        // Added without a time, so the text decides. It is in the current locale's form, which the
        // scan recognises as the same moment and replaces with the fixed form.
        Db().AddFile(folder, "a.txt", LocaleStampText(1797925640));
        EXPECT_EQ(Scan(), "");
        EXPECT_EQ(Baseline(folder), QStringList({"a.txt=" + StampText(1797925640)}));
    }
    // The form of another locale than the current one is a change.
    QLocale::setDefault(QLocale("en_US"));
    const QString german = QLocale("de_DE").toString(QDate(2026, 12, 22), QLocale::ShortFormat);
    Db().DeleteFolderFiles(folder);
    // mid(10) cuts off the ten characters of "2026/12/22" and keeps the blank and the time of day,
    // so only the form of the date differs from a stamp that would match.
    Db().AddFile(folder, "a.txt", german + StampText(1797925640).mid(10));
    EXPECT_EQ(Scan(), Line("変更：", folder + "/a.txt"));
    QLocale::setDefault(saved);
}

// A caller that gets ScanFailed can still show the partial report, so it must not name a change
// the database refused: that change is reported again by the next pass.
TEST_F(ChangeScanTest, ReportLineIsAppendedOnlyAfterItsChangeIsStored) {
    // A trigger refuses the store of one change in the middle of the pass.
    struct Case {
        const char* trigger;
        QString expected;  // the partial report: the lines whose changes were stored
    };
    const QString folder = MakeWatched("w");
    // The rows of a.txt and b.txt are handled before the new c.txt. A refusal at b.txt leaves the
    // line of a.txt alone; a refusal at c.txt leaves the lines of both.
    const Case cases[] = {
        {"BEFORE UPDATE ON t_file WHEN NEW.file='b.txt'", Line("変更：", folder + "/a.txt")},
        {"BEFORE DELETE ON t_file WHEN OLD.file='b.txt'", Line("変更：", folder + "/a.txt")},
        {"BEFORE INSERT ON t_file WHEN NEW.file='c.txt'",
         Line("変更：", folder + "/a.txt") + Line("変更：", folder + "/b.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        // A c.txt left from the round before would be taken into the new snapshot and then not be
        // reported as added.
        QDir(folder).removeRecursively();
        WatchedFolder("w", {"a.txt", "b.txt"});
        ShiftModificationTime(temp.Sub("w/a.txt"), 5);
        // The delete trigger fires only if b.txt is really gone; the other two rounds need it
        // changed.
        if (QString(c.trigger).contains("DELETE")) {
            ASSERT_TRUE(QFile::remove(temp.Sub("w/b.txt")));
        } else {
            ShiftModificationTime(temp.Sub("w/b.txt"), 5);
        }
        temp.WriteFile("w/c.txt");
        // A trigger is part of the database file, so one created on another connection also binds
        // the scan's connection. ABORT makes just the refused statement fail and keeps what was
        // stored before it.
        RunOnSecondConnection(
            QString("CREATE TRIGGER refuse %1 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                .arg(QString::fromLatin1(c.trigger)));
        const std::optional<ScanFailed> failure = FailedScan();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->PartialReport(), c.expected);
        // Must come before the rows are cleared: the row of b.txt is still there after a refused
        // deletion, and the trigger would refuse this one too. The name has to be free for the
        // next round as well.
        RunOnSecondConnection("DROP TRIGGER refuse");
        Db().DeleteFolder(folder);
        Db().DeleteFolderFiles(folder);
    }
}

}  // namespace

namespace {

// For reports whose order depends on the folder listing; the expected lines must be given in
// sorted order.
QStringList SortedLines(const QString& report) {
    QStringList lines = report.split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// Sets the access and the modification time to the same second. A failing ASSERT leaves only this
// function, so the calling test carries on.
void SetTime(const QString& path, qint64 seconds) {
    const utimbuf times{seconds, seconds};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

TEST_F(ChangeScanTest, SeveralEndingsTakeEachOfThemAndLeaveTheRest) {
    const QString folder = MakeWatched("w");
    for (const QString name : {"a.CSV", "b.xlsx", "c.txt"}) {
        temp.WriteFile("w/" + name);
    }
    Watch(folder);
    // All three separators must give the same two endings. "a.CSV" passes because the name is
    // folded to lower case.
    for (const QString ext : {"csv;xlsx", "csv,xlsx", "csv xlsx"}) {
        SCOPED_TRACE(ext.toStdString());
        // Makes both files new again for the next separator.
        Db().DeleteFolderFiles(folder);
        SetFilter(1, ext);
        EXPECT_EQ(SortedLines(Scan()), (QStringList{"追加：" + JoinPath(folder, "a.CSV"),
                                                    "追加：" + JoinPath(folder, "b.xlsx")}));
    }
}

// A pattern added drops its files from the baseline without a line, and one
// removed takes them back without a line; from then on they are reported as
// any file is.
TEST_F(ChangeScanTest, APatternAddedOrRemovedChangesTheBaselineWithoutALine) {
    const QString folder = MakeWatched("w");
    temp.MakeFolder("w/sub");
    for (const QString name : {"見積.xlsx", "~$見積.xlsx", "sub/~$報告.docx", "sub/報告.docx"}) {
        temp.WriteFile("w/" + name);
    }
    // The baseline covers sub as well, hence four rows for two files in each folder.
    ASSERT_TRUE(AddFolderWithBaseline(folder, folder, true));
    ASSERT_EQ(Baseline(folder).size(), 4);

    ASSERT_TRUE(Db().AddExcludePattern("~$*"));
    EXPECT_EQ(Scan(), "");
    // The pattern has no '/', so it applies to names at every depth and takes out one row in w and
    // one in sub.
    EXPECT_EQ(StoredFileRows(Db(), folder).size(), 2u);
    // Left out: as if they were not there.
    temp.WriteFile("w/~$new.xlsx");
    SetTime(temp.Sub("w/~$見積.xlsx"), kMorning);
    QFile::remove(temp.Sub("w/sub/~$報告.docx"));
    temp.WriteFile("w/new.xlsx");
    // Only new.xlsx is outside the pattern, which brings the stored rows to three.
    EXPECT_EQ(Scan(), Line("追加：", JoinPath(folder, "new.xlsx")));

    ASSERT_TRUE(Db().RemoveExcludePattern("~$*"));
    EXPECT_EQ(Db().ReadExcludePatterns(), QStringList());
    // The files that the removed pattern had hidden are taken in silently, since they are not new,
    // only visible again.
    EXPECT_EQ(Scan(), "");
    EXPECT_EQ(Db().ReadGivenBackPatterns(), QStringList()) << "taken in once";
    // Three rows plus "~$見積.xlsx" and "~$new.xlsx" make five. "sub/~$報告.docx" was removed while
    // hidden, so it is neither taken in nor reported as deleted.
    EXPECT_EQ(StoredFileRows(Db(), folder).size(), 5u);
    SetTime(temp.Sub("w/~$new.xlsx"), kEvening);
    EXPECT_EQ(Scan(), Line("変更：", JoinPath(folder, "~$new.xlsx")));
    QFile::remove(temp.Sub("w/~$見積.xlsx"));
    EXPECT_EQ(Scan(), Line("削除：", JoinPath(folder, "~$見積.xlsx")));
}

TEST_F(ChangeScanTest, APathPatternLeavesOutOneFolderAndANewFolderGetsNoRowsOfLeftOutFiles) {
    // Set before the folder is added, because its very first baseline must already leave the
    // matching files out.
    ASSERT_TRUE(Db().AddExcludePattern("作業中/*"));
    ASSERT_TRUE(Db().AddExcludePattern("Thumbs.db"));
    const QString folder = MakeWatched("w");
    temp.MakeFolder("w/作業中");
    temp.MakeFolder("w/写真");
    for (const QString name : {"作業中/a.txt", "写真/Thumbs.db", "写真/a.jpg", "b.txt"}) {
        temp.WriteFile("w/" + name);
    }
    ASSERT_TRUE(AddFolderWithBaseline(folder, folder, true));
    QStringList files;
    for (const FileRow& row : StoredFileRows(Db(), folder)) {
        files.append(row.file);
    }
    files.sort();
    EXPECT_EQ(files, (QStringList{"b.txt", JoinPath("写真", "a.jpg")}));
    temp.WriteFile("w/作業中/c.txt");
    // Patterns ignore letter case, so this name is left out as well.
    temp.WriteFile("w/写真/THUMBS.DB");
    EXPECT_EQ(Scan(), "");
}

// The modification time of each row, in path order.
std::vector<std::optional<qint64>> StoredTimes(SettingsDatabase& db, const QString& folder) {
    std::vector<std::optional<qint64>> times;
    for (const FileRow& row : StoredFileRows(db, folder)) {
        // Stays empty for a row that holds only its text, which the tests below tell apart from a
        // stored time.
        times.push_back(row.modified);
    }
    return times;
}

// A row of an earlier build holds only its text: compared as text, then given
// its time without a line. A row whose text an earlier build changed again
// loses its time (the file's trigger), so its text decides once more.
TEST_F(ChangeScanTest, ARowWithoutItsTimeIsComparedAsTextAndThenGetsIt) {
    const ScopedTimeZone zone(kJapanTime);
    const QString folder = MakeWatched("w");
    SetModificationTime(temp.WriteFile("w/a.txt"), kMorning);
    SetModificationTime(temp.WriteFile("w/b.txt"), kMorning);
    Watch(folder);
    // Stored without a time. The text of a.txt agrees with its file, that of b.txt is one second
    // off, so only b.txt may give a line.
    Db().AddFile(folder, "a.txt", "2026/12/22 08:47:20");
    Db().AddFile(folder, "b.txt", "2026/12/22 08:47:19");
    EXPECT_EQ(StoredTimes(Db(), folder), (std::vector<std::optional<qint64>>{{}, {}}));

    EXPECT_EQ(Scan(), Line("変更：", folder + "/b.txt"));
    // Both rows now hold their time: b.txt through its reported change, a.txt without a line.
    EXPECT_EQ(StoredTimes(Db(), folder), (std::vector<std::optional<qint64>>{kMorning, kMorning}));
    EXPECT_EQ(Baseline(folder),
              QStringList({"a.txt=2026/12/22 08:47:20", "b.txt=2026/12/22 08:47:20"}));
    EXPECT_EQ(Scan(), "");

    // Changes the text but not the time, as a program that knows only the text would. Had the time
    // been kept, it would still equal the file's and the new text would go unnoticed.
    RunOnSecondConnection("UPDATE t_file SET TimeStamp='2026/12/22 08:00:00' WHERE file='a.txt'");
    EXPECT_EQ(StoredTimes(Db(), folder), (std::vector<std::optional<qint64>>{{}, kMorning}));
    EXPECT_EQ(Scan(), Line("変更：", folder + "/a.txt"));
    EXPECT_EQ(Scan(), "");
}

// When daylight saving ends, 01:30 comes twice: two instants an hour apart
// read as the same text. A row that holds its time sees the change; a row of
// an earlier build, compared as text, does not, as before.
TEST_F(ChangeScanTest, ATimeAnHourLaterThatReadsAsTheSameTextIsAChangeOfARowThatHoldsItsTime) {
    // A rule with daylight saving that ends on the first Sunday in November, which in 2026 is the
    // 1st; the two instants are 3600 seconds apart.
    const ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    constexpr qint64 kFirst = 1793511000;  // 2026/11/01 01:30:00 EDT
    constexpr qint64 kAgain = 1793514600;  // 2026/11/01 01:30:00 EST
    // Checks the premise first: if the two texts differed here, the rest of the test would prove
    // nothing.
    ASSERT_EQ(StampText(kFirst), "2026/11/01 01:30:00");
    ASSERT_EQ(StampText(kAgain), StampText(kFirst));
    const QString folder = MakeWatched("w");
    const QString a = temp.WriteFile("w/a.txt");
    const QString b = temp.WriteFile("w/b.txt");
    SetModificationTime(a, kFirst);
    SetModificationTime(b, kFirst);
    Watch(folder);
    EXPECT_EQ(Scan(), Line("追加：", folder + "/a.txt") + Line("追加：", folder + "/b.txt"));
    // Turns the row of b.txt into one that holds only its text.
    RunOnSecondConnection("UPDATE t_file SET modified=NULL WHERE file='b.txt'");

    SetModificationTime(a, kAgain);
    SetModificationTime(b, kAgain);
    EXPECT_EQ(Scan(), Line("変更：", folder + "/a.txt"));
    // b.txt gets its time although no line was written, so a later change of this kind would be
    // seen for it too.
    EXPECT_EQ(StoredTimes(Db(), folder), (std::vector<std::optional<qint64>>{kAgain, kAgain}));
    EXPECT_EQ(Scan(), "");
}

// Stamps are local times, so a new time zone changes every stamp's text,
// though no file changed. Rows that hold their time report nothing and keep
// their text; a row of an earlier build has only the text and is reported
// once, as every row was before.
TEST_F(ChangeScanTest, ANewTimeZoneReportsOnlyTheRowsThatHoldNoTime) {
    // Held in an optional so that the first zone can be ended in the middle of the test, before
    // the second is set.
    std::optional<ScopedTimeZone> zone(std::in_place, kJapanTime);
    const QString folder = MakeWatched("w");
    SetModificationTime(temp.WriteFile("w/a.txt"), kMorning);
    SetModificationTime(temp.WriteFile("w/b.txt"), kMorning);
    Watch(folder);
    // This pass stores both rows with their times and with texts in Japan time.
    ASSERT_NE(Scan(), "");
    RunOnSecondConnection("UPDATE t_file SET modified=NULL WHERE file='b.txt'");

    zone.reset();
    zone.emplace("UTC0");
    // Japan is nine hours ahead, so 08:47:20 there reads as 23:47:20 of the day before in UTC. The
    // text of b.txt no longer agrees, while a.txt is compared by its time and keeps its old text.
    EXPECT_EQ(Scan(), Line("変更：", folder + "/b.txt"));
    EXPECT_EQ(Baseline(folder),
              QStringList({"a.txt=2026/12/22 08:47:20", "b.txt=2026/12/21 23:47:20"}));
    EXPECT_EQ(Scan(), "");
}

// Without change hints, a pass over the names and rows the last pass left
// compares the listed times alone. Anything else that may have changed the
// names or the rows is still seen: a rename that keeps the count, a row
// another program deleted, a pass whose changes were rolled back, a folder
// of a tree gone and one made.
TEST_F(ChangeScanTest, APassOverTheSameNamesAndRowsStillSeesEveryChange) {
    struct Case {
        const char* name;
        // Alters the files or the rows between two passes; expected then builds the lines from the
        // same round's folder. An ASSERT inside such a lambda leaves only the lambda.
        std::function<void(const QString& folder)> change;
        std::function<QString(const QString& folder)> expected;
    };
    const Case cases[] = {
        {"time", [&](const QString& folder) { ShiftModificationTime(folder + "/b.txt", 5); },
         [](const QString& folder) { return Line("変更：", folder + "/b.txt"); }},
        {"rename",
         [&](const QString& folder) {
             ASSERT_TRUE(QFile::rename(folder + "/b.txt", folder + "/c.txt"));
         },
         [](const QString& folder) {
             return Line("削除：", folder + "/b.txt") + Line("追加：", folder + "/c.txt");
         }},
        {"row deleted by another program",
         [&](const QString& folder) {
             // The folder itself is untouched, so only a fresh look at the rows can show that
             // b.txt has none and must be added again.
             RunOnSecondConnection("DELETE FROM t_file WHERE file='b.txt'");
             (void)folder;
         },
         [](const QString& folder) { return Line("追加：", folder + "/b.txt"); }},
        {"rolled back",
         [&](const QString& folder) {
             ShiftModificationTime(folder + "/b.txt", 5);
             // Not committed, so the row falls back to its old time when the lambda ends. What the
             // scan remembers from this pass is then wrong, and the change has to be reported once
             // more.
             Transaction transaction(Db());
             EXPECT_EQ(Scan(), Line("変更：", folder + "/b.txt"));
         },
         [](const QString& folder) { return Line("変更：", folder + "/b.txt"); }},
        {"sub-folders",
         [&](const QString& folder) {
             // One folder with one file goes and another comes, so the numbers of folders and
             // files stay the same and only the names tell.
             ASSERT_TRUE(QDir(folder + "/sub").removeRecursively());
             // MakeFolder() and WriteFile() take paths below the temporary folder, so only the
             // last part of the full path is used.
             temp.MakeFolder(QFileInfo(folder).fileName() + "/bus");
             temp.WriteFile(QFileInfo(folder).fileName() + "/bus/s.txt");
         },
         [](const QString& folder) {
             return Line("削除：", JoinPath(folder, "sub/s.txt")) +
                    Line("追加：", JoinPath(folder, "bus/s.txt"));
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder name for every round, so that nothing remembered from the round before can
        // fit this one.
        const QString name = QString("w%1").arg(++round);
        const QString folder = MakeWatched(name);
        for (const char* file : {"a.txt", "b.txt"}) {
            temp.WriteFile(name + "/" + file);
        }
        temp.MakeFolder(name + "/sub");
        temp.WriteFile(name + "/sub/s.txt");
        ASSERT_TRUE(AddFolderWithBaseline(folder, folder, true));
        EXPECT_EQ(Scan(), "");
        EXPECT_EQ(Scan(), "");  // from the times the last pass left
        c.change(folder);
        EXPECT_EQ(Scan(), c.expected(folder));
        EXPECT_EQ(Scan(), "");
        Db().DeleteFolder(folder);
        Db().DeleteFolderFiles(folder);
    }
}

}  // namespace
