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

  private:
    QString path_;
    std::optional<ServiceStatus> written_;  // what the file holds
    qint64 pending_ = 0;                    // the reports waiting, as last read
};
