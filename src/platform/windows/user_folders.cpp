/*
 * The local application data folder with backslashes, empty when LOCALAPPDATA is unset.
 */
#include "platform/user_folders.h"

#include <QDir>

QString UserDataHome() {
    return QDir::toNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
}
