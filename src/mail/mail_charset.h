#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Text in a mail character set, converted with glibc's iconv. The label
// "shift-jis" (any case, and its aliases shift_jis, sjis, x-sjis) converts to
// CP932, which is what Windows means by it; Qt 6.4's own Shift_JIS converter
// drops 〜 − ‖ — ¬ and iconv's strict SHIFT_JIS refuses ～ ① 髙.

// The default label of the program's mail.
inline const QString kShiftJisLabel = QStringLiteral("shift-jis");
inline const QString kUtf8Label = QStringLiteral("utf-8");

// "shift-jis" or one of its aliases, in any case.
bool IsShiftJisLabel(const QString& charset);

// The text's bytes in `charset`, or nothing when the character set cannot
// carry every character of it. Throws NumberedError (MailError::kMessageRefused)
// when the label is not usable (unknown to iconv, or not a MIME token).
std::optional<QByteArray> EncodeInCharset(const QString& text, const QString& charset);

// True when the text's CP932 bytes read back as exactly the same characters
// under strict Shift_JIS (JIS X 0208, as glibc's SHIFT_JIS decodes it, which
// mutt, neomutt and s-nail use for the label). False for CP932's NEC and IBM
// extensions (① 髙 﨑), for ～ － ∥ ￢ (other code points in JIS), and for
// "\" and "~", which glibc reads as ¥ and ‾. False too where CP932 readers
// (WHATWG, as browsers, Thunderbird and web mail decode the label) read the
// bytes otherwise: ¥ (0x5C, their "\") and 〜 (0x8160, their "～").
bool FitsStrictShiftJis(const QString& text);

// The label a text goes under when no character set was asked for:
// "shift-jis" when FitsStrictShiftJis, else "utf-8".
QString DefaultCharsetFor(const QString& text);
