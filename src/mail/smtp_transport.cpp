#include "mail/smtp_transport.h"

#include "mail/ehlo_name.h"
#include "mail/mail_error.h"
#include "mail/smtp_dialogue.h"
#include "mail/smtp_failure.h"

#include <QUrl>

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// An overall bound for one mail, far above any normal transfer, in case a
// server keeps answering just within the reply time-out.
constexpr long kOverallTimeoutSeconds = 600;
// Once the server took the mail, a silent QUIT must not hold the program.
constexpr int kQuitReplySeconds = 3;

struct Session {
    QByteArray message;
    qsizetype sent = 0;
    SmtpDialogue dialogue;
};

size_t ReadMessage(char* buffer, size_t size, size_t count, void* userData) {
    Session& session = *static_cast<Session*>(userData);
    const qsizetype wanted = static_cast<qsizetype>(size * count);
    const qsizetype chunk = std::min(wanted, session.message.size() - session.sent);
    std::memcpy(buffer, session.message.constData() + session.sent, static_cast<size_t>(chunk));
    session.sent += chunk;
    return static_cast<size_t>(chunk);
}

// The trace is how the commands and the server's replies are known.
int TraceDialogue(CURL*, curl_infotype type, char* data, size_t size, void* userData) {
    Session& session = *static_cast<Session*>(userData);
    const QByteArray text(data, static_cast<qsizetype>(size));
    if (type == CURLINFO_HEADER_OUT) {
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
    return QStringLiteral("smtp://%1:%2/")
               .arg(UrlHost(endpoint.server))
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
    if (send(socket, kQuit, sizeof kQuit - 1, MSG_NOSIGNAL) == sizeof kQuit - 1) {
        pollfd reply{socket, POLLIN, 0};
        poll(&reply, 1, seconds * 1000);
    }
    shutdown(socket, SHUT_RDWR);
}

}  // namespace

void DeliverOverSmtp(const SmtpEndpoint& endpoint, const QString& sender,
                     const QStringList& recipients, const QByteArray& message, SmtpReport& report) {
    InitialiseCurlOnce();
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

    Session session;
    session.message = message;
    const QByteArray url = Url(endpoint);
    const QByteArray from = sender.toLatin1();
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(handle, CURLOPT_PROXY, "");  // no proxy from the environment
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(endpoint.timeoutSeconds));
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>(endpoint.timeoutSeconds));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kOverallTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipientList.get());
    // Deliver to the recipients the server takes; libcurl 7.88 spells the
    // option with three Ls (8.2 added the corrected name beside it).
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, ReadMessage);
    curl_easy_setopt(handle, CURLOPT_READDATA, &session);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, TraceDialogue);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &session);

    const CURLcode code = curl_easy_perform(handle);
    const SmtpDialogue& dialogue = session.dialogue;
    if (dialogue.Greeted()) {
        report.announcedSize = dialogue.AnnouncedSize();
    }
    report.refusals = dialogue.Refusals();
    if (code == CURLE_OK) {
        QuitBriefly(handle, std::min(kQuitReplySeconds, endpoint.timeoutSeconds));
        if (!dialogue.Refusals().isEmpty()) {
            report.partialRefusal = PartialRefusal(endpoint, dialogue);
        }
        return;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // libcurl would still send QUIT on cleanup and wait a whole reply
        // time-out again for a server that has stopped answering.
        const curl_socket_t socket = ActiveSocket(handle);
        if (socket != CURL_SOCKET_BAD) {
            shutdown(socket, SHUT_RDWR);
        }
    }
    long responseCode = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &responseCode);
    report.replyCode = responseCode;
    throw DialogueFailure(endpoint, code, responseCode, dialogue);
}
