#pragma once

#include <QString>

#include <optional>

// Message box style numbers: icon and buttons in one value.
namespace MsgBoxStyle {
inline constexpr int kOkOnly = 0;
inline constexpr int kYesNo = 4;
inline constexpr int kCritical = 16;
inline constexpr int kQuestion = 32;
inline constexpr int kExclamation = 48;
inline constexpr int kInformation = 64;
inline constexpr int kDefaultButton2 = 256;
// Yes/No, question icon, No as the default button.
inline constexpr int kYesNoQuestionDefaultNo = kYesNo + kQuestion + kDefaultButton2;
}  // namespace MsgBoxStyle

// The button the user pressed.
namespace MsgBoxResult {
inline constexpr int kOk = 1;
inline constexpr int kYes = 6;
inline constexpr int kNo = 7;
}  // namespace MsgBoxResult

// Message boxes. Show is modal: it blocks until the user closes the box and
// returns the pressed button (MsgBoxResult). ShowWithoutWaiting is for what
// unattended work has to tell (a failure during a run): it returns at once
// and the work goes on while the box is open. At most one such box is open;
// a call while it is open puts the newest prompt, style and title into it
// instead of stacking a second box.
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    virtual int Show(const QString& prompt, int style, const QString& title) = 0;
    virtual void ShowWithoutWaiting(const QString& prompt, int style, const QString& title) = 0;
    // Whether the box of ShowWithoutWaiting is still open.
    virtual bool IsBoxWithoutWaitingOpen() const = 0;
};

// The application title, shown by a box given no title of its own.
inline const QString kApplicationTitle = QStringLiteral("Tessaline");

// Shows a box through the platform's MessageBoxes; without a title the box
// carries the application title.
int MsgBox(const QString& prompt, int style, const std::optional<QString>& title = std::nullopt);
// The same through ShowWithoutWaiting: returns at once.
void MsgBoxWithoutWaiting(const QString& prompt, int style,
                          const std::optional<QString>& title = std::nullopt);
