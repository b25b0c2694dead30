#include "ui/qt_message_boxes.h"

#include "ui/screen_centring.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>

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

// QMessageBox wraps its text at about 500 pixels, in the middle of a
// sentence. This one keeps each line of the text whole and grows to fit, up
// to the width of the screen; only a line wider than the screen wraps. It is
// sized first and centred on the screen after, each time its size changes
// (QMessageBox centres itself before it knows its final size).
class WholeLinesMessageBox final : public QMessageBox {
  public:
    explicit WholeLinesMessageBox(QWidget* parent = nullptr)
        : QMessageBox(parent), centring_(new ScreenCentring(this)) {}

    // A new text on a shown box: QMessageBox resizes it at once in its own
    // way, so it is fitted and centred again here.
    void Reconfigure(const QString& prompt, int style, const QString& title) {
        QtMessageBoxes::Configure(*this, prompt, style, title);
        FitText();
    }

  protected:
    // QMessageBox sizes itself when shown and on every layout request; size
    // it again right after. The window manager's frame, known only after
    // showing, takes from the width the text may have.
    bool event(QEvent* event) override {
        const bool handled = QMessageBox::event(event);
        switch (event->type()) {
            case QEvent::LayoutRequest:
                FitText();
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowActivate:
                if (isVisible() && FrameWidth() != fittedWithFrame_) {
                    FitText();
                }
                break;
            default:
                break;
        }
        return handled;
    }

    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        FitText();
    }

  private:
    int FrameWidth() const { return frameGeometry().width() - geometry().width(); }

    void FitText() {
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!label || !layout() || !screen()) {
            return;
        }
        const int frame = FrameWidth();
        fittedWithFrame_ = frame;
        const int widest = screen()->availableGeometry().width() - frame;
        label->setWordWrap(false);
        layout()->activate();
        int width = layout()->totalMinimumSize().width();
        if (width > widest) {
            label->setWordWrap(true);
            width = widest;
        }
        layout()->activate();
        const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                         : layout()->totalMinimumSize().height();
        setFixedSize(width, height);
        // Our own resizing posted a layout request; answering it would start over.
        QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
        if (isVisible()) {
            centring_->Centre();
        }
    }

    ScreenCentring* centring_;
    int fittedWithFrame_ = -1;
};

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
    WholeLinesMessageBox box(QApplication::activeWindow());
    Configure(box, prompt, style, title);
    box.exec();
    if (!IsYesNo(style)) {
        return MsgBoxResult::kOk;
    }
    // Escape and the close button count as No, the box's only way out besides Yes.
    return box.clickedButton() == box.button(QMessageBox::Yes) ? MsgBoxResult::kYes
                                                               : MsgBoxResult::kNo;
}

void QtMessageBoxes::ShowWithoutWaiting(const QString& prompt, int style, const QString& title) {
    if (open_) {
        static_cast<WholeLinesMessageBox*>(open_.data())->Reconfigure(prompt, style, title);
        return;
    }
    auto* box = new WholeLinesMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    Configure(*box, prompt, style, title);
    open_ = box;
    box->show();
}
