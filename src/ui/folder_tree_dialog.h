#pragma once

#include "ui/folder_icon_provider.h"

#include <QDialog>
#include <QString>

#include <memory>

class QCheckBox;
class QDialogButtonBox;
class QFileSystemModel;
class QModelIndex;
class QTreeView;
class HomeFirstFolders;

// The modal folder chooser: a tree of the file system's folders (no files)
// from its root, the folders leading to the user's home folder first, the
// initial folder expanded and selected, with OK and キャンセル. Hidden
// folders show only when the initial folder lies in one. It lists folders and
// never opens a file.
class FolderTreeDialog final : public QDialog {
    Q_OBJECT
  public:
    FolderTreeDialog(QWidget* parent, const QString& title, const QString& initialFolder);
    ~FolderTreeDialog() override;

    // The selected folder's full path in the platform's form, "" for none.
    QString SelectedFolder() const;
    // The check box 「サブフォルダも監視する」 (object name "subfolders").
    bool WatchesSubfolders() const;

  private:
    QModelIndex IndexOf(const QString& path) const;
    void ExpandTo(const QModelIndex& index);
    void SelectInitialFolder(const QString& initialFolder);

    FolderIconProvider icons_;
    // Gone before the icon provider it uses.
    std::unique_ptr<QFileSystemModel> folders_;
    HomeFirstFolders* sorted_;
    QTreeView* tree_;
    QCheckBox* subfolders_;
    QDialogButtonBox* buttons_;
};
