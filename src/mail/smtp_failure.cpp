/*
 * Turns a failed SMTP dialogue into a NumberedError: a number for the program and a Japanese
 * description for the user. DialogueFailure first goes by libcurl's result where that names the
 * cause, then by a server reply of 400 or more, and last by the command during which the exchange
 * broke off. In a reply, the enhanced status code ("5.1.1") and some wordings tell more than the
 * command it answers, which serves as the fallback. IsSizeRefusal and PartialRefusal draw on the
 * same helpers, and nothing is kept between calls.
 */
#include "mail/smtp_failure.h"

#include "core/text.h"
#include "mail/mail_error.h"
#include "mail/tls_library.h"

namespace {

// What a refusal is about, which decides the lead of its description.
enum class Subject { kSession, kSender, kRecipient, kMessage, kSize, kPolicy, kSyntax };

// Both texts begin with the particle が, as they continue the server name that Where gives.
struct Lead {
    Subject subject;
    const char* refused;
    const char* temporary;  // for a 4 class or 4xx reply
};

// Needs an entry for each Subject: RefusalLead gives an empty text for one it does not find here.
constexpr Lead kLeads[] = {
    {Subject::kSession, "が接続を拒否しました。", "が接続を一時的に拒否しました。"},
    {Subject::kSender, "が差出人を拒否しました。", "が差出人を一時的に拒否しました。"},
    {Subject::kRecipient, "が宛先を拒否しました。", "が宛先を一時的に拒否しました。"},
    {Subject::kMessage, "がメールの受け取りを拒否しました。",
     "がメールの受け取りを一時的に拒否しました。"},
    {Subject::kSize, "がメールの大きさを理由に受け取りを拒否しました。",
     "がメールの大きさを理由に受け取りを一時的に拒否しました。"},
    {Subject::kPolicy, "がポリシーにより送信を拒否しました。",
     "がポリシーにより送信を一時的に拒否しました。"},
    {Subject::kSyntax, "がコマンドを書式の誤りとして拒否しました。",
     "がコマンドを書式の誤りとして一時的に拒否しました。"},
};

struct EnhancedCode {
    int klass = 0;  // 0: the reply has none
    int subject = 0;
    int detail = 0;
};

// The number of 1 to `most` digits at `at`, which moves past them; -1 when
// there are none or more.
int NumberAt(const QByteArray& text, qsizetype& at, qsizetype most) {
    const qsizetype start = at;
    int number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        number = number * 10 + (text[at] - '0');
        ++at;
    }
    // The length is checked after the whole run of digits, so "1234" with `most` 3 gives -1 and
    // not 123. `at` has moved even then; the callers give up in that case.
    return at > start && at - start <= most ? number : -1;
}

bool IsWordCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// "550 5.1.1 ..." or "550-5.1.1 ...": the code right after the reply code.
// Read by hand rather than with QRegularExpression: this runs on the mail's
// own thread, and the JIT stack a pattern leaves in a thread_local there is
// freed at the thread's end after MinGW's runtime has released its storage,
// which crashed the Windows program after every refusal.
EnhancedCode EnhancedCodeOf(const QByteArray& reply) {
    qsizetype at = 0;
    // Exactly three digits and then a space or hyphen. The bounds are tested before each byte is
    // read, so a bare "550" simply has no enhanced code.
    if (NumberAt(reply, at, 3) < 0 || at != 3 || at >= reply.size() ||
        (reply[at] != ' ' && reply[at] != '-')) {
        return {};
    }
    ++at;
    if (at >= reply.size() || (reply[at] != '2' && reply[at] != '4' && reply[at] != '5') ||
        at + 1 >= reply.size() || reply[at + 1] != '.') {
        return {};
    }
    const int klass = reply[at] - '0';
    at += 2;
    const int subject = NumberAt(reply, at, 3);
    if (subject < 0 || at >= reply.size() || reply[at] != '.') {
        return {};
    }
    ++at;
    const int detail = NumberAt(reply, at, 3);
    // The detail has to end there: "5.1.1" at the end of the reply or before a colon counts,
    // "5.1.1a" does not.
    if (detail < 0 || (at < reply.size() && IsWordCharacter(reply[at]))) {
        return {};
    }
    return {klass, subject, detail};
}

