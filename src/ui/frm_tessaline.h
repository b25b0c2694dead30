#pragma once

#include "monitor/run_window.h"
#include "platform/tray_shell.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class StatusRecorder;

struct Monitor;
class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;

// The main window: the monitored folders, the file filter and the buttons
// that drive the program. Closing it ends the program at once.
class frmTessaline : public QWidget, public RunWindow {
    Q_OBJECT
  public:
    // The runs the start button starts keep their state in `monitor`, which
    // outlives the window.
    explicit frmTessaline(Monitor& monitor, QWidget* parent = nullptr);
    ~frmTessaline() override;

    // Fills the controls from the database and prepares the tray record gNid.
    // Throws NumberedError: database failures, and 340 for a stored extflg
    // other than 0 or 1.
    void Load();

    // Minimise to the tray: when the window is minimised, hides it (where
    // the desktop has a tray) and adds the icon with gNidMin.
    void Resize();
    // A notification from the tray icon, as its mouse message code: a left
    // double click (515) is ShowFromTray.
    void MouseMove(uint32_t code);
    // Removes the icon and brings the window back in the normal state,
    // raised and activated: the tray's double click, its 「表示」, and a
    // second start.
    void ShowFromTray();

    // The button clicks.
    void Command0_Click();
    void Command1_Click();
    void Command2_Click();
    void Command4_Click();
    // 「除外設定…」: the exclude patterns, stored at once on OK.
    void Command5_Click();

    // RunWindow.
    bool IsAllFilesOptionSelected() const override;
    QString ExtensionText() const override;
    void HideWindow() override;
    void ShowWindow() override;
    void SetWindowStateNormal() override;
    QString Caption() const override;
    // Keeps the same status record as the service, for `tessaline status`.
    void WatchingStarted() override;
    void PassEnded(const PassSummary& summary) override;
    // At the start, before any run: the record an earlier program left
    // says no more that it watches.
    void RecordNotWatching();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    void SetTabOrder();
    void MakeCheckedOptionTheTabStop();
    void SelectOption(int index);
    void AddFolderItem(const QString& folder, bool subfolders);
    void ShowSubfoldersMark(const QString& folder, bool subfolders);
    static QString ItemFolder(const QListWidgetItem& item);
    NotifyIconData MakeTrayRecord(const QString& tipText);
    StatusRecorder& Recorder();
    void HideIntoTray();

    Monitor& monitor_;
    std::unique_ptr<StatusRecorder> recorder_;  // made when first needed
    QLabel* Label1;
    QPushButton* Command0;
    QPushButton* Command1;
    QPushButton* Command2;
    QFrame* Picture1;
    // The option group Option1: Option1_0 is its element 0, Option1_1 element 1.
    QRadioButton* Option1_0;
    QRadioButton* Option1_1;
    QButtonGroup* Option1;
    QLabel* Label2;
    QLineEdit* Text1;
    QPushButton* Command5;  // 除外設定…, in the filter group's free corner
    QListWidget* List1;
    QPushButton* Command4;
    // Shown again from the tray: the boxes of the run go over it once it is exposed.
    bool stackBoxesWhenExposed_ = false;
};
