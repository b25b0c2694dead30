/*
 * Runs the Qt side of the platform layer against real widgets: the tray icon, message boxes, Qt's
 * Japanese texts and the folder chooser. Calls that open a modal dialog block, so each of those
 * tests first hands a callback to WhenModalOpens; the callback inspects and drives the open dialog
 * and mostly leaves what it saw in locals that are checked after the call returns. The chooser
 * tests share a fixture that writes a small folder tree and then watches it through inotify, so
 * two of them can also prove that no file was opened. Folders are read in the background and the
 * tree re-sorts meanwhile, so tests wait for names to appear and ask for indexes afresh.
 */
#include "ui/qt_folder_chooser.h"
#include "ui/qt_message_boxes.h"
#include "ui/qt_translations.h"
#include "ui/qt_tray_shell.h"
#include "ui/tray_activations.h"

#include "support/qt_printers.h"
#include "support/temp_folder.h"
#include "support/when_modal_opens.h"
#include "ui/tessaline_icon.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace {

// --- Tray shell ---

class QtTrayShellTest : public testing::Test {
  protected:
    // The icon must be on the window before a record is made: Record passes its cacheKey as hIcon,
    // and the add test compares the shown icon with that same key.
    QtTrayShellTest() { window.setWindowIcon(TessalineIcon()); }

    // Builds records that differ only in their tip. Window handle and id 1 stay the same within a
    // test, so two calls with different tips still address one icon.
    NotifyIconData Record(const QString& tip) {
        NotifyIconData record;
        record.cbSize = 88;
        record.hWnd = static_cast<quintptr>(window.winId());
        record.uID = 1;
        record.uFlags = 7;
        record.uCallbackMessage = WM_MOUSEMOVE;
        record.hIcon = static_cast<quintptr>(window.windowIcon().cacheKey());
        record.szTip = MakeTipField(tip);
        return record;
    }

    // Looks among the shell's children on each call, because the icon object appears only with the
    // first successful add; until then this returns null.
    QSystemTrayIcon* Icon() { return shell.findChild<QSystemTrayIcon*>(); }

    // Stands before the shell and so is destroyed after it: the window whose handle the records
    // carry outlives the icon.
    QWidget window;
    QtTrayShell shell;
};

// Walks one icon through its life: a delete with nothing added, an add, a second add, a delete and
// a second delete. Only the first add and the delete after it may succeed.
TEST_F(QtTrayShellTest, AddShowsTheIconOnceAndDeleteRemovesItOnce) {
    // No icon object before the first add: Qt picks the tray protocol then.
    EXPECT_EQ(Icon(), nullptr);
    // A delete before any add is refused and must not create the icon object as a side effect.
    EXPECT_FALSE(shell.Shell_NotifyIcon(NIM_DELETE, Record("x")));
    EXPECT_EQ(Icon(), nullptr);

    EXPECT_TRUE(shell.Shell_NotifyIcon(NIM_ADD, Record("Tessaline")));
    ASSERT_NE(Icon(), nullptr);
    EXPECT_TRUE(Icon()->isVisible());
    EXPECT_EQ(Icon()->toolTip(), "Tessaline");
    EXPECT_EQ(Icon()->icon().cacheKey(), window.windowIcon().cacheKey());

    // A second add for the same window and id is refused as a whole: the tip stays the first one
    // instead of being updated.
    EXPECT_FALSE(shell.Shell_NotifyIcon(NIM_ADD, Record("タスクトレイのサンプル")));
    EXPECT_EQ(Icon()->toolTip(), "Tessaline");

    // Another record of the same window and id addresses the same icon.
    EXPECT_TRUE(shell.Shell_NotifyIcon(NIM_DELETE, Record("タスクトレイのサンプル")));
    // The icon object is still there after the delete, only hidden. No activation came before, so
    // it hides at once, without the delay that a click brings.
    EXPECT_FALSE(Icon()->isVisible());
    EXPECT_FALSE(shell.Shell_NotifyIcon(NIM_DELETE, Record("Tessaline")));
}

TEST_F(QtTrayShellTest, ActivationsArriveAsMouseMessageCodes) {
    ASSERT_TRUE(shell.Shell_NotifyIcon(NIM_ADD, Record("Tessaline")));
    std::vector<uint32_t> codes;
    QObject::connect(&shell, &QtTrayShell::Notified, [&](uint32_t code) { codes.push_back(code); });
    // The signal is emitted by hand in place of a tray host, so the codes depend only on the
    // reason and the shell's protocol.
    for (auto reason :
         {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Context,
          QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown}) {
        emit Icon()->activated(reason);
    }
    // Offscreen, Qt embeds no icon into an X11 tray: the primary activation is
    // a StatusNotifierItem host's.
    EXPECT_EQ(shell.Protocol(), TrayProtocol::kStatusNotifierItem);
    // Five reasons go in and four codes come out: Unknown sends no notification at all, rather
    // than one with code 0.
    EXPECT_EQ(codes, (std::vector<uint32_t>{515, 515, 517, 520}));
}

