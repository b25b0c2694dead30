#include "ui/main_window_transience.h"

#include <QApplication>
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
    // Both need their native windows for the link.
    main->winId();
    window.winId();
    window.windowHandle()->setTransientParent(main->windowHandle());
}
