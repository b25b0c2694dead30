/*
 * Sends mails for the tests, waits for senders that answer later, and reads back what a server
 * received. SendText packs loose fields into an OutgoingMail and returns the outcome as text,
 * which ResultNumber and ErrorDescription take apart again. The waiting functions turn the Qt
 * event loop of the calling thread, so they need a QCoreApplication. The readers of a ReceivedMail
 * and of the log answer with an empty value when something is absent, leaving it to the test to
 * fail.
 */
#include "mail_fixture.h"

#include "mail/send_outcome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <optional>

// A fatal failure here makes GoogleTest skip the test body, so no test talks to a server that did
// not start.
void MailTest::SetUp() {
    ASSERT_TRUE(sink.IsRunning()) << sink.Error().toStdString();
}

QString MailTest::Send(const QString& subject, const QString& body, const QString& charset) {
    return SendText(kLoopback, "from@example.com", "to@example.com", "", "", subject, body, charset,
                    Options());
}

QString SendText(const QString& server, const QString& from, const QString& to, const QString& cc,
                 const QString& bcc, const QString& subject, const QString& body,
                 const QString& charset, const SendMailOptions& options) {
    OutgoingMail mail;
    mail.server = server;
    mail.from = from;
    mail.to = to;
    mail.cc = cc;
    mail.bcc = bcc;
    mail.subject = subject;
    mail.body = body;
    mail.charset = charset;
    return ResultText(SendMail(mail, options));
}

SendOutcome SendAndWait(MailSender& sender, const OutgoingMail& mail) {
    // Stays empty until the callback has run, which keeps "no answer yet" apart from an outcome
    // with default values.
    std::optional<SendOutcome> outcome;
    sender.Start(mail, [&outcome](const SendOutcome& ended) { outcome = ended; });
    const QDeadlineTimer deadline(60000);
    while (!outcome && !deadline.hasExpired()) {
        // Handles events for about 100 ms at most, then returns so that the outcome and the
        // deadline are looked at again.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    }
    EXPECT_TRUE(outcome) << "no outcome within a minute";
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded above
    // and the caller goes on with a default outcome.
    return outcome.value_or(SendOutcome{});
}

void WaitForMails(const SmtpMailSender& sender) {
    const QDeadlineTimer deadline(60000);
    // Goes by the sender's own count, so it also covers mails that the code under test started,
    // for which the test has no callback.
    while (sender.InFlight() > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    }
    EXPECT_EQ(sender.InFlight(), 0) << "a mail still in flight after a minute";
}

ReceivedMail MailTest::OnlyMail() {
    const std::vector<ReceivedMail> mails = sink.Messages();
    EXPECT_EQ(mails.size(), 1u);
    // With no mail the caller gets an empty one instead of reading past the vector; with several
    // it gets the first. The test has failed by then in both cases.
    return mails.empty() ? ReceivedMail{} : mails.front();
}

QString Header(const ReceivedMail& mail, const QString& name) {
    // Headers come as an array of name and value pairs, so a repeated header keeps its place and
    // the first match wins. Names are compared without regard to case, as mail headers require.
    for (const QJsonValue& header : mail.parsed.value("headers").toArray()) {
        const QJsonArray pair = header.toArray();
        if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0) {
            return pair.at(1).toString();
        }
    }
    return QString();
}

// Unlike Header, this looks the name up as an object key, so its case must match: "Subject" and
// "subject" are different keys.
QStringList HeaderCharsets(const ReceivedMail& mail, const QString& name) {
    QStringList charsets;
    for (const QJsonValue& charset :
         mail.parsed.value("header_charsets").toObject().value(name).toArray()) {
        charsets.append(charset.toString());
    }
    return charsets;
}

QJsonObject TextPart(const ReceivedMail& mail) {
    return mail.parsed.value("text").toObject();
}

QStringList LogLines(const SmtpSink& server) {
    QFile log(server.Folder() + "/log.txt");
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Latin-1 maps every byte to a character, so no log content is lost in decoding. Skipping
    // empty parts drops the one after the final line break.
    return QString::fromLatin1(log.readAll()).split('\n', Qt::SkipEmptyParts);
}

qsizetype CountStarting(const QStringList& lines, const QString& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const QString& line) { return line.startsWith(prefix); });
}

void ExpectJapaneseOnly(const QString& description) {
    // Cuts from the reply marker to the end of that line only; text on a following line is still
    // checked.
    static const QRegularExpression quoted(QStringLiteral("サーバーの応答：[^\n]*"));
    // Two Latin words with a space between count as English, so "Connection refused" fails. "SMTP
    // サーバー" passes, because Japanese follows the space, and so does a lone address.
    static const QRegularExpression english(QStringLiteral("[A-Za-z']+ [A-Za-z']+"));
    QString own = description;
    own.remove(quoted);
    EXPECT_FALSE(own.contains(english)) << description.toStdString();
}

int ResultNumber(const QString& result) {
    // "NG-2147220975 text" gives -2147220975. The space after the digits is part of the pattern,
    // so a number without a description counts as no failure and gives 0.
    static const QRegularExpression pattern(QStringLiteral("^NG(-?[0-9]+) "));
    const QRegularExpressionMatch match = pattern.match(result);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QString ErrorDescription(const QString& result) {
    // Splits at the first space only, so spaces within the description survive; "OK" has none and
    // gives a null text.
    const qsizetype space = result.indexOf(u' ');
    return space < 0 ? QString() : result.mid(space + 1);
}
