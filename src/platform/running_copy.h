#pragma once

// The copy of the program that holds the single-copy lock, as a second start
// sees it.
class RunningCopy {
  public:
    virtual ~RunningCopy() = default;
    // Asks the running copy to show its main window (back from the tray,
    // raised, activated). True once it has; false when no copy answers (a
    // headless copy has no window). Waits a few seconds at most.
    virtual bool AskToShowWindow() = 0;
};
