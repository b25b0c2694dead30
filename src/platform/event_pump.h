#pragma once

// Lets pending window events run: the only point at which other handlers
// execute while a long-running handler (the monitoring run) is in progress.
class EventPump {
  public:
    virtual ~EventPump() = default;
    // Runs pending events; when there are none, sleeps until the next event
    // arrives or maxMilliseconds have passed, whichever is first.
    virtual void WaitForEvents(int maxMilliseconds) = 0;
    // Runs pending events other than user input (painting, the window
    // system's requests) and returns at once; called now and then during a
    // long pass so the window does not freeze. No click or key runs here, so
    // no handler can start a nested run or touch the database mid-pass.
    virtual void RunNonInputEvents() {}
};
