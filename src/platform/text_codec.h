#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Character sets as the system converts them.

enum class Encoding { kEncoded, kUnrepresentable, kUnknownCharset };

// `text` in the character set the system calls `charset` (iconv's names:
// "CP932" is Shift_JIS as Windows means it). kUnrepresentable when a
// character has no code there, kUnknownCharset when the set is unknown.
Encoding EncodeText(const QString& text, const QByteArray& charset, QByteArray& bytes);

// `bytes` read as strict Shift_JIS (JIS X 0208 as glibc's SHIFT_JIS reads
// it, which mail readers such as mutt use); nothing when a byte sequence is
// not valid there.
std::optional<QString> DecodeStrictShiftJis(const QByteArray& bytes);

// `bytes` read as CP932, as the WHATWG Encoding Standard reads "shift-jis"
// (browsers, Thunderbird, web mail, Python's cp932); nothing when a byte
// sequence is not valid there.
std::optional<QString> DecodeCp932(const QByteArray& bytes);
