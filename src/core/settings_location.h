#pragma once

#include <QString>

// How this copy of the program was put on the machine. A build or a portable
// copy owns its folder and keeps its settings beside the executable; an
// installed copy (the Debian package) lives in a folder of the system, which
// never receives a file, so each user's settings go to their data folder.
enum class Installation { kPortable, kInstalled };

// Fixed when the program is built (the package build turns it on), never
// guessed by trying to write: root may write anywhere.
Installation ThisInstallation();

// The folder of the settings file, its journal and the single-copy lock:
// `appPath` for a portable copy; for an installed one "<data>/Tessaline",
// <data> being `xdgDataHome` when it is an absolute path (a relative one is
// ignored, as the XDG base directory rules say), else `home` + "/.local/share";
// in the system's separators.
QString SettingsFolderFor(Installation installation, const QString& appPath,
                          const QString& xdgDataHome, const QString& home);

// The same with XDG_DATA_HOME (%LOCALAPPDATA% on Windows) and the home folder
// of this process.
QString SettingsFolder(Installation installation, const QString& appPath);

// Makes the settings folder and any missing parent, each private to the user
// (0700, as the XDG rules ask). Throws NumberedError 76 when a folder cannot
// be made, 70 with the line of SettingsFolderRefusal when the folder is
// another user's or others may write into it.
void MakeSettingsFolder(const QString& folder);

// The single-copy lock file inside a settings folder: one running copy per
// settings file, so two users of one machine each run their own.
QString LockFilePath(const QString& settingsFolder);

// Where the folder chooser opens: the program folder when the settings live
// there, else the user's home folder.
QString ChooserStartFolder(const QString& appPath, const QString& settingsFolder);
