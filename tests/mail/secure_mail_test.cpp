#include "mail/mail_error.h"
#include "mail/send_outcome.h"
#include "mail_fixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// TESSALINE_SOURCE_DIR has to be a string literal from the build, because it is joined to the rest
// of the path by literal concatenation.
const QString kTlsServer = QStringLiteral(TESSALINE_SOURCE_DIR "/tests/support/tls_smtp_server.py");
const QString kUser = QStringLiteral("watcher@example.com");
// The katakana make the login carry characters beyond ASCII, so a sender and server that disagreed
// on the encoding would show up as a refused login.
const QString kPassword = QStringLiteral("s3cret-パス");
const QString kSecurityNone = QStringLiteral("none");
const QString kSecurityStartTls = QStringLiteral("starttls");
const QString kSecurityTls = QStringLiteral("tls");

// The tests' CA and certificates (tests/support/make_certificates.py), made
// once for all tests of this file.
class Certificates {
  public:
    // The static local is built on the first call, so the Python maker runs once however many
    // tests ask, and the returned reference stays valid until static objects are destroyed at
    // exit.
    static const Certificates& Get() {
        static const Certificates certificates;
        return certificates;
    }
    QString Path(const QString& file) const { return folder_.filePath(file); }
    // The SHA-256 of a certificate, as a user would copy it.
    QString Fingerprint(const QString& name) const {
        QFile file(Path(name + ".sha256"));
        // fromHex skips characters that are not hex digits, such as a line end, and the bytes are
        // then written in capitals with colons: "0aff" becomes "0A:FF". A file that cannot be
        // opened gives a null string.
        return file.open(QIODevice::ReadOnly)
                   ? QString::fromLatin1(QByteArray::fromHex(file.readAll()).toHex(':').toUpper())
                   : QString();
    }
    bool Made() const { return made_; }

  private:
    Certificates() : made_(MakeTestCertificates(folder_.path())) {}
    QTemporaryDir folder_;
    bool made_;
};

class SecureMailTest : public testing::Test {
  protected:
    // A fatal failure in SetUp keeps googletest from running the test body, so a failed maker is
    // reported as such and not as a row of TLS errors.
    void SetUp() override { ASSERT_TRUE(Certificates::Get().Made()); }

    // A server in `mode` (see tls_smtp_server.py) with the certificate `name`.
    std::unique_ptr<SmtpSink> Start(const QString& mode, const QString& name = "good",
                                    bool login = true, quint16 port = 0,
                                    const QStringList& more = {}) {
        const Certificates& c = Certificates::Get();
        QStringList arguments{mode, "cert=" + c.Path(name + ".pem"),
                              "key=" + c.Path(name + ".key")};
        if (login) {
            arguments += {"user=" + kUser, "password=" + kPassword};
        }
        arguments += more;
        auto server = std::make_unique<SmtpSink>(kTlsServer, arguments, port);
        // ASSERT_TRUE cannot be used here, because it returns void and this function returns a
        // pointer. The failure is recorded and the caller goes on with the server it gets.
        EXPECT_TRUE(server->IsRunning()) << server->Error().toStdString();
        return server;
    }

    // What one mail is sent with: the test's port, time-out and CA, and the
    // sending options and password the mail carries.
    struct Secure {
        SendMailOptions send;
        MailOptions mail;
        QString password;
        QString server = kLoopback;  // the name the mail is sent to
    };
    // Gives settings that should succeed: the server's own port, a time-out of 5, the right user
    // and the tests' CA as trusted. Tests then spoil one setting, such as clearing caFile to make
    // the issuer unknown.
    static Secure Options(const SmtpSink& server, const QString& security,
                          const QString& password = kPassword) {
        Secure options{SendMailOptions{server.Port(), 5}, MailOptions(), password};
        options.mail.security = security;
        options.mail.user = kUser;
        options.send.caFile = Certificates::Get().Path("ca.pem");
        return options;
    }

