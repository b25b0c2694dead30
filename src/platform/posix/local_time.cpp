/*
 * Converts epoch seconds to local calendar time, reporting a failure through the error.
 */
#include "platform/local_time.h"

#include <QString>

#include <cerrno>
#include <cstring>

bool LocalTimeOf(int64_t epochSeconds, std::tm& local, SystemError& error) {
    const time_t instant = static_cast<time_t>(epochSeconds);
    if (localtime_r(&instant, &local) == nullptr) {
        // Copied first, since later calls may change errno.
        const int number = errno;
        error = SystemError{number, ErrnoText(number)};
        return false;
    }
    return true;
}
