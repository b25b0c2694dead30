#pragma once

#include "platform/folder_chooser.h"

// The folder chooser as QFileDialog::getExistingDirectory: directories only,
// opening at the initial folder, titled as given, owned by the window `owner`
// names (none for 0).
class QtFolderChooser final : public FolderChooser {
  public:
    QString ChooseFolder(quintptr owner, const QString& title,
                         const QString& initialFolder) override;
};
