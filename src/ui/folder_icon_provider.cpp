/*
 * Chooses icons from the application's style and type names from file attributes alone, with the
 * QFileInfo overload reducing each entry to a kind.
 */
#include "ui/folder_icon_provider.h"

#include <QApplication>
#include <QFileInfo>
#include <QStyle>

QIcon FolderIconProvider::icon(IconType type) const {
    switch (type) {
        case Computer:
            return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
        case Drive:
            return QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
        case File:
            return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        // Folder lands here, as does every kind without a case above.
        default:
            return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    }
}

QIcon FolderIconProvider::icon(const QFileInfo& info) const {
    // Tested first because a root is also a directory.
    if (info.isRoot()) {
        return icon(Drive);
    }
    return icon(info.isDir() ? Folder : File);
}

QString FolderIconProvider::type(const QFileInfo& info) const {
    return info.isDir() ? QStringLiteral("フォルダ") : QStringLiteral("ファイル");
}
