#pragma once

#include "core/settings_database.h"

#include <QString>

#include <optional>
#include <vector>

// One baseline row of t_file as a test looks at it.
struct FileRow {
    qint64 rowId = 0;
    QString folder;
    QString file;
    QString timeStamp;
    std::optional<qint64> modified;
};

// The folder's t_file rows, read the way the change scan reads them.
std::vector<FileRow> StoredFileRows(SettingsDatabase& db, const QString& folder);
