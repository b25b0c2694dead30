#pragma once

#include <QString>
#include <QtGlobal>

// Puts the file `from` in the place of `to` in one step (rename; on Windows
// MoveFileExW replacing `to`): a reader sees the old file or the new one whole.
bool RenameOver(const QString& from, const QString& to);

// Sets the file's access and modification times to that instant.
bool SetFileTimes(const QString& path, qint64 msecsSinceEpoch);
