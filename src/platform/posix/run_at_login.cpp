/*
 * Both calls ignore their arguments, change nothing and answer false.
 */
#include "platform/run_at_login.h"

bool SetRunAtLogin(const QString&, const QString&) {
    return false;
}

bool ClearRunAtLogin(const QString&) {
    return false;
}
