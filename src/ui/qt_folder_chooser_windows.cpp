#include "ui/qt_folder_chooser.h"

#include "platform/shell_folder_chooser.h"
#include "ui/folder_tree_dialog.h"

#include <QWidget>

// The shell's own chooser; the program's folder tree only where the shell
// could not show its own.
QString QtFolderChooser::ChooseFolder(quintptr owner, const QString& title,
                                      const QString& initialFolder) {
    withSubfolders_ = false;
    if (const std::optional<ShellFolderChoice> choice =
            ChooseFolderWithShell(owner, title, initialFolder)) {
        withSubfolders_ = choice->withSubfolders;
        return choice->folder;
    }
    QWidget* parent = owner ? QWidget::find(static_cast<WId>(owner)) : nullptr;
    FolderTreeDialog dialog(parent, title, initialFolder);
    if (dialog.exec() != QDialog::Accepted) {
        return QString();
    }
    withSubfolders_ = dialog.WatchesSubfolders();
    return dialog.SelectedFolder();
}
