#pragma once

#include "platform/folder_chooser.h"

// The folder chooser as a FolderTreeDialog: modal, titled as given, opening
// with the initial folder selected, owned by the window `owner` names (none
// for 0).
class QtFolderChooser final : public FolderChooser {
  public:
    QString ChooseFolder(quintptr owner, const QString& title,
                         const QString& initialFolder) override;
    bool LastChoiceWithSubfolders() const override { return withSubfolders_; }

  private:
    bool withSubfolders_ = false;
};
