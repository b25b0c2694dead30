#include "ui/qt_folder_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QWidget>

QString QtFolderChooser::ChooseFolder(quintptr owner, const QString& title,
                                      const QString& initialFolder) {
    QWidget* parent = owner ? QWidget::find(static_cast<WId>(owner)) : nullptr;
    const QString chosen =
        QFileDialog::getExistingDirectory(parent, title, initialFolder, QFileDialog::ShowDirsOnly);
    return QDir::toNativeSeparators(chosen);
}
