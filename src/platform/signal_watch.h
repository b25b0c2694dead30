#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>

// SIGTERM, SIGINT and SIGHUP as events of the Qt event loop: the handler only
// writes the signal's number into a pipe, and the callbacks run when the loop
// next takes events, never inside a signal handler. One watch per process.
class SignalWatch {
  public:
    SignalWatch(std::function<void()> onStop, std::function<void()> onReload);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

  private:
    void TakeSignals();

    std::function<void()> onStop_;
    std::function<void()> onReload_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
