#include "platform/private_folder.h"

// The user's profile folders are closed to other users by their access
// lists; a portable copy's folder is the user's own choice.
std::optional<QString> SettingsFolderRefusal(const QString&) {
    return std::nullopt;
}
