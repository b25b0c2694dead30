#include "monitor/monitoring_run.h"

#include "core/numbered_error.h"
#include "core/outbox_report_writer.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "monitor/change_scan.h"
#include "monitor/heap_release.h"
#include "monitor/monitor.h"
#include "monitor/run_fault_text.h"
#include "platform/platform.h"

#include <QStringTokenizer>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr int16_t kInterval = kPassIntervalSeconds;

// The filter's two statements are one change.
void StoreFilter(const RunWindow& window) {
    SharedState& state = State();
    Transaction transaction(*state.gCn);
    state.gCn->DeleteFilter();
    const int16_t extflg = window.IsAllFilesOptionSelected() ? 0 : 1;
    state.gExtFlg = extflg;
    const QString ext = TrimSpaces(window.ExtensionText());
    state.gExt = ext;
    state.gCn->AddFilter(extflg, ext);
    transaction.Commit();
}

void HideIntoTray(RunWindow& window) {
    Platform& platform = ThePlatform();
    // Without a notification area there would be no way back to a hidden window.
    if (platform.trayShell->IsAvailable()) {
        window.HideWindow();
    }
    platform.trayShell->Shell_NotifyIcon(NIM_ADD, State().gNid);
}

double Now() {
    return ThePlatform().clock->Monotonic();
}

// Sleeps inside the event pump until the next event or the due time; events
// that arrive run in there (a click on the start button runs a nested run,
// which returns only when it could not start or the program ended).
void WaitForEventsUntil(double due) {
    const double seconds = std::max(0.0, due - Now());
    ThePlatform().eventPump->WaitForEvents(static_cast<int>(std::ceil(seconds * 1000.0)));
}

const QString kSettingsFileEpisode = QStringLiteral("settings-file");
const QString kFolderEpisode = QStringLiteral("folder:");
const QString kPassEpisode = QStringLiteral("pass:");

// A box a pass has to show, for the episode it begins.
struct News {
    QString episode;
    QString text;
};

// What a pass found beyond its changes: the report lines and boxes of the
// episodes it begins and the lines of those it ends. Nothing of it counts
// until the pass is kept.
struct PassNews {
    QString lines;
    std::vector<News> boxes;
    QStringList ended;
    std::vector<PassedOverFolder> unlisted;  // for the host's record
};

// Folders passed over for the first time in their episode, and folders of
// an episode that were listed again (or are no longer watched).
void TakeFolderNews(SettingsDatabase& db, const RunEpisodes& episodes, const PassReport& pass,
                    PassNews& news) {
    QStringList unlisted;
    for (const UnlistedFolder& folder : pass.unlisted) {
        unlisted.append(folder.folder);
        news.unlisted.push_back(
            PassedOverFolder{folder.folder, folder.error.Text(QStringLiteral("："))});
        const QString episode = kFolderEpisode + folder.folder;
        if (!episodes.IsOpen(episode)) {
            news.lines += UnlistedFolderLine(folder);
            news.boxes.push_back(News{episode, UnlistedFolderBoxText(folder)});
        }
    }
    for (const QString& episode : episodes.OpenWithPrefix(kFolderEpisode)) {
        const QString folder = episode.mid(kFolderEpisode.size());
        if (unlisted.contains(folder)) {
            continue;
        }
        news.ended.append(episode);
        if (db.HasFolder(folder)) {
            news.lines += FolderBackLine(folder);
        }
    }
}

// The change lines of each kind, for the pass's summary.
void CountKinds(QStringView lines, PassSummary& summary) {
    static const QString kAdded = QStringLiteral("追加：");
    static const QString kModified = QStringLiteral("変更：");
    static const QString kDeleted = QStringLiteral("削除：");
    for (const QStringView line : QStringTokenizer(lines, u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(kAdded)) {
            ++summary.addedLines;
        } else if (line.startsWith(kModified)) {
            ++summary.modifiedLines;
        } else if (line.startsWith(kDeleted)) {
            ++summary.deletedLines;
        }
    }
}

// The sections of a pass's report, in the order they are read: the lines of
// the episodes come first, though they are known only once the scan is done.
enum ReportSection { kSettingsFileLines, kEpisodeLines, kChangeLines, kFailureLines };

// The scan of one pass and what it has to tell, written into the report as
// it is found. A failure of the settings file is thrown on; any other
// failure of the scan keeps the changes the baseline had already taken in.
void ScanWithNews(SettingsDatabase& db, ChangeScan& scan, const RunEpisodes& episodes,
                  PassNews& news, OutboxReportWriter& report, PassSummary& summary) {
    try {
        const PassReport pass = scan.ScanFolders([&](QStringView lines) {
            CountKinds(lines, summary);
            report.Append(lines, kChangeLines);
        });
        TakeFolderNews(db, episodes, pass, news);
        news.ended += episodes.OpenWithPrefix(kPassEpisode);
        report.Append(news.lines, kEpisodeLines);
    } catch (const ScanFailed& failure) {
        if (IsSettingsFileFault(failure)) {
            throw;
        }
        const QString episode = kPassEpisode + QString::number(failure.Number());
        if (episodes.IsOpen(episode)) {
            return;
        }
        news.boxes.push_back(News{episode, PassFailureBoxText(failure)});
        report.Append(PassFailureLine(failure), kFailureLines);
    }
}

void Tell(RunEpisodes& episodes, const News& news, const QString& caption) {
    if (episodes.Begin(news.episode)) {
        MsgBoxWithoutWaiting(news.text, MsgBoxStyle::kCritical, caption);
    }
}

