#pragma once

#include "platform/tray_shell.h"

// No notification area: a run keeps its (absent) window and adds no icon.
class HeadlessTrayShell final : public TrayShell {
  public:
    bool IsAvailable() const override { return false; }
    bool Shell_NotifyIcon(uint32_t, const NotifyIconData&) override { return false; }
};
