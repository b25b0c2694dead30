#pragma once

#include <QString>

// Sends gMessage, two line feeds and `text` with the stored mail settings;
// shows a failure in a box (style 0, application title). Never throws.
void SendNotification(const QString& text);
