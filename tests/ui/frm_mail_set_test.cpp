/*
 * Drives the mail settings window through its widgets and checks where a registration ends up: the
 * database row, the shared state and, if the user agrees, a test mail. The fixture gives a test
 * its own copy of the template database and a fake platform that records the message boxes and
 * answers them from a queue. The window is a single instance, reached through Open() and
 * Current(), and once closed it is destroyed by a deferred delete. Tests therefore flush deletes,
 * or delete the window themselves, before they expect a newly loaded one.
 */
#include "ui/frm_mail_set.h"

#include "core/settings_database.h"
#include "core/shared_state.h"
#include "mail/mail_error.h"
#include "mail/smtp_mail_sender.h"
#include "monitor/outbox.h"
#include "support/fake_platform.h"
#include "support/smtp_sink.h"
#include "support/temp_folder.h"
#include "ui/twips.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kCaption = QStringLiteral("メール設定");
const QString kServerMissing = QStringLiteral("smtpサーバを登録して下さい！");
const QString kDestinationMissing = QStringLiteral("送信先アドレスを登録して下さい！");
// The two sentences are parted by a lone carriage return, and the tests compare the whole string,
// so a line feed here would fail them.
const QString kAskForTest = QStringLiteral("メール情報がセットされました。") + QLatin1Char('\r') +
                            QStringLiteral("メール送信テストを行いますか？");
// After a test mail that went in clear text (port 25, no STARTTLS offered).
const QString kSentInClearNotice = QStringLiteral(
    "メールを送信しましたので、確認してください。\r"
    "サーバーとの暗号化（STARTTLS）ができなかったため、暗号化されずに送信しました。\r"
    "もし、メールが受信できていなければ、設定が間違っている可能性があります。\r"
    "確認の上、再度、設定し直してください。\r"
    "念のために再度送信テストをすることをお勧めします。");

// The constructor opens State().gCn on the test's own copy of the database. State() outlives a
// fixture, so a test first sets the shared fields whose starting value matters to it, such as
// gMailUnset.
class FrmMailSetTest : public testing::Test {
  protected:
    FrmMailSetTest() {
        // The fake's pump gets the same outbox that OpenActive() hands to the window.
        platform.pump.outbox = &outbox;
        State().gCn = std::make_unique<SettingsDatabase>(path);
    }

    ~FrmMailSetTest() override {
        // Runs before the members are destroyed, so a window the test left open goes while its
        // outbox, platform and database file still exist. With no window open this deletes null,
        // which does nothing; the flush then finishes windows that were closed but not yet
        // deleted.
        delete frmMailSet::Current();
        FlushDeletes();
    }

    // Carries out pending deleteLater() calls. Qt does that from an event loop, and a test body
    // runs none by itself, so the events are sent by hand; the null receiver stands for all
    // objects.
    static void FlushDeletes() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Opens the window and makes it the active one, as a click on the main
    // window's button would leave it.
    frmMailSet* OpenActive() {
        frmMailSet* window = frmMailSet::Open(outbox);
        window->activateWindow();
        // Keyboard focus belongs to the active window, so the checks on focusWidget() and the
        // simulated keys depend on this wait.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return window;
    }

