// Times ScanFolders over 1 and 10 folders of 500 files each: nothing changed,
// every file modified, every file added (empty baseline), every file deleted;
// and the floor, listing the same folders and reading every file's
// modification time with no database. Prints medians and ratios to the floor.
//
// Then passes as the monitoring run makes them (one transaction with the
// report stored in the outbox) that find nothing, add, modify and delete
// 10 x 500 files, with the commits and fsync/fdatasync calls of each pass.
//
// Usage: scan_bench [repetitions [only-unchanged]]

#include "core/settings_database.h"
#include "core/shared_state.h"
#include "monitor/change_scan.h"
#include "monitor/file_probes.h"
#include "monitor/folder_baseline.h"
#include "sync_count.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

constexpr int kFilesPerFolder = 500;

using Clock = std::chrono::steady_clock;

double MillisecondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double MedianOf(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Timing {
    double medianMs;
    double floorMs;  // median of the floor timed beside each pass
};

// Runs `prepare` untimed, then times the floor and `work` back to back, so
// that both see the same load of the machine.
Timing Measure(int repetitions, const std::function<void()>& floor,
               const std::function<void()>& prepare, const std::function<void()>& work) {
    std::vector<double> floors;
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        prepare();
        floors.push_back(MillisecondsOf(floor));
        times.push_back(MillisecondsOf(work));
    }
    return Timing{MedianOf(times), MedianOf(floors)};
}

void Fail(const char* what) {
    std::fprintf(stderr, "scan_bench: %s\n", what);
    std::exit(1);
}

// The least any pass must do: list each folder, stat each entry.
long long ListAndStat(const QStringList& folders) {
    long long sum = 0;
    for (const QString& folder : folders) {
        DIR* dir = opendir(QFile::encodeName(folder).constData());
        if (dir == nullptr) {
            Fail("opendir");
        }
        while (const dirent* entry = readdir(dir)) {
            struct stat info {};
            if (entry->d_name[0] != '.' && fstatat(dirfd(dir), entry->d_name, &info, 0) == 0 &&
                S_ISREG(info.st_mode)) {
                sum += info.st_mtime;
            }
        }
        closedir(dir);
    }
    return sum;
}

void ShiftAllModificationTimes(const QStringList& folders, int seconds) {
    for (const QString& folder : folders) {
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const QByteArray path = QFile::encodeName(folder + "/file" + QString::number(i));
            struct stat info {};
            if (stat(path.constData(), &info) != 0) {
                Fail("stat");
            }
            utimbuf times{info.st_atime, info.st_mtime + seconds};
            utime(path.constData(), &times);
        }
    }
}

struct Bench {
    QTemporaryDir dir;
    QStringList full;   // folders of 500 files
    QStringList empty;  // folders without files

    explicit Bench(int folderCount) {
        const QString dbPath = dir.path() + "/Tessaline.qzt";
        if (!QFile::copy(TESSALINE_TEMPLATE_PATH, dbPath)) {
            Fail("copying the template");
        }
        QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
        ResetSharedState();
        State().gCn = std::make_unique<SettingsDatabase>(dbPath);
        for (int f = 0; f < folderCount; ++f) {
            full.append(MakeFolder(QStringLiteral("full%1").arg(f), kFilesPerFolder));
            empty.append(MakeFolder(QStringLiteral("empty%1").arg(f), 0));
        }
    }

    QString MakeFolder(const QString& name, int files) {
        const QString folder = dir.path() + "/" + name;
        if (mkdir(QFile::encodeName(folder).constData(), 0755) != 0) {
            Fail("mkdir");
        }
        for (int i = 0; i < files; ++i) {
            QFile file(folder + "/file" + QString::number(i));
            if (!file.open(QIODevice::WriteOnly)) {
                Fail("writing a file");
            }
        }
        return folder;
    }

    // Only `folders` are watched, each with a baseline of its present files.
    void WatchOnly(const QStringList& folders) {
        SettingsDatabase& db = *State().gCn;
        {
            Transaction transaction(db);
            for (const QString& folder : db.ReadFolders()) {
                db.DeleteFolder(folder);
                db.DeleteFolderFiles(folder);
            }
            transaction.Commit();
        }
        for (const QString& folder : folders) {
            AddFolderWithBaseline(folder, folder);
        }
    }
};

void Report(const char* name, int folders, const Timing& timing) {
    std::printf("%-16s %2d folders  %9.3f ms   floor %7.3f ms   %6.2fx floor\n", name, folders,
                timing.medianMs, timing.floorMs, timing.medianMs / timing.floorMs);
}

