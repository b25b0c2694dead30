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
};
