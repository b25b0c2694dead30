/*
 * Constant false, so QtTrayShell::IsAvailable goes straight to Qt's own answer.
 */
#include "ui/status_notifier_host.h"

bool IsStatusNotifierHostRegistered() {
    return false;
}
