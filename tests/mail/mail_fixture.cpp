#include "mail_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

void MailTest::SetUp() {
    ASSERT_TRUE(sink.IsRunning()) << sink.Error().toStdString();
}

QString MailTest::Send(const QString& subject, const QString& body,
                       const MailAttachments& attachments, const QString& charset) {
    return SendMail(kLoopback, "from@example.com", "to@example.com", "", "", subject, body,
                    attachments, charset, Options());
}

ReceivedMail MailTest::OnlyMail() {
    const std::vector<ReceivedMail> mails = sink.Messages();
    EXPECT_EQ(mails.size(), 1u);
    return mails.empty() ? ReceivedMail{} : mails.front();
}

QString Header(const ReceivedMail& mail, const QString& name) {
    for (const QJsonValue& header : mail.parsed.value("headers").toArray()) {
        const QJsonArray pair = header.toArray();
        if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0) {
            return pair.at(1).toString();
        }
    }
    return QString();
}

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
    return QString::fromLatin1(log.readAll()).split('\n', Qt::SkipEmptyParts);
}

qsizetype CountStarting(const QStringList& lines, const QString& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const QString& line) { return line.startsWith(prefix); });
}

void ExpectJapaneseOnly(const QString& description) {
    static const QRegularExpression quoted(QStringLiteral("サーバーの応答：[^\n]*"));
    static const QRegularExpression english(QStringLiteral("[A-Za-z']+ [A-Za-z']+"));
    QString own = description;
    own.remove(quoted);
    EXPECT_FALSE(own.contains(english)) << description.toStdString();
}

int ErrorNumber(const QString& result) {
    static const QRegularExpression pattern(QStringLiteral("^NG(-?[0-9]+) "));
    const QRegularExpressionMatch match = pattern.match(result);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QString ErrorDescription(const QString& result) {
    const qsizetype space = result.indexOf(u' ');
    return space < 0 ? QString() : result.mid(space + 1);
}
