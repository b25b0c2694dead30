#pragma once

#include <memory>

class QWindow;

// Makes the window system send this program an event: on X11 a property
// change of a window of its own that is never shown. Qt runs the input it held
// back during a pass only when it next reads an X event.
class HeldInputWake {
  public:
    HeldInputWake();
    ~HeldInputWake();
    HeldInputWake(const HeldInputWake&) = delete;
    HeldInputWake& operator=(const HeldInputWake&) = delete;

    void Wake();

  private:
    std::unique_ptr<QWindow> window_;  // only on X11
    bool odd_ = false;
};
