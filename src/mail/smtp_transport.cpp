#include "mail/smtp_transport.h"

#include "mail/ehlo_name.h"
#include "mail/mail_error.h"
#include "mail/message_source.h"
#include "mail/smtp_dialogue.h"
#include "mail/smtp_failure.h"
#include "mail/tls_library.h"
#include "platform/socket_calls.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// An overall bound for one mail, connect to last reply, in case a server
// keeps answering just within the reply time-out: a 10 MiB mail needs about
// 90 s at 1 Mbit/s. Passes go on meanwhile; the mail's reports wait.
constexpr long kOverallTimeoutSeconds = 180;
// Once the server took the mail, a silent QUIT must not hold the program.
constexpr int kQuitReplySeconds = 3;

struct Session {
    MessageSource* message = nullptr;
    qint64 sent = 0;
    SmtpDialogue dialogue;
    PinnedCertificate pin;    // a fingerprint to trust; empty: the CAs
    QByteArray publicKeyPin;  // the key a check before the login found good
    QByteArray serverName;    // the name or address the certificate must carry
    TlsCheck tls;
    bool startTlsSent = false;
    bool probe = false;              // up to the login only: no MAIL FROM, nothing sent
    bool overAnnouncedSize = false;  // stopped before MAIL: bigger than EHLO's SIZE
};

// After the greeting, EHLO, STARTTLS and the login, before MAIL: a mail
// bigger than the SIZE the server announced is not offered at all (RFC 1870
// §6), so the server refuses nothing and the caller splits it at once.
int CheckAnnouncedSize(void* userData, char*, char*, int, int) {
    Session& session = *static_cast<Session*>(userData);
    const qint64 announced = session.dialogue.AnnouncedSize();
    if (announced > 0 && session.message != nullptr && session.message->Size() > announced) {
        session.overAnnouncedSize = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

size_t ReadMessage(char* buffer, size_t size, size_t count, void* userData) {
    Session& session = *static_cast<Session*>(userData);
    const qint64 wanted = static_cast<qint64>(size * count);
    const qint64 chunk = session.message->ReadAt(session.sent, buffer, wanted);
    if (chunk < 0) {
        return CURL_READFUNC_ABORT;  // a temporary failure: it goes again
    }
    session.sent += chunk;
    return static_cast<size_t>(chunk);
}

// The trace is how the commands and the server's replies are known.
int TraceDialogue(CURL*, curl_infotype type, char* data, size_t size, void* userData) {
    Session& session = *static_cast<Session*>(userData);
    const QByteArray text(data, static_cast<qsizetype>(size));
    if (type == CURLINFO_HEADER_OUT) {
        session.startTlsSent = session.startTlsSent || text.trimmed().toUpper() == "STARTTLS";
        session.dialogue.TakeCommand(text);
    } else if (type == CURLINFO_HEADER_IN) {
        session.dialogue.TakeReplyText(text);
    }
    return 0;
}

QString UrlHost(const QString& server) {
    return server.contains(u':') && !server.startsWith(u'[') ? u'[' + server + u']' : server;
}

// libcurl takes the EHLO name from the URL's path.
QByteArray Url(const SmtpEndpoint& endpoint) {
    const QString hostName = endpoint.hostName.isEmpty() ? SystemHostName() : endpoint.hostName;
    const QString ehlo = EhloName(hostName, endpoint.server, endpoint.port);
    const bool implicitTls = endpoint.security == SmtpSecurity::kTls;
    return QStringLiteral("%1://%2:%3/")
               .arg(implicitTls ? QStringLiteral("smtps") : QStringLiteral("smtp"),
                    UrlHost(endpoint.server))
               .arg(endpoint.port)
               .toLatin1() +
           QUrl::toPercentEncoding(ehlo);
}

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void InitialiseCurlOnce() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) {
        throw NumberedError(MailError::kSendFailed,
                            QStringLiteral("メール送信の準備ができません（libcurl のエラー %1）。")
                                .arg(static_cast<int>(initialised)));
    }
}

curl_socket_t ActiveSocket(CURL* handle) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket);
    return socket;
}

// libcurl sends QUIT only on cleanup and waits a whole reply time-out for its
// answer. Here QUIT goes out now and its reply is awaited briefly; shutting
// the socket down then makes libcurl's own QUIT fail at once.
void QuitBriefly(CURL* handle, int seconds) {
    const curl_socket_t socket = ActiveSocket(handle);
    if (socket == CURL_SOCKET_BAD) {
        return;
    }
    static const char kQuit[] = "QUIT\r\n";
    if (SendWhole(socket, kQuit, sizeof kQuit - 1)) {
        WaitReadable(socket, seconds * 1000);
    }
    ShutDownSocket(socket);
}