void RunFor(int folderCount, int repetitions, bool onlyUnchanged) {
    Bench bench(folderCount);
    SettingsDatabase& db = *State().gCn;
    volatile long long sink = 0;
    const auto floor = [&] { sink = sink + ListAndStat(bench.full); };
    const auto nothing = [] {};
    const auto scan = [] {
        Transaction transaction(*State().gCn);
        if (ScanFolders().isEmpty()) {
            Fail("a pass expected to report found nothing");
        }
        transaction.Commit();
    };

    bench.WatchOnly(bench.full);
    ScanFolders();  // warm the caches
    Report("nothing changed", folderCount, Measure(repetitions, floor, nothing, [] {
               if (!ScanFolders().isEmpty()) {
                   Fail("an unchanged pass reported changes");
               }
           }));
    if (onlyUnchanged) {
        ResetSharedState();
        return;
    }

    int shift = 0;
    Report("all modified", folderCount,
           Measure(
               repetitions, floor,
               [&] { ShiftAllModificationTimes(bench.full, ++shift % 2 ? 1 : -1); }, scan));

    Report("all added", folderCount,
           Measure(
               repetitions, floor,
               [&] {
                   Transaction transaction(db);
                   for (const QString& folder : bench.full) {
                       db.DeleteFolderFiles(folder);
                   }
                   transaction.Commit();
               },
               scan));

    bench.WatchOnly(bench.empty);
    Report("all deleted", folderCount,
           Measure(
               repetitions, floor,
               [&] {
                   Transaction transaction(db);
                   for (const QString& folder : bench.empty) {
                       for (int i = 0; i < kFilesPerFolder; ++i) {
                           db.AddFile(folder, "file" + QString::number(i), "stamp");
                       }
                   }
                   transaction.Commit();
               },
               scan));
    ResetSharedState();
}

// --- Storage: commits and fsyncs per pass -------------------------------

// A pass as the monitoring run makes it: the scan and its report in one
// transaction. The outbox is emptied beforehand, untimed, as a mail would.
struct StoragePass {
    QString report;
    qint64 commits = 0;
    long long syncs = 0;
};

void EmptyOutbox(SettingsDatabase& db) {
    Transaction transaction(db);
    for (const OutboxRow& row : db.ReadOutbox()) {
        db.DeleteOutboxRow(row.id);
    }
    transaction.Commit();
}

StoragePass PassAsTheRunMakesIt(SettingsDatabase& db) {
    StoragePass pass;
    const qint64 commits = db.Commits();
    const long long syncs = SyncCalls();
    Transaction transaction(db);
    pass.report = ScanFolders();
    if (!pass.report.isEmpty()) {
        db.AddOutboxReport(pass.report);
    }
    transaction.Commit();
    pass.commits = db.Commits() - commits;
    pass.syncs = SyncCalls() - syncs;
    return pass;
}

void MeasureStoragePass(const char* name, int repetitions, bool changes,
                        const std::function<void()>& floor, const std::function<void()>& prepare) {
    SettingsDatabase& db = *State().gCn;
    std::vector<double> floors;
    std::vector<double> times;
    std::vector<double> commits;
    std::vector<double> syncs;
    for (int i = 0; i < repetitions; ++i) {
        EmptyOutbox(db);
        prepare();
        floors.push_back(MillisecondsOf(floor));
        StoragePass pass;
        times.push_back(MillisecondsOf([&] { pass = PassAsTheRunMakesIt(db); }));
        if (pass.report.isEmpty() == changes) {
            Fail(changes ? "a changing pass reported nothing" : "an unchanged pass reported");
        }
        commits.push_back(static_cast<double>(pass.commits));
        syncs.push_back(static_cast<double>(pass.syncs));
    }
    const double median = MedianOf(times);
    const double floorMs = MedianOf(floors);
    std::printf("%-22s %9.3f ms   floor %7.3f ms   %6.2fx floor   %2.0f commits   %2.0f fsyncs\n",
                name, median, floorMs, median / floorMs, MedianOf(commits), MedianOf(syncs));
}

void RunStoragePasses(int repetitions) {
    constexpr int kFolders = 10;
    Bench bench(kFolders);
    SettingsDatabase& db = *State().gCn;
    volatile long long sink = 0;
    const auto floor = [&] { sink = sink + ListAndStat(bench.full); };
    std::printf("\nPasses as the run makes them, %d x %d files, median of %d\n", kFolders,
                kFilesPerFolder, repetitions);
    bench.WatchOnly(bench.full);
    PassAsTheRunMakesIt(db);  // warm the caches
    MeasureStoragePass("nothing changed", repetitions, false, floor, [] {});
    MeasureStoragePass("10 x 500 added", repetitions, true, floor, [&] {
        Transaction transaction(db);
        for (const QString& folder : bench.full) {
            db.DeleteFolderFiles(folder);
        }
        transaction.Commit();
    });
    int shift = 0;
    MeasureStoragePass("10 x 500 modified", repetitions, true, floor,
                       [&] { ShiftAllModificationTimes(bench.full, ++shift % 2 ? 1 : -1); });
    bench.WatchOnly(bench.empty);
    MeasureStoragePass("10 x 500 deleted", repetitions, true, floor, [&] {
        Transaction transaction(db);
        for (const QString& folder : bench.empty) {
            for (int i = 0; i < kFilesPerFolder; ++i) {
                db.AddFile(folder, "file" + QString::number(i), "stamp");
            }
        }
        transaction.Commit();
    });
    ResetSharedState();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    std::printf("ScanFolders, %d files per folder, median of %d passes\n", kFilesPerFolder,
                repetitions);
    const bool onlyUnchanged = argc > 2;
    RunFor(1, repetitions, onlyUnchanged);
    RunFor(10, repetitions, onlyUnchanged);
    if (!onlyUnchanged) {
        RunStoragePasses(repetitions);
    }
    return 0;
}
