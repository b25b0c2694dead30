/*
 * Drives the main window through its named child controls and checks the result in three places:
 * the controls themselves, the rows in the database, and what a fake platform recorded of message
 * boxes, tray requests, folder choices and the program's end. GoogleTest builds a new fixture for
 * each test, so each one starts from its own temporary folders and a database opened from a copied
 * template. Rows that Load has to see are stored through Db() before LoadWindow or ShowWindow
 * runs, because the window reads them while loading. After that a test clicks, presses keys or
 * changes the window state. Controls are looked up by object name, so renaming one in the window
 * breaks the tests that use it.
 */
#include "ui/frm_tessaline.h"

#include "cli/status_file.h"
#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/startup.h"
#include "monitor/file_filter.h"
#include "monitor/file_probes.h"
#include "monitor/monitor.h"
#include "support/fake_platform.h"
#include "support/stored_rows.h"
#include "support/temp_folder.h"
#include "support/when_modal_opens.h"
#include "ui/frm_exclude.h"
#include "ui/frm_mail_set.h"
#include "ui/qt_message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// The whole prompt of the refusal box. It is compared for equality, so a change of wording or
// punctuation in the program has to be made here too.
const QString kMailMissing = "メール設定がされていません！必ずメール設定を行ってください！";

// Owns everything a window test needs. The database connection is not a member: it lives in the
// shared state, where the window's code finds it as well, so a row stored through Db() is visible
// to the window and the other way round.
class FrmTessalineTest : public testing::Test {
  protected:
    // The template has to be copied before OpenDatabase, which opens the database in that folder.
    // The pump is given the monitor's outbox here in the body, once both members exist.
    FrmTessalineTest() {
        platform.pump.outbox = &monitor.outbox;
        app.CopyTemplate();
        OpenDatabase();
    }