Subject SubjectOfCommand(const QByteArray& command) {
    // An empty command means that the server's greeting was still awaited.
    if (command.isEmpty() || command == "EHLO" || command == "HELO") {
        return Subject::kSession;
    }
    if (command == "MAIL") {
        return Subject::kSender;
    }
    // What is not named here, DATA included, counts as the message.
    return command == "RCPT" ? Subject::kRecipient : Subject::kMessage;
}

// A code with a known meaning wins over the command: "550 5.7.1" is about policy even at RCPT. A
// reply without a code has subject 0 and falls to the default.
Subject SubjectOfReply(const EnhancedCode& code, const QByteArray& command) {
    switch (code.subject) {
        case 1:  // addressing: x.1.7 and x.1.8 are the sender's, x.1.0 any address
            if (code.detail == 7 || code.detail == 8) {
                return Subject::kSender;
            }
            // x.1.0 does not say whose address is meant, so the command decides: the sender's at
            // MAIL, otherwise a recipient's.
            return code.detail == 0 && command == "MAIL" ? Subject::kSender : Subject::kRecipient;
        case 2:
            // Only x.2.3 speaks of the size here; a full mailbox, x.2.2, stays with the command.
            return code.detail == 3 ? Subject::kSize : SubjectOfCommand(command);
        case 3:
            return code.detail == 4 ? Subject::kSize : SubjectOfCommand(command);
        case 5:
            return code.detail == 2 ? Subject::kSyntax : SubjectOfCommand(command);
        case 7:
            return Subject::kPolicy;
        default:
            return SubjectOfCommand(command);
    }
}

// The error number says where the dialogue stopped.
int NumberOfCommand(const QByteArray& command) {
    switch (SubjectOfCommand(command)) {
        case Subject::kSession:
            return MailError::kConnectFailed;
        case Subject::kSender:
            return MailError::kSenderRefused;
        case Subject::kRecipient:
            return MailError::kRecipientsRefused;
        default:
            return MailError::kSendFailed;
    }
}

// The number follows what the reply is about where it says more than the
// command it answers: Postfix refuses a sender at RCPT ("Sender address
// rejected", x.1.7, x.1.8) and asks for STARTTLS at MAIL (530 5.7.0).
int NumberOfReply(const QByteArray& reply, const QByteArray& command) {
    const EnhancedCode code = EnhancedCodeOf(reply);
    // Asked first: a "530 5.7.0" at MAIL would otherwise end as kSenderRefused through
    // NumberOfCommand.
    if (reply.contains("STARTTLS") &&
        (reply.startsWith("530") || (code.subject == 7 && code.detail == 0))) {
        return MailError::kTlsUnavailable;
    }
    // The wording counts only at the two commands that carry an address.
    if (command == "MAIL" || command == "RCPT") {
        const QByteArray words = reply.toLower();
        // The words are needed beside the code: "554 5.7.1 ... Sender address rejected" at RCPT is
        // policy by its code, yet gives kSenderRefused.
        if (words.contains("sender address") || SubjectOfReply(code, command) == Subject::kSender) {
            return MailError::kSenderRefused;
        }
        // Detail 0 is left out because it may mean either address; NumberOfCommand then decides.
        if (words.contains("recipient address") ||
            (code.subject == 1 && code.detail >= 1 && code.detail <= 6)) {
            return MailError::kRecipientsRefused;
        }
    }
    return NumberOfCommand(command);
}

QString Where(const SmtpEndpoint& where) {
    return QStringLiteral("SMTP サーバー %1（ポート %2）").arg(where.server).arg(where.port);
}

QString Quoted(const QByteArray& reply) {
    // Anyone on the way to a server in clear text can write it.
    return QStringLiteral("サーバーの応答：") + ShownText(QString::fromUtf8(reply));
}