    static QString Send(const Secure& options) {
        OutgoingMail mail;
        mail.server = options.server;
        mail.from = "from@example.com";
        mail.to = "to@example.com";
        mail.subject = QStringLiteral("監視");
        mail.body = QStringLiteral("変更：/data/a.txt\n");
        mail.options = options.mail;
        mail.password = options.password;
        return ResultText(SendMail(mail, options.send));
    }

    // What the server noted about the connection that brought the mail. A missing entry gives an
    // empty object, in which "tls" reads as false and "login" as an empty string.
    static QJsonObject Session(const ReceivedMail& mail) {
        return mail.parsed.value("session").toObject();
    }
};

TEST_F(SecureMailTest, LoginOverStartTlsAndImplicitTlsDelivers) {
    for (const QString mode : {"starttls", "implicit"}) {
        SCOPED_TRACE(mode.toStdString());
        const std::unique_ptr<SmtpSink> server = Start(mode);
        const QString security = mode == "starttls" ? kSecurityStartTls : kSecurityTls;
        ASSERT_EQ(Send(Options(*server, security)), "OK");
        const std::vector<ReceivedMail> mails = server->Messages();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_TRUE(Session(mails[0]).value("tls").toBool());
        EXPECT_EQ(Session(mails[0]).value("login").toString(), kUser);
        EXPECT_EQ(TextPart(mails[0]).value("body").toString(),
                  QStringLiteral("変更：/data/a.txt\r\n"));
        EXPECT_FALSE(mails[0].raw.contains(kPassword.toUtf8()));
        // The name in the subjectAltName as a host name too.
        Secure byName = Options(*server, security);
        byName.server = QStringLiteral("localhost");
        EXPECT_EQ(Send(byName), "OK");
    }
}

TEST_F(SecureMailTest, EachMechanismTheServerOffersLogsIn) {
    // With a single mechanism on offer the client has no other to fall back on, so the first three
    // passes test one each; the last leaves it the choice among all three.
    for (const QString mechanisms : {"PLAIN", "LOGIN", "CRAM-MD5", "PLAIN,LOGIN,CRAM-MD5"}) {
        SCOPED_TRACE(mechanisms.toStdString());
        const std::unique_ptr<SmtpSink> server =
            Start("starttls", "good", true, 0, {"mechanisms=" + mechanisms});
        ASSERT_EQ(Send(Options(*server, kSecurityStartTls)), "OK");
        ASSERT_EQ(server->Messages().size(), 1u);
        EXPECT_EQ(Session(server->Messages()[0]).value("login").toString(), kUser);
        // A wrong password is refused whichever mechanism carries it.
        const QString refused = Send(Options(*server, kSecurityStartTls, QStringLiteral("wrong")));
        EXPECT_EQ(ResultNumber(refused), MailError::kLoginRefused) << refused.toStdString();
    }
}

TEST_F(SecureMailTest, AWrongPasswordIsALoginRefusalQuotingTheReply) {
    const std::unique_ptr<SmtpSink> server = Start("starttls");
    const QString result = Send(Options(*server, kSecurityStartTls, QStringLiteral("wrong-one")));
    EXPECT_EQ(ResultNumber(result), MailError::kLoginRefused) << result.toStdString();
    EXPECT_TRUE(result.contains(QStringLiteral("ログインを拒否しました"))) << result.toStdString();
    EXPECT_TRUE(result.contains(QStringLiteral("サーバーの応答：535 5.7.8")))
        << result.toStdString();
    // The server's reply is quoted in the result, the password that was tried must not be.
    EXPECT_FALSE(result.contains("wrong-one"));
    ExpectJapaneseOnly(ErrorDescription(result));
    EXPECT_TRUE(server->Messages().empty());
}