    // The window goes first, while the platform, the monitor and the folders it works with still
    // exist. The mail settings window is not owned by the fixture, so one left open by a test is
    // deleted by hand; deleting null is harmless when there is none. Objects marked with
    // deleteLater are then destroyed at once, so that they don't survive into the next test.
    ~FrmTessalineTest() override {
        window.reset();
        delete frmMailSet::Current();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Dereferences the connection on each call and keeps no copy, so it follows a test that closes
    // the database and opens it again. It must not be called between those two steps.
    SettingsDatabase& Db() { return *State().gCn; }

    // Replaces an earlier window, which lets a test load several times to see what a new start
    // would show. The new window is constructed before the old one is destroyed; a test that needs
    // the old one gone first resets it itself. The window is owned before Load runs, so it stays
    // reachable when Load throws.
    frmTessaline& LoadWindow() {
        window = std::make_unique<frmTessaline>(monitor);
        window->Load();
        return *window;
    }

    frmTessaline& ShowWindow() {
        LoadWindow().show();
        return *window;
    }

    // Searches the window's children at any depth, so controls inside Picture1 are found as well.
    // A wrong name or type is recorded as a failure together with the name, but the test goes on
    // and receives null.
    template <typename Control>
    Control* Find(const char* name) {
        auto* control = window->findChild<Control*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    // Keeps the order in which the rows are shown, so comparisons check the position of the items
    // as well as their text.
    QStringList ListItems() {
        QStringList items;
        auto* list = Find<QListWidget>("List1");
        for (int i = 0; i < list->count(); ++i) {
            items << list->item(i)->text();
        }
        return items;
    }

    // Sorted, so that comparisons don't depend on the order in which the rows were stored or read.
    QStringList BaselineFiles(const QString& folder) {
        QStringList files;
        for (const FileRow& row : StoredFileRows(Db(), folder)) {
            files << row.file;
        }
        files.sort();
        return files;
    }

    // A real folder with files, as the chooser will answer it.
    QString WatchedFolder(const QString& name, const QStringList& files) {
        const QString folder = disk.MakeFolder(name);
        for (const QString& file : files) {
            // The file name may contain folders of its own, as in "2026/12/b.txt", which gives a
            // tree below the watched folder.
            disk.WriteFile(name + "/" + file);
        }
        return folder;
    }

    // Holds the program's own files, among them the database. It is declared before the platform
    // because the platform is constructed from its path.
    TempFolder app;
    // Holds the folders to be watched, kept apart from the program's folder so that the database
    // is not among the watched files.
    TempFolder disk;
    FakePlatform platform{app.Path(), "Tessaline"};
    Monitor monitor;
    // Declared last and therefore destroyed before the monitor, to which the window was given a
    // reference.
    std::unique_ptr<frmTessaline> window;
};

// --- Load ---

TEST_F(FrmTessalineTest, LoadOfEmptyTablesSelectsAllFilesWithEmptyTextAndList) {
    // Without a filter row the window falls back to option 0 and an empty extension. Loading must
    // also stay quiet: it asks nothing of the tray and shows no box.
    LoadWindow();
    EXPECT_TRUE(Find<QRadioButton>("Option1_0")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("Option1_1")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("Text1")->text(), "");
    EXPECT_EQ(ListItems(), QStringList());
    EXPECT_TRUE(platform.tray.requests.empty());
    EXPECT_TRUE(platform.boxes.shown.empty());
}

TEST_F(FrmTessalineTest, LoadListsFoldersInPathOrder) {
    // Stored out of order on purpose, so that a list in insertion order would fail.
    Db().AddFolder("/srv/zeta", "s");
    Db().AddFolder("/srv/alpha", "s");
    Db().AddFolder("/srv/mid", "s");
    LoadWindow();
    EXPECT_EQ(ListItems(), QStringList({"/srv/alpha", "/srv/mid", "/srv/zeta"}));
}

TEST_F(FrmTessalineTest, LoadRestoresTheStoredFilterWhateverTheChoice) {
    struct Case {
        int16_t extflg;
        QString ext;
        const char* selected;
    };
    // The second case is the telling one: "txt" has to come back into the text field although the
    // selected option is the one for all files.
    for (const Case& c : {Case{1, "csv", "Option1_1"}, Case{0, "txt", "Option1_0"}}) {
        SCOPED_TRACE(c.selected);
        // Clears the row left by the previous round, so that the load sees just the filter under
        // test.
        Db().DeleteFilter();
        Db().AddFilter(c.extflg, c.ext);
        LoadWindow();
        EXPECT_TRUE(Find<QRadioButton>(c.selected)->isChecked());
        EXPECT_EQ(Find<QLineEdit>("Text1")->text(), c.ext);
        EXPECT_EQ(window->IsAllFilesOptionSelected(), c.extflg == 0);
        EXPECT_EQ(window->ExtensionText(), c.ext);
    }
}

TEST_F(FrmTessalineTest, LoadRejectsAnExtflgWithoutOptionButton) {
    // The stored number is used as the index of an option button, and there are buttons for 0 and
    // 1. A 2 must therefore raise error 340, naming the index, and must not fall back to a
    // default.
    Db().AddFilter(2, "csv");
    try {
        LoadWindow();
        // Reached when Load returns normally. Without it the test would pass if no error were
        // thrown.
        FAIL() << "Load accepted extflg 2";
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.Number(), 340);
        EXPECT_EQ(error.Description(), "コントロール配列の要素 '2' は存在しません。");
    }
}

TEST_F(FrmTessalineTest, StartUpReportsABadExtflgAndNeverShowsTheWindow) {
    Db().AddFilter(2, "");
    // Mail settings are stored as well, so that the bad filter is the one thing wrong at this
    // start and a single box can be expected.
    Db().SaveMailSettings(MailSettings{"smtp.example", "a@example", "b@example", "", ""});
    // Load throws out of this function, so show() is not reached. Main turns the error into a box
    // whose prompt is the number, a colon and the description, and ends the program once. The
    // window is assigned before Load, so the test can still look at it afterwards.
    Main([&] {
        window = std::make_unique<frmTessaline>(monitor);
        window->Load();
        window->show();
    });
    EXPECT_EQ(platform.end.calls, 1);
    EXPECT_FALSE(window->isVisible());
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(platform.boxes.shown[0].prompt, "340:コントロール配列の要素 '2' は存在しません。");
    EXPECT_EQ(platform.boxes.shown[0].title, "エラー");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
}

// --- Layout ---

TEST_F(FrmTessalineTest, LayoutFollowsTheTwipsTableAtTheScreensDpi) {
    LoadWindow();
    // The offscreen screen has 96 dpi: 15 twips to the pixel.
    EXPECT_EQ(window->size(), QSize(638, 331));
    // Equal limits are what keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(Find<QLabel>("Label1")->geometry(), QRect(4, 6, 629, 17));
    EXPECT_EQ(Find<QPushButton>("Command1")->geometry(), QRect(134, 26, 129, 77));
    EXPECT_EQ(Find<QFrame>("Picture1")->geometry(), QRect(394, 26, 239, 75));
    EXPECT_EQ(Find<QListWidget>("List1")->geometry(), QRect(4, 104, 629, 199));
    EXPECT_EQ(Find<QPushButton>("Command4")->geometry(), QRect(4, 306, 631, 23));

    // Inside the container, positions count from within its border.
    auto* picture = Find<QFrame>("Picture1");
    // The top left corner inside the border. Adding it to the expected positions keeps the test
    // independent of how thick the frame is drawn.
    const QPoint inside = picture->contentsRect().topLeft();
    EXPECT_GT(picture->frameWidth(), 0);
    EXPECT_EQ(picture->frameShadow(), QFrame::Sunken);
    // Geometry is relative to the parent, so the positions below mean nothing unless Picture1
    // really is the parent.
    for (const char* name : {"Option1_0", "Option1_1", "Label2", "Text1"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Find<QWidget>(name)->parentWidget(), picture);
    }
    EXPECT_EQ(Find<QLineEdit>("Text1")->geometry(), QRect(inside + QPoint(186, 48), QSize(39, 22)));
    EXPECT_EQ(Find<QRadioButton>("Option1_1")->geometry(),
              QRect(inside + QPoint(6, 24), QSize(139, 25)));
}

TEST_F(FrmTessalineTest, CaptionsFontsAndControlKinds) {
    LoadWindow();
    EXPECT_EQ(window->windowTitle(), "Tessaline");
    EXPECT_EQ(window->Caption(), "Tessaline");
    struct Caption {
        const char* name;
        QString text;
    };
    for (const Caption& c : {
             Caption{"Command0", "メール設定"},
             Caption{"Command1", "監視フォルダ追加"},
             Caption{"Command2", "監視フォルダ削除"},
             Caption{"Option1_0", "すべてのファイルが対象"},
             Caption{"Option1_1", "特定のファイルが対象"},
             Caption{"Command4",
                     "このボタンをクリックするタイミングで監視を開始します。"
                     "条件を変更した場合も、変更後クリックして下さい。"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Find<QAbstractButton>(c.name)->text(), c.text);
    }
    auto* label1 = Find<QLabel>("Label1");
    EXPECT_EQ(label1->text(),
              "指定のフォルダ内にある、特定のファイルを監視し、作成、更新、削除された時にメールで"
              "通知します。");
    EXPECT_EQ(label1->alignment(), Qt::AlignCenter);
    EXPECT_EQ(label1->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(label1->font().family(), "ＭＳ Ｐゴシック");
    // At 96 dpi 9.75 points are 13 pixels (9.75 * 96 / 72), and the 11.25 points of the text field
    // and the list are 15.
    EXPECT_DOUBLE_EQ(label1->font().pointSizeF(), 9.75);
    EXPECT_EQ(Find<QLabel>("Label2")->text(), "監視ファイルの拡張子を入力");
    EXPECT_DOUBLE_EQ(Find<QLineEdit>("Text1")->font().pointSizeF(), 11.25);

    auto* list = Find<QListWidget>("List1");
    EXPECT_DOUBLE_EQ(list->font().pointSizeF(), 11.25);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    // With sorting on, a folder added later would jump to its place in the order. New items have
    // to stay at the end until the next load sorts the folders by path.
    EXPECT_FALSE(list->isSortingEnabled());

    auto* group = window->findChild<QButtonGroup*>("Option1");
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->exclusive());
    // The ids must equal the stored extflg values, 0 and 1, since that number selects the button
    // on load.
    EXPECT_EQ(group->id(Find<QRadioButton>("Option1_0")), 0);
    EXPECT_EQ(group->id(Find<QRadioButton>("Option1_1")), 1);
}

TEST_F(FrmTessalineTest, FixedWindowWithCloseButtonOnlyAndItsOwnIcon) {
    LoadWindow();
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(32, 32)));
}

