#pragma once

#include "mail/smtp_transport.h"
#include "platform/mail_options.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The sending options as the windows and the command line take them: the
// stored security words, the fingerprint's forms and the checks that keep an
// unusable or unsafe combination from being stored.

inline const QString kSecurityNone = QStringLiteral("none");
inline const QString kSecurityStartTls = QStringLiteral("starttls");
inline const QString kSecurityTls = QStringLiteral("tls");

// The stored word's protection; nothing for an unknown word.
std::optional<SmtpSecurity> SecurityOf(const QString& stored);

// The name the mail settings window gives the stored word (なし, STARTTLS,
// SSL/TLS); an unknown word as it is stored.
QString SecurityName(const QString& stored);

// A SHA-256 fingerprint as people copy it: 64 hex digits, with or without
// ":" or spaces between the pairs, any case (as `openssl x509 -fingerprint
// -sha256` prints it). The 32 bytes; nothing when it is not one.
std::optional<QByteArray> ParseFingerprint(const QString& text);
// "AB:CD:...": how the program stores and shows a fingerprint.
QString FingerprintText(const QByteArray& digest);

// The first reason the options cannot be used, in Japanese; nothing when
// they can: the port out of 1 to 65535, an unknown security word, a
// fingerprint that is not one or given without TLS, a user name with a
// control character, a login without TLS that plainLogin does not allow.
std::optional<QString> MailOptionsProblem(const MailOptions& options);
