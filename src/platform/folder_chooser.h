#pragma once

#include <QString>
#include <QtGlobal>

// The desktop's folder chooser: file-system directories only, modal.
class FolderChooser {
  public:
    virtual ~FolderChooser() = default;
    // Opens the chooser titled `title` with `initialFolder` selected and returns
    // the chosen folder's full path, or "" when the user cancelled.
    virtual QString ChooseFolder(quintptr owner, const QString& title,
                                 const QString& initialFolder) = 0;
    // Whether the folder last chosen is to be watched with its sub-folders
    // (the chooser's 「サブフォルダも監視する」, off by default).
    virtual bool LastChoiceWithSubfolders() const { return false; }
};
