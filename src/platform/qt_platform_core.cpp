#include "platform/qt_platform_core.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

double QtClock::Monotonic() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void QtEventPump::WaitForEvents(int maxMilliseconds) {
    // The timer bounds the wait: processEvents sleeps until some event arrives,
    // and the timer's expiry is one. A precise timer does not fire early, so a
    // wait until a pass is due wakes once.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(qMax(0, maxMilliseconds));
    if (inputHeld_) {
        inputHeld_ = false;
        if (wake_) {
            wake_();
        }
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void QtEventPump::RunNonInputEvents() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    inputHeld_ = true;
}

void QtProgramEnd::EndAtOnce(int exitCode) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