TEST_F(FrmTessalineTest, TabOrderFollowsTheTable) {
    LoadWindow();
    // A plain set of names: its own order has no effect, because the order checked below comes
    // from walking the focus chain. Picture1 and the labels are included to show that they are
    // left out for taking no focus.
    const QStringList named = {"List1",    "Command1",  "Command0",  "Command2",
                               "Picture1", "Option1_1", "Option1_0", "Text1",
                               "Command4", "Label1",    "Label2",    "Command5"};
    QStringList focusable;
    QWidget* widget = Find<QWidget>("List1");
    // The focus chain is a ring, so the walk starts at List1 and ends when it comes round to it
    // again. Widgets with other names, such as internal parts of the controls, are skipped.
    do {
        // Both option buttons hold their places; the selected one is the tab stop.
        if (named.contains(widget->objectName()) && widget->focusPolicy() != Qt::NoFocus) {
            focusable << widget->objectName();
        }
        widget = widget->nextInFocusChain();
    } while (widget->objectName() != "List1");
    // The exclusion button, which the table does not have, comes after them all.
    EXPECT_EQ(focusable, QStringList({"List1", "Command1", "Command0", "Command2", "Option1_1",
                                      "Option1_0", "Text1", "Command4", "Command5"}));
}

TEST_F(FrmTessalineTest, TabKeyWalksTheTableOrder) {
    struct Case {
        int checkedOption;
        QStringList order;
    };
    // One round for each selected option, because in an exclusive group Tab stops at the checked
    // button and passes over the other. The expected orders differ in that one entry and end with
    // List1, where the walk closes its circle.
    for (const Case& c : {
             Case{0,
                  {"Command1", "Command0", "Command2", "Option1_0", "Text1", "Command4", "Command5",
                   "List1"}},
             Case{1,
                  {"Command1", "Command0", "Command2", "Option1_1", "Text1", "Command4", "Command5",
                   "List1"}},
         }) {
        SCOPED_TRACE(c.checkedOption);
        ShowWindow();
        // Key presses are sent to the focus widget, and there is none until the window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>("List1"));
        Find<QRadioButton>(c.checkedOption == 0 ? "Option1_0" : "Option1_1")->setChecked(true);
        QStringList walked;
        for (int i = 0; i < c.order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << QApplication::focusWidget()->objectName();
        }
        EXPECT_EQ(walked, c.order);
        QStringList back;
        for (int i = 0; i < c.order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            back << QApplication::focusWidget()->objectName();
        }
        // Walking back starts from List1 again. The reversed order therefore skips its first
        // entry, which is List1, runs from Command5 back to Command1, and gets List1 as its last
        // stop.
        QStringList reversed(c.order.rbegin() + 1, c.order.rend());
        reversed << "List1";
        EXPECT_EQ(back, reversed);

        // The container hands the focus to its first control.
        Find<QFrame>("Picture1")->setFocus();
        // Entry 3 is the checked option button in both cases, so the container must hand the focus
        // to the selected button and not to a fixed one.
        EXPECT_EQ(QApplication::focusWidget()->objectName(), c.order[3]);
    }
}

