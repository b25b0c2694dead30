#pragma once

#include "platform/clock.h"
#include "platform/event_pump.h"
#include "platform/program_end.h"

#include <functional>
#include <utility>

// The Qt implementations of the platform services that need no widgets.

class QtClock final : public Clock {
  public:
    double Monotonic() const override;
};

// Input held back during a pass waits in the window system's queue; on X11
// (with GLib's event loop) nothing runs it until the next X event arrives, so
// a tray double-click mid-pass would wait for the next mouse move. The wake
// set here makes that event come after a pass that held input back.
class QtEventPump final : public EventPump {
  public:
    void WaitForEvents(int maxMilliseconds) override;
    void RunNonInputEvents() override;
    void SetHeldInputWake(std::function<void()> wake) { wake_ = std::move(wake); }

  private:
    bool inputHeld_ = false;
    std::function<void()> wake_;
};

class QtProgramEnd final : public ProgramEnd {
  public:
    [[noreturn]] void EndAtOnce(int exitCode) override;
};
