/*
 * Hands both questions to the folder chooser in Platform, whose pointer must be set before either
 * call.
 */
#include "ui/browse_for_folder.h"

#include "platform/platform.h"

QString BrowseForFolder(quintptr owner, const QString& title, const QString& initialFolder) {
    return ThePlatform().folderChooser->ChooseFolder(owner, title, initialFolder);
}

bool BrowseChoseSubfolders() {
    return ThePlatform().folderChooser->LastChoiceWithSubfolders();
}
