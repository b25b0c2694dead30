#pragma once

#include <QObject>

#include <functional>
#include <memory>

// SIGTERM, SIGINT and SIGHUP as events of the Qt event loop: the handler only
// writes the signal's number into a pipe, and the callbacks run when the loop
// next takes events, never inside a signal handler. One watch per process.
// On Windows the console's Ctrl+C, Ctrl+Break, close, log-off and shut-down
// are the stop; nothing asks for a reload there.
// How a run without a window is ended (and asked to read its settings
// again), in the words of the usage texts.
extern const char kRunStopWords[];

class SignalWatch {
  public:
    SignalWatch(std::function<void()> onStop, std::function<void()> onReload);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Runs the callbacks of what arrived; called on the loop's thread.
    void TakeSignals();

  private:
    std::function<void()> onStop_;
    std::function<void()> onReload_;
    std::unique_ptr<QObject> notifier_;  // what wakes the loop
};
