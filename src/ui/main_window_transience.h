#pragma once

class QWidget;

// Makes `window` transient for the main window (frmTessaline), when there is
// one: window managers keep it over the main window, and tiling ones float it
// there instead of tiling it beside. A plain window becomes a dialog that
// keeps its title, minimise, maximise and close buttons (X11 links only
// dialogs); call it before the window is shown. Ownership and modality do
// not change.
void MakeTransientForMainWindow(QWidget& window);

// Brings every box that waits for no answer (a failure told during a run)
// over the main window, transient for it: shown while the window was in the
// tray, it would otherwise stay behind the window when that comes back. On
// Wayland a parent counts only from the child's mapping on, so such a box is
// mapped again.
void StackOpenBoxesOver(QWidget& main);