TEST_F(FrmTessalineTest, ArrowKeysMoveTheChoiceWithinTheOptionGroup) {
    ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* all = Find<QRadioButton>("Option1_0");
    auto* some = Find<QRadioButton>("Option1_1");
    all->setFocus();
    // An arrow key does two things at once in the group: it moves the focus and checks the button
    // it lands on. Both are verified in each direction.
    QTest::keyClick(all, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), some);
    EXPECT_TRUE(some->isChecked());
    QTest::keyClick(some, Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), all);
    EXPECT_TRUE(all->isChecked());
}

TEST_F(FrmTessalineTest, ShownCentredOnTheScreen) {
    ShowWindow();
    const QRect screen = window->screen()->availableGeometry();
    // One pixel of tolerance, because the centre of a rectangle is rounded to whole pixels and the
    // two sizes may differ in parity.
    EXPECT_LE(std::abs(window->frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(window->frameGeometry().center().y() - screen.center().y()), 1);
}

// --- Tray ---

// What the tray shell reads of the record: the window (whose icon it shows and
// which it brings back), the icon's number and the tip.
TEST_F(FrmTessalineTest, LoadPreparesTheMonitoringRecordLast) {
    // Set before loading, since the tip is filled from the executable's name during Load.
    ThePlatform().exeName = "tessaline-watch";
    LoadWindow();
    const NotifyIconData& nid = State().gNid;
    EXPECT_EQ(nid.hWnd, static_cast<quintptr>(window->winId()));
    EXPECT_NE(nid.hWnd, 0u);
    EXPECT_EQ(nid.uID, 1u);
    EXPECT_EQ(TipFieldText(nid.szTip), "tessaline-watch");
    // Load fills in the record but does not send it; the icon is added when the window is
    // minimised.
    EXPECT_TRUE(platform.tray.requests.empty());
}

TEST_F(FrmTessalineTest, MinimisingHidesIntoTheTrayWithTheMinimiseRecord) {
    ShowWindow();
    window->setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(window->isVisible());
    ASSERT_EQ(platform.tray.requests.size(), 1u);
    EXPECT_EQ(platform.tray.requests[0].message, NIM_ADD);
    const NotifyIconData& added = platform.tray.requests[0].data;
    EXPECT_EQ(added, State().gNidMin);
    EXPECT_EQ(TipFieldText(added.szTip), "タスクトレイのサンプル");
    // Takes the monitoring record, swaps in the tip that was sent and expects equality. This
    // proves that the two records differ in the tip alone, so a delete sent with the monitoring
    // record names the same icon.
    NotifyIconData sameIcon = State().gNid;
    sameIcon.szTip = added.szTip;
    EXPECT_EQ(added, sameIcon);
}

TEST_F(FrmTessalineTest, WithoutATrayMinimisingKeepsTheWindowButStillAsks) {
    // The request is made even if there is no tray to take it. The window must then stay visible,
    // as there would be no icon to bring it back with.
    platform.tray.available = false;
    ShowWindow();
    window->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(platform.tray.requests.size(), 1u);
    EXPECT_EQ(platform.tray.requests[0].message, NIM_ADD);
}

TEST_F(FrmTessalineTest, OnlyALeftDoubleClickOnTheIconBringsTheWindowBack) {
    ShowWindow();
    // The codes around 515, and 0, must neither show the window nor touch the icon. The window is
    // hidden anew in each round, so one wrong code does not spoil the check of the next.
    for (uint32_t code : {512u, 513u, 514u, 516u, 517u, 518u, 519u, 520u, 0u}) {
        SCOPED_TRACE(code);
        window->hide();
        window->MouseMove(code);
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(platform.tray.requests.empty());
    }
    window->hide();
    window->setWindowState(Qt::WindowMinimized);
    // Drops whatever the minimising recorded, so that the single request counted below is the one
    // made by the double click.
    platform.tray.requests.clear();
    window->MouseMove(515);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowState(), Qt::WindowNoState);
    ASSERT_EQ(platform.tray.requests.size(), 1u);
    EXPECT_EQ(platform.tray.requests[0].message, NIM_DELETE);
    EXPECT_EQ(platform.tray.requests[0].data, State().gNid);
}