// A delete right after an activation, as a double click that the host sends
// as one activation gives: the icon stays on the panel for the rest of the
// double-click interval, deaf, so the second click lands on it; a delete
// long after an activation hides it at once, and an add meanwhile keeps it.
TEST_F(QtTrayShellTest, AnIconDeletedByADoubleClickStaysForTheSecondClick) {
    // The platform's own interval, from which the waits below are derived, so the test holds with
    // a short as well as a long setting.
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    std::vector<uint32_t> codes;
    QObject::connect(&shell, &QtTrayShell::Notified, [&](uint32_t code) { codes.push_back(code); });
    ASSERT_TRUE(shell.Shell_NotifyIcon(NIM_ADD, Record("Tessaline")));
    emit Icon()->activated(QSystemTrayIcon::Trigger);
    ASSERT_EQ(codes, std::vector<uint32_t>{515});
    QElapsedTimer sinceDelete;
    sinceDelete.start();
    EXPECT_TRUE(shell.Shell_NotifyIcon(NIM_DELETE, Record("Tessaline")));
    // For the caller the icon is gone at the first delete: a second one fails although the icon
    // may still be visible. Only the hiding is put off.
    EXPECT_FALSE(shell.Shell_NotifyIcon(NIM_DELETE, Record("Tessaline")));
    // On a slow machine the interval may already be over, and the icon rightly hidden; the check
    // is then skipped instead of failing.
    if (sinceDelete.elapsed() < interval) {
        EXPECT_TRUE(Icon()->isVisible()) << "gone before the second click";
    }
    emit Icon()->activated(QSystemTrayIcon::Trigger);  // the second click
    // Still the single code of the first click: the icon takes the second click but passes nothing
    // on.
    EXPECT_EQ(codes, std::vector<uint32_t>{515});
    // The hiding needs a running event loop, which this wait supplies. Ten intervals is only the
    // upper limit; it ends as soon as the icon is hidden.
    QTRY_VERIFY_WITH_TIMEOUT(!Icon()->isVisible(), 10 * interval);

    // Added again within the interval: the icon stays and hears clicks.
    ASSERT_TRUE(shell.Shell_NotifyIcon(NIM_ADD, Record("Tessaline")));
    // The second code of the list. The third comes from the click after the wait below, which
    // shows that the icon added again is no longer deaf.
    emit Icon()->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(shell.Shell_NotifyIcon(NIM_DELETE, Record("Tessaline")));
    ASSERT_TRUE(shell.Shell_NotifyIcon(NIM_ADD, Record("Tessaline")));
    // Twice the interval is longer than a put-off hide could take. If the add left that hide
    // pending, the icon would vanish during this wait.
    QTest::qWait(2 * interval);
    EXPECT_TRUE(Icon()->isVisible());
    emit Icon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(codes, (std::vector<uint32_t>{515, 515, 515}));

    // No activation for longer than the interval: the delete hides at once.
    QTest::qWait(2 * interval);
    ASSERT_TRUE(shell.Shell_NotifyIcon(NIM_DELETE, Record("Tessaline")));
    EXPECT_FALSE(Icon()->isVisible());
}

// A StatusNotifierItem host sends one primary activation per click and no
// double click, so that activation asks for the window; an XEmbed tray sends
// the clicks and the double click themselves.
TEST(TrayActivationsTest, EachProtocolGivesTheDoubleClickForItsOwnGesture) {
    using R = QSystemTrayIcon::ActivationReason;
    constexpr TrayProtocol kSni = TrayProtocol::kStatusNotifierItem;
    constexpr TrayProtocol kXEmbed = TrayProtocol::kXEmbed;
    // Only Trigger depends on the protocol: 515 from a StatusNotifierItem host, 514 from an XEmbed
    // tray. The other four reasons give the same code for both, and 0 means that there is no
    // message to send.
    const struct Case {
        R reason;
        TrayProtocol protocol;
        uint32_t code;
    } cases[] = {
        {QSystemTrayIcon::Trigger, kSni, 515},     {QSystemTrayIcon::Trigger, kXEmbed, 514},
        {QSystemTrayIcon::DoubleClick, kSni, 515}, {QSystemTrayIcon::DoubleClick, kXEmbed, 515},
        {QSystemTrayIcon::Context, kSni, 517},     {QSystemTrayIcon::Context, kXEmbed, 517},
        {QSystemTrayIcon::MiddleClick, kSni, 520}, {QSystemTrayIcon::MiddleClick, kXEmbed, 520},
        {QSystemTrayIcon::Unknown, kSni, 0},       {QSystemTrayIcon::Unknown, kXEmbed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "reason " << c.reason << ", StatusNotifierItem " << (c.protocol == kSni));
        EXPECT_EQ(TrayActivationCode(c.reason, c.protocol), c.code);
    }
}

