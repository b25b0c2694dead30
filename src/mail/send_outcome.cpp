/*
 * Sorts a failure into temporary or permanent, packs it into an outcome and words outcomes as
 * text.
 */
#include "mail/send_outcome.h"

#include "mail/mail_error.h"

SendOutcome::Kind FailureKind(int number, long replyCode) {
    // The reply code decides before the number: kSendFailed with 550 is permanent, with 0
    // temporary. Codes below 400 refuse nothing and leave the decision to the number.
    if (replyCode >= 400 && replyCode < 500) {
        return SendOutcome::Kind::kTemporaryFailure;
    }
    if (replyCode >= 500) {
        return SendOutcome::Kind::kPermanentRefusal;
    }
    // Without a reply: the connection failed, was lost or timed out.
    const bool transport = number == MailError::kConnectFailed || number == MailError::kTimedOut ||
                           number == MailError::kSendFailed;
    return transport ? SendOutcome::Kind::kTemporaryFailure : SendOutcome::Kind::kPermanentRefusal;
}

SendOutcome FailedOutcome(const NumberedError& error, long replyCode) {
    SendOutcome outcome;
    outcome.kind = FailureKind(error.Number(), replyCode);
    outcome.number = error.Number();
    outcome.description = error.Description();
    outcome.replyCode = static_cast<int>(replyCode);
    return outcome;
}

QString ResultText(const SendOutcome& outcome) {
    if (outcome.Accepted()) {
        return QStringLiteral("OK");
    }
    return QStringLiteral("NG") + QString::number(outcome.number) + u' ' + outcome.description;
}

// Tests the kind and not Accepted(), so a partly delivered mail gets a text here whatever
// Accepted() says of it.
QString FailureText(const SendOutcome& outcome) {
    if (outcome.kind == SendOutcome::Kind::kDelivered) {
        return {};
    }
    return QString::number(outcome.number) + u' ' + outcome.description;
}
