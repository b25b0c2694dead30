#pragma once

#include "platform/running_copy.h"

#include <QString>

// Asks the copy that listens on the show-request socket (see
// ShowWindowRequests) to show its window, and waits for its answer so the
// window is back before the refusal is shown.
class LocalRunningCopy final : public RunningCopy {
  public:
    explicit LocalRunningCopy(QString socketPath);

    bool AskToShowWindow() override;

  private:
    QString path_;
};