TEST(TessalineIconTest, DrawnAtEveryPanelSize) {
    const QIcon icon = TessalineIcon();
    // The list is compared in order, so adding a size to the icon means adding it here too; the
    // loop below then checks its pixels as well.
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {22, 22}, {24, 24}, {32, 32}}));
    for (const QSize& size : icon.availableSizes()) {
        SCOPED_TRACE(size.width());
        const QImage image = icon.pixmap(size).toImage();
        EXPECT_EQ(image.size(), size);
        // Drawn without antialiasing: every pixel is fully there or not at all.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int alpha = qAlpha(image.pixel(x, y));
                // An assertion rather than an expectation: it ends the test at the first
                // half-transparent pixel instead of reporting hundreds of them.
                ASSERT_TRUE(alpha == 0 || alpha == 255) << x << "," << y << " " << alpha;
            }
        }
    }
}

// --- Message boxes ---

TEST(QtMessageBoxesTest, StyleNumbersGiveIconButtonsAndDefault) {
    struct Case {
        int style;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };
    // A style is a sum of parts. 4 alone gives Yes and No with Yes as the default; 292 is 256 + 32
    // + 4 and gives the same buttons with the question icon and No as the default.
    const Case cases[] = {
        {0, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok},
        {16, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok},
        {48, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok},
        {64, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok},
        {4, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes},
        {292, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        QMessageBox box;
        QtMessageBoxes::Configure(box, "本文", c.style, "題名");
        EXPECT_EQ(box.icon(), c.icon);
        EXPECT_EQ(box.standardButtons(), c.buttons);
        // Both sides are pointers to buttons of this one box, so the default is compared as an
        // object and not by its text.
        EXPECT_EQ(box.defaultButton(), box.button(c.defaultButton));
        EXPECT_EQ(box.windowTitle(), "題名");
        EXPECT_EQ(box.text(), "本文");
        // With plain text, a prompt such as the "a<b>" shown further down appears as typed; Qt
        // would otherwise guess whether it is markup.
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
    }
}

// A carriage return becomes a line feed only where no line feed follows it. In the second example
// the pair after "a" stays as it is, while the one at the end is changed.
TEST(QtMessageBoxesTest, ALoneCarriageReturnShowsAsALineBreak) {
    EXPECT_EQ(QtMessageBoxes::DisplayText("一行目\r二行目"), "一行目\n二行目");
    EXPECT_EQ(QtMessageBoxes::DisplayText("a\r\nb\nc\r"), "a\r\nb\nc\n");
}

TEST(QtMessageBoxesTest, ShowReturnsThePressedButton) {
    QtMessageBoxes boxes;
    struct Case {
        int style;
        QMessageBox::StandardButton press;
        int result;
    };
    // The results callers compare against: 1 for OK, 6 for Yes and 7 for No. No gives 7 whether or
    // not it is the default button, as styles 292 and 4 show.
    for (const Case& c : {Case{16, QMessageBox::Ok, 1}, Case{292, QMessageBox::Yes, 6},
                          Case{292, QMessageBox::No, 7}, Case{4, QMessageBox::No, 7}}) {
        SCOPED_TRACE(c.result);
        // Has to be set up before Show, which returns only once a button is pressed. The callback
        // runs inside that call, so holding the case by reference is fine.
        WhenModalOpens<QMessageBox>([&c](QMessageBox* box) { box->button(c.press)->click(); });
        EXPECT_EQ(boxes.Show("a<b>\rc", c.style, "Tessaline"), c.result);
    }
}

// Opens each prompt for real and measures its label. Prompts that fit must be shown without
// wrapping, each line at full width; only a line too wide for the screen may wrap, and the box
// must never be wider than the screen.
TEST(QtMessageBoxesTest, EachLineStaysWholeAndTheBoxStaysOnTheScreen) {
    // 300 full-width characters in one line with no space in it, for the one case that has to
    // wrap.
    const QString wide = QString(300, QChar(0x6f22));
    const struct Case {
        const char* what;
        QString prompt;
        int style;
        bool fitsTheScreen;
    } cases[] = {
        {"the run's 76",
         "存在しないフォルダが設定されている可能性があります。\r再度確認の上、実行してください。",
         16, true},
        {"the question of 登録", "メール情報がセットされました。\rメール送信テストを行いますか？",
         292, true},
        {"the information box of 登録",
         "メールを送信しましたので、確認してください。\r"
         "もし、メールが受信できていなければ、設定が間違っている可能性があります。\r"
         "確認の上、再度、設定し直してください。\r"
         "念のために再度送信テストをすることをお勧めします。",
         64, true},
        {"missing mail settings", "メール設定がされていません！必ずメール設定を行ってください！",
         16, true},
        {"a failure with a long path",
         "76：パスが見つかりません。 /srv/share/監視フォルダ/とても長い名前のフォルダ/さらに下の"
         "フォルダ",
         16, true},
        {"a line wider than the screen", wide + "\r" + wide, 16, false},
    };
    QtMessageBoxes boxes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WhenModalOpens<QMessageBox>([&c](QMessageBox* box) {
            // Lets pending layout and resize events run first, so that the geometry read below is
            // the final one.
            QApplication::processEvents();
            // This is the object name Qt itself gives the text label inside a QMessageBox, so the
            // test depends on Qt keeping it.
            auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            ASSERT_NE(label, nullptr);
            const QRect screen = box->screen()->availableGeometry();
            EXPECT_LE(box->frameGeometry().width(), screen.width());
            EXPECT_EQ(label->wordWrap(), !c.fitsTheScreen);
            if (c.fitsTheScreen) {
                const QFontMetrics metrics(label->font());
                // The prompts separate lines with a carriage return, but the label already holds
                // line feeds, since Show converts them. Each line is measured by itself; a label
                // narrower than one of them would cut it off.
                for (const QString& line : label->text().split('\n')) {
                    EXPECT_GE(label->contentsRect().width(), metrics.horizontalAdvance(line))
                        << line.toStdString();
                }
            }
            // Style 292 has no OK button, so asking for one would give null; its box is closed
            // with No instead.
            box->button(c.style == 292 ? QMessageBox::No : QMessageBox::Ok)->click();
        });
        boxes.Show(c.prompt, c.style, "Tessaline");
    }
}