// Each check of the certificate fails on its own, is named in Japanese, and
// stops the dialogue before the login: the server never sees AUTH.
TEST_F(SecureMailTest, ACertificateThatFailsACheckSaysWhichAndSendsNoLogin) {
    struct Case {
        const char* certificate;
        bool trustTheCa;
        const char* says;
        const char* server = "127.0.0.1";
    };
    const Case cases[] = {
        {"other", true, "別の名前"},
        // The name only in the subject's CN, for an address and a host name.
        {"cn-ip", true, "別の名前"},
        {"cn-name", true, "別の名前", "localhost"},
        {"expired", true, "有効期限が切れています"},
        {"self", false, "発行者が不明"},
        {"good", false, "発行者が不明"},  // the tests' CA is not one of the system's
    };
    for (const Case& c : cases) {
        for (const QString mode : {"starttls", "implicit"}) {
            SCOPED_TRACE(std::string(c.certificate) + " " + mode.toStdString());
            const std::unique_ptr<SmtpSink> server = Start(mode, c.certificate);
            Secure options =
                Options(*server, mode == "starttls" ? kSecurityStartTls : kSecurityTls);
            if (!c.trustTheCa) {
                options.send.caFile.clear();
            }
            options.server = QString::fromLatin1(c.server);
            const QString result = Send(options);
            EXPECT_EQ(ResultNumber(result), MailError::kTlsFailed) << result.toStdString();
#ifdef _WIN32
            // Windows tells a name apart; the rest share one text.
            const QString says = std::string(c.says) == "別の名前"
                                     ? QString::fromUtf8(c.says)
                                     : QStringLiteral("Windows が信頼しませんでした");
            EXPECT_TRUE(result.contains(says)) << result.toStdString();
#else
            EXPECT_TRUE(result.contains(QString::fromUtf8(c.says))) << result.toStdString();
#endif
            ExpectJapaneseOnly(ErrorDescription(result));
            EXPECT_EQ(CountStarting(LogLines(*server), "AUTH"), 0);
            EXPECT_TRUE(server->Messages().empty());
        }
    }
#ifdef _WIN32
    // The same CA once installed in Windows' store, as a company installs
    // its own: the system's trust decides, with no file of the program's.
    const QString ca = Certificates::Get().Path("ca.pem");
    ASSERT_TRUE(SetCertificateTrusted(ca, true));
    for (const QString mode : {"starttls", "implicit"}) {
        SCOPED_TRACE("installed CA " + mode.toStdString());
        const std::unique_ptr<SmtpSink> server = Start(mode, "good");
        Secure options = Options(*server, mode == "starttls" ? kSecurityStartTls : kSecurityTls);
        options.send.caFile.clear();
        const QString sent = Send(options);
        EXPECT_EQ(sent, "OK") << sent.toStdString();
        EXPECT_EQ(server->Messages().size(), 1u);
    }
    EXPECT_TRUE(SetCertificateTrusted(ca, false));
#endif
}

TEST_F(SecureMailTest, ATrustedFingerprintStandsInForTheCaAndAnotherIsRefused) {
    const Certificates& c = Certificates::Get();
    for (const QString mode : {"starttls", "implicit"}) {
        SCOPED_TRACE(mode.toStdString());
        const std::unique_ptr<SmtpSink> server = Start(mode, "self");
        Secure options = Options(*server, mode == "starttls" ? kSecurityStartTls : kSecurityTls);
        // Without the tests' CA this certificate is refused for its unknown issuer, as the test
        // above shows, so the delivery below can rest on the fingerprint alone.
        options.send.caFile.clear();
        options.mail.fingerprint = c.Fingerprint("self");
        ASSERT_EQ(Send(options), "OK");
        ASSERT_EQ(server->Messages().size(), 1u);
        EXPECT_TRUE(Session(server->Messages()[0]).value("tls").toBool());

        // The server still presents "self", so this is a well-formed fingerprint that belongs to a
        // different certificate.
        options.mail.fingerprint = c.Fingerprint("good");
        const QString result = Send(options);
        EXPECT_EQ(ResultNumber(result), MailError::kTlsFailed) << result.toStdString();
        EXPECT_TRUE(result.contains(QStringLiteral("フィンガープリントと一致しません")));
        // The message names the fingerprint the server really presented, not the expected one, so
        // that a user can compare the two.
        EXPECT_TRUE(result.contains(c.Fingerprint("self"))) << result.toStdString();
        EXPECT_EQ(CountStarting(LogLines(*server), "AUTH"), 1);  // the first mail's only
        EXPECT_EQ(server->Messages().size(), 1u);
    }
}

