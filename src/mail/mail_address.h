#pragma once

#include <QList>
#include <QString>

// One entry of an address list such as
// `Taro <taro@example.com>, "Yamada, Hanako" <h@example.com>; x@example.com`.
struct MailAddress {
    QString text;         // the entry as written, without surrounding blanks
    QString displayName;  // the name before "<...>", unquoted; empty when there is none
    QString address;      // the bare address for the SMTP envelope
    bool angled = false;  // the address was written in angle brackets
};

// Splits a list at the commas and semicolons outside quotes, angle brackets
// and comments, blanks around them allowed. Empty entries are dropped;
// nothing is checked here.
QList<MailAddress> ParseAddressList(const QString& list);

// The list as an address header shows it (RFC 5322 separates with "," only):
// the text as written when it has no other separator and no empty entry,
// else its entries as written joined by ", ". Empty when it has no entry.
QString HeaderAddressList(const QString& list);

// True for local-part@domain as SMTP takes it (RFC 5321 §4.1.2): a dot-string
// or quoted local part, a domain of letter-digit-hyphen labels or an address
// literal in brackets.
bool IsMailbox(const QString& address);
