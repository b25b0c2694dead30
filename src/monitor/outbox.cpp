#include "monitor/outbox.h"

#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "mail/send_notification.h"
#include "platform/platform.h"

#include <QCryptographicHash>
#include <QSysInfo>

#include <algorithm>

namespace {

constexpr qint64 kDefaultSizeLimit = 10 * 1024 * 1024;
// Headers, the MIME part's header and the subject's encoded words.
constexpr qint64 kHeaderAllowance = 8 * 1024;
constexpr double kFirstRetrySeconds = 10;  // the next pass
constexpr double kLongestRetrySeconds = 300;

// Bytes of a text in the mail: its UTF-8 (never smaller than its CP932) with
// CR LF line ends.
qint64 TextBytes(const QString& text) {
    return text.toUtf8().size() + text.count(u'\n');
}

// An upper bound of the whole mail's size for a body of `bodyBytes`: base64
// in lines of 76 characters.
qint64 MailBytes(qint64 bodyBytes) {
    const qint64 encoded = (bodyBytes + 2) / 3 * 4;
    return kHeaderAllowance + encoded + (encoded / 76 + 1) * 2;
}

qint64 SizeLimit() {
    const qint64 announced = ThePlatform().mailSender->AnnouncedSizeLimit(State().gSmtp);
    return announced > 0 ? announced : kDefaultSizeLimit;
}

// The report's lines, each with its line feed.
QStringList SplitLines(const QString& report) {
    QStringList lines;
    qsizetype start = 0;
    while (start < report.size()) {
        qsizetype end = report.indexOf(u'\n', start);
        end = end < 0 ? report.size() : end + 1;
        lines.append(report.mid(start, end - start));
        start = end;
    }
    return lines;
}

// The same stored content gives the same id on every attempt; the machine and
// the file keep two installations' ids apart.
QString MessageId(const QString& key, const QString& text) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QSysInfo::machineHostName().toUtf8());
    hash.addData(State().gConnStr.toUtf8());
    hash.addData(key.toUtf8());
    hash.addData(text.toUtf8());
    return QStringLiteral("tessaline.%1.%2")
        .arg(key, QString::fromLatin1(hash.result().toHex().left(20)));
}

}  // namespace

struct Outbox::PlannedMail {
    std::vector<qint64> ids;  // rows carried whole
    qint64 partOf = 0;        // or the row this is a part of
    qint64 linesAfter = 0;    // the part row's progress once this mail is taken
    qint64 partsAfter = 0;
    bool lastPart = false;
    QString text;
    qint64 bytes = 0;  // an upper bound of the whole mail's size
    QString subjectSuffix;
    QString messageId;

    qint64 FirstReport() const { return partOf != 0 ? partOf : ids.front(); }
};

void Outbox::Add(const QString& report) {
    State().gCn->AddOutboxReport(report);
}

void Outbox::SendAfterPass(bool storedReport) {
    if (!storedReport && ThePlatform().clock->Monotonic() < retryAt_) {
        return;
    }
    Send();
}

void Outbox::SendAllNow() {
    held_.clear();
    Send();
}

void Outbox::Send() {
    // A second plan only after the server told a smaller size than planned for.
    for (int plan = 0; plan < 2; ++plan) {
        std::vector<PlannedMail> mails;
        try {
            mails = Plan();
        } catch (const NumberedError&) {
            return;  // the settings file cannot be read now; the reports stay for the next try
        }
        Delivery delivery = Delivery::kNext;
        for (const PlannedMail& mail : mails) {
            delivery = Deliver(mail);
            if (delivery != Delivery::kNext) {
                break;
            }
        }
        if (delivery != Delivery::kPlanAgain) {
            return;
        }
    }
}