TEST_F(SecureMailTest, StartTlsChosenButNotOfferedSendsNothing) {
    const std::unique_ptr<SmtpSink> server = Start("plain", "good", false);
    Secure options = Options(*server, kSecurityStartTls);
    const QString result = Send(options);
    EXPECT_EQ(ResultNumber(result), MailError::kTlsUnavailable) << result.toStdString();
    EXPECT_TRUE(result.contains(QStringLiteral("STARTTLS に対応していません")));
    ExpectJapaneseOnly(ErrorDescription(result));
    EXPECT_EQ(CountStarting(LogLines(*server), "AUTH"), 0);
    // No MAIL command either: the dialogue ends before the envelope, and the mail is not sent on
    // in plain text.
    EXPECT_EQ(CountStarting(LogLines(*server), "MAIL"), 0);
}

TEST_F(SecureMailTest, ALoginWithoutTlsGoesOnlyWhereTheUserAllowedIt) {
    const std::unique_ptr<SmtpSink> server = Start("plain");
    Secure options = Options(*server, kSecurityNone);
    const QString refused = Send(options);
    EXPECT_EQ(ResultNumber(refused), MailError::kMessageRefused) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("暗号化なしのログインを許可する")));
    EXPECT_EQ(CountStarting(LogLines(*server), "CONNECT"), 0);  // refused before connecting

    // The same server is used for both attempts. This delivery shows that it was reachable all
    // along, so the missing CONNECT above came from the refusal.
    options.mail.plainLogin = true;
    ASSERT_EQ(Send(options), "OK");
    ASSERT_EQ(server->Messages().size(), 1u);
    EXPECT_EQ(Session(server->Messages()[0]).value("login").toString(), kUser);
    EXPECT_FALSE(Session(server->Messages()[0]).value("tls").toBool());
}

// Without options on any port but 25, the mail goes in plain text even where
// STARTTLS is offered: an unchecked handshake there would only look safe.
TEST_F(SecureMailTest, WithoutOptionsAwayFromPort25NoStartTlsIsTried) {
    const std::unique_ptr<SmtpSink> server = Start("starttls", "self", false);
    Secure options = Options(*server, kSecurityNone);
    options.mail.user.clear();
    ASSERT_NE(server->Port(), 25);
    ASSERT_EQ(Send(options), "OK");
    ASSERT_EQ(server->Messages().size(), 1u);
    EXPECT_FALSE(Session(server->Messages()[0]).value("tls").toBool());
    EXPECT_EQ(CountStarting(LogLines(*server), "STARTTLS"), 0);
}

// Port 25 without options: STARTTLS where offered, certificate unchecked;
// where the handshake fails, the same mail again in plain text, once. The
// outcome says when the mail went in clear text.
TEST(SendMailOnPort25, UsesStartTlsWhereOfferedAndPlainTextWhereItsHandshakeFails) {
    ASSERT_TRUE(Certificates::Get().Made());
    const Certificates& c = Certificates::Get();
    struct Case {
        const char* mode;
        bool tls;
        int startTls;  // STARTTLS commands sent
    };
    for (const Case& k :
         {Case{"starttls", true, 1}, Case{"badstarttls", false, 1}, Case{"plain", false, 0}}) {
        SCOPED_TRACE(k.mode);
        SmtpSink server(kTlsServer,
                        {k.mode, "cert=" + c.Path("self.pem"), "key=" + c.Path("self.key")}, 25);
        ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
        OutgoingMail mail;
        mail.server = kLoopback;
        mail.from = "from@example.com";
        mail.to = "to@example.com";
        mail.subject = QStringLiteral("監視");
        mail.body = QStringLiteral("変更：/tmp/a.txt\n");
        const SendOutcome outcome = SendMail(mail, SendMailOptions{});
        ASSERT_EQ(ResultText(outcome), "OK");
        EXPECT_EQ(outcome.inClearText, !k.tls);
        const std::vector<ReceivedMail> mails = server.Messages();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].parsed.value("session").toObject().value("tls").toBool(), k.tls);
        EXPECT_EQ(CountStarting(LogLines(server), "STARTTLS"), k.startTls);
        EXPECT_EQ(TextPart(mails[0]).value("body").toString(),
                  QStringLiteral("変更：/tmp/a.txt\r\n"));
    }
}

