#pragma once

#include <QString>
#include <QStringView>

// The text with its leading and trailing spaces (U+0020 only) removed. Tabs,
// line breaks and other blanks stay: a body text keeps its final line break.
QString TrimSpaces(const QString& text);

// Whether line breaks (CR, LF) stay as they are in ShownText.
enum class LineBreaks { kKept, kEscaped };

// The text as it may go before a person (a terminal, the journal, a box, a
// report line) when any of it came from outside: what a terminal would obey
// or a reader could not see is written as an escape instead.
//   - a control character (U+0000-U+001F, U+007F-U+009F): each of its UTF-8
//     bytes as \xNN, as in file names;
//   - a character that turns, breaks or hides the text around it (the bidi
//     controls U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069, the
//     line and paragraph separators U+2028 and U+2029, the zero-width space
//     U+200B and U+FEFF): \uNNNN.
// NN and NNNN are upper-case hexadecimal. Any other character is itself.
QString ShownText(QStringView text, LineBreaks lineBreaks = LineBreaks::kKept);

// Appends ShownText(text, lineBreaks) to `out`, without a copy when nothing
// needs an escape.
void AppendShownText(QString& out, QStringView text, LineBreaks lineBreaks);
