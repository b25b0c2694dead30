#pragma once

#include "platform/message_boxes.h"

#include <cstdio>

// Boxes for a process without a display: each box is one line on standard
// error ("title：text", the text's line breaks joined by a space), which the
// journal keeps under systemd. Nothing waits: Show returns the box's default
// button (No for a question whose second button is the default, else the
// first button), and no box stays open.
class HeadlessMessageBoxes final : public MessageBoxes {
  public:
    explicit HeadlessMessageBoxes(std::FILE* stream = stderr) : stream_(stream) {}
    int Show(const QString& prompt, int style, const QString& title) override;
    void ShowWithoutWaiting(const QString& prompt, int style, const QString& title) override;
    bool IsBoxWithoutWaitingOpen() const override { return false; }

  private:
    std::FILE* stream_;
};

// The one line a box becomes.
QString BoxLine(const QString& prompt, const QString& title);
// The button a box answers by itself.
int DefaultAnswer(int style);
