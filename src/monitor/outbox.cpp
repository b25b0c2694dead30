#include "monitor/outbox.h"

#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "mail/mail_composition.h"
#include "mail/mail_error.h"
#include "mail/message_source.h"
#include "mail/send_notification.h"
#include "mail/send_outcome.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMetaObject>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace {

constexpr qint64 kDefaultSizeLimit = 10 * 1024 * 1024;
// A mail of more text than this is composed into a file, not into memory.
constexpr qint64 kSpooledBytes = 1024 * 1024;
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

    // The size of the mail carrying a text of `utf8` bytes (Utf8Bytes), its
    // subject with `suffix`: exact up to kExactBytes, when `text` is asked
    // for, the bound beyond.
    qint64 Bytes(qint64 utf8, const std::function<QString()>& text,
                 const QString& suffix = kWidestSuffix) const {
        if (utf8 > kExactBytes) {
            return Bound(utf8);
        }
        OutgoingMail mail = NotificationMail(text());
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
        return utf8 <= kExactBytes && Bytes(utf8, text) <= limit;
    }

    qint64 Bound(qint64 utf8) const {
        const qint64 encoded = (utf8 + 2) / 3 * 4;
        return LeadBound() + encoded + (encoded / 76 + 1) * 2;
    }

  private:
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

// A mail's text is not held: it is read from the stored reports when it is
// measured near the limit, hashed for its Message-ID and sent.
struct Outbox::PlannedMail {
    qint64 mailId = 0;        // its t_outbox_mail row once attempted
    std::vector<qint64> ids;  // rows carried whole
    qint64 partOf = 0;        // or the row this is a part of
    qint64 firstLine = 0;     // of the part
    qint64 linesAfter = 0;    // the part row's progress once this mail is taken
    qint64 partsAfter = 0;
    bool lastPart = false;
    std::optional<QString> storedText;  // of a mail an earlier build attempted
    qint64 lines = 0;                   // the report lines it carries
    qint64 utf8 = 0;                    // their size (MailMeasure::Utf8Bytes)
    qint64 bytes = 0;                   // the whole mail's size, as measured
    qint64 plannedLimit = 0;            // the size limit it was planned for
    QString subjectSuffix;
    QString messageId;
    QStringList recipients;  // those still to get it; empty: all

    qint64 FirstReport() const { return partOf != 0 ? partOf : ids.front(); }
};

namespace {

// Visits the UTF-8 of a mail's text in pieces of whole lines, in order.
void VisitText(const std::vector<qint64>& ids, qint64 partOf, qint64 firstLine, qint64 lines,
               const std::function<void(QByteArrayView)>& visit) {
    SettingsDatabase& db = *State().gCn;
    const auto each = [&](QByteArrayView piece) {
        visit(piece);
        return true;
    };
    if (partOf != 0) {
        db.VisitOutboxLines(partOf, firstLine, lines, each);
        return;
    }
    for (const qint64 id : ids) {
        db.VisitOutboxLines(id, 0, -1, each);
    }
}

QString TextOf(const std::vector<qint64>& ids, qint64 partOf = 0, qint64 firstLine = 0,
               qint64 lines = 0) {
    QString text;
    VisitText(ids, partOf, firstLine, lines,
              [&](QByteArrayView piece) { text += QString::fromUtf8(piece); });
    return text;
}

// The UTF-8 bytes with CR LF line ends of `piece`, lines ending in a bare
// line feed.
qint64 Utf8BytesOf(QByteArrayView piece) {
    return piece.size() + std::count(piece.begin(), piece.end(), '\n');
}

}  // namespace

QString Outbox::TextOf(const PlannedMail& mail) {
    if (mail.storedText) {
        return *mail.storedText;
    }
    return ::TextOf(mail.ids, mail.partOf, mail.firstLine, mail.lines);
}