// A box told while the window was in the tray goes over the window when it
// comes back, transient for it; an answered box is left alone.
TEST_F(FrmTessalineTest, ABoxOfTheRunGoesOverTheWindowBackFromTheTray) {
    ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Hidden before the box is told, so the box opens without a window to belong to. The null
    // transient parent checked below confirms that starting point.
    window->HideWindow();
    QtMessageBoxes boxes;
    boxes.ShowWithoutWaiting("76：パスが見つかりません。", 16, "Tessaline");
    QMessageBox* box = nullptr;
    // The box is searched for among the application's top-level widgets. The visibility test
    // passes over boxes that have already been answered.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible()) {
            box = found;
        }
    }
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->windowHandle(), nullptr);
    EXPECT_EQ(box->windowHandle()->transientParent(), nullptr);

    window->MouseMove(515);
    // Polls for up to five seconds while events are processed, so the link may be made a little
    // after the window is back.
    QTRY_COMPARE_WITH_TIMEOUT(box->windowHandle()->transientParent(), window->windowHandle(), 5000);
    EXPECT_TRUE(box->isVisible());
    box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(FrmTessalineTest, DoubleClickAfterAMinimiseRemovesThatIconWithTheMonitoringRecord) {
    ShowWindow();
    window->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(platform.tray.iconShown);
    // The state the window is mapped with: a window manager that honours a
    // minimised one minimises it again.
    std::optional<Qt::WindowStates> shownAs;
    // The state is read at the moment the native window becomes visible, because a check after
    // MouseMove would miss a minimised state that was corrected later. The native handle exists
    // here since the window has been shown once. The signal is also sent on hiding, hence the test
    // of its argument.
    QObject::connect(window->windowHandle(), &QWindow::visibleChanged, window.get(),
                     [&](bool visible) {
                         if (visible) {
                             shownAs = window->windowHandle()->windowStates();
                         }
                     });
    window->MouseMove(515);
    ASSERT_TRUE(shownAs.has_value());
    EXPECT_FALSE(*shownAs & Qt::WindowMinimized);
    EXPECT_FALSE(platform.tray.iconShown);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    // Setting the normal state again made no further request.
    ASSERT_EQ(platform.tray.requests.size(), 2u);
    EXPECT_EQ(platform.tray.requests[1].message, NIM_DELETE);
}

// --- Folder list editing ---

TEST_F(FrmTessalineTest, CancellingTheChooserChangesNothing) {
    LoadWindow();
    platform.chooser.nextAnswer = "";
    Find<QPushButton>("Command1")->click();
    ASSERT_EQ(platform.chooser.calls.size(), 1u);
    EXPECT_EQ(platform.chooser.calls[0].owner, 0u);
    EXPECT_EQ(platform.chooser.calls[0].title, "監視するフォルダを選択して下さい");
    EXPECT_EQ(platform.chooser.calls[0].initialFolder, app.Path());
    // Spaces alone count as cancelling too: nothing is stored, nothing is listed and no error box
    // appears.
    platform.chooser.nextAnswer = "   ";
    Find<QPushButton>("Command1")->click();
    EXPECT_EQ(Db().ReadFolders(), QStringList());
    EXPECT_EQ(ListItems(), QStringList());
    EXPECT_TRUE(platform.boxes.shown.empty());
}

TEST_F(FrmTessalineTest, AddingAFolderStoresItListsItAndTakesItsBaseline) {
    // Sorts after the temporary folder's path, so finding it first in the list shows that a new
    // folder is appended and not sorted in.
    Db().AddFolder("/zz/listed-before", "s");
    LoadWindow();
    const QString folder = WatchedFolder("w", {"a.txt", "b.log"});
    platform.chooser.nextAnswer = folder;
    Find<QPushButton>("Command1")->click();

    EXPECT_EQ(ListItems(), QStringList({"/zz/listed-before", folder}));
    ASSERT_TRUE(Db().HasFolder(folder));
    EXPECT_EQ(BaselineFiles(folder), QStringList({"a.txt", "b.log"}));
    EXPECT_TRUE(platform.boxes.shown.empty());
}

