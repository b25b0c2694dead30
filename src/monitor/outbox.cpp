#include "monitor/outbox.h"

#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "mail/mail_composition.h"
#include "mail/mail_error.h"
#include "mail/send_notification.h"
#include "mail/send_outcome.h"
#include "platform/platform.h"

#include <QCryptographicHash>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace {

constexpr qint64 kDefaultSizeLimit = 10 * 1024 * 1024;
constexpr double kFirstRetrySeconds = 10;  // the next pass
constexpr double kLongestRetrySeconds = 300;

// The wait after `tries` failures in a row: the next pass, then doubling up to
// the longest.
double BackOffSeconds(int tries) {
    return std::min(kLongestRetrySeconds, kFirstRetrySeconds * (1 << std::min(tries - 1, 10)));
}

double Now() {
    return ThePlatform().clock->Monotonic();
}

QStringList AddressesOf(const std::vector<RecipientRefusal>& recipients) {
    QStringList addresses;
    for (const RecipientRefusal& recipient : recipients) {
        addresses.append(recipient.address);
    }
    return addresses;
}

const QString kMailWorksAgainText =
    QStringLiteral("メールを再び送信できるようになりました。送信待ちだった報告を送信しています。");

const QString kLineTooBigText = QStringLiteral(
    "報告の 1 行だけでメールサーバーが受け取る大きさを超えるため、この報告は送信できません。"
    "報告は送信待ちのまま残し、監視開始時とメール設定の保存時に送信し直します。");

// Room for the widest part number a subject can get, " (99999/99999)".
const QString kWidestSuffix = QStringLiteral(" (99999/99999)");

