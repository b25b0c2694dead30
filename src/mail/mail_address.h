#pragma once

#include <QList>
#include <QString>

// One entry of a comma-separated address list such as
// `Taro <taro@example.com>, "Yamada, Hanako" <h@example.com>, x@example.com`.
struct MailAddress {
    QString text;         // the entry as written, without surrounding blanks
    QString displayName;  // the name before "<...>", unquoted; empty when there is none
    QString address;      // the bare address for the SMTP envelope
    bool angled = false;  // the address was written in angle brackets
};

// Splits a list at the commas outside quotes, angle brackets and comments.
// Empty entries are dropped; nothing is checked here.
QList<MailAddress> ParseAddressList(const QString& list);
