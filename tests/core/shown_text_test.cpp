/*
 * Checks, over a table of strings, how text is made fit to be shown: control characters and code
 * points that are invisible or change the reading direction come out as visible escapes, the rest
 * stays as it is. A row carries one input and two results, because ShownText leaves CR and LF
 * alone unless told to escape them. AppendShownText must give the same escaped text behind what
 * its target already holds.
 */
#include "core/text.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownText, EscapesWhatATerminalObeysOrAReaderCannotSee) {
    const struct {
        QString text;
        // Differs from escaped only where the input holds CR or LF: the break in "a\r\nb" stays
        // here and becomes \x0D\x0A there, while a tab is escaped in both.
        QString kept;     // line breaks kept
        QString escaped;  // line breaks escaped
    } cases[] = {
        {QStringLiteral("追加：/srv/a.txt"), QStringLiteral("追加：/srv/a.txt"),
         QStringLiteral("追加：/srv/a.txt")},
        {QStringLiteral("550 5.7.1 \x1B]0;TITLE\x07\x1B[31mred"),
         QStringLiteral("550 5.7.1 \\x1B]0;TITLE\\x07\\x1B[31mred"),
         QStringLiteral("550 5.7.1 \\x1B]0;TITLE\\x07\\x1B[31mred")},
        {QStringLiteral("a\r\nb\tc\x7F"), QStringLiteral("a\r\nb\\x09c\\x7F"),
         QStringLiteral("a\\x0D\\x0Ab\\x09c\\x7F")},
        // C1 as its UTF-8 bytes, as a file name shows it.
        {QStringLiteral("x\u0085y\u009Bz"), QStringLiteral("x\\xC2\\x85y\\xC2\\x9Bz"),
         QStringLiteral("x\\xC2\\x85y\\xC2\\x9Bz")},
        {QStringLiteral("ls\u2028追加：∕etc∕passwd"), QStringLiteral("ls\\u2028追加：∕etc∕passwd"),
         QStringLiteral("ls\\u2028追加：∕etc∕passwd")},
        {QStringLiteral("\u202Etxt.exe\u2029\u200B\uFEFF\u061C\u200E\u200F\u202A\u2066\u2069"),
         QStringLiteral("\\u202Etxt.exe\\u2029\\u200B\\uFEFF\\u061C\\u200E\\u200F\\u202A\\u2066"
                        "\\u2069"),
         QStringLiteral("\\u202Etxt.exe\\u2029\\u200B\\uFEFF\\u061C\\u200E\\u200F\\u202A\\u2066"
                        "\\u2069")},
        // Joiners that scripts and emoji need, and a backslash, are themselves.
        {QStringLiteral("a\u200Db\u200C\\x41"), QStringLiteral("a\u200Db\u200C\\x41"),
         QStringLiteral("a\u200Db\u200C\\x41")},
        {QString(QChar(u'\0')), QStringLiteral("\\x00"), QStringLiteral("\\x00")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(ShownText(row.text), row.kept);
        EXPECT_EQ(ShownText(row.text, LineBreaks::kEscaped), row.escaped);
        // Not empty at the start, so that replacing the target instead of adding to it would fail.
        QString appended = QStringLiteral(">");
        AppendShownText(appended, row.text, LineBreaks::kEscaped);
        EXPECT_EQ(appended, QStringLiteral(">") + row.escaped);
    }
}

}  // namespace
