// Run at several scale factors on a 1280×800 screen (see CMakeLists.txt):
// every window and box lies wholly on the screen's available area.
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "monitor/monitor.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/when_modal_opens.h"
#include "ui/frm_mail_set.h"
#include "ui/frm_tessaline.h"
#include "ui/qt_folder_chooser.h"
#include "ui/qt_message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// Looks the screen up on each call, so a window that moves to another screen while a test waits is
// measured against the one it is on now.
QRect Area(const QWidget* window) {
    return window->screen()->availableGeometry();
}

// Waits until the window's frame lies within the area (or a few seconds) and
// tells whether it does.
bool LiesOnTheScreen(const QWidget* window) {
    // qWaitFor runs the event loop between its checks, so moves and resizes that arrive late still
    // count. frameGeometry() includes the title bar and borders, which must fit too.
    const bool inside =
        QTest::qWaitFor([window] { return Area(window).contains(window->frameGeometry()); }, 3000);
    EXPECT_TRUE(inside) << "frame " << window->frameGeometry().x() << ","
                        << window->frameGeometry().y() << " " << window->frameGeometry().width()
                        << "x" << window->frameGeometry().height() << " on " << Area(window).width()
                        << "x" << Area(window).height() << " at scale "
                        << window->devicePixelRatioF();
    // Callers check the centring only when this is true, so one misplaced window isn't reported
    // twice.
    return inside;
}

// Waits, as above, for a window manager's frame and placing.
void ExpectCentred(const QWidget* window) {
    // QRect::center() rounds to whole pixels, hence the tolerance of one. An area 1280 wide
    // starting at 0 has its centre at 639; a frame 401 wide has its centre at 639 when it starts
    // at 439 and at 640 when it starts at 440.
    const auto offsetNow = [window] {
        return window->frameGeometry().center() - Area(window).center();
    };
    // The result is dropped because the offset is measured again below, where each axis reports
    // its own failure.
    static_cast<void>(QTest::qWaitFor(
        [&] { return std::abs(offsetNow().x()) <= 1 && std::abs(offsetNow().y()) <= 1; }, 3000));
    const QPoint offset = offsetNow();
    EXPECT_LE(std::abs(offset.x()), 1) << offset.x();
    EXPECT_LE(std::abs(offset.y()), 1) << offset.y();
}

// The program's longest texts, and longer ones than it has.
const QString kTwoRefusedAddresses = QStringLiteral(
    "-2147220977：サーバーが受信者を拒否しました。"
    "very-long-recipient-name-for-the-monitoring-reports-of-the-accounting-department@"
    "subsidiary-company-with-a-long-name.example.co.jp, "
    "another-very-long-recipient-name-for-the-monitoring-reports-of-the-sales-team@"
    "subsidiary-company-with-a-long-name.example.co.jp 550 5.1.1 User unknown");
const QString kSentNotice = QStringLiteral(
    "メールを送信しましたので、確認してください。\r"
    "もし、メールが受信できていなければ、設定が間違っている可能性があります。\r"
    "確認の上、再度、設定し直してください。\r"
    "念のために再度送信テストをすることをお勧めします。");
const QString kNotASettingsFile = QStringLiteral(
    "設定ファイル「/home/user-with-a-long-name/.local/share/Tessaline/"
    "Tessaline.qzt」は壊れているか、"
    "Tessaline の設定ファイルではありません。新しい設定で始めるには、このファイルを別の場所へ移すか"
    "名前を変えてから、Tessaline をもう一度起動してください。");
// 400 wide characters without a space to break at: even at 10 pixels each they need 4000 pixels,
// far more than the 1280 of the screen.
const QString kLongerThanAnyScreen = QString(400, QChar(0x6f22));

// Both box tests run through this table. It must stay below the texts it copies and joins, since
// objects in one file are initialised in the order of their definition.
const struct BoxCase {
    const char* what;
    QString prompt;
    int style;
} kBoxes[] = {
    {"two long refused addresses", kTwoRefusedAddresses, 16},
    {"the information box of 登録", kSentNotice, 64},
    {"not a settings file", kNotASettingsFile, 16},
    {"the question of 登録",
     QStringLiteral("メール情報がセットされました。\rメール送信テストを行いますか？"), 292},
    {"a line longer than any screen", kLongerThanAnyScreen + "\r" + kLongerThanAnyScreen, 48},
};

TEST(ScreenFitTest, EveryBoxIsSizedThenCentredOnTheScreen) {
    QtMessageBoxes boxes;
    for (const BoxCase& c : kBoxes) {
        SCOPED_TRACE(c.what);
        // Set up before Show, because the box has to be measured and answered while Show is still
        // waiting for it.
        WhenModalOpens<QMessageBox>([](QMessageBox* box) {
            if (LiesOnTheScreen(box)) {
                ExpectCentred(box);
            }
            // A box with a No button is answered with No and the others with Ok. The click closes
            // the box, and without it the loop would not reach the next case.
            box->button(box->standardButtons() & QMessageBox::No ? QMessageBox::No
                                                                 : QMessageBox::Ok)
                ->click();
        });
        boxes.Show(c.prompt, c.style, "Tessaline");
    }
}

