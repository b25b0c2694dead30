#include "mail/ehlo_name.h"

#include "platform/host_names.h"

namespace {

// Letters, digits, hyphens and dots only (RFC 1123 §2.1).
bool IsDomainName(const QString& name) {
    for (const QChar c : name) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
        if (!ok) {
            return false;
        }
    }
    return !name.isEmpty();
}

}  // namespace

QString SystemHostName() {
    return CanonicalHostName();
}

QString EhloName(const QString& hostName, const QString& server, int port) {
    QString name = hostName;
    // The root dot is dropped before the test for an inner one: "mail.example.com." becomes
    // "mail.example.com", while "myhost." becomes "myhost" and falls through to the address
    // literal.
    if (name.endsWith(u'.')) {
        name.chop(1);
    }
    if (name.contains(u'.') && IsDomainName(name)) {
        return name;
    }
    const QString literal = LocalAddressLiteral(server, port);
    return literal.isEmpty() ? QStringLiteral("localhost") : literal;
}
