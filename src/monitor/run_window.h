#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

// The lines of a pass's report its summary keeps.
inline constexpr int kSummaryLines = 100;

// A folder a pass could not list and passed over.
struct PassedOverFolder {
    QString folder;  // as stored, or a subfolder's full path
    QString error;   // number + "：" + description
};

// What one pass of a run came to, for a host that keeps a record of it.
struct PassSummary {
    QDateTime ended;         // local time the pass ended (its mail may still be in flight)
    QString report;          // the first kSummaryLines lines of what it found and kept; empty: none
    qint64 reportLines = 0;  // the lines of all it found and kept
    qint64 reportBytes = 0;  // their UTF-8 bytes
    qint64 addedLines = 0;   // of them, "追加：", "変更：" and "削除：" lines
    qint64 modifiedLines = 0;
    qint64 deletedLines = 0;
    bool kept = true;  // false: the settings file could not keep it; rolled back, tried again
    QString failure;   // number + "：" + description of what it could not do; empty: none
    std::vector<PassedOverFolder> unlisted;
};

// What the monitoring run needs of the main window, and two hooks for a host
// without one (the service) around every pass.
class RunWindow {
  public:
    virtual ~RunWindow() = default;
    virtual bool IsAllFilesOptionSelected() const = 0;  // Option1(0)
    virtual QString ExtensionText() const = 0;          // the text of Text1
    virtual void HideWindow() = 0;
    virtual void ShowWindow() = 0;
    virtual void SetWindowStateNormal() = 0;
    virtual QString Caption() const = 0;
    // The run has started and watches until the program ends.
    virtual void WatchingStarted() {}
    // Right before a pass starts, outside any transaction.
    virtual void BeforePass() {}
    // After a pass (its mail may be in flight), outside any transaction; also for a pass that
    // failed, before the failure ends the run.
    virtual void PassEnded(const PassSummary&) {}
};
