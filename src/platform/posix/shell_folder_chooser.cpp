/*
 * Shows no dialog and answers nullopt whatever the arguments are.
 */
#include "platform/shell_folder_chooser.h"

std::optional<ShellFolderChoice> ChooseFolderWithShell(quintptr, const QString&, const QString&) {
    return std::nullopt;
}