TEST_F(FrmTessalineTest, AddingAListedFolderAgainOnlyRenewsItsBaseline) {
    const QString folder = WatchedFolder("w", {"a.txt", "b.txt"});
    LoadWindow();
    platform.chooser.nextAnswer = folder;
    Find<QPushButton>("Command1")->click();
    // One file goes and another comes between the two clicks. The renewed baseline must be b.txt
    // and c.txt: a merge with the old one would keep a.txt, and leaving it untouched would miss
    // c.txt.
    QFile::remove(folder + "/a.txt");
    disk.WriteFile("w/c.txt");
    Find<QPushButton>("Command1")->click();

    EXPECT_EQ(Db().ReadFolders(), QStringList({folder}));
    EXPECT_EQ(ListItems(), QStringList({folder}));
    EXPECT_EQ(BaselineFiles(folder), QStringList({"b.txt", "c.txt"}));
}

TEST_F(FrmTessalineTest, AFolderChosenWithItsSubfoldersIsMarkedStoredAndRemovedWhole) {
    const QString folder = WatchedFolder("w", {"a.txt", "2026/12/b.txt"});
    LoadWindow();
    platform.chooser.nextAnswer = folder;
    platform.chooser.nextWithSubfolders = true;
    Find<QPushButton>("Command1")->click();

    const QString marked = folder + " （サブフォルダを含む）";
    EXPECT_EQ(ListItems(), QStringList({marked}));
    EXPECT_TRUE(Db().WatchesSubfolders(folder));
    // The names of files in subfolders are stored relative to the watched folder, with the
    // platform's separators. The digit 2 sorts before the letter a, which is why the nested file
    // comes first.
    EXPECT_EQ(BaselineFiles(folder),
              QStringList({QDir::toNativeSeparators("2026/12/b.txt"), "a.txt"}));

    window.reset();  // a new start shows the mark again
    LoadWindow();
    EXPECT_EQ(ListItems(), QStringList({marked}));

    // Chosen again without them: the mark goes, the tree's rows too.
    platform.chooser.nextWithSubfolders = false;
    Find<QPushButton>("Command1")->click();
    EXPECT_EQ(ListItems(), QStringList({folder}));
    EXPECT_FALSE(Db().WatchesSubfolders(folder));
    EXPECT_EQ(BaselineFiles(folder), QStringList({"a.txt"}));

    platform.chooser.nextWithSubfolders = true;
    Find<QPushButton>("Command1")->click();
    // The item selected here shows the path with the mark behind it. The removal must still reach
    // the rows stored under the bare path, including those of the nested files.
    Find<QListWidget>("List1")->setCurrentRow(0);
    Find<QPushButton>("Command2")->click();
    EXPECT_EQ(Db().ReadFolders(), QStringList());
    EXPECT_EQ(BaselineFiles(folder), QStringList());
    EXPECT_FALSE(Db().WatchesSubfolders(folder));
    EXPECT_EQ(ListItems(), QStringList());
}

TEST_F(FrmTessalineTest, AChosenPathWithSurroundingSpacesThatNamesNoFolderStoresNothing) {
    const QString folder = WatchedFolder("w", {"a.txt"});
    LoadWindow();
    platform.chooser.nextAnswer = "  " + folder + "  ";
    Find<QPushButton>("Command1")->click();

    // The baseline is taken of the path as chosen, which names no folder
    // here: the failure is reported, and the row, stored only together with
    // its baseline, is not stored either.
    EXPECT_EQ(Db().ReadFolders(), QStringList());
    EXPECT_EQ(ListItems(), QStringList());
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_TRUE(platform.boxes.shown[0].prompt.startsWith("76:"));
    EXPECT_EQ(platform.boxes.shown[0].style, 16);
    EXPECT_EQ(BaselineFiles(folder), QStringList());
}

TEST_F(FrmTessalineTest, AFolderThatCannotBeStampedIsReportedAndNotStored) {
    LoadWindow();
    // A path inside the temporary folder that was not created, so taking the baseline fails with
    // error 76. Neither the folder's row nor a list item may be left behind.
    platform.chooser.nextAnswer = disk.Sub("gone");
    Find<QPushButton>("Command1")->click();
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(platform.boxes.shown[0].prompt, "76:パスが見つかりません。");
    EXPECT_EQ(platform.boxes.shown[0].style, 16);
    EXPECT_EQ(platform.boxes.shown[0].title, "Tessaline");
    EXPECT_EQ(Db().ReadFolders(), QStringList());
    EXPECT_EQ(ListItems(), QStringList());
}

TEST_F(FrmTessalineTest, DeletingWithoutASelectionDoesNothing) {
    Db().AddFolder("/srv/a", "s");
    LoadWindow();
    Find<QPushButton>("Command2")->click();
    EXPECT_EQ(Db().ReadFolders(), QStringList({"/srv/a"}));
    EXPECT_EQ(ListItems(), QStringList({"/srv/a"}));
}

