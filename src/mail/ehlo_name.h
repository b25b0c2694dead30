#pragma once

#include <QString>

// The name the client gives in EHLO (RFC 5321 §4.1.1.1, §4.1.3): the local
// host's fully qualified domain name when it has one, else the address
// literal of the local address that reaches the server ("[192.0.2.10]",
// "[IPv6:2001:db8::1]"). Servers that check it (Postfix's
// reject_non_fqdn_helo_hostname) refuse a bare host name.

// The host's canonical name as the resolver gives it for gethostname()
// (AI_CANONNAME); the plain host name when it cannot be resolved.
QString SystemHostName();

// The EHLO name for a host called `hostName` (a name with a dot counts as
// fully qualified) that reaches `server` on `port`; "localhost" only when no
// local address can be found, in which case no connection can be made either.
QString EhloName(const QString& hostName, const QString& server, int port);