QString RefusalLead(const QByteArray& reply, const QByteArray& command) {
    const EnhancedCode code = EnhancedCodeOf(reply);
    const Subject subject = SubjectOfReply(code, command);
    // The enhanced class outweighs the reply code: "450 5.7.1" is worded as a lasting refusal, and
    // only a reply without a class goes by its first digit.
    const bool temporary = code.klass != 0 ? code.klass == 4 : reply.startsWith('4');
    for (const Lead& lead : kLeads) {
        if (lead.subject == subject) {
            return QString::fromUtf8(temporary ? lead.temporary : lead.refused);
        }
    }
    return {};
}

// One line per refused recipient: the address and the reply it got.
QString RefusalLines(const SmtpDialogue& dialogue) {
    // Each entry starts with a line feed, so the lines can be appended to a lead and the lead
    // stays alone on the first line.
    QString lines;
    for (const SmtpDialogue::Refusal& refusal : dialogue.Refusals()) {
        lines +=
            u'\n' + ShownText(QString::fromUtf8(refusal.address)) + u'　' + Quoted(refusal.reply);
    }
    return lines;
}

NumberedError Refused(const SmtpEndpoint& where, const SmtpDialogue& dialogue) {
    const QByteArray& command = dialogue.Command();
    // LastReply answers just one recipient, so the collected refusals are used instead. The first
    // one sets number and lead and all are listed: after "550 5.1.1" and "451 4.2.1" the lead is
    // that of the 550.
    if (command == "RCPT" && !dialogue.Refusals().isEmpty()) {
        const int number = NumberOfReply(dialogue.Refusals().first().reply, command);
        return NumberedError(number, Where(where) +
                                         RefusalLead(dialogue.Refusals().first().reply, command) +
                                         RefusalLines(dialogue));
    }
    const QByteArray& reply = dialogue.LastReply();
    return NumberedError(NumberOfReply(reply, command),
                         Where(where) + RefusalLead(reply, command) + Quoted(reply));
}

QString DroppedWhile(const QByteArray& command) {
    switch (SubjectOfCommand(command)) {
        case Subject::kSession:
            return QStringLiteral("との接続が切れました。");
        case Subject::kSender:
            return QStringLiteral("との接続が差出人の送信中に切れました。");
        case Subject::kRecipient:
            return QStringLiteral("との接続が宛先の送信中に切れました。");
        default:
            return QStringLiteral("との接続がメールの送信中に切れました。");
    }
}

QString Hex(const QByteArray& digest) {
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

// Which check the server's certificate failed.
QString CertificateProblem(const SmtpEndpoint& where, const TlsCheck& tls) {
    // A fingerprint mismatch is told first, even if the name does not match either; the verify
    // result speaks only when neither flag is set.
    if (tls.fingerprintMismatch) {
        return QStringLiteral(
                   "の証明書が、信頼するよう指定された SHA-256 フィンガープリントと"
                   "一致しません（サーバーの証明書：%1）。")
            .arg(Hex(tls.seenFingerprint));
    }
    if (tls.nameMismatch) {
        return QStringLiteral("の証明書は別の名前のもので、「%1」のものではありません。")
            .arg(where.server);
    }
    return VerifyResultProblem(tls.verifyResult, where.server);
}

QString LoginRefusal(const SmtpDialogue& dialogue, long responseCode) {
    // No refusal came from the server, so the login failed for want of a method both sides know,
    // and there is no reply worth quoting.
    if (responseCode < 400) {
        return QStringLiteral(
            "は、Tessaline が使えるログイン方式（PLAIN、LOGIN、CRAM-MD5）を"
            "提供していません。");
    }
    const QByteArray& reply = dialogue.LastReply();
    const bool temporary = reply.startsWith('4');
    return (temporary ? QStringLiteral("がログインを一時的に拒否しました。")
                      : QStringLiteral("がログインを拒否しました。ユーザー名とパスワードを"
                                       "確かめてください。")) +
           Quoted(reply);
}

}  // namespace

