#pragma once

#include <QString>

// The sending options beside t_mail's five texts (t_mail_option, row id 1);
// the defaults are plain SMTP to port 25 without a login. The password is
// never part of it: it lives in the secret store or a user-only file.
struct MailOptions {
    int port = 25;
    QString security = QStringLiteral("none");  // "none", "starttls" or "tls"
    QString user;                               // empty: no login
    QString fingerprint;        // hex SHA-256 of a certificate to trust; empty: the system's CAs
    bool plainLogin = false;    // a login allowed without TLS
    bool passwordFile = false;  // the password is kept in the user-only file
    // Reports found within this many minutes of a mail wait and go together
    // in the next; 0: a mail for every pass that found changes.
    int digestMinutes = 0;

    bool operator==(const MailOptions&) const = default;
};

// A day: the longest a digest may gather.
constexpr int kLongestDigestMinutes = 1440;