// Returns the first visible message box, or null when there is none. Hidden boxes are passed over,
// as a closed one may still be among the top-level widgets.
QMessageBox* ShownBox() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// A box shown without waiting keeps fitting when its text grows.
TEST(ScreenFitTest, ABoxWithoutWaitingStaysOnTheScreenAsItsTextChanges) {
    QtMessageBoxes boxes;
    boxes.ShowWithoutWaiting("76：パスが見つかりません。", 16, "Tessaline");
    for (const BoxCase& c : kBoxes) {
        SCOPED_TRACE(c.what);
        boxes.ShowWithoutWaiting(c.prompt, c.style, "Tessaline");
        // Looked up again in each round, so the test holds whether the same box is reused or a new
        // one takes its place.
        QMessageBox* box = ShownBox();
        ASSERT_NE(box, nullptr);
        QCoreApplication::processEvents();
        if (LiesOnTheScreen(box)) {
            ExpectCentred(box);
        }
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(w)) {
            w->close();
        }
    }
    // Deferred deletions normally wait for an event loop to take control again, so they are
    // carried out here, before the next test looks for boxes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class ScreenFitWindowsTest : public testing::Test {
  protected:
    ScreenFitWindowsTest() {
        app.CopyTemplate();
        OpenDatabase();
        main = std::make_unique<frmTessaline>(monitor);
        main->Load();
        main->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    }

    ~ScreenFitWindowsTest() override {
        // Deleting null does nothing, so this also serves tests that never open the mail window.
        // Both windows go before the members are destroyed, because they were given the monitor or
        // its outbox.
        delete frmMailSet::Current();
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The order matters: platform is built from app's path, and main refers to monitor.
    // Destruction runs in reverse, so main would go first.
    TempFolder app;
    FakePlatform platform{app.Path()};
    Monitor monitor;
    std::unique_ptr<frmTessaline> main;
};

// Each label and button shows its whole text: a layout shrunk to fit the
// screen shrinks its fonts with it.
void ExpectEveryTextWhole(const QWidget* window) {
    for (const QWidget* control : window->findChildren<QWidget*>()) {
        QString text;
        int room = 0;
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            text = label->text();
            room = label->contentsRect().width();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
            text = button->text();
            // A radio button or check box draws its mark before the text.
            room = button->width() -
                   (qobject_cast<const QPushButton*>(button) ? 0 : button->iconSize().width());
        }
        // Widgets that are neither label nor button leave the text empty and are skipped here, as
        // are controls hidden inside the window.
        if (text.isEmpty() || !control->isVisibleTo(window)) {
            continue;
        }
        const QFontMetrics metrics(control->font());
        // An ampersand marks the shortcut letter and is not drawn, so "(&S)" is measured as "(S)".
        const QString shown = QString(text).remove(QLatin1Char('&'));
        EXPECT_LE(metrics.horizontalAdvance(shown), room)
            << control->objectName().toStdString() << " 「" << shown.toStdString() << "」 at scale "
            << window->devicePixelRatioF();
        EXPECT_LE(metrics.height(), control->height()) << control->objectName().toStdString();
    }
}

TEST_F(ScreenFitWindowsTest, TheMainWindowLiesOnTheScreen) {
    if (LiesOnTheScreen(main.get())) {
        ExpectCentred(main.get());
    }
    ExpectEveryTextWhole(main.get());
}

// Transient for the main window, so tiling window managers float it over it.
TEST_F(ScreenFitWindowsTest, TheMailSettingsWindowLiesOnTheScreenOverTheMainWindow) {
    frmMailSet* window = frmMailSet::Open(monitor.outbox);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    if (LiesOnTheScreen(window)) {
        ExpectCentred(window);
    }
    ExpectEveryTextWhole(window);
    // The native window may be null, and the next check dereferences it, so the test stops here in
    // that case.
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(window->windowHandle()->transientParent(), main->windowHandle());
    // It keeps the frame of an ordinary window.
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(window->isModal());
}

TEST_F(ScreenFitWindowsTest, TheChooserLiesOnTheScreenOverTheMainWindow) {
    QtFolderChooser chooser;
    // Stays false if the dialog never opens, so the test can't pass without having run its checks.
    bool checked = false;
    WhenModalOpens<QDialog>([&](QDialog* dialog) {
        // Closed on every way out: an open modal dialog would keep the test waiting.
        const auto closeAtEnd = qScopeGuard([dialog] { dialog->reject(); });
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        if (LiesOnTheScreen(dialog)) {
            ExpectCentred(dialog);
        }
        ASSERT_NE(dialog->windowHandle(), nullptr);
        EXPECT_EQ(dialog->windowHandle()->transientParent(), main->windowHandle());
        checked = true;
    });
    chooser.ChooseFolder(0, "監視するフォルダを選択して下さい", app.Path());
    EXPECT_TRUE(checked);
}

}  // namespace
