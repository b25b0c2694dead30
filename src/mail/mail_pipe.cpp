#include "mail/mail_pipe.h"

#include <QDataStream>
#include <QIODevice>

namespace {

constexpr quint32 kRequestTag = 0x544C4D52;  // "TLMR"
constexpr quint32 kOutcomeTag = 0x544C4D4F;  // "TLMO"
constexpr quint32 kVersion = 4;

// Both ends are built from the same sources; the stream's own version is
// fixed anyway, so a Qt update on one side cannot change the bytes.
void Prepare(QDataStream& stream) {
    // Has to run before the first field on both sides, since the stream version decides how Qt
    // types are laid out.
    stream.setVersion(QDataStream::Qt_6_4);
}

bool ReadHeader(QDataStream& in, quint32 tag) {
    quint32 seenTag = 0;
    quint32 seenVersion = 0;
    in >> seenTag >> seenVersion;
    // A buffer that is too short fails on the status, so empty input is refused like a wrong tag.
    return in.status() == QDataStream::Ok && seenTag == tag && seenVersion == kVersion;
}

bool WholeAndRead(const QDataStream& in) {
    // Bytes left over mean that writer and reader disagree on the layout, even if each single read
    // succeeded.
    return in.status() == QDataStream::Ok && in.atEnd();
}

void Write(QDataStream& out, const MailOptions& options) {
    // The cast fixes the port at four bytes, whatever the width of the field; Read takes a qint32
    // to match.
    out << qint32(options.port) << options.security << options.user << options.fingerprint
        << options.plainLogin << options.passwordFile;
}

// Reports no failure itself: the stream keeps its first error, and the caller finds it through
// WholeAndRead.
void Read(QDataStream& in, MailOptions& options) {
    qint32 port = 0;
    in >> port >> options.security >> options.user >> options.fingerprint >> options.plainLogin >>
        options.passwordFile;
    options.port = port;
}

void Write(QDataStream& out, const std::vector<RecipientRefusal>& recipients) {
    out << quint32(recipients.size());
    for (const RecipientRefusal& recipient : recipients) {
        out << recipient.address << recipient.reply;
    }
}

// A count the bytes left cannot hold is refused before anything is
// reserved: Qt's own list reader reserves the count it reads first.
bool ReadCount(QDataStream& in, quint32& count) {
    in >> count;
    return in.status() == QDataStream::Ok && count <= quint32(in.device()->bytesAvailable());
}

bool Read(QDataStream& in, QStringList& texts) {
    quint32 count = 0;
    if (!ReadCount(in, count)) {
        return false;
    }
    texts.clear();
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString text;
        in >> text;
        texts.append(text);
    }
    return in.status() == QDataStream::Ok;
}

bool Read(QDataStream& in, std::vector<RecipientRefusal>& recipients) {
    quint32 count = 0;
    if (!ReadCount(in, count)) {
        return false;
    }
    recipients.resize(count);
    for (RecipientRefusal& recipient : recipients) {
        in >> recipient.address >> recipient.reply;
    }
    return in.status() == QDataStream::Ok;
}

}  // namespace

QByteArray EncodeMailRequest(const MailRequest& request) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Prepare(out);
    const OutgoingMail& mail = request.mail;
    out << kRequestTag << kVersion << request.parentPid << mail.server << mail.from << mail.to
        << mail.cc << mail.bcc << mail.subject << mail.body << mail.charset << mail.messageId
        << mail.envelopeRecipients;
    Write(out, mail.options);
    out << mail.password << mail.probe << request.messageBytes;
    return bytes;
}

QByteArray FramedMailRequest(const MailRequest& request) {
    const QByteArray encoded = EncodeMailRequest(request);
    QByteArray framed;
    QDataStream out(&framed, QIODevice::WriteOnly);
    Prepare(out);
    out << quint32(encoded.size());
    return framed + encoded;
}

std::optional<MailRequest> DecodeMailRequest(const QByteArray& bytes) {
    QDataStream in(bytes);
    Prepare(in);
    if (!ReadHeader(in, kRequestTag)) {
        return std::nullopt;
    }
    MailRequest request;
    OutgoingMail& mail = request.mail;
    in >> request.parentPid >> mail.server >> mail.from >> mail.to >> mail.cc >> mail.bcc >>
        mail.subject >> mail.body >> mail.charset >> mail.messageId;
    if (!Read(in, mail.envelopeRecipients)) {
        return std::nullopt;
    }
    Read(in, mail.options);
    in >> mail.password >> mail.probe >> request.messageBytes;
    if (!WholeAndRead(in) || request.messageBytes < 0) {
        return std::nullopt;
    }
    return request;
}

QByteArray EncodeSendOutcome(const SendOutcome& outcome) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Prepare(out);
    out << kOutcomeTag << kVersion << qint32(outcome.kind) << qint32(outcome.number)
        << outcome.description << qint32(outcome.replyCode);
    Write(out, outcome.deferred);
    Write(out, outcome.refused);
    out << outcome.announcedSize.has_value() << qint64(outcome.announcedSize.value_or(0))
        << outcome.inClearText;
    out << outcome.sizeRefused;
    return bytes;
}

std::optional<SendOutcome> DecodeSendOutcome(const QByteArray& bytes) {
    QDataStream in(bytes);
    Prepare(in);
    if (!ReadHeader(in, kOutcomeTag)) {
        return std::nullopt;
    }
    SendOutcome outcome;
    qint32 kind = 0;
    qint32 number = 0;
    qint32 replyCode = 0;
    in >> kind >> number >> outcome.description >> replyCode;
    const bool knownKind = kind >= qint32(SendOutcome::Kind::kDelivered) &&
                           kind <= qint32(SendOutcome::Kind::kPermanentRefusal);
    if (!knownKind || !Read(in, outcome.deferred) || !Read(in, outcome.refused)) {
        return std::nullopt;
    }
    bool sizeKnown = false;
    qint64 size = 0;
    bool inClearText = false;
    in >> sizeKnown >> size >> inClearText >> outcome.sizeRefused;
    if (!WholeAndRead(in)) {
        return std::nullopt;
    }
    outcome.kind = SendOutcome::Kind(kind);
    outcome.number = number;
    outcome.replyCode = replyCode;
    outcome.inClearText = inClearText;
    if (sizeKnown) {
        outcome.announcedSize = size;
    }
    return outcome;
}
