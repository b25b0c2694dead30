#pragma once

#include "platform/mail_sender.h"

#include <QString>

#include <functional>

// The mail of a notification: the stored settings as they are now, and the
// body gMessage, two line feeds and `text`.
OutgoingMail NotificationMail(const QString& text);

// Starts NotificationMail(text) and returns at once. When the mail has ended
// (a queued event on this thread): a failure, or the recipients a server
// refused of a mail it took for the others, is shown in a box (style 0,
// application title) that waits for the user; then `then` runs with the
// outcome. Never throws.
void SendNotification(const QString& text, std::function<void(const SendOutcome&)> then = nullptr);

// Tells a failure of a mail sent without anyone waiting (a report of a run)
// as SendNotification does, in the box that does not hold the run.
void ShowSendFailureWithoutWaiting(const SendOutcome& outcome);
