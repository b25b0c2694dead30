/*
 * Turns epoch seconds into local calendar time, passing on the C runtime's error number and text
 * on failure.
 */
#include "platform/local_time.h"

#include <QString>

#include <cstring>

bool LocalTimeOf(int64_t epochSeconds, std::tm& local, SystemError& error) {
    const __time64_t instant = epochSeconds;
    const errno_t number = _localtime64_s(&local, &instant);
    if (number != 0) {
        error = SystemError{number, ErrnoText(number)};
        return false;
    }
    return true;
}
