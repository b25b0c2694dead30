#include "mail/send_notification.h"

#include "core/shared_state.h"
#include "mail/mail_error.h"
#include "platform/message_boxes.h"
#include "platform/platform.h"

#include <QRegularExpression>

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

void SendNotification(const QString& text) {
    MailSender& sender = *ThePlatform().mailSender;
    const QString result = sender.Send(NotificationMail(text));
    const QString failure = result == QStringLiteral("OK") ? sender.PartialFailure() : result;
    if (!failure.isEmpty()) {
        ShowSendFailure(failure);
    }
}

void ShowSendFailure(const QString& result) {
    MsgBox(result.mid(2), MsgBoxStyle::kOkOnly);
}

bool IsPermanentRefusal(const QString& result) {
    if (result.startsWith(QStringLiteral("NG%1 ").arg(MailError::kMessageRefused))) {
        return true;
    }
    // The component quotes the server's reply after this lead.
    static const QRegularExpression permanentReply(QStringLiteral("サーバーの応答：5\\d\\d"));
    return permanentReply.match(result).hasMatch();
}
