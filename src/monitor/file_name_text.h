#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The one text form of a file name, used wherever a name is stored, compared
// or shown. A file name is bytes; its text is those bytes read as UTF-8, with
// three kinds of byte written as an escape instead, so that the text always
// names its file again and a report line never breaks:
//   - a byte that is not part of a valid UTF-8 sequence: \xNN;
//   - a control character (U+0000-U+001F, U+007F-U+009F): each of its bytes as \xNN;
//   - a backslash: \\ (so a name that holds "\x41" reads \\x41 and stays distinct).
// NN is two upper-case hexadecimal digits. Any other text is the name itself.

// The text of the raw name `bytes`.
QString FileNameText(QByteArrayView bytes);

// Makes `text` the text of `bytes`, without allocating when it already is
// (a folder listed again gives the same names in the same order). True when
// the text changed.
bool AssignFileNameText(QString& text, QByteArrayView bytes);

// The raw name that `text` stands for; the inverse of FileNameText. A
// backslash that starts no escape stands for itself.
QByteArray FileNameBytes(QStringView text);

// The bytes of a folder path: those of an ordinary path (NativePath), unless
// its text holds escapes of bytes that are not UTF-8 (a folder named in
// Shift_JIS, added as the text of its bytes): then the bytes they stand for.
QByteArray FolderPathBytes(const QString& path);
