// Times ScanFolders over 1 and 10 folders of 500 files each: nothing changed,
// every file modified, every file added (empty baseline), every file deleted;
// and the floor, listing the same folders and reading every file's
// modification time with no database. Prints medians and ratios to the floor.
//
// Then the folder shapes 1 x 100 000, 100 x 1 000, 1 000 x 100,
// 10 x 100 000, 1 x 10 000 and 10 x 1 000 files: no change, 1 % changed and
// everything added, with the change hints on and off, against the floor in
// the same run; CPU time of a hinted pass; resident memory per watched file;
// the longest time the event loop waits during a pass.
//
// Then passes as the monitoring run makes them (one transaction with the
// report stored in the outbox) that find nothing, add, modify and delete
// 10 x 500 files, with the commits and fsync/fdatasync calls of each pass.
//
// Then trees watched with their sub-folders (scan_bench trees): 100 000
// files in 10 101 folders and 1 000 000 files in 50 251 folders, against the
// floor walking the same tree: first pass, no change and 1 % changed with the
// hints on and off, and resident memory per watched file.
//
// Then (scan_bench cpu) the whole-process CPU time of a first pass and of a
// pass that finds nothing (hints off) against the floor's, with files that
// each have their own modification time: 1 x 10 000, 1 x 100 000 and
// 10 x 100 000 files, and trees of 100 000 and 1 000 000 files.
//
// Usage: scan_bench [repetitions [only-unchanged]]
//        scan_bench shapes [repetitions [shape 1-6 alone]]
//        scan_bench trees [repetitions [tree 1-2 alone]]
//        scan_bench cpu [repetitions [case 1-5 alone]]
//        scan_bench floor FOLDER... (the floor alone over those trees, once:
//        its wall and CPU time and its peak resident memory, for a bench that
//        runs the program beside it)

#include "core/settings_database.h"
#include "core/shared_state.h"
#include "monitor/change_scan.h"
#include "monitor/file_probes.h"
#include "monitor/folder_baseline.h"
#include "platform/change_hints.h"
#include "platform/platform.h"
#include "platform/qt_platform_core.h"
#include "sync_count.h"

#include <QElapsedTimer>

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

#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

// The one change scan of the measured passes, as a run holds its own.
ChangeScan& TheScan() {
    static ChangeScan scan;
    return scan;
}

PassReport ScanFolders() {
    return TheScan().ScanFolders();
}

void ForgetChangeHints() {
    TheScan().ForgetChangeHints();
}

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

// A copy of the template in `dir`, open as the program's one connection.
void OpenFreshDatabase(const QTemporaryDir& dir) {
    const QString dbPath = dir.path() + "/Tessaline.qzt";
    if (!QFile::copy(TESSALINE_TEMPLATE_PATH, dbPath)) {
        Fail("copying the template");
    }
    QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
    ResetSharedState();
    State().gCn = std::make_unique<SettingsDatabase>(dbPath);
}

struct Bench {
    QTemporaryDir dir;
    QStringList full;   // folders of 500 files
    QStringList empty;  // folders without files

    explicit Bench(int folderCount) {
        OpenFreshDatabase(dir);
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
        if (ScanFolders().report.isEmpty()) {
            Fail("a pass expected to report found nothing");
        }
        transaction.Commit();
    };