// What a server adds to a mail before it checks its size (Received,
// Return-Path: about 500 bytes from Postfix) is left free: 2 % of the limit,
// at least 1 KiB.
qint64 WithMargin(qint64 limit) {
    return limit - std::max<qint64>(1024, limit / 50);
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

// A refusal of the session, not of one mail: the login, the protection, the
// connection or the sender.
bool RefusesEveryMail(const SendOutcome& outcome) {
    switch (outcome.number) {
        case MailError::kLoginRefused:
        case MailError::kTlsFailed:
        case MailError::kTlsUnavailable:
        case MailError::kConnectFailed:
        case MailError::kSenderRefused:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The size of a mail: the notification of `text` as it goes on the wire,
// headers, charset and transfer encoding included. An exact measure composes
// the whole mail (about 35 ms a megabyte, on the UI thread), so it is taken
// only for texts up to kExactBytes; a bigger text is measured by a bound (its
// UTF-8 in base64 lines, never less than the mail), so a part of a huge
// report holds at least two thirds of the limit instead of all of it.
class MailMeasure {
  public:
    static constexpr qint64 kExactBytes = 1024 * 1024;

    // The UTF-8 bytes of `text` with CR LF line ends: what the bound counts.
    static qint64 Utf8Bytes(const QString& text) {
        return text.toUtf8().size() + text.count(u'\n');
    }

    // The size of the mail carrying `text`, its subject with `suffix`: exact
    // up to kExactBytes, the bound beyond.
    qint64 Bytes(const QString& text, const QString& suffix = kWidestSuffix) const {
        const qint64 utf8 = Utf8Bytes(text);
        if (utf8 > kExactBytes) {
            return Bound(utf8);
        }
        OutgoingMail mail = NotificationMail(text);
        mail.subject += suffix;
        mail.messageId =
            QStringLiteral("tessaline.%1.%2").arg(QString(20, u'0'), QString(20, u'0'));
        return EncodedMailBytes(mail);
    }

    // Whether the mail carrying a text of `utf8` bytes (Utf8Bytes) is
    // within `limit`; `text` makes the exact measure near the limit.
    bool Fits(qint64 utf8, qint64 limit, const std::function<QString()>& text) const {
        if (Bound(utf8) <= limit) {
            return true;
        }
        return utf8 <= kExactBytes && Bytes(text()) <= limit;
    }
    bool Fits(const QString& text, qint64 limit) const {
        return Fits(Utf8Bytes(text), limit, [&] { return text; });
    }

  private:
    qint64 Bound(qint64 utf8) const {
        const qint64 encoded = (utf8 + 2) / 3 * 4;
        return LeadBound() + encoded + (encoded / 76 + 1) * 2;
    }

    // Measured when a mail is first planned: composing loads the charset
    // converters, which an idle run with nothing to send need not map.
    qint64 LeadBound() const {
        if (!leadBound_) {
            OutgoingMail lead = NotificationMail(QString());
            lead.subject += kWidestSuffix;
            // The lead in UTF-8 is at most twice its size in any other form.
            leadBound_ = 2 * EncodedMailBytes(lead);
        }
        return *leadBound_;
    }

    mutable std::optional<qint64> leadBound_;
};

struct Outbox::PlannedMail {
    qint64 mailId = 0;        // its t_outbox_mail row once attempted
    std::vector<qint64> ids;  // rows carried whole
    qint64 partOf = 0;        // or the row this is a part of
    qint64 linesAfter = 0;    // the part row's progress once this mail is taken
    qint64 partsAfter = 0;
    bool lastPart = false;
    QString text;
    qint64 bytes = 0;         // the whole mail's size, as measured
    qint64 plannedLimit = 0;  // the size limit it was planned for
    QString subjectSuffix;
    QString messageId;
    QStringList recipients;  // those still to get it; empty: all

    qint64 FirstReport() const { return partOf != 0 ? partOf : ids.front(); }
};

Outbox::Outbox() : alive_(std::make_shared<int>(0)) {}
Outbox::~Outbox() = default;
Outbox::Outbox(Outbox&&) noexcept = default;
Outbox& Outbox::operator=(Outbox&&) noexcept = default;

void Outbox::Add(const QString& report) {
    State().gCn->AddOutboxReport(report);
}

void Outbox::SendAfterPass(bool storedReport) {
    TakeHeldOutcome();
    const std::optional<double> retryAt = NextRetryAt();
    if (!storedReport && retryAt && Now() < *retryAt) {
        return;
    }
    // Within a digest's round with nothing to retry, new reports wait for the
    // next round: the outbox is not read at every pass meanwhile.
    const int minutes = State().gMailOptions.digestMinutes;
    if (minutes > 0 && !retryAt && roundOpened_ && Now() < *roundOpened_ + minutes * 60.0) {
        return;
    }
    Send();
}

bool Outbox::TakeMailEnded() {
    return std::exchange(mailEnded_, false);
}

void Outbox::SendAllNow() {
    waits_.clear();
    Send();
}

std::optional<double> Outbox::NextRetryAt() const {
    std::optional<double> next;
    if (failures_ > 0) {
        next = retryAt_;
    }
    for (const auto& [id, wait] : waits_) {
        if (std::isinf(wait.until)) {
            continue;  // held until a run starts or the settings are saved
        }
        next = next ? std::min(*next, wait.until) : wait.until;
    }
    return next;
}

int Outbox::PendingReports() const {
    return static_cast<int>(State().gCn->CountOutboxReports());
}

// One mail at a time: the next starts when the outcome of this one is in.
void Outbox::Send() {
    if (inFlight_) {
        return;
    }
    if (!ForgetTaken()) {
        BackOff();
        return;
    }
    std::vector<PlannedMail> mails;
    try {
        mails = Plan();
    } catch (const NumberedError&) {
        BackOff();  // the settings file cannot be read now; the reports stay for the next try
        return;
    }
    if (mails.empty()) {
        return;
    }
    PlannedMail& mail = mails.front();
    // A mail whose attempt cannot be stored is not sent: sent again later it
    // might carry more reports under another Message-ID.
    if (mail.mailId == 0 && !Record(mail)) {
        BackOff();
        return;
    }
    Start(mail);
}

// Attempted mails first, as they were stored; then whole reports fill a mail
// in order; a report that fits no mail, or whose first parts were sent
// already, goes in parts of its own.
qint64 Outbox::SizeLimit() const {
    const QString& server = State().gSmtp;
    const qint64 announced = ThePlatform().mailSender->AnnouncedSizeLimit(server);
    qint64 limit = announced > 0 ? announced : kDefaultSizeLimit;
    const auto refused = refusedSizes_.find(server);
    if (refused != refusedSizes_.end()) {
        limit = std::min(limit, refused->second);
    }
    return WithMargin(limit);
}

std::vector<Outbox::PlannedMail> Outbox::Plan() {
    const qint64 limit = SizeLimit();
    const MailMeasure measure;
    SettingsDatabase& db = *State().gCn;
    std::vector<PlannedMail> mails;
    std::set<qint64> taken;
    for (OutboxMail& stored : db.ReadOutboxMails()) {
        taken.insert(stored.reports.begin(), stored.reports.end());
        taken.insert(stored.partOf);
        const auto wait = waits_.find(stored.id);
        if (wait != waits_.end() && Now() < wait->second.until) {
            continue;
        }
        PlannedMail mail;
        mail.mailId = stored.id;
        mail.ids = std::move(stored.reports);
        mail.partOf = stored.partOf;
        mail.linesAfter = stored.linesAfter;
        mail.partsAfter = stored.partsAfter;
        mail.lastPart = stored.lastPart;
        mail.bytes = measure.Bytes(stored.text, stored.subjectSuffix);
        mail.plannedLimit = std::max(limit, mail.bytes);
        mail.text = std::move(stored.text);
        mail.subjectSuffix = std::move(stored.subjectSuffix);
        mail.messageId = std::move(stored.messageId);
        mail.recipients = std::move(stored.recipients);
        if (!mail.ids.empty() || mail.partOf != 0) {
            mails.push_back(std::move(mail));
        }
    }
    const std::vector<OutboxRow> rows = db.ReadOutbox();
    const qint64 roundLast = DigestRound(rows, taken);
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
        batch.plannedLimit = limit;
        mails.push_back(std::move(batch));
        batch = PlannedMail();
    };
    for (const OutboxRow& row : rows) {
        if (taken.count(row.id) != 0) {
            continue;
        }
        if (row.id > roundLast) {
            break;  // for the digest's next round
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

// The newest report the mails planned now may take: every one without a
// digest; with one, those of the round open, which opens anew once the last
// is the digest's minutes old.
qint64 Outbox::DigestRound(const std::vector<OutboxRow>& rows, const std::set<qint64>& taken) {
    const int minutes = State().gMailOptions.digestMinutes;
    if (minutes <= 0) {
        return std::numeric_limits<qint64>::max();
    }
    qint64 newest = 0;
    for (const OutboxRow& row : rows) {
        if (taken.count(row.id) == 0) {
            newest = std::max(newest, row.id);
        }
    }
    if (newest > roundLastReport_ && (!roundOpened_ || Now() >= *roundOpened_ + minutes * 60.0)) {
        roundOpened_ = Now();
        roundLastReport_ = newest;
    }
    return roundLastReport_;
}

// The rest of a report too big for one mail, in parts of whole lines, each
// part at least one line and as many more as fit: found by doubling, then
// halving, so that a part is measured a few times, not once per line.
void Outbox::AppendParts(std::vector<PlannedMail>& mails, const OutboxRow& row,
                         const MailMeasure& measure, qint64 limit) {
    const QStringList lines = SplitLines(row.report);
    std::vector<qint64> before(static_cast<size_t>(lines.size()) + 1, 0);  // UTF-8 bytes
    for (qsizetype i = 0; i < lines.size(); ++i) {
        before[static_cast<size_t>(i) + 1] =
            before[static_cast<size_t>(i)] + MailMeasure::Utf8Bytes(lines[i]);
    }
    const auto textOf = [&](qint64 first, qint64 count) {
        QString text;
        for (qint64 i = first; i < first + count; ++i) {
            text += lines[i];
        }
        return text;
    };
    const auto fitsIn = [&](qint64 first, qint64 count) {
        const qint64 utf8 =
            before[static_cast<size_t>(first + count)] - before[static_cast<size_t>(first)];
        return measure.Fits(utf8, limit, [&] { return textOf(first, count); });
    };
    std::vector<PlannedMail> parts;
    qint64 line = row.linesSent;
    while (line < lines.size()) {
        const qint64 left = lines.size() - line;
        qint64 fits = 1;  // a line too long for any mail still goes alone
        qint64 tooMany = fits + 1;
        while (tooMany <= left && fitsIn(line, tooMany)) {
            fits = tooMany;
            tooMany = std::min(left + 1, tooMany * 2);
        }
        while (tooMany - fits > 1) {
            const qint64 middle = fits + (tooMany - fits) / 2;
            (fitsIn(line, middle) ? fits : tooMany) = middle;
        }
        PlannedMail part;
        part.partOf = row.id;
        part.text = textOf(line, fits);
        part.messageId = MessageId(QStringLiteral("%1.%2").arg(row.id).arg(line), part.text);
        part.bytes = measure.Bytes(part.text);
        part.plannedLimit = limit;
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

// Stores the mail as it is about to be attempted. False when the settings
// file cannot take it.
bool Outbox::Record(PlannedMail& mail) {
    OutboxMail stored;
    stored.reports = mail.ids;
    stored.partOf = mail.partOf;
    stored.linesAfter = mail.linesAfter;
    stored.partsAfter = mail.partsAfter;
    stored.lastPart = mail.lastPart;
    stored.text = mail.text;
    stored.subjectSuffix = mail.subjectSuffix;
    stored.messageId = mail.messageId;
    try {
        SettingsDatabase& db = *State().gCn;
        Transaction transaction(db);
        mail.mailId = db.AddOutboxMail(stored);
        transaction.Commit();
        return true;
    } catch (const NumberedError&) {
        return false;
    }
}

void Outbox::Start(const PlannedMail& planned) {
    OutgoingMail mail = NotificationMail(planned.text);
    mail.subject += planned.subjectSuffix;
    mail.messageId = planned.messageId;
    mail.envelopeRecipients = planned.recipients;
    inFlight_ = true;
    inFlightSince_ = QDateTime::currentDateTime();
    ThePlatform().mailSender->Start(
        mail, [this, alive = std::weak_ptr<int>(alive_), planned](const SendOutcome& outcome) {
            if (alive.expired()) {
                return;
            }
            // Passes go on while a mail is in flight, and a long pass lets such
            // events run: the outcome waits for the pass's transaction to end,
            // so that what it deletes is not rolled back with the pass.
            const SettingsDatabase* db = State().gCn.get();
            if (db != nullptr && db->InTransaction()) {
                held_ = std::make_unique<std::pair<PlannedMail, SendOutcome>>(planned, outcome);
                return;
            }
            TakeOutcome(planned, outcome);
        });
}

void Outbox::TakeOutcome(const PlannedMail& planned, const SendOutcome& outcome) {
    inFlight_ = false;
    inFlightSince_.reset();
    mailEnded_ = true;
    Ended(planned, outcome);
}

void Outbox::TakeHeldOutcome() {
    if (held_) {
        const std::unique_ptr<std::pair<PlannedMail, SendOutcome>> held = std::move(held_);
        TakeOutcome(held->first, held->second);
    }
}

void Outbox::Ended(const PlannedMail& mail, const SendOutcome& outcome) {
    lastFailure_ = outcome.kind == SendOutcome::Kind::kDelivered ? QString() : FailureText(outcome);
    if (outcome.Accepted()) {
        if (Delivered(mail, outcome)) {
            Send();
        }
        return;
    }
    Failed(mail, outcome);
}

// False when what the server took could not be written down: the sending
// stops and the mail goes again later under the same Message-ID.
bool Outbox::Delivered(const PlannedMail& mail, const SendOutcome& outcome) {
    if (onAccepted) {
        onAccepted(mail.messageId, mail.text.count(u'\n'), mail.recipients);
    }
    failures_ = 0;
    toldOutages_.clear();  // a mail went through: the next outage is told again
    // A user back at the desktop sees that the failure in the open box has cleared.
    if (std::exchange(failureShown_, false) && ThePlatform().messageBoxes != nullptr &&
        ThePlatform().messageBoxes->IsBoxWithoutWaitingOpen()) {
        MsgBoxWithoutWaiting(kMailWorksAgainText, MsgBoxStyle::kInformation);
    }
    if (outcome.kind == SendOutcome::Kind::kPartlyDelivered) {
        TellOncePerReport(mail, outcome);
    }
    try {
        if (!outcome.deferred.empty()) {
            SettingsDatabase& db = *State().gCn;
            Transaction transaction(db);
            db.SetOutboxMailRecipients(mail.mailId, AddressesOf(outcome.deferred));
            transaction.Commit();
            WaitBeforeRetry(mail);
            return true;
        }
        Forget(mail);
    } catch (const NumberedError&) {
        // Taken, but not written down: it is forgotten once the file can be
        // written, not sent again by this run.
        if (outcome.deferred.empty()) {
            taken_.push_back(mail);
        }
        BackOff();
        return false;
    }
    return true;
}

bool Outbox::ForgetTaken() {
    while (!taken_.empty()) {
        try {
            Forget(taken_.front());
        } catch (const NumberedError&) {
            return false;
        }
        taken_.erase(taken_.begin());
    }
    return true;
}

void Outbox::Failed(const PlannedMail& mail, const SendOutcome& outcome) {
    const bool temporary = outcome.kind == SendOutcome::Kind::kTemporaryFailure;
    try {
        // Refused for its size: nobody took it, so it is planned again at
        // once, smaller than what was refused, never the same mail unchanged.
        // One line cannot be split: that report is told and kept.
        if (outcome.sizeRefused && mail.recipients.isEmpty()) {
            if (mail.text.count(u'\n') > 1) {
                qint64& refused =
                    refusedSizes_.try_emplace(State().gSmtp, kDefaultSizeLimit).first->second;
                refused = std::min({refused, mail.bytes, mail.plannedLimit});
                Drop(mail);
                Send();
                return;
            }
            SendOutcome tooBig = outcome;
            tooBig.description = kLineTooBigText + u'\n' + outcome.description;
            TellOncePerReport(mail, tooBig);
            waits_[mail.mailId] = Wait{std::numeric_limits<double>::infinity(), 1};
            Send();
            return;
        }
        // Sent again only to recipients a server deferred: the others have it.
        if (!mail.recipients.isEmpty() && outcome.number == MailError::kRecipientsRefused) {
            TellOncePerReport(mail, outcome);
            if (temporary) {
                WaitBeforeRetry(mail);
            } else {
                Forget(mail);
            }
            Send();
            return;
        }
    } catch (const NumberedError&) {
        BackOff();
        return;
    }
    if (temporary) {
        TellOncePerOutage(outcome);
        BackOff();
        return;
    }
    TellOncePerReport(mail, outcome);
    Wait& wait = waits_[mail.mailId];
    ++wait.tries;
    wait.until = Now() + kLongestRetrySeconds;
    if (RefusesEveryMail(outcome)) {
        // The next mail would meet the same refusal (and a lockout counts
        // failed logins): the others wait as long.
        failures_ = std::max(failures_, 1);
        retryAt_ = wait.until;
        return;
    }
    Send();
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
    db.DeleteOutboxMail(mail.mailId);
    transaction.Commit();
    waits_.erase(mail.mailId);
}

void Outbox::Drop(const PlannedMail& mail) {
    SettingsDatabase& db = *State().gCn;
    Transaction transaction(db);
    db.DeleteOutboxMail(mail.mailId);
    transaction.Commit();
    waits_.erase(mail.mailId);
}

void Outbox::TellOncePerReport(const PlannedMail& mail, const SendOutcome& outcome) {
    bool fresh = announced_.insert(mail.FirstReport()).second;
    for (const qint64 id : mail.ids) {
        fresh = announced_.insert(id).second || fresh;
    }
    if (fresh) {
        ShowSendFailureWithoutWaiting(outcome);
        failureShown_ = true;
    }
}

void Outbox::TellOncePerOutage(const SendOutcome& outcome) {
    if (toldOutages_.insert({State().gSmtp, outcome.number}).second) {
        ShowSendFailureWithoutWaiting(outcome);
        failureShown_ = true;
    }
}

void Outbox::WaitBeforeRetry(const PlannedMail& mail) {
    Wait& wait = waits_[mail.mailId];
    ++wait.tries;
    wait.until = Now() + BackOffSeconds(wait.tries);
}

void Outbox::BackOff() {
    ++failures_;
    retryAt_ = Now() + BackOffSeconds(failures_);
}
