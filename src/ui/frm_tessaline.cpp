#include "ui/frm_tessaline.h"

#include "cli/status_recorder.h"

#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/settings_location.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "monitor/file_probes.h"
#include "monitor/folder_baseline.h"
#include "monitor/monitor.h"
#include "monitor/monitoring_run.h"
#include "platform/platform.h"
#include "ui/browse_for_folder.h"
#include "ui/fonts.h"
#include "ui/frm_exclude.h"
#include "ui/frm_mail_set.h"
#include "ui/main_window_transience.h"
#include "ui/screen_centring.h"
#include "ui/tessaline_icon.h"
#include "ui/twips.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QWindow>

namespace {

constexpr int kClientWidthTwips = 9570;
constexpr int kClientHeightTwips = 4965;
constexpr double kDefaultFontPoints = 9.0;
constexpr double kLabelFontPoints = 9.75;
constexpr double kEntryFontPoints = 11.25;

constexpr uint32_t kTrayRecordSize = 88;
constexpr uint32_t kTrayIconId = 1;
const QString kMinimiseTip = QStringLiteral("タスクトレイのサンプル");
const QString kChooseFolderTitle = QStringLiteral("監視するフォルダを選択して下さい");
const QString kSubfoldersMark = QStringLiteral("（サブフォルダを含む）");

template <typename Control>
Control* MakeControl(QWidget* parent, const char* name) {
    auto* control = new Control(parent);
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

// Controls inside Picture1 are placed relative to its inside, within the border.
QRect InsidePicture(const QFrame* picture, const QRect& rect) {
    return rect.translated(picture->contentsRect().topLeft());
}

}  // namespace

frmTessaline::frmTessaline(Monitor& monitor, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      monitor_(monitor) {
    setObjectName(QStringLiteral("frmTessaline"));
    setWindowTitle(QStringLiteral("Tessaline"));
    setWindowIcon(TessalineIcon());
    setFont(MsPGothicFont(TwipsFontPoints(kDefaultFontPoints)));
    setFixedSize(TwipsToPixelsX(kClientWidthTwips), TwipsToPixelsY(kClientHeightTwips));
    CreateControls();
    SetTabOrder();
    new ScreenCentring(this);
}

frmTessaline::~frmTessaline() = default;

void frmTessaline::CreateControls() {
    Label1 = MakeControl<QLabel>(this, "Label1");
    Label1->setText(QStringLiteral(
        "指定のフォルダ内にある、特定のファイルを監視し、作成、更新、削除された時にメールで通知しま"
        "す。"));
    Label1->setGeometry(TwipsRect(60, 90, 9435, 255));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setFont(MsPGothicFont(TwipsFontPoints(kLabelFontPoints)));
    QPalette blueText = Label1->palette();
    blueText.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label1->setPalette(blueText);

    Command0 = MakeControl<QPushButton>(this, "Command0");
    Command0->setText(QStringLiteral("メール設定"));
    Command0->setGeometry(TwipsRect(60, 390, 1935, 1155));
    connect(Command0, &QPushButton::clicked, this, &frmTessaline::Command0_Click);

    Command1 = MakeControl<QPushButton>(this, "Command1");
    Command1->setText(QStringLiteral("監視フォルダ追加"));
    Command1->setGeometry(TwipsRect(2010, 390, 1935, 1155));
    connect(Command1, &QPushButton::clicked, this, &frmTessaline::Command1_Click);

    Command2 = MakeControl<QPushButton>(this, "Command2");
    Command2->setText(QStringLiteral("監視フォルダ削除"));
    Command2->setGeometry(TwipsRect(3960, 390, 1935, 1155));
    connect(Command2, &QPushButton::clicked, this, &frmTessaline::Command2_Click);

    Picture1 = MakeControl<QFrame>(this, "Picture1");
    Picture1->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    Picture1->setGeometry(TwipsRect(5910, 390, 3585, 1125));

    Option1_0 = MakeControl<QRadioButton>(Picture1, "Option1_0");
    Option1_0->setText(QStringLiteral("すべてのファイルが対象"));
    Option1_0->setGeometry(InsidePicture(Picture1, TwipsRect(90, 30, 2235, 375)));

    Option1_1 = MakeControl<QRadioButton>(Picture1, "Option1_1");
    Option1_1->setText(QStringLiteral("特定のファイルが対象"));
    Option1_1->setGeometry(InsidePicture(Picture1, TwipsRect(90, 360, 2085, 375)));

    Option1 = new QButtonGroup(this);
    Option1->setObjectName(QStringLiteral("Option1"));
    Option1->addButton(Option1_0, 0);
    Option1->addButton(Option1_1, 1);

    Label2 = MakeControl<QLabel>(Picture1, "Label2");
    Label2->setText(QStringLiteral("監視ファイルの拡張子を入力"));
    Label2->setGeometry(InsidePicture(Picture1, TwipsRect(540, 780, 2235, 195)));

    Text1 = MakeControl<QLineEdit>(Picture1, "Text1");
    Text1->setGeometry(InsidePicture(Picture1, TwipsRect(2790, 720, 585, 330)));
    Text1->setFont(MsPGothicFont(TwipsFontPoints(kEntryFontPoints)));

    // Beside the options, where the group has room: every other control
    // keeps its place. It comes last in the tab order, after the start
    // button, so the others keep theirs.
    Command5 = MakeControl<QPushButton>(Picture1, "Command5");
    Command5->setText(QStringLiteral("除外設定…"));
    Command5->setGeometry(InsidePicture(Picture1, TwipsRect(2385, 45, 1110, 345)));
    connect(Command5, &QPushButton::clicked, this, &frmTessaline::Command5_Click);

    List1 = MakeControl<QListWidget>(this, "List1");
    List1->setGeometry(TwipsRect(60, 1560, 9435, 2985));
    List1->setFont(MsPGothicFont(TwipsFontPoints(kEntryFontPoints)));
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    List1->setSortingEnabled(false);

    Command4 = MakeControl<QPushButton>(this, "Command4");
    Command4->setText(QStringLiteral(
        "このボタンをクリックするタイミングで監視を開始します。条件を変更した場合も、変更後クリッ"
        "クして下さい。"));
    Command4->setGeometry(TwipsRect(60, 4590, 9465, 345));
    connect(Command4, &QPushButton::clicked, this, &frmTessaline::Command4_Click);
}

void frmTessaline::SetTabOrder() {
    // Labels never take the focus; the container passes it to its first
    // control, the option group.
    Picture1->setFocusPolicy(Qt::NoFocus);
    const QList<QWidget*> order{List1,     Command1, Command0, Command2, Option1_1,
                                Option1_0, Text1,    Command4, Command5};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
    connect(Option1, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) {
            MakeCheckedOptionTheTabStop();
        }
    });
    MakeCheckedOptionTheTabStop();
    List1->setFocus();
}

