#pragma once

#include "platform/mail_sender.h"

#include <QString>

// The mail of a notification: the stored settings as they are now, and the
// body gMessage, two line feeds and `text`.
OutgoingMail NotificationMail(const QString& text);

// Sends NotificationMail(text); shows a failure, or the recipients a server
// refused of a mail it took for the others, in a box (style 0, application
// title). Never throws.
void SendNotification(const QString& text);

// Shows the failure of a mail's result ("NG" + number + " " + description)
// as SendNotification does: the result without its "NG", style 0.
void ShowSendFailure(const QString& result);

// A failure that sending again unchanged cannot mend: refused before any
// connection (an unusable address or text), or a 5xx reply of the server.
bool IsPermanentRefusal(const QString& result);
