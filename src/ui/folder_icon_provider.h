#pragma once

#include <QAbstractFileIconProvider>

// Icons and type names for the folder tree that never look into a file: the
// stock providers ask the MIME database, which opens files to sniff their
// contents, and the tree must not touch the files of the folders it lists.
class FolderIconProvider final : public QAbstractFileIconProvider {
  public:
    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;
};
