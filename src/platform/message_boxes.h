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

// Modal message boxes. Show blocks until the user closes the box and returns
// the pressed button (MsgBoxResult).
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    virtual int Show(const QString& prompt, int style, const QString& title) = 0;
};

// The application title, shown by a box given no title of its own.
inline const QString kApplicationTitle = QStringLiteral("Tessaline");

// Shows a box through the platform's MessageBoxes; without a title the box
// carries the application title.
int MsgBox(const QString& prompt, int style, const std::optional<QString>& title = std::nullopt);
