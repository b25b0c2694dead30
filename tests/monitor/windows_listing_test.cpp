// The Windows listing over real folders: FindFirstFileExW's names and times,
// reports with the folder, "\" and the name, paths past MAX_PATH, and names
// that are no valid UTF-16.

#include "monitor/file_name_text.h"
#include "monitor/file_probes.h"
#include "monitor/folder_baseline.h"
#include "monitor/monitor_fixture.h"
#include "monitor/name_table.h"
#include "monitor/stamp_text.h"
#include "platform/change_hints.h"
#include "platform/platform.h"

#include <QDeadlineTimer>
#include <QDir>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

class WindowsListingTest : public MonitorTest {
  protected:
    // Windows paths, as the shell's chooser gives them.
    QString Native(const QString& path) const { return QDir::toNativeSeparators(path); }
};

TEST_F(WindowsListingTest, ListingGivesFilesWithTheirTimesAndNoFolders) {
    const ScopedTimeZone zone(kJapanTime);
    const QString folder = Native(MakeWatched("w"));
    SetModificationTime(temp.WriteFile("w/日本語 ファイル.txt"), kMorning);
    SetModificationTime(temp.WriteFile("w/b.csv"), kEvening);
    temp.WriteFile("w/sub/inner.txt");

    std::vector<ListedFile> files = ListFilesWithTimes(GetFolder(folder));
    std::sort(files.begin(), files.end(),
              [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; });
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "b.csv");
    EXPECT_EQ(files[0].modified, kEvening);
    EXPECT_EQ(files[1].name, "日本語 ファイル.txt");
    EXPECT_EQ(files[1].modified, kMorning);
    EXPECT_EQ(GetFileStamp(JoinPath(folder, files[1].name)), "2026/12/22 08:47:20");

    NameTable table;
    ListFolderFiles(GetFolder(folder), table, true);
    ASSERT_EQ(table.gSubfolders.size(), 1u);
    EXPECT_EQ(table.gSubfolders[0].name, "sub");
}

TEST_F(WindowsListingTest, ReportsNameTheFolderABackslashAndTheName) {
    EXPECT_EQ(kPathSeparator, u'\\');
    const QString folder = Native(MakeWatched("w"));
    Watch(folder);
    SnapshotFolder(GetFolder(folder));
    temp.WriteFile("w/日本語.txt");
    EXPECT_EQ(Scan(), "追加：" + folder + "\\日本語.txt\n");
    EXPECT_EQ(Scan(), "");
    ASSERT_TRUE(QFile::remove(folder + "\\日本語.txt"));
    EXPECT_EQ(Scan(), "削除：" + folder + "\\日本語.txt\n");
}

TEST_F(WindowsListingTest, ADriveRootKeepsItsSeparatorAndGivesTwoInARow) {
    EXPECT_EQ(JoinPath("D:\\", "a.txt"), "D:\\\\a.txt");
    const QString drive = Native(temp.Path()).left(3);  // "C:\" or "Z:\"
    EXPECT_EQ(GetFolder(drive).path, drive);
    EXPECT_EQ(GetFolder(drive + "\\").path, drive);
    EXPECT_EQ(GetFolder(Native(temp.Path()) + "\\\\").path, Native(temp.Path()));
}

TEST_F(WindowsListingTest, FoldersAndFilesPastMaxPathAreListedAndStamped) {
    const ScopedTimeZone zone(kJapanTime);
    std::wstring path = L"\\\\?\\" + Native(temp.Path()).toStdWString();
    for (int i = 0; i < 5; ++i) {
        path += L"\\" + std::wstring(60, static_cast<wchar_t>(L'a' + i));
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring file = path + L"\\長い.txt";
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(handle);
    const QString folder = QString::fromStdWString(path.substr(4));
    ASSERT_GT(folder.size(), MAX_PATH);
    SetModificationTime(folder + "\\長い.txt", kMorning);

    const std::vector<ListedFile> files = ListFilesWithTimes(GetFolder(folder));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "長い.txt");
    EXPECT_EQ(GetFileStamp(JoinPath(folder, "長い.txt")), "2026/12/22 08:47:20");
}

TEST_F(WindowsListingTest, ANameThatIsNoValidUtf16IsEscapedLikeUndecodableBytes) {
    const QString folder = Native(MakeWatched("w"));
    const std::wstring name = std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L".txt";
    const HANDLE handle = CreateFileW((folder.toStdWString() + L"\\" + name).c_str(), GENERIC_WRITE,
                                      0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        GTEST_SKIP() << "the file system refuses an unpaired surrogate: " << GetLastError();
    }
    CloseHandle(handle);
    // U+D800 as WTF-8 is ED A0 80, which no UTF-8 decoder takes.
    const QStringList names = ListFiles(GetFolder(folder));
    ASSERT_EQ(names, QStringList({"a\\xED\\xA0\\x80.txt"}));
    EXPECT_FALSE(GetFileStamp(JoinPath(folder, names[0])).isEmpty());
}

}  // namespace

namespace {

// Takes the hints until `folder` is among them or ten seconds have passed.
bool HintArrives(ChangeHints& hints, const QString& folder) {
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (hints.TakeChanges().folders.contains(folder)) {
            return true;
        }
        Sleep(20);
    }
    return false;
}

TEST_F(WindowsListingTest, ChangeHintsTellEachChangeOfAWatchedFolderOnly) {
    const QString folder = Native(MakeWatched("w"));
    const QString other = Native(MakeWatched("other"));
    const std::unique_ptr<ChangeHints> hints = MakeChangeHints();
    ASSERT_TRUE(hints->Watch(folder));
    ASSERT_TRUE(hints->Watch(other));
    EXPECT_TRUE(hints->TakeChanges().folders.isEmpty());

    const QString file = temp.WriteFile("w/日本語.txt");
    EXPECT_TRUE(HintArrives(*hints, folder));
    SetModificationTime(file, kMorning);
    EXPECT_TRUE(HintArrives(*hints, folder));
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_TRUE(HintArrives(*hints, folder));
    EXPECT_FALSE(hints->TakeChanges().folders.contains(other));

    hints->Unwatch(folder);
    temp.WriteFile("w/later.txt");
    temp.WriteFile("other/b.txt");
    EXPECT_TRUE(HintArrives(*hints, other));
    EXPECT_FALSE(hints->TakeChanges().folders.contains(folder));
}

TEST_F(WindowsListingTest, NetworkDrivesAndUncPathsGetNoHints) {
    const std::unique_ptr<ChangeHints> hints =
        MakeChangeHints([](const QByteArray&) { return static_cast<long>(DRIVE_REMOTE); });
    EXPECT_FALSE(hints->Watch(Native(MakeWatched("w"))));
    EXPECT_TRUE(IsRemoteFileSystem(DRIVE_REMOTE));
    EXPECT_TRUE(IsRemoteFileSystem(DRIVE_UNKNOWN));
    EXPECT_FALSE(IsRemoteFileSystem(DRIVE_FIXED));
    const std::unique_ptr<ChangeHints> real = MakeChangeHints();
    EXPECT_FALSE(real->Watch("\\\\server\\share\\folder"));
}

}  // namespace