// --- Qt's own texts ---

TEST(QtTranslationsTest, StandardButtonsSpeakJapanese) {
    ASSERT_TRUE(InstallQtJapanese()) << "qtbase_ja missing: install qt6-translations-l10n";
    // Made after the Japanese texts are installed, because a standard button gets its text when it
    // is added to the box.
    QMessageBox box;
    QtMessageBoxes::Configure(box, "本文", MsgBoxStyle::kYesNoQuestionDefaultNo, "題名");
    // The ampersand only marks the shortcut letter and is not part of what the user sees, so it is
    // removed before comparing.
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), "はい(Y)");
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), "いいえ(N)");
}

// --- Folder chooser ---

// Reports every file (not folder) opened in the watched folders.
class FileOpenWatch {
  public:
    // Non-blocking, so that reading with nothing pending fails at once instead of hanging the
    // test. A watch covers one folder and not those below it, so the caller has to list each
    // folder.
    explicit FileOpenWatch(const QStringList& folders) : fd_(inotify_init1(IN_NONBLOCK)) {
        EXPECT_GE(fd_, 0);
        for (const QString& folder : folders) {
            EXPECT_GE(inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN), 0);
        }
    }
    ~FileOpenWatch() { close(fd_); }

    // Names of the files opened so far.
    QStringList OpenedFiles() {
        // Reading takes the events off the queue: a second call gives only the files opened since
        // the first.
        QStringList opened;
        // Events are read in place through a cast pointer, so the buffer needs their alignment.
        // The kernel puts only whole events into it, never the first half of one.
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // Listing a folder opens it too and is what the chooser has to do, so events for
                // folders are left out.
                if (!(event->mask & IN_ISDIR)) {
                    // An event without a name is still reported, as "?", so an opened file cannot
                    // go unnoticed.
                    opened << QString::fromUtf8(event->len ? event->name : "?");
                }
                // Events vary in size: the fixed part is followed by len bytes of name, padding
                // included, so the step must add both.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return opened;
    }

  private:
    int fd_;
};

