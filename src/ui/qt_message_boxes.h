#pragma once

#include "platform/message_boxes.h"

#include <QPointer>

class QMessageBox;

// Message boxes as QMessageBox: icon, buttons and default button from the
// style number (16 critical, 32 question, 48 exclamation, 64 information;
// 0 OK, 4 Yes/No; 256 second button default). Returns MsgBoxResult.
class QtMessageBoxes final : public MessageBoxes {
  public:
    int Show(const QString& prompt, int style, const QString& title) override;
    // A box of no window's own, not modal, deleted when closed.
    void ShowWithoutWaiting(const QString& prompt, int style, const QString& title) override;
    bool IsBoxWithoutWaitingOpen() const override { return !open_.isNull(); }

    // Sets up `box` for the prompt, style and title without showing it.
    static void Configure(QMessageBox& box, const QString& prompt, int style, const QString& title);
    // The prompt as shown: a carriage return on its own is a line break too.
    static QString DisplayText(const QString& prompt);

  private:
    QPointer<QMessageBox> open_;
};