// The option group is one stop of the tab order, its selected button, at
// that button's own place.
void frmTessaline::MakeCheckedOptionTheTabStop() {
    QAbstractButton* stop = Option1->checkedButton() ? Option1->checkedButton() : Option1_0;
    for (QAbstractButton* option : Option1->buttons()) {
        option->setFocusPolicy(option == stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
    Picture1->setFocusProxy(stop);
}

void frmTessaline::Load() {
    SharedState& state = State();
    SelectOption(state.gExtFlg);
    Text1->setText(state.gExt);

    const QSet<QString> withSubfolders = state.gCn->ReadFoldersWithSubfolders();
    for (const QString& folder : state.gCn->ReadFoldersByPath()) {
        AddFolderItem(folder, withSubfolders.contains(folder));
    }

    if (const std::optional<FilterRow> filter = state.gCn->ReadFilter()) {
        SelectOption(filter->extflg);
        Text1->setText(filter->ext);
    }

    state.gNid = MakeTrayRecord(ThePlatform().exeName);
}

// The item shows the folder, marked when its sub-folders are watched too; its
// data keeps the folder as stored, which 監視フォルダ削除 removes.
void frmTessaline::AddFolderItem(const QString& folder, bool subfolders) {
    auto* item = new QListWidgetItem(List1);
    item->setData(Qt::UserRole, folder);
    item->setText(subfolders ? folder + QLatin1Char(' ') + kSubfoldersMark : folder);
}

void frmTessaline::ShowSubfoldersMark(const QString& folder, bool subfolders) {
    for (int row = 0; row < List1->count(); ++row) {
        QListWidgetItem* item = List1->item(row);
        if (ItemFolder(*item) == folder) {
            item->setText(subfolders ? folder + QLatin1Char(' ') + kSubfoldersMark : folder);
        }
    }
}

QString frmTessaline::ItemFolder(const QListWidgetItem& item) {
    const QVariant folder = item.data(Qt::UserRole);
    return folder.isValid() ? folder.toString() : item.text();
}

void frmTessaline::SelectOption(int index) {
    QAbstractButton* option = Option1->button(index);
    if (!option) {
        throw NumberedError(
            ErrorNumber::kNoSuchControlElement,
            QStringLiteral("コントロール配列の要素 '%1' は存在しません。").arg(index));
    }
    option->setChecked(true);
}

NotifyIconData frmTessaline::MakeTrayRecord(const QString& tipText) {
    NotifyIconData record;
    record.cbSize = kTrayRecordSize;
    record.hWnd = static_cast<quintptr>(winId());
    record.uID = kTrayIconId;
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    record.uCallbackMessage = WM_MOUSEMOVE;
    record.hIcon = static_cast<quintptr>(windowIcon().cacheKey());
    record.szTip = MakeTipField(tipText);
    return record;
}

// Without a notification area there would be no way back to a hidden window,
// so it stays where it is.
void frmTessaline::HideIntoTray() {
    if (ThePlatform().trayShell->IsAvailable()) {
        hide();
    }
}

void frmTessaline::Resize() {
    if (!(windowState() & Qt::WindowMinimized)) {
        return;
    }
    HideIntoTray();
    SharedState& state = State();
    state.gNidMin = MakeTrayRecord(kMinimiseTip);
    ThePlatform().trayShell->Shell_NotifyIcon(NIM_ADD, state.gNidMin);
}

void frmTessaline::MouseMove(uint32_t code) {
    if (code == WM_LBUTTONDBLCLK) {
        ShowFromTray();
    }
}

void frmTessaline::ShowFromTray() {
    ThePlatform().trayShell->Shell_NotifyIcon(NIM_DELETE, State().gNid);
    ShowWindow();
    SetWindowStateNormal();
}

void frmTessaline::Command0_Click() {
    frmMailSet::Open(monitor_.outbox);
}

// No trap of its own: a failure ends the click at the failing step, and what
// was stored before stays. It is reported here, at the slot, because an
// exception must not leave a Qt event handler.
void frmTessaline::Command1_Click() {
    try {
        const QString chosen = BrowseForFolder(
            0, kChooseFolderTitle,
            ChooserStartFolder(ThePlatform().appPath, ThePlatform().settingsFolder));
        const QString folder = TrimSpaces(chosen);
        if (folder.isEmpty()) {
            return;
        }
        // The baseline is always taken afresh, of the folder as the chooser gave it.
        const bool subfolders = BrowseChoseSubfolders();
        if (AddFolderWithBaseline(folder, chosen, subfolders)) {
            AddFolderItem(folder, subfolders);
        } else {
            ShowSubfoldersMark(folder, subfolders);
        }
    } catch (const NumberedError& error) {
        MsgBox(error.Text(), MsgBoxStyle::kCritical);
    }
}

// The folder, its baseline and its options go in one transaction. When it
// fails nothing is removed, so the list keeps showing a folder still watched.
void frmTessaline::Command2_Click() {
    const QList<QListWidgetItem*> selected = List1->selectedItems();
    if (selected.size() <= 0) {
        return;
    }
    const int row = List1->row(selected.first());
    const QString folder = TrimSpaces(ItemFolder(*selected.first()));
    try {
        State().gCn->RemoveFolder(folder);
    } catch (const NumberedError& error) {
        MsgBox(QStringLiteral("フォルダ「%"
                              "1」を監視から外せませんでした。設定ファイルに書き込めるか確認してか"
                              "ら、もう一度お試しください。（%2）")
                   .arg(folder, error.Text()),
               MsgBoxStyle::kExclamation);
        return;
    }
    delete List1->takeItem(row);
    // Qt would move the selection to the next item, which a second click
    // would then delete without the user having chosen it.
    List1->setCurrentItem(nullptr);
    List1->clearSelection();
}

void frmTessaline::Command4_Click() {
    RunMonitoring(*this, monitor_);
}

// Stored at once, as a folder added is: a run takes them at its next pass.
void frmTessaline::Command5_Click() {
    SettingsDatabase& db = *State().gCn;
    try {
        frmExclude dialog(db.ReadExcludePatterns(), this);
        if (dialog.exec() == QDialog::Accepted) {
            db.SetExcludePatterns(dialog.Patterns());
        }
    } catch (const NumberedError& error) {
        MsgBox(error.Text(QStringLiteral("：")), MsgBoxStyle::kCritical, Caption());
    }
}

bool frmTessaline::IsAllFilesOptionSelected() const {
    return Option1_0->isChecked();
}

QString frmTessaline::ExtensionText() const {
    return Text1->text();
}

void frmTessaline::HideWindow() {
    hide();
}

void frmTessaline::ShowWindow() {
    const bool wasHidden = !isVisible();
    // Shown still minimised, the window is mapped as hidden; muffin and mutter
    // then minimise it again, and it goes straight back into the tray.
    if (wasHidden && (windowState() & Qt::WindowMinimized)) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    if (wasHidden && windowHandle()) {
        stackBoxesWhenExposed_ = true;
        windowHandle()->removeEventFilter(this);
        windowHandle()->installEventFilter(this);
    }
}

bool frmTessaline::eventFilter(QObject* watched, QEvent* event) {
    if (stackBoxesWhenExposed_ && watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        stackBoxesWhenExposed_ = false;
        StackOpenBoxesOver(*this);
    }
    return QWidget::eventFilter(watched, event);
}

void frmTessaline::SetWindowStateNormal() {
    setWindowState(windowState() &
                   ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    if (isVisible()) {
        raise();
        activateWindow();
    }
}

QString frmTessaline::Caption() const {
    return windowTitle();
}

StatusRecorder& frmTessaline::Recorder() {
    if (!recorder_) {
        recorder_ = std::make_unique<StatusRecorder>(StatusFilePath(ThePlatform().settingsFolder));
    }
    return *recorder_;
}

// Silently without the record: the desktop tells the user in its boxes.
void frmTessaline::PassEnded(const PassSummary& summary) {
    try {
        Recorder().Record(summary, monitor_.outbox);
    } catch (const NumberedError&) {
    }
}

void frmTessaline::WatchingStarted() {
    try {
        Recorder().RecordWatching(true);
    } catch (const NumberedError&) {
    }
}

void frmTessaline::RecordNotWatching() {
    try {
        Recorder().RecordWatching(false);
    } catch (const NumberedError&) {
    }
}

// Closing the window, by any means, ends the program at once, whatever is in
// progress: every change is already in the database.
void frmTessaline::closeEvent(QCloseEvent* event) {
    event->ignore();  // reached only when a test double stands in for the end
    EndProgram(0);
}

// The size is fixed, so a change of the window state is the only resize.
void frmTessaline::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        Resize();
    }
}