// What the connection's protection asks of libcurl. `opportunistic`: TLS
// when offered, unchecked.
void SetProtection(CURL* handle, const SmtpEndpoint& endpoint, bool opportunistic,
                   Session& session) {
    curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    if (endpoint.security == SmtpSecurity::kNone) {
        curl_easy_setopt(handle, CURLOPT_USE_SSL,
                         static_cast<long>(opportunistic ? CURLUSESSL_TRY : CURLUSESSL_NONE));
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
        return;
    }
    curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!endpoint.fingerprint.isEmpty()) {
        session.pin = PinnedCertificate{endpoint.fingerprint, &session.tls};
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
        if (!PinCertificate(handle, session.pin)) {
            throw NumberedError(
                MailError::kTlsFailed,
                QStringLiteral("SMTP サーバー「%1」の証明書を SHA-256 フィンガープリントで"
                               "確かめることは、この版ではできません。その証明書の認証局を"
                               "システムに登録し、フィンガープリントの指定を外してください。")
                    .arg(endpoint.server));
        }
        return;
    }
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    TrustAsTheSystemDoes(handle);
    session.serverName = endpoint.server.toUtf8();
    CheckNameInSubjectAltNameOnly(handle, session.serverName);
}

struct Attempt {
    CURLcode code = CURLE_OK;
    long responseCode = 0;
    bool handshakeFailed = false;  // STARTTLS was answered, then the connection failed
};

Attempt Perform(const SmtpEndpoint& endpoint, bool opportunistic, const QString& sender,
                const QStringList& recipients, MessageSource* message, SmtpReport& report,
                Session& session);

}  // namespace

void CheckLoginProtected(const SmtpEndpoint& endpoint) {
    if (!endpoint.user.isEmpty() && endpoint.security == SmtpSecurity::kNone &&
        !endpoint.plainLogin) {
        throw NumberedError(MailError::kMessageRefused,
                            QStringLiteral("ログインは暗号化した接続（STARTTLS か SSL/TLS）でだけ"
                                           "行います。暗号化しないでログインするには、"
                                           "詳細設定で「暗号化なしのログインを許可する」を"
                                           "選んでください。"));
    }
}

void DeliverOverSmtp(const SmtpEndpoint& endpoint, const QString& sender,
                     const QStringList& recipients, const QByteArray& message, SmtpReport& report) {
    BytesMessage bytes(message);
    DeliverOverSmtp(endpoint, sender, recipients, message.isNull() ? nullptr : &bytes, report);
}

void DeliverOverSmtp(const SmtpEndpoint& endpoint, const QString& sender,
                     const QStringList& recipients, MessageSource* message, SmtpReport& report) {
    CheckLoginProtected(endpoint);
    InitialiseCurlOnce();
    const bool opportunistic = endpoint.security == SmtpSecurity::kNone && endpoint.port == 25;
    Session session;
    session.probe = message == nullptr;
    Attempt attempt =
        Perform(endpoint, opportunistic, sender, recipients, message, report, session);
    if (attempt.code != CURLE_OK && opportunistic && attempt.handshakeFailed) {
        // Nothing was sent before the handshake: the same mail goes in plain
        // text, as to a server that offers no STARTTLS.
        report = {};
        const bool probe = session.probe;
        session = Session{};
        session.probe = probe;
        attempt = Perform(endpoint, false, sender, recipients, message, report, session);
    }
    report.overTls = endpoint.security != SmtpSecurity::kNone || session.startTlsSent;
    report.refusals = session.dialogue.Refusals();
    if (attempt.code == CURLE_OK) {
        report.inClearText = opportunistic && !session.startTlsSent;
        if (!session.dialogue.Refusals().isEmpty()) {
            report.partialRefusal = PartialRefusal(endpoint, session.dialogue);
        }
        return;
    }
    if (session.overAnnouncedSize) {
        // What the server would answer to MAIL with this SIZE (RFC 1870).
        report.replyCode = 552;
        report.sizeRefused = true;
        throw NumberedError(
            MailError::kSendFailed,
            QStringLiteral("SMTP サーバー %1（ポート %2）が受け取るメールの大きさは %3 バイトまで"
                           "のため、%4 バイトのメールを送信しませんでした。")
                .arg(endpoint.server)
                .arg(endpoint.port)
                .arg(session.dialogue.AnnouncedSize())
                .arg(message->Size()));
    }
    report.replyCode = attempt.responseCode;
    report.sizeRefused = attempt.responseCode >= 400 &&
                         IsSizeRefusal(session.dialogue.LastReply(), session.dialogue.Command());
    throw DialogueFailure(endpoint, attempt.code, attempt.responseCode, session.dialogue,
                          session.tls);
}

namespace {

Attempt Perform(const SmtpEndpoint& endpoint, bool opportunistic, const QString& sender,
                const QStringList& recipients, MessageSource* message, SmtpReport& report,
                Session& session) {
    const std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl) {
        throw NumberedError(MailError::kSendFailed,
                            QStringLiteral("メール送信の準備ができません。"));
    }
    curl_slist* rawList = nullptr;
    for (const QString& recipient : recipients) {
        rawList = curl_slist_append(rawList, recipient.toLatin1().constData());
    }
    const std::unique_ptr<curl_slist, SlistCleanup> recipientList(rawList);

