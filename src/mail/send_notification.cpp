/*
 * Builds a notification mail from the shared state and hands it to the platform's mail sender. The
 * callback given along shows a failure first and then passes the outcome on.
 */
#include "mail/send_notification.h"

#include "core/shared_state.h"
#include "mail/send_outcome.h"
#include "platform/message_boxes.h"
#include "platform/platform.h"

OutgoingMail NotificationMail(const QString& text) {
    const SharedState& state = State();
    OutgoingMail mail;
    mail.server = state.gSmtp;
    mail.from = state.gFrom;
    mail.to = state.gTo;
    mail.subject = state.gSubject;
    mail.body = state.gMessage + u'\n' + u'\n' + text;
    mail.options = state.gMailOptions;
    mail.password = state.gPassword;
    return mail;
}

void SendNotification(const QString& text, std::function<void(const SendOutcome&)> then) {
    ThePlatform().mailSender->Start(
        NotificationMail(text), [then = std::move(then)](const SendOutcome& outcome) {
            if (const QString failure = FailureText(outcome); !failure.isEmpty()) {
                MsgBox(failure, MsgBoxStyle::kOkOnly);
            }
            // The default argument is an empty function, and calling that would throw.
            if (then) {
                then(outcome);
            }
        });
}

// Meant for an outcome other than a plain delivery: for that one FailureText is empty, and nothing
// here holds the box back.
void ShowSendFailureWithoutWaiting(const SendOutcome& outcome) {
    MsgBoxWithoutWaiting(FailureText(outcome), MsgBoxStyle::kOkOnly);
}
