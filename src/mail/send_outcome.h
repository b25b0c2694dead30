#pragma once

#include "core/numbered_error.h"
#include "platform/mail_sender.h"

#include <QString>

// The one rule for whether a failed mail may go through later unchanged:
// a 4xx reply, a connection that could not be made or was lost, and a server
// that did not answer in time are temporary; a 5xx reply and every other
// number (a mail refused before any connection, and failures a newer
// transport adds) are permanent. `replyCode` is the server's last reply
// code, 0 when it gave none.
SendOutcome::Kind FailureKind(int number, long replyCode);

// The outcome of a mail that nobody got.
SendOutcome FailedOutcome(const NumberedError& error, long replyCode);

// The result text of the mail: "OK" once the server took it, otherwise "NG" +
// number + " " + description.
QString ResultText(const SendOutcome& outcome);

// What a box tells of a failed or partly delivered mail: number + " " +
// description (the result text without its "NG"); for a partly delivered
// mail the description names the recipients that will be tried again
// (一時的) and those refused for good. Empty for a delivered mail.
QString FailureText(const SendOutcome& outcome);
