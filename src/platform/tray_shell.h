#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>

// Requests and flags of the shell's notification-area call.
inline constexpr uint32_t NIM_ADD = 0;
inline constexpr uint32_t NIM_DELETE = 2;
inline constexpr uint32_t NIF_MESSAGE = 1;
inline constexpr uint32_t NIF_ICON = 2;
inline constexpr uint32_t NIF_TIP = 4;
// Mouse messages: the icon's notifications arrive as a mouse move whose x
// coordinate (in pixels) carries the code of the mouse event over the icon.
inline constexpr uint32_t WM_MOUSEMOVE = 512;
inline constexpr uint32_t WM_LBUTTONUP = 514;
inline constexpr uint32_t WM_LBUTTONDBLCLK = 515;
inline constexpr uint32_t WM_RBUTTONUP = 517;
inline constexpr uint32_t WM_MBUTTONUP = 520;

inline constexpr int kTipFieldLength = 64;

// One tray icon record. Records with the same hWnd and uID address the same icon.
struct NotifyIconData {
    uint32_t cbSize = 0;
    quintptr hWnd = 0;  // the window that receives the icon's notifications
    uint32_t uID = 0;
    uint32_t uFlags = 0;
    uint32_t uCallbackMessage = 0;
    quintptr hIcon = 0;  // identifies the window's own icon
    QString szTip;       // fixed field of kTipFieldLength characters, see MakeTipField

    bool operator==(const NotifyIconData&) const = default;
};

// The tip field: the text, one NUL, then spaces up to 64 characters; cut at 64.
QString MakeTipField(const QString& tipText);
// What the shell shows of a tip field: the text before its first NUL.
QString TipFieldText(const QString& tipField);

// The desktop's notification area.
class TrayShell {
  public:
    virtual ~TrayShell() = default;
    // False where the desktop offers no notification area.
    virtual bool IsAvailable() const = 0;
    // NIM_ADD shows the icon the record describes, NIM_DELETE removes it.
    // Adding a shown icon or deleting an absent one fails and changes nothing.
    virtual bool Shell_NotifyIcon(uint32_t message, const NotifyIconData& data) = 0;
};
