#pragma once

#include <QString>

// The host's name as the resolver gives it for the system's host name
// (canonical when it has one); "" when there is none.
QString CanonicalHostName();

// The literal of the source address the system picks to reach the server's
// first address ("[192.0.2.1]", "[IPv6:2001:db8::1]"); "" when none.
QString LocalAddressLiteral(const QString& server, int port);