    // Finds a child by object name and type; a control of that name but another type counts as
    // missing. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    template <typename T>
    static T* Control(QWidget* window, const char* name) {
        T* control = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    // Sets the texts directly, without key events, so a test can also put characters into a
    // one-line box that a key press would not enter, such as a line break.
    static void Fill(QWidget* window, const MailSettings& texts) {
        Control<QLineEdit>(window, "smtp")->setText(texts.smtp);
        Control<QLineEdit>(window, "from")->setText(texts.from);
        Control<QLineEdit>(window, "to")->setText(texts.to);
        Control<QLineEdit>(window, "subject")->setText(texts.subject);
        Control<QPlainTextEdit>(window, "message")->setPlainText(texts.message);
    }

    // Reads the boxes in the member order of MailSettings, the same order as the braced lists in
    // the tests. Five empty boxes therefore equal MailSettings{}.
    static MailSettings Shown(QWidget* window) {
        return MailSettings{
            Control<QLineEdit>(window, "smtp")->text(), Control<QLineEdit>(window, "from")->text(),
            Control<QLineEdit>(window, "to")->text(), Control<QLineEdit>(window, "subject")->text(),
            Control<QPlainTextEdit>(window, "message")->toPlainText()};
    }

    // Puts the five shared fields into one value, so that a single comparison shows whether a
    // registration reached all of them or none.
    static MailSettings SharedMail() {
        const SharedState& state = State();
        return MailSettings{state.gSmtp, state.gFrom, state.gTo, state.gSubject, state.gMessage};
    }

    // click() runs the button's handler before it returns, and does nothing on a disabled button;
    // the test of the failed mail relies on both.
    static void Click(QWidget* window, const char* button) {
        Control<QPushButton>(window, button)->click();
    }

    // Runs `work` on a second connection to the file while the program's own
    // connection is closed (closing another handle would drop its locks).
    void WithRawDatabase(const std::function<void(QSqlDatabase&)>& work) {
        State().gCn.reset();
        {
            // The inner block ends the life of `raw` before removeDatabase(), since Qt complains
            // about a connection still in use while a QSqlDatabase object refers to it. For the
            // same reason `work` must not keep a query beyond its own call.
            QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "frm-mail-set-raw");
            raw.setDatabaseName(path);
            EXPECT_TRUE(raw.open());
            work(raw);
            raw.close();
        }
        QSqlDatabase::removeDatabase("frm-mail-set-raw");
        // This is a new object: a pointer or reference to the former SettingsDatabase must not be
        // kept across a call.
        State().gCn = std::make_unique<SettingsDatabase>(path);
    }

    // The query lives inside the lambda, so it is gone before the connection is closed. A failed
    // statement reports SQLite's own text.
    void RawExec(const QString& sql) {
        WithRawDatabase([&](QSqlDatabase& raw) {
            QSqlQuery query(raw);
            EXPECT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
        });
    }

    // Counts the rows twice, with id 1 and in total, and expects both to agree. Rows with ids 1
    // and 2 would give 1 against 2 and fail, even though the wanted row is there.
    int MailRowCount() {
        int count = -1;
        WithRawDatabase([&](QSqlDatabase& raw) {
            QSqlQuery query("SELECT COUNT(*) FROM t_mail WHERE id=1", raw);
            QSqlQuery all("SELECT COUNT(*) FROM t_mail", raw);
            EXPECT_TRUE(query.next() && all.next());
            EXPECT_EQ(query.value(0).toInt(), all.value(0).toInt()) << "a row other than id 1";
            count = all.value(0).toInt();
        });
        return count;
    }

    // The order of these members matters: the platform takes the folder's path and the template is
    // copied into the folder, so `folder` must come first. All are ready when the constructor body
    // opens the database, and they are destroyed in reverse, the folder last.
    TempFolder folder;
    FakePlatform platform{folder.Path()};
    QString path = folder.CopyTemplate();
    Outbox outbox;
};

TEST_F(FrmMailSetTest, OpensCentredWithFocusInServerBox) {
    frmMailSet* window = OpenActive();
    EXPECT_EQ(window->windowTitle(), kCaption);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(QApplication::focusWidget(), Control<QLineEdit>(window, "smtp"));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    // Allows for rounding when sizes are halved: a centre off by one pixel both across and down
    // has a distance of 2.
    EXPECT_LE((window->frameGeometry().center() - screenCentre).manhattanLength(), 2);
    // The template holds no mail row, so the boxes start empty, and that is no error: no message
    // box appears.
    EXPECT_EQ(Shown(window), MailSettings{});
    EXPECT_TRUE(platform.boxes.shown.empty());
}

