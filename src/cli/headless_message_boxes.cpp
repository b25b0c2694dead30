/*
 * Turns message boxes into single lines on stream_ and answers them without asking. Show prints
 * through ShowWithoutWaiting, then returns the button DefaultAnswer picks.
 */
#include "cli/headless_message_boxes.h"

#include <QStringList>

// The prompt "a\r\n\r\nb" with the title "T" becomes "T：a b": blank lines are dropped and the rest
// joined by spaces.
QString BoxLine(const QString& prompt, const QString& title) {
    QString text = prompt;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString body = lines.join(QLatin1Char(' '));
    return title.isEmpty() ? body : title + QStringLiteral("：") + body;
}

int DefaultAnswer(int style) {
    // The low three bits of the style select the button set; a set other than kYesNo is answered
    // kOk, whichever button is the default.
    const int buttons = style & 7;
    const bool secondDefault = (style & MsgBoxStyle::kDefaultButton2) != 0;
    if (buttons == MsgBoxStyle::kYesNo) {
        return secondDefault ? MsgBoxResult::kNo : MsgBoxResult::kYes;
    }
    return MsgBoxResult::kOk;
}

int HeadlessMessageBoxes::Show(const QString& prompt, int style, const QString& title) {
    ShowWithoutWaiting(prompt, style, title);
    return DefaultAnswer(style);
}

void HeadlessMessageBoxes::ShowWithoutWaiting(const QString& prompt, int, const QString& title) {
    const QByteArray line = BoxLine(prompt, title).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream_);
    std::fflush(stream_);
}
