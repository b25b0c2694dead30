#pragma once

#include "platform/clock.h"
#include "platform/event_pump.h"
#include "platform/program_end.h"

// The Qt implementations of the platform services that need no widgets.

class QtClock final : public Clock {
  public:
    double Monotonic() const override;
};

class QtEventPump final : public EventPump {
  public:
    void WaitForEvents(int maxMilliseconds) override;
    void RunNonInputEvents() override;
};

class QtProgramEnd final : public ProgramEnd {
  public:
    [[noreturn]] void EndAtOnce(int exitCode) override;
};
