#pragma once

#include <QMargins>
#include <QObject>

class QRect;
class QWidget;

// Fits a window into the available area of its screen, frame included, and
// centres it there, when it is first shown: a resizable window larger than
// the area shrinks to it first (never below its minimum size), then the frame
// is centred; a frame still larger than the area keeps its top-left corner on
// the area, so the title bar stays in reach. On X11 the frame is known only
// once the window manager has framed the window, after it was shown, and a
// first guess at its size may come before the real one: while the window is
// shown for the first time, it is fitted and centred again whenever its frame
// changes. On Wayland the compositor places windows; there only the size is
// fitted. Owned by the window.
class ScreenCentring final : public QObject {
  public:
    explicit ScreenCentring(QWidget* window);

    // Fits and centres the window now, as on its first showing; for a window
    // that changed its own size while shown (a box given a new text).
    void Centre();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FitWithin(const QRect& area);
    QMargins FrameMargins() const;

    QWidget* window_;
    enum class Stage { kNotShown, kFirstShowing, kPlaced } stage_ = Stage::kNotShown;
    QMargins centredWith_;
};
