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

// The text's bytes in `charset`, or nothing when the character set cannot
// carry every character of it. Throws NumberedError (MailError::kMessageRefused)
// when the label is not usable (unknown to iconv, or not a MIME token).
std::optional<QByteArray> EncodeInCharset(const QString& text, const QString& charset);
