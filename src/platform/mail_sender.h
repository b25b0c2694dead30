#pragma once

#include "platform/mail_options.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MessageSource;

// One mail as the program hands it over: the stored settings, the subject and
// the composed body. A plain value: it is copied to the thread that sends it.
struct OutgoingMail {
    QString server;
    QString from;
    QString to;
    QString cc;
    QString bcc;
    QString subject;
    QString body;
    QString charset;    // empty: the default ("shift-jis", or UTF-8 where it cannot carry the text)
    QString messageId;  // the left part of the Message-ID (before "@"); empty: a new one
    // The envelope's recipients when they are fewer than To, Cc and Bcc name
    // (a mail sent again to the recipients a server deferred); empty: all.
    QStringList envelopeRecipients;
    MailOptions options;  // port, protection and login
    QString password;     // of options.user; never shown, logged or stored in the settings file
    // Only ask whether the server answers: EHLO, STARTTLS and the login, no
    // mail. Accepted then means the server would take a login and a mail
    // dialogue; the outcome's description says what was done.
    bool probe = false;
    // The message composed already, headers and body, read as it goes out:
    // a big mail is never held whole. Null: composed from the fields above
    // when it is sent.
    std::shared_ptr<MessageSource> message;
};

// A recipient the server did not take while it took the mail for others.
struct RecipientRefusal {
    QString address;  // as sent in RCPT TO:<...>
    QString reply;    // the server's reply
};

// What became of one mail. Decisions (send again, hold, tell) are made from
// `kind`; the texts for the user are made from the rest.
struct SendOutcome {
    enum class Kind {
        kDelivered,         // the server took it for every recipient
        kPartlyDelivered,   // taken; `deferred` and `refused` did not get it
        kTemporaryFailure,  // nobody got it; sending again later may work
        kPermanentRefusal,  // nobody got it; sending again unchanged will not work
    };
    Kind kind = Kind::kDelivered;
    int number = 0;                          // the error number of a failure or partial delivery
    QString description;                     // Japanese: the server, what happened, its reply
    int replyCode = 0;                       // the server's last reply code; 0: none
    std::vector<RecipientRefusal> deferred;  // 4xx: may take it later
    std::vector<RecipientRefusal> refused;   // 5xx: final for them
    std::optional<qint64> announcedSize;     // EHLO SIZE (0: none); empty: no EHLO reply
    // Taken, but sent in clear text where TLS was only tried (port 25 without
    // a protection asked for: no STARTTLS offered, or its handshake failed).
    bool inClearText = false;
    // Nobody got it: the server refused it for its size.
    bool sizeRefused = false;

    bool Accepted() const { return kind == Kind::kDelivered || kind == Kind::kPartlyDelivered; }
};

// Said after a test mail that went out with inClearText.
inline const QString kSentInClearText = QStringLiteral(
    "サーバーとの暗号化（STARTTLS）ができなかったため、暗号化されずに送信しました。");

// The way out for mail: the monitoring run and the mail settings window send
// through it, so tests can record what would have gone out.
class MailSender {
  public:
    using Done = std::function<void(const SendOutcome&)>;
    virtual ~MailSender() = default;
    // Starts sending a copy of `mail` and returns at once. `done` runs later
    // on the calling thread as a queued event (at whatever depth its event
    // loop is turned then), exactly once, with the outcome. Never throws.
    virtual void Start(const OutgoingMail& mail, Done done) = 0;
    // The largest message in bytes that `server` announced (EHLO SIZE) when it
    // was last reached; 0 when it announced none or was never reached.
    virtual qint64 AnnouncedSizeLimit(const QString& server) const = 0;
};