NumberedError DialogueFailure(const SmtpEndpoint& where, CURLcode code, long responseCode,
                              const SmtpDialogue& dialogue, const TlsCheck& tls) {
    const QByteArray& command = dialogue.Command();
    // These results name the cause themselves and come before the reply code: a time-out stays a
    // time-out even if an earlier reply was 400 or more.
    switch (code) {
        case CURLE_LOGIN_DENIED:
            return NumberedError(MailError::kLoginRefused,
                                 Where(where) + LoginRefusal(dialogue, responseCode));
        case CURLE_USE_SSL_FAILED:
            return NumberedError(
                MailError::kTlsUnavailable,
                Where(where) +
                    QStringLiteral("は STARTTLS に対応していません。詳細設定で SSL/TLS"
                                   "（ポート 465）を選ぶか、暗号化なしを選んでください。") +
                    (dialogue.LastReply().isEmpty() ? QString() : Quoted(dialogue.LastReply())));
        case CURLE_PEER_FAILED_VERIFICATION:
            return NumberedError(MailError::kTlsFailed,
                                 Where(where) + CertificateProblem(where, tls));
        case CURLE_SSL_CONNECT_ERROR:
            // A handshake given up over the fingerprint can arrive under this code as well, and
            // the certificate text tells more than a failed handshake.
            if (tls.fingerprintMismatch) {
                return NumberedError(MailError::kTlsFailed,
                                     Where(where) + CertificateProblem(where, tls));
            }
            return NumberedError(MailError::kTlsFailed,
                                 Where(where) + QStringLiteral("と TLS の接続を確立できません"
                                                               "でした（ハンドシェイクの失敗）。"));
        case CURLE_SSL_CACERT_BADFILE:
            // Without the server's name, since the trouble lies in the certificate file on this
            // machine.
            return NumberedError(MailError::kTlsFailed,
                                 QStringLiteral("認証局の証明書（ca-certificates）を読めません。"));
        case CURLE_OPERATION_TIMEDOUT:
            return NumberedError(
                MailError::kTimedOut,
                Where(where) + QStringLiteral("の応答が時間内にありませんでした。"));
        case CURLE_COULDNT_RESOLVE_HOST:
            return NumberedError(MailError::kConnectFailed,
                                 Where(where) + QStringLiteral("のアドレスが見つかりません。"));
        case CURLE_COULDNT_CONNECT:
            return NumberedError(MailError::kConnectFailed,
                                 Where(where) + QStringLiteral("に接続できません。"));
        default:
            break;
    }
    // From here on the result alone does not explain the failure; a 4xx or 5xx reply does.
    if (responseCode >= 400) {
        return Refused(where, dialogue);
    }
    // Nobody was refused when the exchange merely broke off, so the refusal numbers of
    // NumberOfCommand become kSendFailed: a connection lost at RCPT gives kSendFailed, one lost at
    // EHLO kConnectFailed.
    const int number = NumberOfCommand(command) == MailError::kConnectFailed
                           ? MailError::kConnectFailed
                           : MailError::kSendFailed;
    switch (code) {
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            return NumberedError(number, Where(where) + DroppedWhile(command));
        case CURLE_WEIRD_SERVER_REPLY:
            return NumberedError(number,
                                 Where(where) + QStringLiteral("の応答を読み取れませんでした。"));
        default:
            // Shows libcurl's own number, so that failures without a text here can still be told
            // apart.
            return NumberedError(
                number,
                Where(where) + QStringLiteral("とのやり取りに失敗しました（libcurl のエラー %1）。")
                                   .arg(static_cast<int>(code)));
    }
}

bool IsSizeRefusal(const QByteArray& reply, const QByteArray& command) {
    const EnhancedCode code = EnhancedCodeOf(reply);
    // An enhanced code decides alone: "552 5.3.4" is about the size, "552 5.2.2" is not, although
    // both begin with 552.
    if (code.klass != 0) {
        return SubjectOfReply(code, command) == Subject::kSize;
    }
    // A bare 552 counts only outside the greeting and RCPT, where it would concern a single
    // recipient rather than the message.
    return reply.startsWith("552") && command != "RCPT" && command != "EHLO" && command != "HELO";
}

// The recipients must stay below the first line, as PartlyDelivered cuts the description at its
// first line feed and lists them anew.
NumberedError PartialRefusal(const SmtpEndpoint& where, const SmtpDialogue& dialogue) {
    return NumberedError(
        MailError::kRecipientsRefused,
        Where(where) + QStringLiteral("が一部の宛先を拒否しました。ほかの宛先には送信しました。") +
            RefusalLines(dialogue));
}
