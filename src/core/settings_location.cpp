/*
 * Works out where the settings live and prepares that folder. SettingsFolder passes this process's
 * data and home folders to SettingsFolderFor, which derives a path from its arguments alone.
 * MakeSettingsFolder then creates the missing levels from the top down and checks the result.
 */
#include "core/settings_location.h"

#include "core/numbered_error.h"
#include "platform/platform.h"
#include "platform/private_folder.h"
#include "platform/user_folders.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kSettingsFolderName = QStringLiteral("Tessaline");
const QString kLockFileName = QStringLiteral("Tessaline.lock");

}  // namespace

Installation ThisInstallation() {
#ifdef TESSALINE_INSTALLED
    return Installation::kInstalled;
#else
    return Installation::kPortable;
#endif
}

QString SettingsFolderFor(Installation installation, const QString& appPath,
                          const QString& xdgDataHome, const QString& home) {
    if (installation == Installation::kPortable) {
        return appPath;
    }
    // An empty xdgDataHome is not absolute either, so it takes the fallback: home "/home/u" ends
    // as "/home/u/.local/share/Tessaline".
    const QString dataHome =
        QDir::isAbsolutePath(xdgDataHome) ? xdgDataHome : home + QStringLiteral("/.local/share");
    return QDir::toNativeSeparators(
        QDir::cleanPath(dataHome + QLatin1Char('/') + kSettingsFolderName));
}

QString SettingsFolder(Installation installation, const QString& appPath) {
    return SettingsFolderFor(installation, appPath, UserDataHome(), QDir::homePath());
}

namespace {

void MakeFolderWithParents(const QString& folder) {
    if (QFileInfo(folder).isDir()) {
        return;
    }
    const QString parent = QFileInfo(folder).absolutePath();
    // A root folder is its own parent, which ends the recursion.
    if (parent != folder) {
        MakeFolderWithParents(parent);
    }
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // A failed mkdir still counts as success when the folder is there by now, for instance because
    // another process made it in between.
    if (!QDir().mkdir(folder, ownerOnly) && !QFileInfo(folder).isDir()) {
        throw NumberedError(ErrorNumber::kPathNotFound,
                            QStringLiteral("パスが見つかりません。 (") + folder + QLatin1Char(')'));
    }
}

}  // namespace

void MakeSettingsFolder(const QString& folder) {
    MakeFolderWithParents(folder);
    // Checked even when nothing was created, since a folder that already existed keeps its owner
    // and permissions.
    if (const std::optional<QString> refusal = SettingsFolderRefusal(folder)) {
        throw NumberedError(ErrorNumber::kPermissionDenied, *refusal);
    }
}

QString LockFilePath(const QString& settingsFolder) {
    return settingsFolder + kPathSeparator + kLockFileName;
}

QString ChooserStartFolder(const QString& appPath, const QString& settingsFolder) {
    return settingsFolder == appPath ? appPath : QDir::homePath();
}
