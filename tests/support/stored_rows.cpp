/*
 * Gathers what one folder visit reports into a vector, in visiting order.
 */
#include "support/stored_rows.h"

std::vector<FileRow> StoredFileRows(SettingsDatabase& db, const QString& folder) {
    std::vector<FileRow> rows;
    db.VisitFolderFiles(folder, [&](qint64 rowId, QByteArrayView file, QByteArrayView timeStamp,
                                    std::optional<qint64> modified) {
        // fromUtf8 makes owned copies, so the rows outlive the views.
        rows.push_back(FileRow{rowId, folder, QString::fromUtf8(file), QString::fromUtf8(timeStamp),
                               modified});
    });
    return rows;
}