TEST_F(FrmTessalineTest, DeletingRemovesTheSelectedFolderItsBaselineAndItsItem) {
    Db().AddFolder("/srv/a", "s");
    Db().AddFolder("/srv/b", "s");
    Db().AddFile("/srv/a", "keep.txt", "s");
    Db().AddFile("/srv/b", "x.txt", "s");
    Db().AddFile("/srv/b", "y.txt", "s");
    LoadWindow();
    // Row 1 is /srv/b, as the list is loaded in path order. The file row of /srv/a is there to
    // show that the removal is limited to the selected folder.
    Find<QListWidget>("List1")->setCurrentRow(1);
    Find<QPushButton>("Command2")->click();

    EXPECT_EQ(Db().ReadFolders(), QStringList({"/srv/a"}));
    EXPECT_EQ(BaselineFiles("/srv/b"), QStringList());
    EXPECT_EQ(BaselineFiles("/srv/a"), QStringList({"keep.txt"}));
    EXPECT_EQ(ListItems(), QStringList({"/srv/a"}));
    EXPECT_TRUE(platform.boxes.shown.empty());
}

TEST_F(FrmTessalineTest, AfterADeleteNothingIsSelectedAndASecondClickDeletesNothing) {
    for (const char* folder : {"/srv/a", "/srv/b", "/srv/c"}) {
        Db().AddFolder(folder, "s");
    }
    // The first, middle and last row are tried in turn, because Qt picks a neighbour as the new
    // current item when the current one is removed, and which one depends on the position.
    for (int row : {0, 1, 2}) {
        SCOPED_TRACE(row);
        ShowWindow();
        auto* list = Find<QListWidget>("List1");
        list->setFocus();
        list->setCurrentRow(row);
        Find<QPushButton>("Command2")->click();
        EXPECT_EQ(list->count(), 2);
        EXPECT_TRUE(list->selectedItems().isEmpty());
        EXPECT_EQ(list->currentItem(), nullptr);

        // With row 1, /srv/b is gone and /srv/a and /srv/c remain. If a neighbour had stayed
        // selected, this click would delete it as well and leave one folder.
        Find<QPushButton>("Command2")->click();
        EXPECT_EQ(list->count(), 2);
        EXPECT_EQ(Db().ReadFolders().size(), 2);
        // Puts the removed folder back, so that the next round loads three folders again.
        Db().AddFolder(QStringList({"/srv/a", "/srv/b", "/srv/c"})[row], "s");
    }
}

TEST_F(FrmTessalineTest, ARemovalTheFileRefusesKeepsTheFolderListedAndSaysSo) {
    Db().AddFolder("/srv/a", "s");
    Db().AddFile("/srv/a", "x.txt", "s");
    // The program's connection is dropped while the trigger is added through a second one, and
    // opened again afterwards.
    State().gCn.reset();
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "trigger");
        raw.setDatabaseName(app.Sub("Tessaline.qzt"));
        ASSERT_TRUE(raw.open());
        // From now on the database aborts a delete on t_folder, which makes the removal fail
        // without damaging the file.
        ASSERT_TRUE(
            QSqlQuery(raw).exec("CREATE TRIGGER keep_folders BEFORE DELETE ON t_folder "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        raw.close();
    }
    QSqlDatabase::removeDatabase("trigger");
    OpenDatabase();
    LoadWindow();
    Find<QListWidget>("List1")->setCurrentRow(0);
    Find<QPushButton>("Command2")->click();

    EXPECT_EQ(Db().ReadFolders(), QStringList({"/srv/a"}));
    // The file row must survive too. A baseline deleted although its folder stayed would leave a
    // watched folder without one.
    EXPECT_EQ(BaselineFiles("/srv/a"), QStringList({"x.txt"}));
    EXPECT_EQ(ListItems(), QStringList({"/srv/a"}));
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_TRUE(platform.boxes.shown[0].prompt.contains("/srv/a"));
}

// --- Other buttons and closing ---

TEST_F(FrmTessalineTest, MailButtonOpensTheMailSettingsWindow) {
    ShowWindow();
    Find<QPushButton>("Command0")->click();
    EXPECT_NE(frmMailSet::Current(), nullptr);
}

TEST_F(FrmTessalineTest, StartButtonRunsMonitoringWhichRefusesWithoutMailSettings) {
    ShowWindow();
    // Set after the window is loaded, so that nothing done during loading can overwrite it before
    // the click.
    State().gMailUnset = 1;
    Find<QPushButton>("Command4")->click();
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(platform.boxes.shown[0].prompt, kMailMissing);
    EXPECT_TRUE(window->isVisible());
}

