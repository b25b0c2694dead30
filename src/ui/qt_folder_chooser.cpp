/*
 * Runs a modal folder dialog and returns the chosen path, or an empty string when the dialog is
 * not accepted.
 */
#include "ui/qt_folder_chooser.h"

#include "ui/folder_tree_dialog.h"
#include "ui/main_window_transience.h"

#include <QWidget>

QString QtFolderChooser::ChooseFolder(quintptr owner, const QString& title,
                                      const QString& initialFolder) {
    QWidget* parent = owner ? QWidget::find(static_cast<WId>(owner)) : nullptr;
    FolderTreeDialog dialog(parent, title, initialFolder);
    // Cleared before the dialog runs, so a cancelled choice does not keep the previous choice's
    // answer.
    withSubfolders_ = false;
    if (!parent) {
        MakeTransientForMainWindow(dialog);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return QString();
    }
    withSubfolders_ = dialog.WatchesSubfolders();
    return dialog.SelectedFolder();
}
