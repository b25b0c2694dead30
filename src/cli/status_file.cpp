#include "cli/status_file.h"

#include "core/numbered_error.h"
#include "platform/file_replace.h"
#include "platform/platform.h"
#include "platform/private_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdlib>

namespace {

// The offset is written out, so the moment stays clear in another time zone: 09:00 in a zone nine
// hours ahead of UTC ends in +09:00. Qt::ISODate drops the milliseconds.
QJsonValue TimeValue(const QDateTime& time) {
    return time.isValid()
               ? QJsonValue(time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate))
               : QJsonValue(QJsonValue::Null);
}

// Null, a missing key and unreadable text all give an invalid time, the counterpart of the null
// written by TimeValue.
QDateTime TimeFrom(const QJsonValue& value) {
    return value.isString() ? QDateTime::fromString(value.toString(), Qt::ISODate) : QDateTime();
}

[[noreturn]] void RaiseNotWritten(const QString& path) {
    throw NumberedError(
        ErrorNumber::kPermissionDenied,
        QStringLiteral("状態ファイルを書き込めません。 (") + path + QLatin1Char(')'));
}

}  // namespace

bool ServiceStatus::operator==(const ServiceStatus& other) const {
    return lastPass == other.lastPass && SameFindings(other);
}

bool ServiceStatus::SameFindings(const ServiceStatus& other) const {
    const auto sameFolders = [&] {
        if (unlisted.size() != other.unlisted.size()) {
            return false;
        }
        for (size_t i = 0; i < unlisted.size(); ++i) {
            if (unlisted[i].folder != other.unlisted[i].folder ||
                unlisted[i].error != other.unlisted[i].error) {
                return false;
            }
        }
        return true;
    };
    return changes == other.changes && changeCount == other.changeCount &&
           addedCount == other.addedCount && modifiedCount == other.modifiedCount &&
           deletedCount == other.deletedCount && kept == other.kept && failure == other.failure &&
           sameFolders() && pending == other.pending && nextRetry == other.nextRetry &&
           mailFailure == other.mailFailure && mailInFlightSince == other.mailInFlightSince &&
           pid == other.pid && watching == other.watching;
}

QString StatusFilePath(const QString& settingsFolder) {
    return settingsFolder + kPathSeparator + kStatusFileName;
}

void CountChangeLine(ServiceStatus& status, QStringView line) {
    if (status.changes.size() < kStatusChangeLines) {
        status.changes << line.toString();
    }
    ++status.changeCount;
    if (line.startsWith(u"追加：")) {
        ++status.addedCount;
    } else if (line.startsWith(u"変更：")) {
        ++status.modifiedCount;
    } else if (line.startsWith(u"削除：")) {
        ++status.deletedCount;
    }
}

QString ZonedTimeText(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc();
    return local.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")) +
           QStringLiteral(" (UTC%1%2:%3)")
               .arg(offset < 0 ? u'-' : u'+')
               .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
               .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
}

QJsonObject StatusToJson(const ServiceStatus& status) {
    QJsonArray unlisted;
    for (const ServiceStatus::UnlistedFolder& folder : status.unlisted) {
        unlisted.append(QJsonObject{{QStringLiteral("folder"), folder.folder},
                                    {QStringLiteral("error"), folder.error}});
    }
    return QJsonObject{
        {QStringLiteral("lastPass"), TimeValue(status.lastPass)},
        {QStringLiteral("changes"), QJsonArray::fromStringList(status.changes)},
        {QStringLiteral("changeCount"), status.changeCount},
        {QStringLiteral("addedCount"), status.addedCount},
        {QStringLiteral("modifiedCount"), status.modifiedCount},
        {QStringLiteral("deletedCount"), status.deletedCount},
        {QStringLiteral("kept"), status.kept},
        {QStringLiteral("failure"),
         status.failure.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(status.failure)},
        {QStringLiteral("unlisted"), unlisted},
        {QStringLiteral("pending"), status.pending},
        {QStringLiteral("nextRetry"),
         status.nextRetry ? TimeValue(*status.nextRetry) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("mailFailure"), status.mailFailure.isEmpty()
                                            ? QJsonValue(QJsonValue::Null)
                                            : QJsonValue(status.mailFailure)},
        {QStringLiteral("mailInFlightSince"), status.mailInFlightSince
                                                  ? TimeValue(*status.mailInFlightSince)
                                                  : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("pid"), status.pid},
        {QStringLiteral("watching"), status.watching},
    };
}

ServiceStatus StatusFromJson(const QJsonObject& object) {
    ServiceStatus status;
    status.lastPass = TimeFrom(object.value(QStringLiteral("lastPass")));
    for (const QJsonValue& line : object.value(QStringLiteral("changes")).toArray()) {
        CountChangeLine(status, line.toString());
    }
    // A record of an earlier build listed every line, or had no counts per kind.
    status.changeCount = object.value(QStringLiteral("changeCount")).toInteger(status.changeCount);
    status.addedCount = object.value(QStringLiteral("addedCount")).toInteger(status.addedCount);
    status.modifiedCount =
        object.value(QStringLiteral("modifiedCount")).toInteger(status.modifiedCount);
    status.deletedCount =
        object.value(QStringLiteral("deletedCount")).toInteger(status.deletedCount);
    status.kept = object.value(QStringLiteral("kept")).toBool(true);
    status.failure = object.value(QStringLiteral("failure")).toString();
    for (const QJsonValue& entry : object.value(QStringLiteral("unlisted")).toArray()) {
        const QJsonObject folder = entry.toObject();
        status.unlisted.push_back({folder.value(QStringLiteral("folder")).toString(),
                                   folder.value(QStringLiteral("error")).toString()});
    }
    status.pending = object.value(QStringLiteral("pending")).toInteger();
    const QDateTime retry = TimeFrom(object.value(QStringLiteral("nextRetry")));
    if (retry.isValid()) {
        status.nextRetry = retry;
    }
    status.mailFailure = object.value(QStringLiteral("mailFailure")).toString();
    const QDateTime since = TimeFrom(object.value(QStringLiteral("mailInFlightSince")));
    if (since.isValid()) {
        status.mailInFlightSince = since;
    }
    status.pid = object.value(QStringLiteral("pid")).toInteger();
    // Only runs wrote the records of earlier builds.
    status.watching = object.value(QStringLiteral("watching")).toBool(true);
    return status;
}

// A rename over the old file, so a reader sees the old or the new one whole.
// Not synced to the disk: it is a record rewritten every 10 seconds, and a
// sync per pass would make every pass of an idle service wait for the disk.
void WriteStatusFile(const QString& path, const ServiceStatus& status) {
    const QByteArray bytes = QJsonDocument(StatusToJson(status)).toJson(QJsonDocument::Indented);
    if (!WritePrivateFile(path, bytes, PrivateFileSync::kNotSynced)) {
        RaiseNotWritten(path);
    }
    TouchStatusFile(path, status.lastPass);
}

void TouchStatusFile(const QString& path, const QDateTime& lastPass) {
    if (!lastPass.isValid()) {
        return;
    }
    if (!SetFileTimes(path, lastPass.toMSecsSinceEpoch())) {
        RaiseNotWritten(path);
    }
}

std::optional<ServiceStatus> ReadStatusFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) {
        return std::nullopt;
    }
    ServiceStatus status = StatusFromJson(document.object());
    if (status.lastPass.isValid()) {
        status.lastPass = QFileInfo(file).lastModified();  // an idle pass only moves the time
    }
    return status;
}
