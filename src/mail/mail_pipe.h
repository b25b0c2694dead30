#pragma once

#include "platform/mail_sender.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// What crosses the pipes between `tessaline run` and its mail helper: one
// mail with its sending options and password on the helper's standard input,
// its outcome on the helper's standard output. Both are binary (QDataStream,
// texts as UTF-16), so any byte of a password or a body crosses as it is, and
// each begins with its own tag and version, so a truncated or foreign stream
// is refused rather than read as a mail or an outcome.

// One mail for the helper, and the process that asked for it: a helper whose
// parent is another (the asker died before the helper was set to die with
// it) sends nothing.
// A composed mail (OutgoingMail::message) follows its request on the same
// input, `messageBytes` of it, read by the helper as it sends them.
struct MailRequest {
    OutgoingMail mail;
    qint64 parentPid = 0;
    qint64 messageBytes = 0;  // 0: no composed message follows
};

QByteArray EncodeMailRequest(const MailRequest& request);
// Nothing when `bytes` is not exactly one whole request.
std::optional<MailRequest> DecodeMailRequest(const QByteArray& bytes);

// What the helper's input begins with: the request's length in 4 bytes (big
// end first), then the request; the composed message, if any, follows.
QByteArray FramedMailRequest(const MailRequest& request);
// The longest request a helper reads: a request is a mail's settings and
// at most a short body, never a report.
inline constexpr quint32 kLongestRequest = 16 * 1024 * 1024;

QByteArray EncodeSendOutcome(const SendOutcome& outcome);
// Nothing when `bytes` is not exactly one whole outcome.
std::optional<SendOutcome> DecodeSendOutcome(const QByteArray& bytes);
