#include "mail/send_notification.h"

#include "core/shared_state.h"
#include "mail/send_mail.h"
#include "platform/message_boxes.h"

void SendNotification(const QString& text) {
    const SharedState& state = State();
    const QString body = state.gMessage + u'\n' + u'\n' + text;
    const QString result =
        SendMail(state.gSmtp, state.gFrom, state.gTo, QString(), QString(), state.gSubject, body);
    if (result != QStringLiteral("OK")) {
        MsgBox(result.mid(2), MsgBoxStyle::kOkOnly);
    }
}
