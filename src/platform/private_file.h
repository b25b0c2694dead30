#pragma once

#include <QByteArray>
#include <QString>

// A file meant for its owner alone (mode 0600; on Windows an access list
// naming the owner only).

enum class PrivateFileRead { kRead, kMissing, kUnreadable, kOpenToOthers };

// Reads the whole file, a link at its end not followed. kOpenToOthers when
// others than its owner may read or write it: then nothing is read.
PrivateFileRead ReadPrivateFile(const QString& path, QByteArray& bytes);

enum class PrivateFileSync { kSynced, kNotSynced };

// Writes `bytes` whole or not at all: "<path>.new" made afresh (whatever had
// that name, a link included, is removed first and never followed), the
// owner's alone (0600) from its creation on whatever the umask, synced to the
// disk unless kNotSynced, and renamed over `path`.
bool WritePrivateFile(const QString& path, const QByteArray& bytes,
                      PrivateFileSync sync = PrivateFileSync::kSynced);
