#pragma once

#include <QMargins>
#include <QObject>

class QWidget;

// Centres a window on the available area of its screen, frame included, when
// it is first shown. On X11 the frame is known only once the window manager
// has framed the window, after it was shown, and a first guess at its size
// may come before the real one: while the window is shown for the first
// time, it is centred again whenever its frame changes. Owned by the window.
class ScreenCentring final : public QObject {
  public:
    explicit ScreenCentring(QWidget* window);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Centre();
    QMargins FrameMargins() const;

    QWidget* window_;
    enum class Stage { kNotShown, kFirstShowing, kPlaced } stage_ = Stage::kNotShown;
    QMargins centredWith_;
};
