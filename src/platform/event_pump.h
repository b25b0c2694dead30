#pragma once

// Lets pending window events run: the only point at which other handlers
// execute while a long-running handler (the monitoring run) is in progress.
class EventPump {
  public:
    virtual ~EventPump() = default;
    // Runs pending events; when there are none, sleeps until the next event
    // arrives or maxMilliseconds have passed, whichever is first.
    virtual void WaitForEvents(int maxMilliseconds) = 0;
};
