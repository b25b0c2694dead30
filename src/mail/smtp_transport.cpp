#include "mail/smtp_transport.h"

#include "core/numbered_error.h"
#include "mail/mail_error.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// An overall bound for one mail, far above any normal transfer, in case a
// server keeps answering just within the reply time-out.
constexpr long kOverallTimeoutSeconds = 600;

struct Session {
    QByteArray message;
    qsizetype sent = 0;
    QByteArray command;     // verb of the last command sent ("MAIL", "RCPT", ...)
    QByteArray replyLines;  // text of the reply being read, not yet split into lines
    QByteArray replyParts;  // complete lines of a multi-line reply so far
    QByteArray lastReply;   // the last complete reply, lines joined by spaces
    bool quitting = false;  // replies after QUIT say nothing about the failure
};

size_t ReadMessage(char* buffer, size_t size, size_t count, void* userData) {
    Session& session = *static_cast<Session*>(userData);
    const qsizetype wanted = static_cast<qsizetype>(size * count);
    const qsizetype chunk = std::min(wanted, session.message.size() - session.sent);
    std::memcpy(buffer, session.message.constData() + session.sent, static_cast<size_t>(chunk));
    session.sent += chunk;
    return static_cast<size_t>(chunk);
}

void TakeReplyText(Session& session, const QByteArray& text) {
    session.replyLines += text;
    qsizetype end;
    while ((end = session.replyLines.indexOf('\n')) >= 0) {
        const QByteArray line = session.replyLines.left(end).trimmed();
        session.replyLines.remove(0, end + 1);
        // "250-..." continues a reply, "250 ..." (or a bare code) ends it.
        const bool last = line.size() < 4 || line.at(3) != '-';
        session.replyParts += (session.replyParts.isEmpty() ? "" : " ") + line;
        if (last) {
            session.lastReply = session.replyParts;
            session.replyParts.clear();
        }
    }
}

int TraceDialogue(CURL*, curl_infotype type, char* data, size_t size, void* userData) {
    Session& session = *static_cast<Session*>(userData);
    const QByteArray text(data, static_cast<qsizetype>(size));
    if (type == CURLINFO_HEADER_OUT) {
        const QByteArray verb = text.trimmed().split(' ').first().toUpper();
        session.quitting = session.quitting || verb == "QUIT";
        if (!session.quitting) {
            session.command = verb;
        }
    } else if (type == CURLINFO_HEADER_IN && !session.quitting) {
        TakeReplyText(session, text);
    }
    return 0;
}

QString UrlHost(const QString& server) {
    return server.contains(u':') && !server.startsWith(u'[') ? u'[' + server + u']' : server;
}

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Failure {
    int number;
    const char* refused;    // lead when the server refused with a 4xx or 5xx reply
    const char* temporary;  // lead for a 4xx refusal
    const char* dropped;    // lead when the dialogue broke off without a refusal
};

const Failure kSessionFailure{MailError::kConnectFailed, "SMTP サーバーが接続を拒否しました。",
                              "SMTP サーバーが接続を一時的に拒否しました。",
                              "SMTP サーバーとの接続が切れました。"};
const Failure kSenderFailure{MailError::kSenderRefused, "サーバーが差出人を拒否しました。",
                             "サーバーが差出人を一時的に拒否しました。",
                             "差出人の送信中に SMTP サーバーとの接続が切れました。"};
const Failure kRecipientFailure{MailError::kRecipientsRefused, "サーバーが宛先を拒否しました。",
                                "サーバーが宛先を一時的に拒否しました。",
                                "宛先の送信中に SMTP サーバーとの接続が切れました。"};
const Failure kDataFailure{MailError::kSendFailed, "サーバーがメールの受け取りを拒否しました。",
                           "サーバーがメールの受け取りを一時的に拒否しました。",
                           "メールの送信中に SMTP サーバーとの接続が切れました。"};

const Failure& FailureOfCommand(const QByteArray& command) {
    if (command.isEmpty() || command == "EHLO" || command == "HELO") {
        return kSessionFailure;
    }
    if (command == "MAIL") {
        return kSenderFailure;
    }
    if (command == "RCPT") {
        return kRecipientFailure;
    }
    return kDataFailure;
}

[[noreturn]] void RaiseFailure(CURLcode code, long responseCode, const Session& session,
                               const char* errorBuffer) {
    const QString curlText =
        QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    if (code == CURLE_OPERATION_TIMEDOUT) {
        throw NumberedError(
            MailError::kTimedOut,
            QStringLiteral("SMTP サーバーの応答が時間内にありませんでした。（%1）").arg(curlText));
    }
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT) {
        throw NumberedError(MailError::kConnectFailed,
                            QStringLiteral("SMTP サーバーに接続できません。（%1）").arg(curlText));
    }
    const Failure& failure = FailureOfCommand(session.command);
    if (responseCode >= 400) {
        const char* lead = responseCode < 500 ? failure.temporary : failure.refused;
        throw NumberedError(failure.number, QString::fromUtf8(lead) +
                                                QStringLiteral("サーバーの応答：") +
                                                QString::fromLatin1(session.lastReply));
    }
    throw NumberedError(
        failure.number == MailError::kConnectFailed ? failure.number : MailError::kSendFailed,
        QString::fromUtf8(failure.dropped) + u'（' + curlText + u'）');
}

void InitialiseCurlOnce() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) {
        throw NumberedError(MailError::kSendFailed,
                            QStringLiteral("メール送信の準備ができません。（%1）")
                                .arg(QString::fromUtf8(curl_easy_strerror(initialised))));
    }
}

}  // namespace

void DeliverOverSmtp(const SmtpEndpoint& endpoint, const QString& sender,
                     const QStringList& recipients, const QByteArray& message) {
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
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray url =
        QStringLiteral("smtp://%1:%2").arg(UrlHost(endpoint.server)).arg(endpoint.port).toLatin1();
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
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, ReadMessage);
    curl_easy_setopt(handle, CURLOPT_READDATA, &session);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    // The trace is how the last command and the server's last reply are known.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, TraceDialogue);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &session);

    const CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_OK) {
        return;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // libcurl would still send QUIT on cleanup and wait a whole reply
        // time-out again for a server that has stopped answering.
        curl_socket_t socket = CURL_SOCKET_BAD;
        curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket);
        if (socket != CURL_SOCKET_BAD) {
            shutdown(socket, SHUT_RDWR);
        }
    }
    long responseCode = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &responseCode);
    RaiseFailure(code, responseCode, session, errorBuffer);
}
