#pragma once

#include "platform/clock.h"
#include "platform/event_pump.h"
#include "platform/instance_lock.h"
#include "platform/program_end.h"

#include <QLockFile>
#include <QString>

#include <memory>

// The Qt implementations of the platform services that need no widgets.

class QtClock final : public Clock {
  public:
    double Timer() const override;
    QDate Today() const override;
};

class QtEventPump final : public EventPump {
  public:
    void WaitForEvents(int maxMilliseconds) override;
};

// A lock file beside the database: one copy of the program per settings file.
// The lock of a copy that crashed is taken over.
class QtInstanceLock final : public InstanceLock {
  public:
    explicit QtInstanceLock(const QString& lockFilePath);
    bool TryLock() override;

  private:
    QLockFile lock_;
};

class QtProgramEnd final : public ProgramEnd {
  public:
    [[noreturn]] void EndAtOnce(int exitCode) override;
};