// `tessaline status` reads the desktop's run as it reads the service's.
TEST_F(FrmTessalineTest, APassLeavesTheSameStatusRecordAsTheService) {
    ShowWindow();
    PassSummary summary;
    summary.ended = QDateTime::currentDateTime();
    // The report is text with one change to a line. Its closing line break must not turn into a
    // second, empty entry in the status.
    summary.report = "追加：/srv/a/x.txt\n";
    window->PassEnded(summary);
    const std::optional<ServiceStatus> status =
        ReadStatusFile(StatusFilePath(ThePlatform().settingsFolder));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->changes, QStringList{"追加：/srv/a/x.txt"});
    // The record carries the id of the running process, which is the test program here.
    EXPECT_EQ(status->pid, QCoreApplication::applicationPid());
    EXPECT_EQ(status->pending, 0);
}

TEST_F(FrmTessalineTest, ClosingTheWindowEndsTheProgramAtOnce) {
    ShowWindow();
    // Takes the lock as a running program would hold it, so that its release on closing can be
    // seen.
    ASSERT_TRUE(platform.lock.TryLock());
    window->close();
    EXPECT_EQ(platform.end.calls, 1);
    EXPECT_EQ(platform.end.exitCode, 0);
    EXPECT_FALSE(platform.lock.held);
    // No icon was added in this test, so closing has none to remove.
    EXPECT_TRUE(platform.tray.requests.empty());
}

}  // namespace

namespace {

// 「除外設定…」 sits in the filter group's free corner, clear of every
// specified control; its dialog's check box puts the temporary-file
// patterns in and takes them out, and OK stores the list.
TEST_F(FrmTessalineTest, TheExcludeButtonOpensTheListAndStoresItOnOk) {
    ShowWindow();
    auto* button = Find<QPushButton>("Command5");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "除外設定…");
    EXPECT_EQ(button->parentWidget(), Find<QFrame>("Picture1"));
    for (const char* name : {"Option1_0", "Option1_1", "Label2", "Text1"}) {
        SCOPED_TRACE(name);
        // Both rectangles are relative to Picture1, as the controls share that parent, so they can
        // be compared directly.
        EXPECT_FALSE(button->geometry().intersects(Find<QWidget>(name)->geometry()));
    }
    EXPECT_TRUE(Find<QFrame>("Picture1")->contentsRect().contains(button->geometry()));

    ASSERT_TRUE(Db().AddExcludePattern("*.bak"));
    // Registered before the click, because click() does not return until the modal dialog is
    // closed. The checks run while it is open and have to end it with accept or reject.
    WhenModalOpens<frmExclude>([](frmExclude* dialog) {
        auto* temporary = dialog->findChild<QCheckBox*>("temporary");
        auto* list = dialog->findChild<QPlainTextEdit*>("patterns");
        ASSERT_NE(temporary, nullptr);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(temporary->text(), "一時ファイルを除外する");
        EXPECT_FALSE(temporary->isChecked());
        EXPECT_EQ(list->toPlainText(), "*.bak");
        // Clicked on, off and on again: switching off must take out the temporary patterns and
        // leave the user's own *.bak in place.
        temporary->click();
        EXPECT_EQ(dialog->Patterns(), QStringList{"*.bak"} + TemporaryFilePatterns());
        temporary->click();
        EXPECT_EQ(dialog->Patterns(), QStringList{"*.bak"});
        temporary->click();
        // Untidy input: spaces around a pattern, an empty line and a second *.bak. The stored list
        // shows the spaces trimmed, the empty line dropped and the repeated pattern kept once, at
        // its first place.
        list->appendPlainText("  作業中/*  \n\n*.bak");
        dialog->accept();
    });
    button->click();
    EXPECT_EQ(Db().ReadExcludePatterns(),
              QStringList{"*.bak"} + TemporaryFilePatterns() + QStringList{"作業中/*"});

    WhenModalOpens<frmExclude>([](frmExclude* dialog) {
        // The box has no stored setting of its own here: it is checked because the patterns read
        // back include the temporary ones.
        EXPECT_TRUE(dialog->findChild<QCheckBox*>("temporary")->isChecked());
        dialog->findChild<QPlainTextEdit*>("patterns")->setPlainText("*.bak");
        dialog->reject();
    });
    button->click();
    EXPECT_EQ(Db().ReadExcludePatterns().size(), 11) << "キャンセル stores nothing";
}

// The keyboard reaches it too: the stop after the start button.
TEST_F(FrmTessalineTest, TabFromTheStartButtonReachesTheExcludeButtonWhoseSpaceOpensTheList) {
    ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Find<QPushButton>("Command4")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Find<QPushButton>("Command5"));
    // Set inside the callback. Without it the test would pass even if the space key opened
    // nothing, since the callback would just not run.
    bool opened = false;
    WhenModalOpens<frmExclude>([&](frmExclude* dialog) {
        opened = true;
        dialog->reject();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(opened);
}

}  // namespace
