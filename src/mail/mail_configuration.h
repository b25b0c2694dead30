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
// Beyond the Windows component's fields: the connection's protection and the
// login that smtpauthenticate 1 makes.
inline const QString kSmtpSecurity = QStringLiteral("smtpsecurity");  // "none", "starttls", "tls"
inline const QString kSmtpCertificateFingerprint = QStringLiteral("smtpcertfingerprint");
inline const QString kSmtpCaFile = QStringLiteral("smtpcafile");
inline const QString kSendUserName = QStringLiteral("sendusername");
inline const QString kSendPassword = QStringLiteral("sendpassword");
inline const QString kSmtpPlainLogin = QStringLiteral("smtpplainlogin");
}  // namespace MailField