class QtFolderChooserTest : public testing::Test {
  protected:
    // Files without a telling extension: a MIME lookup would read them.
    static QStringList MakeTree(const TempFolder& disk) {
        disk.WriteFile("a/script", "#!/bin/sh\necho\n");
        disk.WriteFile("a/b/notes", "%PDF-1.4\n");
        disk.WriteFile("a/b/c/data", "\x89PNG\r\n");
        disk.WriteFile("a/d/readme.txt", "text");
        disk.WriteFile("top", "<?xml version=\"1.0\"?>");
        // Names each folder of the tree, since a watch does not reach into sub-folders. A folder
        // added to the tree has to be added here, or files opened in it go unseen; folders a test
        // makes later are not watched.
        return {disk.Path(), disk.Sub("a"), disk.Sub("a/b"), disk.Sub("a/b/c"), disk.Sub("a/d")};
    }

    static QTreeView* Tree(QDialog* dialog) { return dialog->findChild<QTreeView*>("folders"); }

    static QFileSystemModel* Folders(QDialog* dialog) {
        // The casts are unchecked: the helpers rely on the tree showing a sorting proxy whose
        // source is the file system model. Indexes of the tree belong to the proxy and must be
        // mapped before that model can use them.
        auto* sorted = static_cast<QSortFilterProxyModel*>(Tree(dialog)->model());
        return static_cast<QFileSystemModel*>(sorted->sourceModel());
    }

    static QString PathOf(QDialog* dialog, const QModelIndex& index) {
        auto* sorted = static_cast<QSortFilterProxyModel*>(Tree(dialog)->model());
        return Folders(dialog)->filePath(sorted->mapToSource(index));
    }

    // The tree's index of a folder, asked afresh: the tree re-sorts as
    // folders are read, which leaves earlier indexes pointing elsewhere.
    static QModelIndex IndexOf(QDialog* dialog, const QString& path) {
        auto* sorted = static_cast<QSortFilterProxyModel*>(Tree(dialog)->model());
        return sorted->mapFromSource(Folders(dialog)->index(path));
    }

    // The names shown under a folder so far, in their order: the tree reads
    // folders in the background.
    static QStringList Children(QDialog* dialog, const QString& path) {
        QAbstractItemModel* model = Tree(dialog)->model();
        const QModelIndex parent = IndexOf(dialog, path);
        QStringList names;
        for (int row = 0; row < model->rowCount(parent); ++row) {
            names << model->index(row, 0, parent).data().toString();
        }
        return names;
    }

    // Waits until the names under a folder pass `are` (or a few seconds);
    // returns them.
    static QStringList ChildrenOnceThey(QDialog* dialog, const QString& path,
                                        const std::function<bool(const QStringList&)>& are) {
        QStringList names;
        // Events are handled between the tries, which lets the background reading reach the model.
        // The names are assigned inside the condition, so after a timeout the message and the
        // return value show the last state seen.
        EXPECT_TRUE(QTest::qWaitFor([&] { return are(names = Children(dialog, path)); }))
            << names.join(' ').toStdString();
        return names;
    }

    static QStringList ChildrenOnceThey(QDialog* dialog, const QString& path,
                                        const QStringList& expected) {
        // Order counts as well: waiting for "b", "d" also checks the sorting.
        return ChildrenOnceThey(dialog, path,
                                [&](const QStringList& names) { return names == expected; });
    }

    TempFolder disk;
    // The tree is written while this member is being initialized, before the watch begins, so the
    // fixture's own writes are not reported. It needs the disk, which therefore has to be declared
    // first.
    FileOpenWatch opens{MakeTree(disk)};
    QtFolderChooser chooser;
};