// Whole reports fill a mail in order; a report that fits no mail, or whose
// first parts were sent already, goes in parts of its own.
std::vector<Outbox::PlannedMail> Outbox::Plan() {
    const qint64 limit = SizeLimit();
    const qint64 leadBytes = TextBytes(NotificationMail(QString()).body);
    std::vector<PlannedMail> mails;
    PlannedMail batch;
    qint64 batchBytes = leadBytes;
    const auto flush = [&] {
        if (batch.ids.empty()) {
            return;
        }
        QString key = QString::number(batch.ids.front());
        if (batch.ids.size() > 1) {
            key += u'-' + QString::number(batch.ids.back());
        }
        batch.messageId = MessageId(key, batch.text);
        batch.bytes = MailBytes(batchBytes);
        mails.push_back(std::move(batch));
        batch = PlannedMail();
        batchBytes = leadBytes;
    };
    for (const OutboxRow& row : State().gCn->ReadOutbox()) {
        if (held_.count(row.id) != 0) {
            continue;
        }
        const qint64 bytes = TextBytes(row.report);
        if (row.linesSent == 0 && MailBytes(batchBytes + bytes) <= limit) {
            batch.ids.push_back(row.id);
            batch.text += row.report;
            batchBytes += bytes;
            continue;
        }
        flush();
        if (row.linesSent == 0 && MailBytes(leadBytes + bytes) <= limit) {
            batch.ids.push_back(row.id);
            batch.text = row.report;
            batchBytes += bytes;
            continue;
        }
        AppendParts(mails, row, leadBytes, limit);
    }
    flush();
    return mails;
}

// The rest of a report too big for one mail, in parts of whole lines, each
// part at least one line.
void Outbox::AppendParts(std::vector<PlannedMail>& mails, const OutboxRow& row, qint64 leadBytes,
                         qint64 limit) {
    const QStringList lines = SplitLines(row.report);
    std::vector<PlannedMail> parts;
    qint64 line = row.linesSent;
    while (line < lines.size()) {
        PlannedMail part;
        part.partOf = row.id;
        const qint64 first = line;
        qint64 partBytes = leadBytes;
        do {
            partBytes += TextBytes(lines[line]);
            part.text += lines[line];
            ++line;
        } while (line < lines.size() && MailBytes(partBytes + TextBytes(lines[line])) <= limit);
        part.linesAfter = line;
        part.bytes = MailBytes(partBytes);
        part.messageId = MessageId(QStringLiteral("%1.%2").arg(row.id).arg(first), part.text);
        parts.push_back(std::move(part));
    }
    const qint64 total = row.partsSent + static_cast<qint64>(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        parts[i].partsAfter = row.partsSent + static_cast<qint64>(i) + 1;
        parts[i].lastPart = i + 1 == parts.size();
        parts[i].subjectSuffix = QStringLiteral(" (%1/%2)").arg(parts[i].partsAfter).arg(total);
        mails.push_back(std::move(parts[i]));
    }
}

Outbox::Delivery Outbox::Deliver(const PlannedMail& planned) {
    OutgoingMail mail = NotificationMail(planned.text);
    mail.subject += planned.subjectSuffix;
    mail.messageId = planned.messageId;
    MailSender& sender = *ThePlatform().mailSender;
    const QString result = sender.Send(mail);
    if (result == QStringLiteral("OK")) {
        failures_ = 0;
        // Taken for some recipients: delivered, and the others are told once.
        if (const QString refused = sender.PartialFailure(); !refused.isEmpty()) {
            ShowFailureOnce(planned, refused);
        }
        try {
            Forget(planned);
        } catch (const NumberedError&) {
            return Delivery::kStop;  // kept: sent again later under the same Message-ID
        }
        return Delivery::kNext;
    }
    if (SizeLimit() < planned.bytes) {
        return Delivery::kPlanAgain;
    }
    ShowFailureOnce(planned, result);
    if (IsPermanentRefusal(result)) {
        held_.insert(planned.ids.begin(), planned.ids.end());
        if (planned.partOf != 0) {
            held_.insert(planned.partOf);
        }
        return Delivery::kNext;
    }
    BackOff();
    return Delivery::kStop;
}

void Outbox::Forget(const PlannedMail& mail) {
    SettingsDatabase& db = *State().gCn;
    Transaction transaction(db);
    for (const qint64 id : mail.ids) {
        db.DeleteOutboxRow(id);
    }
    if (mail.partOf != 0) {
        if (mail.lastPart) {
            db.DeleteOutboxRow(mail.partOf);
        } else {
            db.SetOutboxProgress(mail.partOf, mail.linesAfter, mail.partsAfter);
        }
    }
    transaction.Commit();
}

void Outbox::ShowFailureOnce(const PlannedMail& mail, const QString& result) {
    bool fresh = announced_.insert(mail.FirstReport()).second;
    for (const qint64 id : mail.ids) {
        fresh = announced_.insert(id).second || fresh;
    }
    if (fresh) {
        ShowSendFailure(result);
    }
}

void Outbox::BackOff() {
    ++failures_;
    const double delay =
        std::min(kLongestRetrySeconds, kFirstRetrySeconds * (1 << std::min(failures_ - 1, 10)));
    retryAt_ = ThePlatform().clock->Monotonic() + delay;
}
