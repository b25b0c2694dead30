#pragma once

#include <QMargins>
#include <QObject>

class QWidget;

// Centres a window on the available area of its screen, frame included, when
// it is first shown. On X11 the frame is known only once the window manager
// has framed the window, after it was shown: the window is centred once more
// when its frame first becomes known. Owned by the window.
class ScreenCentring final : public QObject {
  public:
    explicit ScreenCentring(QWidget* window);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Centre();
    QMargins FrameMargins() const;

    QWidget* window_;
    bool shown_ = false;
    bool framed_ = false;
};
