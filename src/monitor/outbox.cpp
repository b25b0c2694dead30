#include "monitor/outbox.h"

#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "mail/send_mail.h"
#include "mail/send_notification.h"
#include "platform/platform.h"

#include <QCryptographicHash>
#include <QSysInfo>

#include <algorithm>

namespace {

constexpr qint64 kDefaultSizeLimit = 10 * 1024 * 1024;
constexpr double kFirstRetrySeconds = 10;  // the next pass
constexpr double kLongestRetrySeconds = 300;
// Room for the widest part number a subject can get, " (99999/99999)".
const QString kWidestSuffix = QStringLiteral(" (99999/99999)");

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

// The size of a mail: the notification of `text` as it goes on the wire,
// headers, charset and transfer encoding included.
class MailMeasure {
  public:
    MailMeasure() {
        OutgoingMail lead = NotificationMail(QString());
        lead.subject += kWidestSuffix;
        // The lead in UTF-8 is at most twice its size in any other form.
        leadBound_ = 2 * EncodedMailBytes(lead);
    }

    // The exact size of the mail carrying `text`, its subject with `suffix`.
    qint64 Bytes(const QString& text, const QString& suffix = kWidestSuffix) const {
        OutgoingMail mail = NotificationMail(text);
        mail.subject += suffix;
        mail.messageId =
            QStringLiteral("tessaline.%1.%2").arg(QString(20, u'0'), QString(20, u'0'));
        return EncodedMailBytes(mail);
    }

    // Whether the mail carrying `text` is within `limit`: a bound first (its
    // UTF-8 in base64 lines), the exact size only near the limit.
    bool Fits(const QString& text, qint64 limit) const {
        const qint64 utf8 = text.toUtf8().size() + text.count(u'\n');
        const qint64 encoded = (utf8 + 2) / 3 * 4;
        if (leadBound_ + encoded + (encoded / 76 + 1) * 2 <= limit) {
            return true;
        }
        return Bytes(text) <= limit;
    }

  private:
    qint64 leadBound_ = 0;
};

struct Outbox::PlannedMail {
    std::vector<qint64> ids;  // rows carried whole
    qint64 partOf = 0;        // or the row this is a part of
    qint64 linesAfter = 0;    // the part row's progress once this mail is taken
    qint64 partsAfter = 0;
    bool lastPart = false;
    QString text;
    qint64 bytes = 0;  // the whole mail's size, as measured
    QString subjectSuffix;
    QString messageId;

    qint64 FirstReport() const { return partOf != 0 ? partOf : ids.front(); }
};

Outbox& TheOutbox() {
    static Outbox outbox;
    return outbox;
}

void ResetOutbox() {
    TheOutbox() = Outbox();
}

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
    const MailMeasure measure;
    std::vector<PlannedMail> mails;
    PlannedMail batch;
    const auto flush = [&] {
        if (batch.ids.empty()) {
            return;
        }
        QString key = QString::number(batch.ids.front());
        if (batch.ids.size() > 1) {
            key += u'-' + QString::number(batch.ids.back());
        }
        batch.messageId = MessageId(key, batch.text);
        batch.bytes = measure.Bytes(batch.text, QString());
        mails.push_back(std::move(batch));
        batch = PlannedMail();
    };
    for (const OutboxRow& row : State().gCn->ReadOutbox()) {
        if (held_.count(row.id) != 0) {
            continue;
        }
        if (row.linesSent == 0 && measure.Fits(batch.text + row.report, limit)) {
            batch.ids.push_back(row.id);
            batch.text += row.report;
            continue;
        }
        flush();
        if (row.linesSent == 0 && measure.Fits(row.report, limit)) {
            batch.ids.push_back(row.id);
            batch.text = row.report;
            continue;
        }
        AppendParts(mails, row, measure, limit);
    }
    flush();
    return mails;
}

// The rest of a report too big for one mail, in parts of whole lines, each
// part at least one line and as many more as fit: found by doubling, then
// halving, so that a part is measured a few times, not once per line.
void Outbox::AppendParts(std::vector<PlannedMail>& mails, const OutboxRow& row,
                         const MailMeasure& measure, qint64 limit) {
    const QStringList lines = SplitLines(row.report);
    const auto textOf = [&](qint64 first, qint64 count) {
        QString text;
        for (qint64 i = first; i < first + count; ++i) {
            text += lines[i];
        }
        return text;
    };
    std::vector<PlannedMail> parts;
    qint64 line = row.linesSent;
    while (line < lines.size()) {
        const qint64 left = lines.size() - line;
        qint64 fits = 1;  // a line too long for any mail still goes alone
        qint64 tooMany = fits + 1;
        while (tooMany <= left && measure.Fits(textOf(line, tooMany), limit)) {
            fits = tooMany;
            tooMany = std::min(left + 1, tooMany * 2);
        }
        while (tooMany - fits > 1) {
            const qint64 middle = fits + (tooMany - fits) / 2;
            (measure.Fits(textOf(line, middle), limit) ? fits : tooMany) = middle;
        }
        PlannedMail part;
        part.partOf = row.id;
        part.text = textOf(line, fits);
        part.messageId = MessageId(QStringLiteral("%1.%2").arg(row.id).arg(line), part.text);
        part.bytes = measure.Bytes(part.text);
        line += fits;
        part.linesAfter = line;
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
