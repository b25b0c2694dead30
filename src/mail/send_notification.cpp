#include "mail/send_notification.h"

#include "core/shared_state.h"
#include "platform/message_boxes.h"
#include "platform/platform.h"

void SendNotification(const QString& text) {
    const SharedState& state = State();
    OutgoingMail mail;
    mail.server = state.gSmtp;
    mail.from = state.gFrom;
    mail.to = state.gTo;
    mail.subject = state.gSubject;
    mail.body = state.gMessage + u'\n' + u'\n' + text;
    const QString result = ThePlatform().mailSender->Send(mail);
    if (result != QStringLiteral("OK")) {
        MsgBox(result.mid(2), MsgBoxStyle::kOkOnly);
    }
}
