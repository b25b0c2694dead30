#pragma once

#include "cli/status_file.h"
#include "monitor/outbox.h"
#include "monitor/run_window.h"

#include <QString>

#include <optional>

// The status record of a run, for `tessaline status`, kept by the service and
// the desktop program alike: after each pass the record is written when what
// it says changed, else only its time is moved (an idle pass writes no data).
class StatusRecorder {
  public:
    explicit StatusRecorder(QString path) : path_(std::move(path)) {}

    // Throws NumberedError (70) when the record cannot be written.
    void Record(const PassSummary& summary, const Outbox& outbox);
    // Whether this program watches: a run has started (true), or the
    // desktop program is open before any run (false), when the record left
    // by an earlier program says otherwise; the rest of it is kept. Only the
    // desktop's "not watching" makes a record where there is none (of no
    // pass): a run's first pass makes its own. Throws NumberedError (70).
    void RecordWatching(bool watching);
    // What the file holds, once this program wrote it.
    const std::optional<ServiceStatus>& Written() const { return written_; }

  private:
    QString path_;
    std::optional<ServiceStatus> written_;  // what the file holds
    qint64 pending_ = 0;                    // the reports waiting, as last read
};
