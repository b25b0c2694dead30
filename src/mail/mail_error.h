#pragma once

#include <cstdint>

// Error numbers of the message component, in the range the Windows mail
// component uses (0x800402xx read as a signed 32-bit value), one per class of
// failure. The description of each error names what happened and carries the
// server's reply where there is one.
namespace MailError {
constexpr int FromCode(uint32_t code) {
    return static_cast<int32_t>(code);
}
// Refused before any connection: a header text with a line break or control
// character, no sender or recipient, an unusable address, character set or
// attachment, a transport setting the component does not support.
inline constexpr int kMessageRefused = FromCode(0x8004020Du);
inline constexpr int kSenderRefused = FromCode(0x8004020Eu);
inline constexpr int kRecipientsRefused = FromCode(0x8004020Fu);
inline constexpr int kSendFailed = FromCode(0x80040211u);
inline constexpr int kTimedOut = FromCode(0x80040212u);
inline constexpr int kConnectFailed = FromCode(0x80040213u);
// The server refused the login (535, or another reply to AUTH).
inline constexpr int kLoginRefused = FromCode(0x80040215u);
// The TLS connection could not be made: the certificate failed a check (its
// dates, its issuer, its name, the trusted fingerprint) or the handshake.
inline constexpr int kTlsFailed = FromCode(0x80040218u);
// STARTTLS was chosen and the server does not offer it.
inline constexpr int kTlsUnavailable = FromCode(0x80040219u);
}  // namespace MailError
