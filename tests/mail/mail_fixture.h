#pragma once

#include "mail/send_mail.h"
#include "mail/smtp_mail_sender.h"
#include "support/smtp_sink.h"
#include "support/temp_folder.h"

#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

inline const QString kLoopback = QStringLiteral("127.0.0.1");

// A real SMTP server on a free port; Send and Options() point SendMail at it.
class MailTest : public testing::Test {
  protected:
    void SetUp() override;

    // SendMail from from@example.com to to@example.com.
    QString Send(const QString& subject, const QString& body, const QString& charset = {});
    // The one message received; fails the test when there is not exactly one.
    ReceivedMail OnlyMail();

    SmtpSink sink;
    TempFolder files;
    SendMailOptions Options() const { return SendMailOptions{sink.Port(), 5}; }
};

// SendMail's result text ("OK", or "NG" + number + " " + description) for a
// mail of these fields.
QString SendText(const QString& server, const QString& from, const QString& to, const QString& cc,
                 const QString& bcc, const QString& subject, const QString& body,
                 const QString& charset = {}, const SendMailOptions& options = {});
// Starts `mail` on `sender` and turns the event loop until its outcome is
// back (a minute at most: the test fails then).
SendOutcome SendAndWait(MailSender& sender, const OutgoingMail& mail);
// Turns the event loop until every mail `sender` started has its outcome
// handed back (a minute at most).
void WaitForMails(const SmtpMailSender& sender);

// The first header of that name as the receiver reads it (encoded words
// decoded); a null text when there is none.
QString Header(const ReceivedMail& mail, const QString& name);
// The charsets of the encoded words in that header.
QStringList HeaderCharsets(const ReceivedMail& mail, const QString& name);
// The text body part: "charset", "transfer_encoding", "body".
QJsonObject TextPart(const ReceivedMail& mail);
// The lines of a fault server's log (smtp_fault_server.py).
QStringList LogLines(const SmtpSink& server);
// How many of `lines` start with `prefix`.
qsizetype CountStarting(const QStringList& lines, const QString& prefix);
// Fails the test when `description` holds a sentence of English (a library's
// text) outside the server's replies it quotes.
void ExpectJapaneseOnly(const QString& description);
// The number of an "NG" result; 0 for anything else.
int ResultNumber(const QString& result);
// The description of an "NG" result.
QString ErrorDescription(const QString& result);
