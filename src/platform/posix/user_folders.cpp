/*
 * Hands the environment variable on unchecked; unset gives an empty string.
 */
#include "platform/user_folders.h"

QString UserDataHome() {
    return qEnvironmentVariable("XDG_DATA_HOME");
}
