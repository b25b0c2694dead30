#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What `tessaline run` leaves after each pass for `tessaline status`.
struct ServiceStatus {
    struct UnlistedFolder {
        QString folder;
        QString error;  // number + "：" + description
    };
    QDateTime lastPass;   // local time the last pass ended; invalid: none yet
    QStringList changes;  // the first report lines the last pass kept (kStatusChangeLines at most)
    qint64 changeCount = 0;  // every report line the last pass kept
    // Of them, the lines of each kind: "追加：", "変更：", "削除：".
    qint64 addedCount = 0;
    qint64 modifiedCount = 0;
    qint64 deletedCount = 0;
    bool kept = true;  // false: the settings file could not keep the pass
    QString failure;   // the failure that ended the last pass; empty: none
    std::vector<UnlistedFolder> unlisted;
    qint64 pending = 0;                  // reports waiting for their mail
    std::optional<QDateTime> nextRetry;  // when the outbox tries again; none: not known or none
    QString mailFailure;                 // why reports wait: the last mail's failure; empty: none
    std::optional<QDateTime> mailInFlightSince;  // a mail is on its way since then; none: none
    qint64 pid = 0;                              // the run that wrote it
    // The program that wrote it watches the folders; an open desktop window
    // whose run has not started (or could not) does not.
    bool watching = true;

    bool operator==(const ServiceStatus&) const;
    // The same but for lastPass.
    bool SameFindings(const ServiceStatus& other) const;
};

inline const QString kStatusFileName = QStringLiteral("tessaline-status.json");
// A pass may report a million lines: the record keeps what a person reads, so
// writing it after a pass and reading it in `status` stay cheap.
constexpr qsizetype kStatusChangeLines = 100;
QString StatusFilePath(const QString& settingsFolder);
// "yyyy/MM/dd HH:mm:ss (UTC+09:00)", in the local zone with its offset.
QString ZonedTimeText(const QDateTime& time);

// Counts the report line `line` in changeCount and in its kind's count, and
// keeps it while fewer than kStatusChangeLines are kept.
void CountChangeLine(ServiceStatus& status, QStringView line);

QJsonObject StatusToJson(const ServiceStatus& status);
ServiceStatus StatusFromJson(const QJsonObject& object);

// Written whole or not at all (a temporary file renamed over the old one), so
// a reader never sees half a file; not synced to the disk. The file's
// modification time is the last pass's end. Throws NumberedError (70).
void WriteStatusFile(const QString& path, const ServiceStatus& status);
// Only the time of the last pass, when nothing else changed: the file's
// modification time is set, its data is not written again, so an idle pass
// costs no write to the disk. Throws NumberedError (70).
void TouchStatusFile(const QString& path, const QDateTime& lastPass);
// Empty when there is no file (no pass yet) or it cannot be read as one.
// lastPass is the file's modification time, unless the record has no pass.
std::optional<ServiceStatus> ReadStatusFile(const QString& path);
