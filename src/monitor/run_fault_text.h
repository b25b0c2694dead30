#pragma once

#include "core/numbered_error.h"
#include "monitor/change_scan.h"

#include <QString>

// What a run tells the user of its faults: the boxes' texts (number, "：",
// then Japanese naming the folder or the file, what happened and what to do;
// the library's own text only as a detail) and the lines it puts in the
// report, each ending in a bare line feed like the change lines.

// A failure of the settings file itself (a read-only file or folder, a full
// disk, an I/O error, a lock held past the busy time-out): the pass is rolled
// back and tried again at the next one.
bool IsSettingsFileFault(const NumberedError& error);

QString UnlistedFolderBoxText(const UnlistedFolder& folder);
QString UnlistedFolderLine(const UnlistedFolder& folder);
QString FolderBackLine(const QString& folder);

QString SettingsFileFaultBoxText(const NumberedError& error, const QString& filePath);
QString SettingsFileBackLine(const QString& filePath);
// The settings file was found deleted and written back from the open connection.
QString SettingsFileWrittenBackText(const QString& filePath);

// Any other failure of a pass (a database refusal that is no fault of the file).
QString PassFailureBoxText(const NumberedError& error);
QString PassFailureLine(const NumberedError& error);