TEST_F(QtFolderChooserTest, ShowsFoldersOnlyAndReturnsTheOneChosenWithoutOpeningAFile) {
    QString title, okText, cancelText, selectedAtStart;
    bool expandedAtStart = false;
    QStringList underInitial, underB;
    WhenModalOpens<QDialog>([&](QDialog* dialog) {
        title = dialog->windowTitle();
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        okText = buttons->button(QDialogButtonBox::Ok)->text();
        cancelText = buttons->button(QDialogButtonBox::Cancel)->text();
        QTreeView* tree = Tree(dialog);
        ASSERT_NE(tree, nullptr);
        selectedAtStart = PathOf(dialog, tree->currentIndex());
        expandedAtStart = tree->isExpanded(tree->currentIndex());
        // Folder b has to be in the model before it can be expanded, and c before it can be
        // selected, so each step waits for the names it needs.
        underInitial = ChildrenOnceThey(dialog, disk.Sub("a"), {"b", "d"});

        tree->expand(IndexOf(dialog, disk.Sub("a/b")));
        underB = ChildrenOnceThey(dialog, disk.Sub("a/b"), {"c"});
        tree->setCurrentIndex(IndexOf(dialog, disk.Sub("a/b/c")));
        buttons->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(chooser.ChooseFolder(0, "監視するフォルダを選択して下さい", disk.Sub("a")),
              disk.Sub("a/b/c"));
    EXPECT_EQ(title, "監視するフォルダを選択して下さい");
    EXPECT_EQ(okText, "OK");
    EXPECT_EQ(cancelText, "キャンセル");
    EXPECT_EQ(selectedAtStart, disk.Sub("a"));
    EXPECT_TRUE(expandedAtStart);
    EXPECT_EQ(underInitial, QStringList({"b", "d"}));
    EXPECT_EQ(underB, QStringList({"c"}));
    // Covers the whole time the dialog was open, with a, a/b and their sub-folders read. A type
    // lookup by content would show up here as "script" or "notes".
    EXPECT_EQ(opens.OpenedFiles(), QStringList());
}

TEST_F(QtFolderChooserTest, SubfoldersCheckBoxStartsOffAndRidesWithTheChoice) {
    // The ticked round goes first, so the second one shows that the box starts off again even
    // after a choice made with it on.
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check);
        QString text;
        // Starts as the wrong answer, so the test fails if the callback never gets to read the
        // box.
        bool checkedAtStart = true;
        WhenModalOpens<QDialog>([&](QDialog* dialog) {
            auto* box = dialog->findChild<QCheckBox*>("subfolders");
            ASSERT_NE(box, nullptr);
            text = box->text();
            checkedAtStart = box->isChecked();
            box->setChecked(check);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        EXPECT_EQ(chooser.ChooseFolder(0, "t", disk.Sub("a")), disk.Sub("a"));
        EXPECT_EQ(text, "サブフォルダも監視する");
        EXPECT_FALSE(checkedAtStart);
        EXPECT_EQ(chooser.LastChoiceWithSubfolders(), check);
    }
    // Cancelled after a choice with them: nothing chosen, no sub-folders.
    WhenModalOpens<QDialog>([&](QDialog* dialog) {
        dialog->findChild<QCheckBox*>("subfolders")->setChecked(true);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_EQ(chooser.ChooseFolder(0, "t", disk.Sub("a")), "");
    EXPECT_FALSE(chooser.LastChoiceWithSubfolders());
}

TEST_F(QtFolderChooserTest, CancelReturnsNothing) {
    // Only "Escape" is a key; the other word stands for the Cancel button. Both ways out must give
    // an empty path.
    for (const char* key : {"button", "Escape"}) {
        SCOPED_TRACE(key);
        WhenModalOpens<QDialog>([&](QDialog* dialog) {
            if (QString(key) == "Escape") {
                QTest::keyClick(Tree(dialog), Qt::Key_Escape);
            } else {
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
            }
        });
        EXPECT_EQ(chooser.ChooseFolder(0, "t", disk.Path()), "");
    }
    EXPECT_EQ(opens.OpenedFiles(), QStringList());
}

TEST_F(QtFolderChooserTest, EnterChoosesTheSelectedFolder) {
    WhenModalOpens<QDialog>([&](QDialog* dialog) {
        // Waits for b to be read; before that, the Down key would have no sub-folder to move to.
        ChildrenOnceThey(dialog, disk.Sub("a"), {"b", "d"});
        QTest::keyClick(Tree(dialog), Qt::Key_Down);  // a's first folder, b
        QTest::keyClick(Tree(dialog), Qt::Key_Return);
    });
    EXPECT_EQ(chooser.ChooseFolder(0, "t", disk.Sub("a")), disk.Sub("a/b"));
}

TEST_F(QtFolderChooserTest, HiddenFoldersShowOnlyWhenTheInitialFolderLiesInOne) {
    disk.MakeFolder(".hidden/inner");
    struct Case {
        QString initial;
        QStringList underTop;
    };
    // With a as the initial folder the hidden one stays out of the list. With .hidden/inner it
    // must be listed, or the initial folder could not be shown and selected; it then sorts before
    // a.
    for (const Case& c :
         {Case{disk.Sub("a"), {"a"}}, Case{disk.Sub(".hidden/inner"), {".hidden", "a"}}}) {
        SCOPED_TRACE(c.initial.toStdString());
        QString selected;
        QStringList underTop;
        WhenModalOpens<QDialog>([&](QDialog* dialog) {
            selected = PathOf(dialog, Tree(dialog)->currentIndex());
            underTop = ChildrenOnceThey(dialog, disk.Path(), c.underTop);
            dialog->reject();
        });
        chooser.ChooseFolder(0, "t", c.initial);
        EXPECT_EQ(selected, c.initial);
        EXPECT_EQ(underTop, c.underTop);
    }
}

TEST_F(QtFolderChooserTest, TreeStartsAtTheRootWithTheWayHomeFirst) {
    const QString home = QDir::homePath();
    // For a home of /home/user the steps are "home" and "user". A home at the root itself would
    // leave none, and the assertion below stops the test there.
    const QStringList steps = home.split('/', Qt::SkipEmptyParts);
    ASSERT_FALSE(steps.isEmpty());
    QStringList topLevel, underRoot;
    bool homeInSight = false;
    WhenModalOpens<QDialog>([&](QDialog* dialog) {
        QTreeView* tree = Tree(dialog);
        for (int row = 0; row < tree->model()->rowCount(tree->rootIndex()); ++row) {
            topLevel << PathOf(dialog, tree->model()->index(row, 0, tree->rootIndex()));
        }
        // Waits for the first name under the root to be the first step towards home: that folder
        // is placed ahead of the others, whatever its name.
        underRoot = ChildrenOnceThey(dialog, QDir::rootPath(), [&](const QStringList& names) {
            return !names.isEmpty() && names.first() == steps.first();
        });
        const QModelIndex homeIndex = IndexOf(dialog, home);
        // A row is displayed only if its parent is expanded. The initial folder here is the
        // temporary one, so the way home has to be opened without being asked for.
        homeInSight = homeIndex.isValid() && tree->isExpanded(homeIndex.parent());
        dialog->reject();
    });
    chooser.ChooseFolder(0, "t", disk.Path());
    EXPECT_EQ(topLevel, QStringList({QDir::rootPath()}));
    ASSERT_FALSE(underRoot.isEmpty());
    EXPECT_EQ(underRoot.first(), steps.first());
    EXPECT_TRUE(homeInSight);
}

// The tree keeps the initial folder in sight while it fills in, but once the
// user has clicked, a folder read later must not move the tree under the
// pointer: the clicked folder stays near the top of the view, where it was,
// instead of being brought to the middle.
TEST_F(QtFolderChooserTest, AClickAfterTheTreeLoadedKeepsItsPlace) {
    // Makes f00 to f59, padded so that they sort by number: enough rows ahead of z to push the
    // initial folder below the first screenful.
    for (int i = 0; i < 60; ++i) {
        disk.MakeFolder(QStringLiteral("f%1/sub").arg(i, 2, 10, QChar('0')));
    }
    const QString deep = disk.MakeFolder("z/1/2/3/4/5/6/7/8/9");
    disk.MakeFolder("z/later/one");
    QString clicked, currentAfter;
    int rowAtClick = -1, rowsInView = 0, scrollAtClick = -1, scrollAfter = -1;
    WhenModalOpens<QDialog>([&](QDialog* dialog) {
        // Closed on every way out, a failed assertion too: an open modal
        // dialog would keep the test waiting.
        const auto closeAtEnd = qScopeGuard([dialog] { dialog->reject(); });
        QTreeView* tree = Tree(dialog);
        ASSERT_NE(tree, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        ChildrenOnceThey(dialog, disk.Path(), [](const QStringList& names) {
            return names.contains("f59") && names.contains("z");
        });
        ChildrenOnceThey(dialog, disk.Sub("z"), {"1", "later"});
        QApplication::processEvents();
        ASSERT_GT(tree->verticalScrollBar()->value(), 0) << "the initial folder is not in sight";

        // A folder a few rows below the top of the view, wholly shown.
        const int row = tree->sizeHintForRow(0);
        // The row height is used as a divisor below, so zero has to be ruled out first.
        ASSERT_GT(row, 0);
        rowsInView = tree->viewport()->height() / row;
        // Three and a half rows down is the middle of the fourth row, row 3 counted from 0, so
        // small offsets cannot hit a neighbour.
        const QModelIndex target = tree->indexAt(QPoint(20, row * 3 + row / 2));
        ASSERT_TRUE(target.isValid());
        clicked = PathOf(dialog, target);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(target).center());
        QApplication::processEvents();
        // The index is asked for again by path, since the folders read meanwhile may have
        // re-sorted the tree and left the old one pointing elsewhere.
        rowAtClick = tree->visualRect(IndexOf(dialog, clicked)).top() / row;
        scrollAtClick = tree->verticalScrollBar()->value();

        // More folders are read after the click.
        tree->expand(IndexOf(dialog, disk.Sub("z/later")));
        ChildrenOnceThey(dialog, disk.Sub("z/later"), {"one"});
        QApplication::processEvents();
        scrollAfter = tree->verticalScrollBar()->value();
        currentAfter = PathOf(dialog, tree->currentIndex());
    });
    chooser.ChooseFolder(0, "t", deep);
    EXPECT_FALSE(clicked.isEmpty());
    EXPECT_EQ(currentAfter, clicked);
    // The view stays where the user clicked.
    EXPECT_LT(std::abs(rowAtClick - 3), 3) << "view of " << rowsInView << " rows";
    EXPECT_EQ(scrollAfter, scrollAtClick) << "the view moved after the click";
}

// The rows a screen reader reads while folders are read and the tree re-sorts:
// each change of the tree's model is followed at once by a read of every row
// over the tree's accessible table, as a reader's request could be. Each row
// must be the folder the tree now shows there, never an index the re-sort
// left behind (which read freed memory).
TEST_F(QtFolderChooserTest, AScreenReaderReadsTheRowsShownWhileFoldersAppear) {
    for (int i = 0; i < 20; ++i) {
        disk.MakeFolder(QStringLiteral("m%1/n").arg(i, 2, 10, QChar('0')));
    }
    QAccessible::setActive(true);
    // The empty handler swallows accessibility updates, so no real screen reader bridge takes
    // part. The previous handler and the inactive state come back through the guard below, even
    // when an assertion ends the test early.
    const QAccessible::UpdateHandler saved =
        QAccessible::installUpdateHandler([](QAccessibleEvent*) {});
    const auto restore = qScopeGuard([saved] {
        QAccessible::installUpdateHandler(saved);
        QAccessible::setActive(false);
    });
    int reads = 0;
    QStringList mismatch;
    WhenModalOpens<QDialog>([&](QDialog* dialog) {
        const auto closeAtEnd = qScopeGuard([dialog] { dialog->reject(); });
        QTreeView* tree = Tree(dialog);
        ASSERT_NE(tree, nullptr);
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(tree);
        ASSERT_NE(access, nullptr);
        QAccessibleTableInterface* table = access->tableInterface();
        ASSERT_NE(table, nullptr);
        QAbstractItemModel* model = tree->model();
        // The rows the tree shows, top to bottom, asked of the model afresh.
        const std::function<void(const QModelIndex&, QStringList&)> shown =
            [&](const QModelIndex& parent, QStringList& rows) {
                for (int row = 0; row < model->rowCount(parent); ++row) {
                    const QModelIndex index = model->index(row, 0, parent);
                    rows << index.data().toString();
                    if (tree->isExpanded(index)) {
                        shown(index, rows);
                    }
                }
            };
        const auto readAll = [&] {
            ++reads;
            QStringList expected;
            shown(tree->rootIndex(), expected);
            QStringList read;
            for (int row = 0; row < table->rowCount(); ++row) {
                QAccessibleInterface* cell = table->cellAt(row, 0);
                // A missing cell reads as "?", which differs from the folder names used here and
                // so counts as a mismatch instead of crashing.
                read << (cell ? cell->text(QAccessible::Name) : QStringLiteral("?"));
            }
            // Keeps the first difference only; later ones would mostly be its consequences.
            if (read != expected && mismatch.isEmpty()) {
                mismatch << "read: " + read.join(' ') << "shown: " + expected.join(' ');
            }
        };
        // Qt calls slots in the order they were connected, so the view has handled the change
        // before this read. It runs inside the signal, at the very moment when stale rows would
        // still be in use.
        QObject::connect(model, &QAbstractItemModel::layoutChanged, tree, readAll);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, tree, readAll);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, tree, readAll);
        ChildrenOnceThey(dialog, disk.Path(),
                         [](const QStringList& names) { return names.contains("m19"); });
        // Folders made while the tree is shown, inside expanded ones.
        for (int i = 0; i < 20; ++i) {
            tree->expand(
                IndexOf(dialog, disk.Sub(QStringLiteral("m%1").arg(i, 2, 10, QChar('0')))));
            // Counts down from k19 to k00, so each new folder sorts ahead of the earlier ones and
            // of the expanded m folders, and pushes their rows down.
            disk.MakeFolder(QStringLiteral("k%1").arg(19 - i, 2, 10, QChar('0')));
        }
        // k00 is made last, so seeing it means that the model has caught up with the new folders.
        ChildrenOnceThey(dialog, disk.Path(),
                         [](const QStringList& names) { return names.contains("k00"); });
        ChildrenOnceThey(dialog, disk.Sub("m19"), {"n"});
        QApplication::processEvents();
        readAll();
    });
    chooser.ChooseFolder(0, "t", disk.Path());
    // The read at the end of the callback counts as one, so more than one proves that model
    // changes triggered reads too.
    EXPECT_GT(reads, 1);
    EXPECT_TRUE(mismatch.isEmpty()) << mismatch.join('\n').toStdString();
}

}  // namespace