TEST_F(FrmMailSetTest, LayoutFollowsTheTwipsTable) {
    // A twip is 1/1440 inch, so at 96 dpi 15 of them make one pixel, and 5985 x 6120 twips make
    // 399 x 408 pixels. The pixel numbers below hold at this scale alone, so another scale ends
    // the test here.
    ASSERT_EQ(TwipsRect(15, 15, 15, 15), QRect(1, 1, 1, 1));  // offscreen screens are 96 dpi
    frmMailSet* window = OpenActive();
    // 5985 x 6120: the specified 5580 and a row for 「詳細設定…」.
    EXPECT_EQ(window->size(), QSize(399, 408));
    // A window of fixed size would have both widths equal; this one can be resized.
    EXPECT_LT(window->minimumWidth(), window->maximumWidth());

    struct Place {
        const char* name;
        QRect pixels;
    };
    // Positions count from the parent widget. The box smtp at (10, 25) lies in Frame2 at (7, 6),
    // so it is at (17, 31) in the window, while the three buttons are placed in the window itself.
    const Place places[] = {
        {"Frame2", {7, 6, 384, 325}},    {"Label9", {10, 10, 81, 16}},
        {"smtp", {10, 25, 365, 18}},     {"message", {10, 185, 365, 129}},
        {"Command7", {7, 336, 192, 31}}, {"Command2", {201, 336, 192, 31}},
        {"Command3", {7, 372, 192, 31}},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        EXPECT_EQ(Control<QWidget>(window, place.name)->geometry(), place.pixels);
    }
    auto* frame = Control<QFrame>(window, "Frame2");
    EXPECT_EQ(Control<QLineEdit>(window, "smtp")->parentWidget(), frame);
    EXPECT_EQ(Control<QPushButton>(window, "Command7")->parentWidget(), window);

    // A larger window moves nothing: the controls keep their places instead of following the
    // edges.
    window->resize(600, 500);
    EXPECT_EQ(Control<QWidget>(window, "Command2")->geometry(), QRect(201, 336, 192, 31));
}

TEST_F(FrmMailSetTest, FrameIsPeachWithoutBorderAndLabelsLetItShow) {
    frmMailSet* window = OpenActive();
    auto* frame = Control<QFrame>(window, "Frame2");
    EXPECT_EQ(frame->frameShape(), QFrame::NoFrame);
    EXPECT_TRUE(frame->autoFillBackground());
    EXPECT_EQ(frame->palette().color(QPalette::Window), QColor(255, 224, 192));
    // The palette tells only what should be painted, so the frame is drawn into an image as well.
    // The pixel (2, 2) is left of and above the first label, which starts at (10, 10), and so
    // shows the bare frame.
    const QImage image = frame->grab().toImage();
    EXPECT_EQ(image.pixelColor(2, 2), QColor(255, 224, 192));

    const std::pair<const char*, const char*> captions[] = {
        {"Label9", "SMTPサーバ名"}, {"Label4", "送信元アドレス"}, {"Label2", "送信先アドレス"},
        {"Label6", "件名"},         {"Label8", "本文"},
    };
    for (const auto& [name, caption] : captions) {
        SCOPED_TRACE(name);
        auto* label = Control<QLabel>(window, name);
        EXPECT_EQ(label->text(), QString::fromUtf8(caption));
        // A label that filled its own background would cover the frame's colour.
        EXPECT_FALSE(label->autoFillBackground());
        EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(label->parentWidget(), frame);
    }
    EXPECT_EQ(Control<QPushButton>(window, "Command7")->text(), "登録");
    EXPECT_EQ(Control<QPushButton>(window, "Command2")->text(), "閉じる");
    for (const char* name : {"Command7", "Command2"}) {
        SCOPED_TRACE(name);
        // With neither flag set, Enter in a text box does not press one of these buttons.
        // autoDefault is checked too because Qt turns it on by itself for buttons in a QDialog.
        EXPECT_FALSE(Control<QPushButton>(window, name)->isDefault());
        EXPECT_FALSE(Control<QPushButton>(window, name)->autoDefault());
    }

    auto* body = Control<QPlainTextEdit>(window, "message");
    // Long lines stay on one line and are reached by scrolling, which is why the horizontal bar is
    // there as well.
    EXPECT_EQ(body->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(body->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(body->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(FrmMailSetTest, TabWalksTheBoxesThenTheButtons) {
    frmMailSet* window = OpenActive();
    // The first name comes again at the end, so the walk also covers the step from the last button
    // back to the first box.
    const char* const order[] = {"smtp",     "from",     "to",       "subject", "message",
                                 "Command7", "Command2", "Command3", "smtp"};
    ASSERT_EQ(QApplication::focusWidget(), Control<QWidget>(window, order[0]));
    for (size_t i = 1; i < std::size(order); ++i) {
        SCOPED_TRACE(order[i]);
        // The key goes to the widget that really has the focus, so each step continues from where
        // the last one ended. The step out of `message` also shows that Tab leaves that box, where
        // a QPlainTextEdit would by default insert a tab.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Control<QWidget>(window, order[i]));
    }
    // Walks the ring back from its last entry: i runs from 8 to 1 and the check looks at i - 1, so
    // it ends at entry 0 without the unsigned index going below zero.
    for (size_t i = std::size(order) - 1; i > 0; --i) {
        SCOPED_TRACE(order[i - 1]);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), Control<QWidget>(window, order[i - 1]));
    }
    // The frame hands the focus to its first control.
    Control<QWidget>(window, "Command7")->setFocus();
    // The backward walk ended on smtp. Had the focus not been moved to Command7 first, the check
    // below would pass even if the frame did nothing.
    Control<QWidget>(window, "Frame2")->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), Control<QWidget>(window, "smtp"));
}

