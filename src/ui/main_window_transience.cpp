#include "ui/main_window_transience.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>
#include <QWindow>

namespace {

QWidget* TheMainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("frmTessaline")) {
            return widget;
        }
    }
    return nullptr;
}

}  // namespace

void MakeTransientForMainWindow(QWidget& window) {
    QWidget* main = TheMainWindow();
    if (!main || main == &window) {
        return;
    }
    // X11 window managers see the link (WM_TRANSIENT_FOR) only on dialogs;
    // a plain window becomes one with the buttons it had.
    if (window.windowType() == Qt::Window) {
        window.setWindowFlags((window.windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog |
                              Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    }
    // Both need their native windows for the link.
    main->winId();
    window.winId();
    window.windowHandle()->setTransientParent(main->windowHandle());
}

void StackOpenBoxesOver(QWidget& main) {
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible() || box->isModal() || box == &main) {
            continue;
        }
        MakeTransientForMainWindow(*box);
        if (wayland) {
            box->hide();
            box->show();
        } else {
            box->raise();
        }
    }
}
