// The Windows build's no-change pass over one folder of 100 000 files (or as
// many as asked), against the floor of listing the same folder with
// FindFirstFileExW alone (FindExInfoBasic, FIND_FIRST_EX_LARGE_FETCH, the
// times read from the listing), timed back to back in the same run. Passes are
// made as the monitoring run makes them: one transaction each, the change
// hints off (a full pass) and on.
//
// Usage: windows_scan_bench [repetitions [files [folder]]]
// A folder given must hold the files already (made quicker outside Wine, as
// bench/windows_bench.sh does); otherwise they are made in a temporary one.

#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/transaction.h"
#include "monitor/change_scan.h"
#include "monitor/folder_baseline.h"
#include "platform/change_hints.h"
#include "platform/clock.h"
#include "platform/event_pump.h"
#include "platform/platform.h"
#include "platform/qt_platform_core.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "windows_scan_bench: %s\n", what);
    std::exit(1);
}

double MillisecondsOf(const std::function<void()>& work) {
    const auto start = Steady::now();
    work();
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double MedianOf(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The least a pass must do on Windows: one listing, names and times from it.
long long ListWithFindFirstFileEx(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    const std::wstring pattern = folder + L"\\*";
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        Fail("FindFirstFileExW");
    }
    long long sum = 0;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            sum += data.ftLastWriteTime.dwLowDateTime;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return sum;
}

class NoEvents final : public EventPump {
  public:
    void WaitForEvents(int) override {}
    void RunNonInputEvents() override {}
};

QString Pass(ChangeScan& scan) {
    Transaction transaction(*State().gCn);
    QString report = scan.ScanFolders().report;
    transaction.Commit();
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    QtClock clock;
    NoEvents pump;
    const std::unique_ptr<ChangeHints> hints = MakeChangeHints();
    ThePlatform().clock = &clock;
    ThePlatform().eventPump = &pump;

    QTemporaryDir dir;
    const QString dbPath = dir.path() + "/Tessaline.qzt";
    if (!QFile::copy(TESSALINE_TEMPLATE_PATH, dbPath)) {
        Fail("copying the template");
    }
    QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
    ResetSharedState();
    State().gCn = std::make_unique<SettingsDatabase>(dbPath);

    const bool given = argc > 3;
    const QString folder = QDir::toNativeSeparators(
        given ? QDir(QString::fromLocal8Bit(argv[3])).absolutePath() : dir.path() + "/files");
    QDir().mkpath(folder);
    const auto made = MillisecondsOf([&] {
        for (int i = 0; !given && i < files; ++i) {
            const std::wstring path = (folder + "\\file" + QString::number(i)).toStdWString();
            HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                Fail("CreateFileW");
            }
            CloseHandle(file);
        }
    });
    if (!given) {
        std::printf("%d files made in %.0f ms\n", files, made);
    }
    const int listed =
        static_cast<int>(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size());
    if (listed != files) {
        Fail("the folder does not hold as many files as asked");
    }
    std::printf("%d files in %s\n", files, qPrintable(folder));

    ChangeScan scan;
    AddFolderWithBaseline(folder, folder);
    const double first = MillisecondsOf([&] { Pass(scan); });
    std::printf("%-28s %10.1f ms\n", "first pass", first);

    const std::wstring wide = folder.toStdWString();
    volatile long long sink = 0;
    for (const bool hinted : {false, true}) {
        ThePlatform().changeHints = hinted ? hints.get() : nullptr;
        scan.ForgetChangeHints();
        Pass(scan);
        std::vector<double> floors;
        std::vector<double> passes;
        for (int i = 0; i < repetitions; ++i) {
            floors.push_back(MillisecondsOf([&] { sink = sink + ListWithFindFirstFileEx(wide); }));
            passes.push_back(MillisecondsOf([&] {
                if (!Pass(scan).isEmpty()) {
                    Fail("a pass over unchanged files reported changes");
                }
            }));
        }
        const double pass = MedianOf(passes);
        const double floor = MedianOf(floors);
        std::printf("%-28s %10.1f ms   floor %8.1f ms   %5.2fx floor   (median of %d)\n",
                    hinted ? "no change, hints on" : "no change, hints off", pass, floor,
                    pass / floor, repetitions);
    }
    ThePlatform().changeHints = nullptr;
    State().gCn.reset();
    ResetSharedState();
    return 0;
}
