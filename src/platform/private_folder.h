#pragma once

#include <QString>

#include <optional>

// The settings folder is the user's alone: another user who could write into
// it could put a link where the program makes a file, and the program would
// write wherever it points.

// The one line that says why `folder` may not hold the settings, with the
// command that mends it; nothing when its owner is this process's user and
// nobody else may write into it (as ssh asks of ~/.ssh), or when it does not
// exist yet (it is then made private). On Windows nothing: a folder under
// the user's profile is closed to other users by its access list.
std::optional<QString> SettingsFolderRefusal(const QString& folder);
