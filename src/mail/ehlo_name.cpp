/*
 * Chooses the name to give in EHLO. EhloName keeps the given host name when it is dotted and made
 * of domain characters; otherwise it finds the local address that routes to the server and writes
 * it as a bracketed literal, with "localhost" as the last resort. SystemHostName asks the resolver
 * for the machine's own full name. Both lookups go through Resolve, whose result frees itself.
 */
#include "mail/ehlo_name.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <memory>

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// A failed lookup gives a null list, which callers treat as having no entries. The SOCK_STREAM
// hint keeps an address from being listed once per socket type.
AddrInfoList Resolve(const QByteArray& host, const QByteArray& service, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.constData(), service.isEmpty() ? nullptr : service.constData(), &hints,
                    &found) != 0) {
        return nullptr;
    }
    return AddrInfoList(found);
}

QString Literal(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return u'[' + QString::fromLatin1(text) + u']';
    }
    // AF_UNSPEC lookups yield IPv4 or IPv6, so what is left here is IPv6.
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return QStringLiteral("[IPv6:") + QString::fromLatin1(text) + u']';
}

// The source address the kernel picks for the server's first address: a
// datagram socket "connected" there sends nothing but has its route chosen.
// libcurl tries the addresses in the same order.
QString LocalAddressLiteral(const QString& server, int port) {
    QString host = server;
    // getaddrinfo takes an IPv6 address without brackets: "[::1]" has to become "::1".
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    // AI_NUMERICSERV takes the port as a number without a service lookup; AI_ADDRCONFIG leaves out
    // address families this machine has no address for.
    const AddrInfoList found =
        Resolve(host.toLatin1(), QByteArray::number(port), AI_NUMERICSERV | AI_ADDRCONFIG);
    for (const addrinfo* entry = found.get(); entry; entry = entry->ai_next) {
        const int fd = socket(entry->ai_family, SOCK_DGRAM, 0);
        if (fd < 0) {
            continue;
        }
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        // Without a route, connect fails and the next address is tried. The result is kept in
        // `routed` so that the socket is closed on either outcome.
        const bool routed = connect(fd, entry->ai_addr, entry->ai_addrlen) == 0 &&
                            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
        close(fd);
        if (routed) {
            return Literal(local);
        }
    }
    return {};
}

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
    // The spare last byte stays zero, since gethostname need not terminate a name it cuts short.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    const AddrInfoList found = Resolve(name, {}, AI_CANONNAME);
    // `canonical` may point into `found`, so the text is copied into a QString before the list is
    // freed.
    const char* canonical = found && found->ai_canonname ? found->ai_canonname : name;
    return QString::fromLatin1(canonical);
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
