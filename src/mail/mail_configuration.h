#pragma once

#include "mail/message_fields.h"

#include <QString>

// The transport configuration of a message.
class MailConfiguration {
  public:
    MessageFields& Fields() { return fields_; }
    const MessageFields& Fields() const { return fields_; }

  private:
    MessageFields fields_;
};

// The configuration fields the component reads.
namespace MailField {
inline const QString kSendUsing = QStringLiteral("sendusing");
inline const QString kSmtpServer = QStringLiteral("smtpserver");
inline const QString kSmtpServerPort = QStringLiteral("smtpserverport");
inline const QString kSmtpConnectionTimeout = QStringLiteral("smtpconnectiontimeout");
inline const QString kSmtpAuthenticate = QStringLiteral("smtpauthenticate");
inline const QString kLanguageCode = QStringLiteral("languagecode");
}  // namespace MailField
