#pragma once

#include <QString>

// What the monitoring run needs of the main window.
class RunWindow {
  public:
    virtual ~RunWindow() = default;
    virtual bool IsAllFilesOptionSelected() const = 0;  // Option1(0)
    virtual QString ExtensionText() const = 0;          // the text of Text1
    virtual void HideWindow() = 0;
    virtual void ShowWindow() = 0;
    virtual void SetWindowStateNormal() = 0;
    virtual QString Caption() const = 0;
};
