#pragma once

#include <QWidget>

// The mail settings window (one at most, not modal).
class frmMailSet : public QWidget {
    Q_OBJECT
  public:
    // Shows the one window: makes it and runs its Load when it is not open,
    // otherwise brings the open one forward.
    static frmMailSet* Open();
    // The open window, or nullptr.
    static frmMailSet* Current();
};