// Only a failed handshake sends the mail again in plain text: a refusal after
// a good STARTTLS is the server's answer, and the mail does not go a second
// time over a connection without TLS.
TEST(SendMailOnPort25, ARefusalAfterAGoodStartTlsIsNotSentAgainInPlainText) {
    ASSERT_TRUE(Certificates::Get().Made());
    const Certificates& c = Certificates::Get();
    SmtpSink server(kTlsServer,
                    {"starttls", "cert=" + c.Path("self.pem"), "key=" + c.Path("self.key"),
                     "data=451 4.3.0 Try again later"},
                    25);
    ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
    const QString result = SendText(kLoopback, "from@example.com", "to@example.com", "", "",
                                    QStringLiteral("監視"), QStringLiteral("変更：/tmp/a.txt\n"));
    EXPECT_NE(result, "OK");
    EXPECT_TRUE(result.contains("451")) << result.toStdString();
    const QStringList log = LogLines(server);
    EXPECT_EQ(CountStarting(log, "STARTTLS"), 1) << log.join('\n').toStdString();
    EXPECT_EQ(CountStarting(log, "MAIL"), 1) << log.join('\n').toStdString();
    EXPECT_EQ(CountStarting(log, "DATA"), 1);
    EXPECT_TRUE(server.Messages().empty());
}

}  // namespace

namespace {

// A probe goes as far as a mail's dialogue goes before MAIL FROM: the
// greeting, EHLO, STARTTLS (or TLS from the start), the login; a wrong
// password is found, and the server never sees MAIL, RCPT or DATA.
TEST_F(SecureMailTest, AProbeLogsInOrIsRefusedAndNeverStartsAMail) {
    struct Case {
        QString mode;
        QString security;
        QString password;
        bool answers;
        QString description;
    };
    const Case cases[] = {
        {"starttls", kSecurityStartTls, kPassword, true, QStringLiteral("EHLO、TLS、ログイン")},
        {"implicit", kSecurityTls, kPassword, true, QStringLiteral("EHLO、TLS、ログイン")},
        {"starttls", kSecurityStartTls, QStringLiteral("wrong-one"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.mode + " " + c.password).toStdString());
        const std::unique_ptr<SmtpSink> server = Start(c.mode);
        const Secure options = Options(*server, c.security, c.password);
        OutgoingMail mail;
        mail.server = kLoopback;
        mail.from = "from@example.com";
        mail.to = "to@example.com";
        mail.options = options.mail;
        mail.password = options.password;
        mail.probe = true;
        const SendOutcome outcome = SendMail(mail, options.send);
        EXPECT_EQ(outcome.Accepted(), c.answers) << outcome.description.toStdString();
        if (c.answers) {
            EXPECT_EQ(outcome.description, c.description);
        } else {
            EXPECT_EQ(outcome.number, MailError::kLoginRefused);
            EXPECT_FALSE(outcome.description.contains("wrong-one"));
        }
        const QStringList log = LogLines(*server);
        EXPECT_EQ(CountStarting(log, "AUTH"), 1);
        for (const char* command : {"MAIL", "RCPT", "DATA"}) {
            EXPECT_EQ(CountStarting(log, command), 0) << command;
        }
        EXPECT_TRUE(server->Messages().empty());
    }
}

}  // namespace