    session.message = message;
    const QByteArray url = Url(endpoint);
    const QByteArray from = sender.toLatin1();
    const QByteArray user = endpoint.user.toUtf8();
    const QByteArray password = endpoint.password.toUtf8();
    const QByteArray caFile = QFile::encodeName(endpoint.caFile);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(handle, CURLOPT_PROXY, "");  // no proxy from the environment
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(endpoint.timeoutSeconds));
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>(endpoint.timeoutSeconds));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kOverallTimeoutSeconds);
    SetProtection(handle, endpoint, opportunistic, session);
    if (!endpoint.caFile.isEmpty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    if (!endpoint.user.isEmpty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.constData());
        // Only these: libcurl would try GSSAPI or NTLM first for a user
        // name with "@" where a server offers them.
        curl_easy_setopt(handle, CURLOPT_LOGIN_OPTIONS, "AUTH=CRAM-MD5;AUTH=PLAIN;AUTH=LOGIN");
    }
    if (session.probe) {
        // libcurl's SMTP connection phase is the greeting, EHLO, STARTTLS
        // and the login; it stops there.
        curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    } else {
        curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.constData());
        curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipientList.get());
        // Deliver to the recipients the server takes; libcurl 7.88 spells the
        // option with three Ls (8.2 added the corrected name beside it).
        curl_easy_setopt(handle, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, ReadMessage);
        curl_easy_setopt(handle, CURLOPT_READDATA, &session);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(message->Size()));
    }
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, TraceDialogue);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &session);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, CheckAnnouncedSize);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &session);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);

    Attempt attempt;
    if (endpoint.security != SmtpSecurity::kNone && ChecksPeerBeforeLogin()) {
        // The certificate is looked at on a connection of its own, which
        // ends after the handshake, before anything is sent on this one.
        const std::unique_ptr<CURL, CurlCleanup> probe(curl_easy_init());
        if (!probe) {
            throw NumberedError(MailError::kSendFailed,
                                QStringLiteral("メール送信の準備ができません。"));
        }
        CURL* look = probe.get();
        curl_easy_setopt(look, CURLOPT_URL, url.constData());
        curl_easy_setopt(look, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        curl_easy_setopt(look, CURLOPT_PROXY, "");
        curl_easy_setopt(look, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(look, CURLOPT_CONNECTTIMEOUT, static_cast<long>(endpoint.timeoutSeconds));
        curl_easy_setopt(look, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         static_cast<long>(endpoint.timeoutSeconds));
        curl_easy_setopt(look, CURLOPT_TIMEOUT, kOverallTimeoutSeconds);
        curl_easy_setopt(look, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(look, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(look, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(look, CURLOPT_DEBUGFUNCTION, TraceDialogue);
        curl_easy_setopt(look, CURLOPT_DEBUGDATA, &session);
        session.pin.tls = &session.tls;
        attempt.code =
            CheckPeerBeforeLogin(handle, look, endpoint, session.pin, session.publicKeyPin);
        if (attempt.code != CURLE_OK) {
            attempt.handshakeFailed = session.dialogue.Command() == "STARTTLS";
            curl_easy_getinfo(look, CURLINFO_RESPONSE_CODE, &attempt.responseCode);
            return attempt;
        }
        session.dialogue = SmtpDialogue();
        session.startTlsSent = false;
    }
    attempt.code = curl_easy_perform(handle);
    const SmtpDialogue& dialogue = session.dialogue;
    if (dialogue.Greeted()) {
        report.announcedSize = dialogue.AnnouncedSize();
    }
    const bool overTls = endpoint.security != SmtpSecurity::kNone || session.startTlsSent;
    if (attempt.code == CURLE_OK) {
        const int quitSeconds = std::min(kQuitReplySeconds, endpoint.timeoutSeconds);
        if (overTls) {
            // A QUIT written beside libcurl would break the TLS stream: its
            // own QUIT on cleanup waits this long at most.
            curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                             static_cast<long>(quitSeconds));
        } else {
            QuitBriefly(handle, quitSeconds);
        }
        return attempt;
    }
    attempt.handshakeFailed = dialogue.Command() == "STARTTLS";
    if (attempt.code == CURLE_OPERATION_TIMEDOUT || attempt.handshakeFailed) {
        // libcurl would still send QUIT on cleanup and wait a whole reply
        // time-out again for a server that has stopped answering, or one
        // whose TLS failed.
        const curl_socket_t socket = ActiveSocket(handle);
        if (socket != CURL_SOCKET_BAD) {
            ShutDownSocket(socket);
        }
    }
    long verifyResult = 0;
    curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    session.tls.verifyResult = verifyResult;
    // libcurl checks the name itself, after OpenSSL took the chain, and says
    // so only in its text.
    session.tls.nameMismatch = attempt.code == CURLE_PEER_FAILED_VERIFICATION &&
                               QByteArray(errorText).contains("subject name");
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &attempt.responseCode);
    return attempt;
}

}  // namespace