// One pass in one transaction: its baseline changes and its report (with
// the lines of the episodes it begins or ends) are kept together or not at
// all. A pass that could not be kept is rolled back and forgotten: the next
// pass finds the same changes again. Then the mail of what is pending, then
// the boxes; none of them waits for the user.
PassSummary RunPass(Monitor& monitor, const QString& caption) {
    RunEpisodes& episodes = monitor.episodes;
    SettingsDatabase& db = *State().gCn;
    PassNews news;
    PassSummary summary;
    bool stored = false;
    try {
        Transaction transaction(db);
        OutboxReportWriter report(db, kSummaryLines);
        if (episodes.IsOpen(kSettingsFileEpisode)) {
            report.Append(SettingsFileBackLine(State().gConnStr), kSettingsFileLines);
            news.ended.append(kSettingsFileEpisode);
        }
        ScanWithNews(db, monitor.scan, episodes, news, report, summary);
        report.Finish();
        transaction.Commit();
        stored = report.Lines() > 0;
        summary.report = report.FirstLines();
        summary.reportLines = report.Lines();
        summary.reportBytes = report.Bytes();
        summary.unlisted = std::move(news.unlisted);
    } catch (const NumberedError& error) {
        summary.kept = false;
        summary.failure = error.Text(QStringLiteral("："));
        monitor.scan.ForgetChangeHints();  // the hints took in what is now rolled back
        if (IsSettingsFileFault(error)) {
            Tell(episodes,
                 News{kSettingsFileEpisode, SettingsFileFaultBoxText(error, State().gConnStr)},
                 caption);
        } else {
            Tell(episodes,
                 News{kPassEpisode + QString::number(error.Number()), PassFailureBoxText(error)},
                 caption);
        }
        monitor.outbox.TakeHeldOutcome();
        return summary;  // a report sent now could not be marked sent: it waits for the file
    }
    for (const QString& episode : news.ended) {
        episodes.End(episode);
    }
    if (db.TakeWrittenBack()) {
        MsgBoxWithoutWaiting(SettingsFileWrittenBackText(State().gConnStr),
                             MsgBoxStyle::kExclamation, caption);
    }
    monitor.outbox.SendAfterPass(stored);
    for (const News& box : news.boxes) {
        Tell(episodes, box, caption);
    }
    return summary;
}

// The due time is on the monotonic clock: setting the time of day or the
// date, midnight and the end of daylight saving neither pause nor hurry the
// passes, and the run wakes once per pass besides the user's events.
// The window's hooks come before the pass and after its mail, outside any
// transaction.
void PollForever(RunWindow& window, Monitor& monitor) {
    const QString caption = window.Caption();
    double due = Now() + kInterval;
    int handBackPasses = 0;  // after a report: its own pass's end and the next one's
    for (;;) {
        WaitForEventsUntil(due);
        if (ThePlatform().programEnd->HasEnded()) {
            return;
        }
        if (Now() >= due) {
            window.BeforePass();
            {
                // The next pass is due 10 seconds after this one, its mail
                // in flight or not: a mail that hangs does not stop the
                // watching, and what the passes find meanwhile waits in the
                // outbox for the one mail in flight to end.
                PassSummary summary = RunPass(monitor, caption);
                summary.ended = QDateTime::currentDateTime();
                window.PassEnded(summary);
                if (!summary.report.isEmpty()) {
                    // Whatever its size: a report's texts leave the heap's
                    // top pages free but kept. The window may keep the pass's
                    // record until the next one. A pass that found nothing
                    // has nothing to hand back and is not slowed down.
                    handBackPasses = 2;
                }
            }
            if (monitor.outbox.TakeMailEnded() || handBackPasses > 0) {
                handBackPasses = std::max(0, handBackPasses - 1);
                State().gCn->ReleaseCachedPages();
                HandBackFreeMemory();
            }
            if (ThePlatform().programEnd->HasEnded()) {
                return;
            }
            due = Now() + kInterval;
        }
    }
}

// A run of no folder has nothing to report; it goes on, for folders added
// while it runs, but the user hears of it once, without waiting.
void WarnWhenNoFolderIsWatched(const RunWindow& window) {
    if (State().gCn->ReadFolders().isEmpty()) {
        MsgBoxWithoutWaiting(kNoFolderWarning, MsgBoxStyle::kExclamation, window.Caption());
    }
}

// Only a failure while the run starts (storing the filter) ends it; the box
// does not wait, so a run it interrupts goes on at once.
void EndRun(const NumberedError& error, RunWindow& window) {
    const QString text = IsSettingsFileFault(error)
                             ? SettingsFileFaultBoxText(error, State().gConnStr)
                             : error.Text(QStringLiteral("："));
    MsgBoxWithoutWaiting(text, MsgBoxStyle::kCritical, window.Caption());
    ThePlatform().trayShell->Shell_NotifyIcon(NIM_DELETE, State().gNid);
    window.ShowWindow();
    window.SetWindowStateNormal();
}

}  // namespace

void RunMonitoring(RunWindow& window, Monitor& monitor) {
    try {
        if (State().gMailUnset == 1) {
            MsgBox(kMailUnsetWarning, MsgBoxStyle::kCritical, kErrorTitle);
            return;
        }
        StoreFilter(window);
        ShareOneHeap();                    // before the first mail's thread
        State().gCn->CoverFileStamps();    // once for a file of an earlier build
        monitor.scan.ForgetChangeHints();  // the first pass of a run lists every folder
        HideIntoTray(window);
        WarnWhenNoFolderIsWatched(window);
        monitor.outbox.SendAllNow();  // what an earlier run or program left unsent
        window.WatchingStarted();
        PollForever(window, monitor);
    } catch (const NumberedError& error) {
        EndRun(error, window);
    }
}
