#include "ui/qt_message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>

namespace {

constexpr int kButtonsMask = 0x7;
constexpr int kIconMask = 0x70;
constexpr int kDefaultButtonMask = 0x300;

QMessageBox::Icon IconOf(int style) {
    switch (style & kIconMask) {
        case MsgBoxStyle::kCritical:
            return QMessageBox::Critical;
        case MsgBoxStyle::kQuestion:
            return QMessageBox::Question;
        case MsgBoxStyle::kExclamation:
            return QMessageBox::Warning;
        case MsgBoxStyle::kInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

bool IsYesNo(int style) {
    return (style & kButtonsMask) == MsgBoxStyle::kYesNo;
}

}  // namespace

QString QtMessageBoxes::DisplayText(const QString& prompt) {
    static const QRegularExpression loneCarriageReturn(QStringLiteral("\r(?!\n)"));
    QString text = prompt;
    text.replace(loneCarriageReturn, QStringLiteral("\n"));
    return text;
}

void QtMessageBoxes::Configure(QMessageBox& box, const QString& prompt, int style,
                               const QString& title) {
    box.setWindowTitle(title);
    // Plain text: prompts carry file names, which must not be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(DisplayText(prompt));
    box.setIcon(IconOf(style));
    if (IsYesNo(style)) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        const bool secondIsDefault = (style & kDefaultButtonMask) == MsgBoxStyle::kDefaultButton2;
        box.setDefaultButton(secondIsDefault ? QMessageBox::No : QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
    }
}

int QtMessageBoxes::Show(const QString& prompt, int style, const QString& title) {
    QMessageBox box(QApplication::activeWindow());
    Configure(box, prompt, style, title);
    box.exec();
    if (!IsYesNo(style)) {
        return MsgBoxResult::kOk;
    }
    // Escape and the close button count as No, the box's only way out besides Yes.
    return box.clickedButton() == box.button(QMessageBox::Yes) ? MsgBoxResult::kYes
                                                               : MsgBoxResult::kNo;
}
