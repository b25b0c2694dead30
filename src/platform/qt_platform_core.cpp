#include "platform/qt_platform_core.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

double QtClock::Timer() const {
    return QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
}

QDate QtClock::Today() const {
    return QDate::currentDate();
}

void QtEventPump::WaitForEvents(int maxMilliseconds) {
    // The timer bounds the wait: processEvents sleeps until some event arrives,
    // and the timer's expiry is one.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(qMax(0, maxMilliseconds));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

QtInstanceLock::QtInstanceLock(const QString& lockFilePath) : lock_(lockFilePath) {
    lock_.setStaleLockTime(0);  // a lock is stale only when its process is gone
}

bool QtInstanceLock::TryLock() {
    if (lock_.tryLock(0)) {
        return true;
    }
    // Only a lock held by another copy refuses the start. A folder that cannot
    // take the lock file is not a second copy: start-up goes on and reports
    // what fails there (the database cannot be made or opened either).
    return lock_.error() != QLockFile::LockFailedError;
}

void QtProgramEnd::EndAtOnce(int exitCode) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