TEST_F(FrmMailSetTest, MissingServerOrDestinationIsRefusedWithFocusOnTheBox) {
    struct Case {
        const char* what;
        QString server;
        QString destination;
        QString prompt;
        QString title;
        const char* focus;
    };
    // With both boxes empty the server is the one reported, so it is checked first. The two
    // refusals also differ in their title, and spaces alone count as empty.
    const Case cases[] = {
        {"both empty", "", "", kServerMissing, "Tessaline", "smtp"},
        {"server of spaces", "   ", "to@example.jp", kServerMissing, "Tessaline", "smtp"},
        {"destination empty", "smtp.example.jp", "", kDestinationMissing, kCaption, "to"},
        {"destination of spaces", "smtp.example.jp", "  ", kDestinationMissing, kCaption, "to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fixture, so the recorded boxes and the flag are set back for each.
        platform.boxes.shown.clear();
        State().gMailUnset = 1;
        frmMailSet* window = OpenActive();
        Fill(window, {c.server, "from@example.jp", c.destination, "件名", "本文"});
        // Starts the focus on a box that no case expects, so finding it on the refused box proves
        // that the refusal moved it.
        Control<QWidget>(window, "subject")->setFocus();
        Click(window, "Command7");

        ASSERT_EQ(platform.boxes.shown.size(), 1u);
        EXPECT_EQ(platform.boxes.shown[0].prompt, c.prompt);
        EXPECT_EQ(platform.boxes.shown[0].style, 48);
        EXPECT_EQ(platform.boxes.shown[0].title, c.title);
        EXPECT_EQ(QApplication::focusWidget(), Control<QWidget>(window, c.focus));
        EXPECT_EQ(frmMailSet::Current(), window);
        EXPECT_TRUE(window->isVisible());
        // A refusal leaves everything as it was: no row in the database, empty shared fields and
        // the flag still 1.
        EXPECT_EQ(State().gCn->ReadMailSettings(), std::nullopt);
        EXPECT_EQ(SharedMail(), MailSettings{});
        EXPECT_EQ(State().gMailUnset, 1);
        // Open() returns a window that still exists with its typed texts, so the next case needs
        // this one gone.
        delete window;
    }
}

TEST_F(FrmMailSetTest, ControlCharactersInAOneLineBoxAreRefusedNamingTheField) {
    const MailSettings good{"smtp.example.jp", "from@example.jp", "to@example.jp", "件名",
                            "本文は\n改行してよい"};
    struct Case {
        const char* box;
        QString field;
        QString text;
    };
    // SMTP commands end at CR LF, so the sender in the second case would carry a second command
    // line. Besides line breaks the cases cover a tab, 0x7f and 0x85, so a test for codes below
    // 0x20 alone would not do.
    const Case cases[] = {
        {"smtp", "SMTPサーバ名", "smtp.example.jp\n"},
        {"from", "送信元アドレス", "from@example.jp\r\nRCPT TO:<x@example.jp>"},
        {"to", "送信先アドレス", "to@example.jp\tcc@example.jp"},
        {"subject", "件名", "件名\x7f"},
        {"subject", "件名", QString("件名") + QChar(0x85)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        platform.boxes.shown.clear();
        State().gMailUnset = 1;
        frmMailSet* window = OpenActive();
        Fill(window, good);
        // Just one box is spoiled and the others keep good texts, so the refusal and the field it
        // names can come from this box alone.
        Control<QLineEdit>(window, c.box)->setText(c.text);
        Click(window, "Command7");

        ASSERT_EQ(platform.boxes.shown.size(), 1u);
        EXPECT_EQ(platform.boxes.shown[0].prompt,
                  c.field + "に改行などの制御文字が含まれています。\r入力し直して下さい。");
        EXPECT_EQ(platform.boxes.shown[0].style, 48);
        EXPECT_EQ(platform.boxes.shown[0].title, kCaption);
        EXPECT_EQ(QApplication::focusWidget(), Control<QWidget>(window, c.box));
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(State().gCn->ReadMailSettings(), std::nullopt);
        EXPECT_EQ(SharedMail(), MailSettings{});
        EXPECT_EQ(State().gMailUnset, 1);
        delete window;
    }

    // Line breaks in the body are its own; they are stored.
    frmMailSet* window = OpenActive();
    Fill(window, good);
    // The question about a test mail follows a successful registration, so an answer must be
    // waiting before the click.
    platform.boxes.QueueAnswer(MsgBoxResult::kNo);
    Click(window, "Command7");
    EXPECT_EQ(State().gCn->ReadMailSettings(), good);
}

TEST_F(FrmMailSetTest, FirstRegisterCreatesRowOneLaterOnesChangeIt) {
    State().gMailUnset = 1;
    // The body has a line break, so the comparisons also show that it survives storing and
    // loading.
    const MailSettings first{"smtp.example.jp", "from@example.jp", "to@example.jp", "件名",
                             "一行目\n二行目"};
    Fill(OpenActive(), first);
    platform.boxes.QueueAnswer(MsgBoxResult::kNo);
    Click(frmMailSet::Current(), "Command7");
    EXPECT_EQ(State().gCn->ReadMailSettings(), first);
    EXPECT_EQ(SharedMail(), first);
    EXPECT_EQ(State().gMailUnset, 0);
    // Finishes off the closed window, so that the next one is built anew and has to load its texts
    // from the row just stored.
    FlushDeletes();

    // Sender, subject and body are now empty: a registration that skipped empty boxes would leave
    // the first texts behind and fail the comparison.
    const MailSettings second{"mail.example.jp", "", "other@example.jp", "", ""};
    frmMailSet* window = OpenActive();
    EXPECT_EQ(Shown(window), first);
    Fill(window, second);
    platform.boxes.QueueAnswer(MsgBoxResult::kNo);
    Click(window, "Command7");
    EXPECT_EQ(State().gCn->ReadMailSettings(), second);
    EXPECT_EQ(SharedMail(), second);
    FlushDeletes();

    // One row after two registrations means that the second changed the row instead of adding
    // another. The count comes last because it closes and reopens the program's connection.
    EXPECT_EQ(MailRowCount(), 1);
}

TEST_F(FrmMailSetTest, RegisterStoresTrimmedTextsAndAcceptsEmptyOnes) {
    struct Case {
        const char* what;
        MailSettings typed;
        MailSettings stored;
    };
    // Spaces are cut at the two ends of a text. In the body the first two go, but the one before
    // the line break, the two that indent the second line and the final line break stay. A subject
    // of three spaces becomes empty and is accepted, as only server and destination are required.
    const Case cases[] = {
        {"surrounding spaces",
         {"  smtp.example.jp ", " from@example.jp", "to@example.jp  ", "  件名 テスト  ",
          "  一行目 \n  二行目\n"},
         {"smtp.example.jp", "from@example.jp", "to@example.jp", "件名 テスト",
          "一行目 \n  二行目\n"}},
        {"empty sender, subject and body",
         {"smtp.example.jp", "", "to@example.jp", "   ", ""},
         {"smtp.example.jp", "", "to@example.jp", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fill(OpenActive(), c.typed);
        Click(frmMailSet::Current(), "Command7");  // the question's default: No
        FlushDeletes();
        EXPECT_EQ(State().gCn->ReadMailSettings(), c.stored);
        EXPECT_EQ(SharedMail(), c.stored);
        // A new window shows the trimmed texts, not the ones that were typed.
        EXPECT_EQ(Shown(OpenActive()), c.stored);
        delete frmMailSet::Current();
    }
}

TEST_F(FrmMailSetTest, AnswerNoSendsNothingAndCloses) {
    State().gMailUnset = 1;
    frmMailSet* window = OpenActive();
    Fill(window, {"127.0.0.77", "from@example.jp", "to@example.jp", "件名", "本文"});
    platform.boxes.QueueAnswer(MsgBoxResult::kNo);
    Click(window, "Command7");

    EXPECT_TRUE(platform.mail.sent.empty());
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(platform.boxes.shown[0].prompt, kAskForTest);
    EXPECT_EQ(platform.boxes.shown[0].style, 292);
    EXPECT_EQ(platform.boxes.shown[0].title, kCaption);
    // The flag is cleared by the registration itself; the answer about the test mail plays no part
    // in it.
    EXPECT_EQ(State().gMailUnset, 0);
    // Closing has two stages. Current() is null and the window hidden at once, but the object
    // lives until its deferred delete runs, so `window` may still be used here; the QPointer turns
    // null when it is really gone.
    EXPECT_EQ(frmMailSet::Current(), nullptr);
    EXPECT_FALSE(window->isVisible());
    QPointer<frmMailSet> closed = window;
    FlushDeletes();
    EXPECT_TRUE(closed.isNull());
}

// The test mail goes off the UI thread: the click returns at once with the
// window busy; the boxes come once the mail has ended, and after a failure
// only the failure box (the notice would say it was sent).
TEST_F(FrmMailSetTest, AFailedTestMailShowsOnlyItsFailureBoxOnceTheSendEnded) {
    State().gMailUnset = 1;
    const MailSettings settings{"127.0.0.77", "from@example.jp", "to@example.jp", "件名", "本文"};
    frmMailSet* window = OpenActive();
    Fill(window, settings);
    platform.boxes.QueueAnswer(MsgBoxResult::kYes);
    // The fake keeps the mail unfinished until FinishMails(), so the state in between can be
    // examined.
    platform.mail.QueueOutcome(FailedMail(SendOutcome::Kind::kTemporaryFailure,
                                          MailError::kConnectFailed,
                                          QStringLiteral("SMTP サーバーに接続できません。")));
    bool openDuringBoxes = true;
    // Runs for each box shown. The flag is combined with its former value, so one box shown
    // without the window is enough to leave it false.
    platform.boxes.onShow = [&](const ShownBox&) {
        openDuringBoxes = openDuringBoxes && frmMailSet::Current() == window;
    };
    Click(window, "Command7");

    ASSERT_EQ(platform.boxes.shown.size(), 1u) << "a box before the mail ended";
    EXPECT_EQ(platform.boxes.shown[0].prompt, kAskForTest);
    // The mail is still unfinished here, so the window must say so, show the busy cursor and keep
    // its button disabled.
    EXPECT_TRUE(window->IsTestMailInFlight());
    EXPECT_EQ(window->cursor().shape(), Qt::BusyCursor);
    EXPECT_FALSE(window->findChild<QPushButton*>("Command7")->isEnabled());
    Click(window, "Command7");  // no second test mail
    EXPECT_EQ(platform.mail.sent.size(), 1u);

    // Ends the waiting mail; the failure box is recorded by the time this returns, so the checks
    // can follow directly.
    platform.mail.FinishMails();
    ASSERT_EQ(platform.boxes.shown.size(), 2u);
    const ShownBox& failure = platform.boxes.shown[1];
    EXPECT_EQ(failure.style, 0);
    EXPECT_EQ(failure.title, "Tessaline");
    EXPECT_TRUE(failure.waited);
    // number, one space, description: the result without its "NG".
    EXPECT_EQ(failure.prompt, QStringLiteral("-2147220973 SMTP サーバーに接続できません。"));
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(platform.mail.sent[0].server, "127.0.0.77");

    EXPECT_TRUE(openDuringBoxes);
    EXPECT_EQ(frmMailSet::Current(), nullptr);
    EXPECT_EQ(State().gMailUnset, 0);
    // Storing comes before sending, so a failed test mail does not undo the registration.
    EXPECT_EQ(State().gCn->ReadMailSettings(), settings);
    EXPECT_EQ(SharedMail(), settings);
}

TEST_F(FrmMailSetTest, AnswerYesSendsTheTestMailWithTheNewSettings) {
    // The program's own sender, to port 25; the tests run in a network of their own.
    SmtpSink sink(25, "127.0.0.53");
    ASSERT_TRUE(sink.IsRunning()) << sink.Error().toStdString();
    SmtpMailSender realSender;
    ThePlatform().mailSender = &realSender;
    // These old values would give a mail built from the former state away: it would go to another
    // server or carry another body.
    State().gSmtp = "old.example.jp";
    State().gMessage = "old body";
    frmMailSet* window = OpenActive();
    // The spaces around the server name and after the body must be gone before sending. The
    // address would not match the sink's, and the expected body below has no space at the end of
    // its second line.
    Fill(window, {" 127.0.0.53 ", "from@example.jp", "to@example.jp", "テスト件名",
                  "本文の一行目\n本文の二行目 "});
    platform.boxes.QueueAnswer(MsgBoxResult::kYes);
    Click(window, "Command7");
    EXPECT_EQ(frmMailSet::Current(), window) << "open while its test mail is on its way";
    // Nothing else runs the event loop once the click has returned, so it is turned here until the
    // sender has no mail under way. After 30 seconds the loop gives up, and the check for two
    // boxes then fails instead of the test hanging.
    const QDeadlineTimer deadline(30000);
    while (realSender.InFlight() > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    }

    ASSERT_EQ(platform.boxes.shown.size(), 2u);
    // The sink offers no STARTTLS.
    EXPECT_EQ(platform.boxes.shown[1].prompt, kSentInClearNotice);
    EXPECT_EQ(platform.boxes.shown[1].style, 64);
    EXPECT_EQ(platform.boxes.shown[1].title, kCaption);
    const std::vector<ReceivedMail> mails = sink.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].mailFrom, "from@example.jp");
    EXPECT_EQ(mails[0].rcptTos, QStringList{"to@example.jp"});
    const QJsonObject text = mails[0].parsed["text"].toObject();
    // The body is the registered text, an empty line and a fixed test sentence, and its line feeds
    // arrive as CR LF.
    EXPECT_EQ(text["body"].toString(),
              "本文の一行目\r\n本文の二行目\r\n\r\n"
              "メール送信テスト。こちらのメールが受信できていればOKです。");
    QString subject;
    // The headers come as an array of [name, value] pairs, so the subject has to be searched for.
    // If there is none, `subject` stays empty and the comparison fails.
    for (const QJsonValue& header : mails[0].parsed["headers"].toArray()) {
        if (header.toArray()[0].toString() == "Subject") {
            subject = header.toArray()[1].toString();
        }
    }
    EXPECT_EQ(subject, "テスト件名");
    EXPECT_EQ(frmMailSet::Current(), nullptr);
}

TEST_F(FrmMailSetTest, ClosingWithoutRegisterKeepsWhatWasStored) {
    const MailSettings stored{"smtp.example.jp", "from@example.jp", "to@example.jp", "件名",
                              "本文"};
    State().gCn->SaveMailSettings(stored);
    // Differs from the stored server on purpose: the window has to load from the database, and
    // closing it must not copy anything into the shared state.
    State().gSmtp = "in memory";
    State().gMailUnset = 1;
    const std::pair<const char*, std::function<void(frmMailSet*)>> ways[] = {
        {"閉じる", [](frmMailSet* window) { Click(window, "Command2"); }},
        {"title bar", [](frmMailSet* window) { window->close(); }},
    };
    for (const auto& [way, closeIt] : ways) {
        SCOPED_TRACE(way);
        frmMailSet* window = OpenActive();
        // In the second round this also proves that the edits of the first were dropped.
        EXPECT_EQ(Shown(window), stored);
        Fill(window, {"edited", "edited", "edited", "edited", "edited"});
        closeIt(window);
        EXPECT_EQ(frmMailSet::Current(), nullptr);
        FlushDeletes();
        EXPECT_TRUE(platform.boxes.shown.empty());
        EXPECT_EQ(State().gCn->ReadMailSettings(), stored);
        EXPECT_EQ(State().gSmtp, "in memory");
        EXPECT_EQ(State().gMailUnset, 1);
    }
    EXPECT_EQ(Shown(OpenActive()), stored);
}

TEST_F(FrmMailSetTest, SecondOpenBringsTheSameWindowForwardWithoutLoading) {
    frmMailSet* window = OpenActive();
    Control<QLineEdit>(window, "smtp")->setText("typed, not stored");
    // Changes the row while the window is open. If the second Open() loaded again, this server
    // name would replace the typed text.
    State().gCn->SaveMailSettings({"stored.example.jp", "", "to@example.jp", "", ""});
    window->showMinimized();

    EXPECT_EQ(frmMailSet::Open(outbox), window);
    EXPECT_EQ(frmMailSet::Current(), window);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(Control<QLineEdit>(window, "smtp")->text(), "typed, not stored");
    int windows = 0;
    for (QWidget* topLevel : QApplication::topLevelWidgets()) {
        // The comparison adds 1 for a window of this class and 0 for others. topLevelWidgets()
        // lists hidden windows too, so a second one that was never shown would be counted.
        windows += qobject_cast<frmMailSet*>(topLevel) != nullptr;
    }
    EXPECT_EQ(windows, 1);
}

TEST_F(FrmMailSetTest, DatabaseFailureOnLoadIsShownAndTheWindowStillOpens) {
    // The names from and to are quoted because they are SQL keywords. A single NULL, the sender,
    // is enough to make the whole load fail: the boxes stay empty, even the server's, which has a
    // proper text.
    RawExec(R"(INSERT INTO t_mail (id, smtp, "from", "to", subject, message) )"
            R"(VALUES (1, 'smtp.example.jp', NULL, 'to@example.jp', '', ''))");
    frmMailSet* window = OpenActive();
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(platform.boxes.shown[0].prompt, "94:Null の使い方が不正です。");
    EXPECT_EQ(platform.boxes.shown[0].style, 16);
    EXPECT_EQ(platform.boxes.shown[0].title, kCaption);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Shown(window), MailSettings{});
}

TEST_F(FrmMailSetTest, DatabaseFailureOnRegisterIsShownAndTheEditsStay) {
    // No mail row exists yet, so registering has to insert one, and that is what the trigger
    // refuses. It lives in this test's copy of the database and is gone with it.
    RawExec(
        "CREATE TRIGGER refuse BEFORE INSERT ON t_mail BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    State().gMailUnset = 1;
    const MailSettings typed{"smtp.example.jp", "from@example.jp", "to@example.jp", "件名", "本文"};
    frmMailSet* window = OpenActive();
    Fill(window, typed);
    Click(window, "Command7");

    // One box and no more: the question about a test mail does not follow a failed save, so no
    // answer was queued.
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    // The text in brackets is the one the trigger raises, so SQLite's own message reaches the
    // user.
    EXPECT_EQ(platform.boxes.shown[0].prompt,
              "1811:設定ファイルのデータの制約に反します。（refused）");
    EXPECT_EQ(platform.boxes.shown[0].style, 16);
    EXPECT_EQ(platform.boxes.shown[0].title, kCaption);
    EXPECT_EQ(frmMailSet::Current(), window);
    EXPECT_EQ(Shown(window), typed);
    // The flag still says 1, since a failed save counts as no registration, and the typed texts
    // remain for another try.
    EXPECT_EQ(State().gMailUnset, 1);
    EXPECT_EQ(State().gCn->ReadMailSettings(), std::nullopt);
}

}  // namespace