// The same stored content gives the same id on every attempt; the machine and
// the file keep two installations' ids apart.
QString Outbox::MessageIdOf(const PlannedMail& mail) {
    QString key;
    if (mail.partOf != 0) {
        key = QStringLiteral("%1.%2").arg(mail.partOf).arg(mail.firstLine);
    } else {
        key = QString::number(mail.ids.front());
        if (mail.ids.size() > 1) {
            key += u'-' + QString::number(mail.ids.back());
        }
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QSysInfo::machineHostName().toUtf8());
    hash.addData(State().gConnStr.toUtf8());
    hash.addData(key.toUtf8());
    VisitText(mail.ids, mail.partOf, mail.firstLine, mail.lines,
              [&](QByteArrayView piece) { hash.addData(piece); });
    return QStringLiteral("tessaline.%1.%2")
        .arg(key, QString::fromLatin1(hash.result().toHex().left(20)));
}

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
    // A new report goes at once after a temporary failure, but not into a
    // refusal of the session: each attempt would be one more failed login.
    if ((!storedReport || sessionRefused_) && retryAt && Now() < *retryAt) {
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
    sessionRefused_ = false;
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

std::optional<double> Outbox::NextTryAt() const {
    std::optional<double> next = NextRetryAt();
    const int minutes = State().gMailOptions.digestMinutes;
    if (minutes > 0 && roundOpened_ && Now() < *roundOpened_ + minutes * 60.0) {
        const double round = *roundOpened_ + minutes * 60.0;
        next = next ? std::min(*next, round) : round;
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
    if (mail.mailId == 0) {
        try {
            mail.messageId = MessageIdOf(mail);
        } catch (const NumberedError&) {
            BackOff();
            return;
        }
    }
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
    const std::vector<OutboxRow> rows = db.ReadOutbox();
    std::map<qint64, const OutboxRow*> byId;
    for (const OutboxRow& row : rows) {
        byId.emplace(row.id, &row);
    }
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
        if (stored.firstLine < 0) {
            mail.lines = stored.text.count(u'\n');
            mail.utf8 = MailMeasure::Utf8Bytes(stored.text);
            mail.storedText = std::move(stored.text);
        } else if (mail.partOf != 0) {
            mail.firstLine = stored.firstLine;
            mail.lines = mail.linesAfter - mail.firstLine;
            VisitText({}, mail.partOf, mail.firstLine, mail.lines,
                      [&](QByteArrayView piece) { mail.utf8 += Utf8BytesOf(piece); });
        } else {
            for (const qint64 id : mail.ids) {
                const auto row = byId.find(id);
                if (row != byId.end()) {
                    mail.lines += row->second->lines;
                    mail.utf8 += row->second->bytes;
                }
            }
        }
        mail.bytes = measure.Bytes(
            mail.utf8, [&] { return TextOf(mail); }, stored.subjectSuffix);
        mail.plannedLimit = std::max(limit, mail.bytes);
        mail.subjectSuffix = std::move(stored.subjectSuffix);
        mail.messageId = std::move(stored.messageId);
        mail.recipients = std::move(stored.recipients);
        if (!mail.ids.empty() || mail.partOf != 0) {
            mails.push_back(std::move(mail));
        }
    }
    const qint64 roundLast = DigestRound(rows, taken);
    PlannedMail batch;
    const auto flush = [&] {
        if (batch.ids.empty()) {
            return;
        }
        batch.bytes = measure.Bytes(
            batch.utf8, [&] { return TextOf(batch); }, QString());
        batch.plannedLimit = limit;
        mails.push_back(std::move(batch));
        batch = PlannedMail();
    };
    const auto fitsWith = [&](const OutboxRow& row) {
        std::vector<qint64> ids = batch.ids;
        ids.push_back(row.id);
        return measure.Fits(batch.utf8 + row.bytes, limit, [&] { return ::TextOf(ids); });
    };
    for (const OutboxRow& row : rows) {
        if (taken.count(row.id) != 0) {
            continue;
        }
        if (row.id > roundLast) {
            break;  // for the digest's next round
        }
        if (row.linesSent == 0 && fitsWith(row)) {
            batch.ids.push_back(row.id);
            batch.lines += row.lines;
            batch.utf8 += row.bytes;
            continue;
        }
        flush();
        if (row.linesSent == 0 && fitsWith(row)) {
            batch.ids.push_back(row.id);
            batch.lines = row.lines;
            batch.utf8 = row.bytes;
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
// halving, so that a part is measured a few times, not once per line. The
// lines are read from the stored chunks, a part's worth at a time: only the
// sizes of the lines that might still fit are kept, and their text only as
// far as the exact measure reaches.
void Outbox::AppendParts(std::vector<PlannedMail>& mails, const OutboxRow& row,
                         const MailMeasure& measure, qint64 limit) {
    SettingsDatabase& db = *State().gCn;
    std::vector<PlannedMail> parts;
    std::vector<qint64> before;  // UTF-8 bytes before each line of the window
    std::vector<QByteArray> texts;
    qint64 line = row.linesSent;
    while (line < row.lines) {
        before.assign(1, 0);
        texts.clear();
        db.VisitOutboxLines(row.id, line, -1, [&](QByteArrayView piece) {
            for (qsizetype start = 0; start < piece.size();) {
                const qsizetype feed = piece.indexOf('\n', start);
                const qsizetype end = feed < 0 ? piece.size() : feed + 1;
                const qint64 utf8 = before.back() + (end - start) + (feed < 0 ? 0 : 1);
                // Past both the exact measure's reach and the bound, no
                // longer part can fit.
                if (before.size() > 1 && utf8 > MailMeasure::kExactBytes &&
                    measure.Bound(utf8) > limit) {
                    return false;
                }
                before.push_back(utf8);
                if (utf8 <= MailMeasure::kExactBytes) {
                    texts.emplace_back(piece.sliced(start, end - start).toByteArray());
                }
                start = end;
            }
            return true;
        });
        const qint64 window = static_cast<qint64>(before.size()) - 1;
        const auto textOf = [&](qint64 count) {
            QString text;
            for (qint64 i = 0; i < count; ++i) {
                text += QString::fromUtf8(texts[static_cast<size_t>(i)]);
            }
            return text;
        };
        const auto fitsIn = [&](qint64 count) {
            return count <= window && measure.Fits(before[static_cast<size_t>(count)], limit,
                                                   [&] { return textOf(count); });
        };
        const qint64 left = row.lines - line;
        qint64 fits = 1;  // a line too long for any mail still goes alone
        qint64 tooMany = fits + 1;
        while (tooMany <= left && fitsIn(tooMany)) {
            fits = tooMany;
            tooMany = std::min(left + 1, tooMany * 2);
        }
        while (tooMany - fits > 1) {
            const qint64 middle = fits + (tooMany - fits) / 2;
            (fitsIn(middle) ? fits : tooMany) = middle;
        }
        PlannedMail part;
        part.partOf = row.id;
        part.firstLine = line;
        part.lines = fits;
        part.utf8 = before[static_cast<size_t>(std::min(fits, window))];
        part.bytes = measure.Bytes(part.utf8, [&] { return textOf(fits); });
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
    stored.firstLine = mail.partOf != 0 ? mail.firstLine : 0;  // the text is read from the reports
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

// A mail of more than kSpooledBytes of text is composed into a file of its
// own from the stored chunks, and sent from there: neither this process nor
// the mail helper holds it whole. A smaller one goes as a text.
void Outbox::Start(const PlannedMail& planned) {
    OutgoingMail mail = NotificationMail(QString());
    mail.subject += planned.subjectSuffix;
    mail.messageId = planned.messageId;
    mail.envelopeRecipients = planned.recipients;
    inFlight_ = true;
    inFlightSince_ = QDateTime::currentDateTime();
    std::optional<SendOutcome> failed;
    try {
        if (planned.storedText || planned.utf8 <= kSpooledBytes) {
            mail.body += TextOf(planned);
        } else {
            mail.message = ComposeSpooled(mail, [&](const std::function<void(QStringView)>& take) {
                VisitText(planned.ids, planned.partOf, planned.firstLine, planned.lines,
                          [&](QByteArrayView piece) { take(QString::fromUtf8(piece)); });
            });
        }
    } catch (const NumberedError& error) {
        // Refused as the sender would refuse it; anything else (the settings
        // file, the temporary file) is tried again later.
        failed = FailedOutcome(error, 0);
        if (error.Number() != MailError::kMessageRefused) {
            failed->kind = SendOutcome::Kind::kTemporaryFailure;
        }
    }
    auto done = [this, alive = std::weak_ptr<int>(alive_), planned](const SendOutcome& outcome) {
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
    };
    if (failed) {
        // Later, as a sender's outcome comes.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done, outcome = *failed] { done(outcome); },
            Qt::QueuedConnection);
        return;
    }
    ThePlatform().mailSender->Start(mail, done);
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
        onAccepted(mail.messageId, mail.lines, mail.recipients);
    }
    failures_ = 0;
    sessionRefused_ = false;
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
            if (mail.lines > 1) {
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
        sessionRefused_ = true;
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
    sessionRefused_ = false;
    ++failures_;
    retryAt_ = Now() + BackOffSeconds(failures_);
}