    bench.WatchOnly(bench.full);
    ScanFolders();  // warm the caches
    Report("nothing changed", folderCount, Measure(repetitions, floor, nothing, [] {
               if (!ScanFolders().report.isEmpty()) {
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

// --- Folder shapes -------------------------------------------------------

double CpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double ResidentMiB() {
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly)) {
        Fail("reading /proc/self/statm");
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Records the longest time between two chances for the window's events.
class GapPump final : public EventPump {
  public:
    void WaitForEvents(int) override {}
    void RunNonInputEvents() override { Mark(); }
    void Start() {
        last_ = Clock::now();
        longestMs = 0;
    }
    void Mark() {
        const auto now = Clock::now();
        longestMs =
            std::max(longestMs, std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
    }
    double longestMs = 0;

  private:
    Clock::time_point last_;
};

// One pass in one transaction, as the monitoring run makes it.
QString Pass() {
    Transaction transaction(*State().gCn);
    QString report = ScanFolders().report;
    transaction.Commit();
    return report;
}

struct Shape {
    int folders;
    int files;
};

void RunShape(const Shape& shape, int repetitions, GapPump& pump, ChangeHints& hints) {
    QTemporaryDir dir;
    OpenFreshDatabase(dir);
    SettingsDatabase& db = *State().gCn;
    QStringList folders;
    for (int f = 0; f < shape.folders; ++f) {
        const QString folder = dir.path() + "/d" + QString::number(f);
        mkdir(QFile::encodeName(folder).constData(), 0755);
        for (int i = 0; i < shape.files; ++i) {
            const int fd =
                open(QFile::encodeName(folder + "/file" + QString::number(i)).constData(),
                     O_WRONLY | O_CREAT, 0644);
            close(fd);
        }
        folders.append(folder);
        db.AddFolder(folder, GetFolderStamp(folder));
    }
    const long long total = static_cast<long long>(shape.folders) * shape.files;
    volatile long long sink = 0;
    const auto floor = [&] { sink = sink + ListAndStat(folders); };
    const auto label = [&](const char* what) {
        return QStringLiteral("%1 x %2 %3")
            .arg(shape.folders)
            .arg(shape.files)
            .arg(QLatin1String(what));
    };
    const auto print = [&](const QString& what, const Timing& timing) {
        std::printf("%-34s %10.2f ms  floor %9.2f ms  %6.2fx\n", qPrintable(what), timing.medianMs,
                    timing.floorMs, timing.medianMs / timing.floorMs);
    };

    ThePlatform().changeHints = nullptr;
    const double residentBefore = ResidentMiB();
    pump.Start();
    const double firstMs = MillisecondsOf([] { Pass(); });
    pump.Mark();  // the stretch after the last turn: the commit
    const double firstGap = pump.longestMs;
    std::printf("%-34s %10.2f ms  (%lld files; longest wait for events %.0f ms)\n",
                qPrintable(label("first pass, all added")), firstMs, total, firstGap);

    const auto unchanged = [] {
        if (!Pass().isEmpty()) {
            Fail("an unchanged pass reported changes");
        }
    };
    const auto changed = [] {
        if (Pass().isEmpty()) {
            Fail("a changed pass reported nothing");
        }
    };
    int shift = 0;
    const auto changeOnePercent = [&] {
        ++shift;
        for (const QString& folder : folders) {
            for (int i = 0; i < std::max(1, shape.files / 100); ++i) {
                const QByteArray path =
                    QFile::encodeName(folder + "/file" + QString::number(i * 100));
                utimbuf times{0, 1767225600 + shift};
                utime(path.constData(), &times);
            }
        }
    };
    for (const bool hinted : {false, true}) {
        ThePlatform().changeHints = hinted ? &hints : nullptr;
        ForgetChangeHints();
        Pass();
        print(label(hinted ? "no change, hints on" : "no change, hints off"),
              Measure(
                  repetitions, floor, [] {}, unchanged));
        if (hinted) {
            std::vector<double> cpu;
            for (int i = 0; i < repetitions; ++i) {
                const double start = CpuMilliseconds();
                unchanged();
                cpu.push_back(CpuMilliseconds() - start);
            }
            std::printf("%-34s %10.3f ms CPU\n", qPrintable(label("no change, hints on")),
                        MedianOf(cpu));
        }
        print(label(hinted ? "1 % changed, hints on" : "1 % changed, hints off"),
              Measure(repetitions, floor, changeOnePercent, changed));
    }
    ThePlatform().changeHints = nullptr;
    pump.Start();
    const double residentAfter = ResidentMiB();
    malloc_trim(0);  // what of it is freed heap that glibc kept
    const double liveAfter = ResidentMiB();
    print(label("all added"), Measure(
                                  std::max(1, repetitions / 3), floor,
                                  [&] {
                                      Transaction transaction(db);
                                      for (const QString& folder : folders) {
                                          db.DeleteFolderFiles(folder);
                                      }
                                      transaction.Commit();
                                  },
                                  changed));
    std::printf(
        "%-34s %10.1f MiB growth  %6.1f bytes per watched file (%.1f after malloc_trim)\n\n",
        qPrintable(label("resident memory")), residentAfter - residentBefore,
        (residentAfter - residentBefore) * (1 << 20) / static_cast<double>(total),
        (liveAfter - residentBefore) * (1 << 20) / static_cast<double>(total));
    State().gCn.reset();
    ResetSharedState();
}

// `only`: 1 to 6 runs that shape alone (a fresh process gives its own
// memory figure); 0 runs them all.
void RunShapes(int repetitions, int only) {
    QtClock clock;
    GapPump pump;
    const std::unique_ptr<ChangeHints> hints = MakeChangeHints();
    ThePlatform().clock = &clock;
    ThePlatform().eventPump = &pump;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("ScanFolders by folder shape, median of %d passes, one transaction each\n",
                repetitions);
    const Shape shapes[] = {{1, 100000},  {100, 1000}, {1000, 100},
                            {10, 100000}, {1, 10000},  {10, 1000}};
    for (int i = 0; i < 6; ++i) {
        if (only == 0 || only == i + 1) {
            RunShape(shapes[i], repetitions, pump, *hints);
        }
    }
}

// --- Trees: folders watched with their sub-folders -----------------------

// The least a pass over a tree must do: list every folder of it, stat every
// entry, descend into the sub-folders.
long long WalkAndStat(const QByteArray& folder) {
    long long sum = 0;
    DIR* dir = opendir(folder.constData());
    if (dir == nullptr) {
        Fail("opendir");
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        struct stat info {};
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            sum += WalkAndStat(folder + '/' + entry->d_name);
        } else if (S_ISREG(info.st_mode)) {
            sum += info.st_mtime;
        }
    }
    closedir(dir);
    return sum;
}

struct TreeShape {
    int top;    // folders under the root
    int inner;  // folders under each of them
    int files;  // files in each of those
};

// root/tNNN/iNNN/fileN: top x inner leaf folders of `files` files each.
QStringList MakeTree(const QString& root, const TreeShape& shape) {
    QStringList files;
    mkdir(QFile::encodeName(root).constData(), 0755);
    for (int t = 0; t < shape.top; ++t) {
        const QString top = root + "/t" + QString::number(t);
        mkdir(QFile::encodeName(top).constData(), 0755);
        for (int i = 0; i < shape.inner; ++i) {
            const QString inner = top + "/i" + QString::number(i);
            mkdir(QFile::encodeName(inner).constData(), 0755);
            for (int f = 0; f < shape.files; ++f) {
                const QString file = inner + "/file" + QString::number(f);
                close(open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT, 0644));
                files.append(file);
            }
        }
    }
    return files;
}

void RunTree(const TreeShape& shape, int repetitions, ChangeHints& hints) {
    QTemporaryDir dir;
    OpenFreshDatabase(dir);
    SettingsDatabase& db = *State().gCn;
    const QString root = dir.path() + "/tree";
    const QStringList files = MakeTree(root, shape);
    const long long total = files.size();
    const int folders = 1 + shape.top + shape.top * shape.inner;
    db.AddFolder(root, GetFolderStamp(root));
    db.SetWatchesSubfolders(root, true);
    const QByteArray rootBytes = QFile::encodeName(root);
    volatile long long sink = 0;
    const auto floor = [&] { sink = sink + WalkAndStat(rootBytes); };
    const QString name = QStringLiteral("%1 files in %2 folders").arg(total).arg(folders);
    const auto print = [&](const char* what, const Timing& timing) {
        std::printf("%-44s %-22s %9.2f ms  floor %8.2f ms  %5.2fx\n", qPrintable(name), what,
                    timing.medianMs, timing.floorMs, timing.medianMs / timing.floorMs);
    };

    ThePlatform().changeHints = nullptr;
    const double residentBefore = ResidentMiB();
    const double floorMs = MillisecondsOf(floor);
    const double firstMs = MillisecondsOf([] {
        if (Pass().isEmpty()) {
            Fail("a first pass added nothing");
        }
    });
    const double residentAfter = ResidentMiB();
    std::printf("%-44s %-22s %9.2f ms  floor %8.2f ms  %5.2fx\n", qPrintable(name),
                "first pass, all added", firstMs, floorMs, firstMs / floorMs);
    std::printf("%-44s %-22s %9.1f bytes per watched file (%.1f MiB)\n", qPrintable(name),
                "memory after it", (residentAfter - residentBefore) * (1 << 20) / total,
                residentAfter - residentBefore);

    const auto unchanged = [] {
        if (!Pass().isEmpty()) {
            Fail("an unchanged pass reported changes");
        }
    };
    const auto changed = [] {
        if (Pass().isEmpty()) {
            Fail("a changed pass reported nothing");
        }
    };
    int shift = 0;
    const auto changeOnePercent = [&] {
        ++shift;
        for (qsizetype i = 0; i < files.size(); i += 100) {
            utimbuf times{0, 1767225600 + shift};
            utime(QFile::encodeName(files[i]).constData(), &times);
        }
    };
    for (const bool hinted : {false, true}) {
        ThePlatform().changeHints = hinted ? &hints : nullptr;
        ForgetChangeHints();
        Pass();
        print(hinted ? "no change, hints on" : "no change, hints off",
              Measure(
                  repetitions, floor, [] {}, unchanged));
        print(hinted ? "1 % changed, hints on" : "1 % changed, hints off",
              Measure(repetitions, floor, changeOnePercent, changed));
    }
    // The hints' book of every folder of the tree is still held here.
    const double residentEnd = ResidentMiB();
    malloc_trim(0);
    const double liveEnd = ResidentMiB();
    ThePlatform().changeHints = nullptr;
    std::printf("%-44s %-22s %9.1f bytes per watched file (%.1f after malloc_trim)\n\n",
                qPrintable(name), "memory at the end",
                (residentEnd - residentBefore) * (1 << 20) / total,
                (liveEnd - residentBefore) * (1 << 20) / total);
    State().gCn.reset();
    ResetSharedState();
}

// `only`: 1 or 2 runs that shape alone (a fresh process gives its own
// memory figure); 0 runs both.
void RunTrees(int repetitions, int only) {
    QtClock clock;
    GapPump pump;
    const std::unique_ptr<ChangeHints> hints = MakeChangeHints();
    ThePlatform().clock = &clock;
    ThePlatform().eventPump = &pump;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("ScanFolders over a tree watched with its sub-folders, median of %d passes\n",
                repetitions);
    // 100 000 files in 10 101 folders, 1 000 000 files in 50 251 folders.
    const TreeShape shapes[] = {{100, 100, 10}, {250, 200, 20}};
    for (int i = 0; i < 2; ++i) {
        if (only == 0 || only == i + 1) {
            RunTree(shapes[i], repetitions, *hints);
        }
    }
}

// --- CPU: first and unchanged passes, files of their own times ----------

// A file made with its own modification time, `seconds` since the epoch:
// files that share a second would let the stamps' text be made once for all.
void MakeTimedFile(const QString& path, time_t seconds) {
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
        Fail("writing a file");
    }
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    futimens(fd, times);
    close(fd);
}

struct CpuCase {
    const char* name;
    int folders;  // flat: watched folders; tree: top folders of the one watched root
    int inner;    // tree: folders under each top folder; 0: flat
    int files;    // per watched folder (flat) or per leaf folder (tree)
};

struct CpuTiming {
    double cpuMs;
    double userMs;  // of it in user space
    double wallMs;
};

double UserMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
}

// Median CPU and wall time of `work`, `prepare` untimed before each run.
CpuTiming MeasureCpu(int repetitions, const std::function<void()>& prepare,
                     const std::function<void()>& work) {
    std::vector<double> cpu;
    std::vector<double> user;
    std::vector<double> wall;
    for (int i = 0; i < repetitions; ++i) {
        prepare();
        const double cpuStart = CpuMilliseconds();
        const double userStart = UserMilliseconds();
        wall.push_back(MillisecondsOf(work));
        user.push_back(UserMilliseconds() - userStart);
        cpu.push_back(CpuMilliseconds() - cpuStart);
    }
    return CpuTiming{MedianOf(cpu), MedianOf(user), MedianOf(wall)};
}

void RunCpuCase(const CpuCase& shape, int repetitions) {
    QTemporaryDir dir;
    OpenFreshDatabase(dir);
    SettingsDatabase& db = *State().gCn;
    QStringList watched;
    QStringList listed;           // every folder the floor lists
    time_t seconds = 1767225600;  // 2026-01-01, one second more per file
    long long total = 0;
    if (shape.inner == 0) {
        for (int f = 0; f < shape.folders; ++f) {
            const QString folder = dir.path() + "/d" + QString::number(f);
            mkdir(QFile::encodeName(folder).constData(), 0755);
            for (int i = 0; i < shape.files; ++i) {
                MakeTimedFile(folder + "/file" + QString::number(i), ++seconds);
            }
            total += shape.files;
            watched.append(folder);
            db.AddFolder(folder, GetFolderStamp(folder));
        }
    } else {
        const QString root = dir.path() + "/tree";
        mkdir(QFile::encodeName(root).constData(), 0755);
        for (int t = 0; t < shape.folders; ++t) {
            const QString top = root + "/t" + QString::number(t);
            mkdir(QFile::encodeName(top).constData(), 0755);
            for (int i = 0; i < shape.inner; ++i) {
                const QString inner = top + "/i" + QString::number(i);
                mkdir(QFile::encodeName(inner).constData(), 0755);
                for (int f = 0; f < shape.files; ++f) {
                    MakeTimedFile(inner + "/file" + QString::number(f), ++seconds);
                }
                total += shape.files;
            }
        }
        watched.append(root);
        db.AddFolder(root, GetFolderStamp(root));
        db.SetWatchesSubfolders(root, true);
    }
    volatile long long sink = 0;
    const auto floor = [&] {
        for (const QString& folder : watched) {
            sink = sink + (shape.inner == 0 ? ListAndStat({folder})
                                            : WalkAndStat(QFile::encodeName(folder)));
        }
    };
    const auto print = [&](const char* what, const CpuTiming& pass, const CpuTiming& base) {
        std::printf(
            "%-22s %8lld files  %-22s CPU %9.1f ms (user %8.1f)  floor %8.1f ms "
            "(user %6.1f)  %5.2fx   wall %9.1f ms  floor %8.1f ms  %5.2fx\n",
            shape.name, total, what, pass.cpuMs, pass.userMs, base.cpuMs, base.userMs,
            pass.cpuMs / base.cpuMs, pass.wallMs, base.wallMs, pass.wallMs / base.wallMs);
    };
    ThePlatform().changeHints = nullptr;
    floor();  // the inodes in the cache, as for every later pass
    const auto emptyBaseline = [&] {
        Transaction transaction(db);
        for (const QString& folder : watched) {
            db.DeleteFolderFiles(folder);
        }
        transaction.Commit();
        ForgetChangeHints();
    };
    const auto firstPass = [] {
        if (Pass().isEmpty()) {
            Fail("a first pass added nothing");
        }
    };
    const auto unchanged = [] {
        if (!Pass().isEmpty()) {
            Fail("an unchanged pass reported changes");
        }
    };
    // The floor beside each measure, in the same process on the same cores.
    const int firstRepetitions = total >= 1000000 ? 3 : repetitions;
    const CpuTiming firstFloor = MeasureCpu(
        firstRepetitions, [] {}, floor);
    const CpuTiming first = MeasureCpu(firstRepetitions, emptyBaseline, firstPass);
    print("first pass, all added", first, firstFloor);
    const CpuTiming unchangedFloor = MeasureCpu(
        repetitions, [] {}, floor);
    const CpuTiming same = MeasureCpu(
        repetitions, [] {}, unchanged);
    print("no change, hints off", same, unchangedFloor);
    State().gCn.reset();
    ResetSharedState();
}

void RunCpuCases(int repetitions, int only) {
    QtClock clock;
    GapPump pump;
    ThePlatform().clock = &clock;
    ThePlatform().eventPump = &pump;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf(
        "Whole-process CPU and wall time of ScanFolders (one transaction each), files "
        "of their own times, median of %d passes (3 for a first pass of 1 000 000)\n",
        repetitions);
    const CpuCase cases[] = {
        {"1 x 10 000", 1, 0, 10000},
        {"1 x 100 000", 1, 0, 100000},
        {"10 x 100 000", 10, 0, 100000},
        {"tree of 10 101 folders", 100, 100, 10},
        {"tree of 50 251 folders", 250, 200, 20},
    };
    for (int i = 0; i < 5; ++i) {
        if (only == 0 || only == i + 1) {
            RunCpuCase(cases[i], repetitions);
        }
    }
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
    pass.report = ScanFolders().report;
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

// The floor walked once over the given trees, as a line for a script.
int RunFloor(int argc, char** argv) {
    QElapsedTimer wall;
    wall.start();
    long long sum = 0;
    for (int i = 2; i < argc; ++i) {
        sum += WalkAndStat(QByteArray(argv[i]));
    }
    const qint64 wallMs = wall.elapsed();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    // VmHWM, not ru_maxrss: Linux keeps the latter across exec, so it would
    // be the peak of the script that started this.
    long peakKib = 0;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:")) {
                peakKib = line.mid(6).trimmed().split(' ').front().toLong();
            }
        }
    }
    std::printf("floor wall_ms %lld cpu_ms %.1f peak_kib %ld sum %lld\n",
                static_cast<long long>(wallMs), cpuMs, peakKib, sum);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "floor") == 0) {
        return RunFloor(argc, argv);
    }
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "trees") == 0) {
        RunTrees(argc > 2 ? std::max(1, std::atoi(argv[2])) : 7, argc > 3 ? std::atoi(argv[3]) : 0);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "cpu") == 0) {
        RunCpuCases(argc > 2 ? std::max(1, std::atoi(argv[2])) : 7,
                    argc > 3 ? std::atoi(argv[3]) : 0);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "shapes") == 0) {
        RunShapes(argc > 2 ? std::max(1, std::atoi(argv[2])) : 7,
                  argc > 3 ? std::atoi(argv[3]) : 0);
        return 0;
    }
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
