/*
 * Finds the names this machine goes by: its canonical host name, and the local address it would
 * use towards a given server, written as a bracketed literal. Both functions start Winsock first,
 * then look names up through Resolve, and both return an empty string when they have no answer.
 */
#include "platform/host_names.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <memory>

namespace {

// Winsock answers nothing before WSAStartup; libcurl starts it too, but the
// names may be asked before any mail.
bool StartWinsock() {
    // Initialised once, even with several threads calling; a failed start is remembered and not
    // tried again.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// An empty service is passed as null, and a failed lookup gives a null list, which both callers
// take as no addresses.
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
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return QStringLiteral("[IPv6:") + QString::fromLatin1(text) + u']';
}

}  // namespace

QString CanonicalHostName() {
    if (!StartWinsock()) {
        return {};
    }
    char name[256] = {};
    // One byte is held back so that the zeroed buffer always ends in a terminator.
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    const AddrInfoList found = Resolve(name, {}, AI_CANONNAME);
    // Without a canonical name from the resolver, the plain host name serves.
    const char* canonical = found && found->ai_canonname ? found->ai_canonname : name;
    return QString::fromLatin1(canonical);
}

// A datagram socket "connected" to the server sends nothing but has its
// route chosen. libcurl tries the addresses in the same order.
QString LocalAddressLiteral(const QString& server, int port) {
    if (!StartWinsock()) {
        return {};
    }
    QString host = server;
    // getaddrinfo takes an IPv6 address bare, without the brackets.
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    const AddrInfoList found =
        Resolve(host.toLatin1(), QByteArray::number(port), AI_NUMERICSERV | AI_ADDRCONFIG);
    for (const addrinfo* entry = found.get(); entry; entry = entry->ai_next) {
        const SOCKET fd = socket(entry->ai_family, SOCK_DGRAM, 0);
        if (fd == INVALID_SOCKET) {
            continue;
        }
        sockaddr_storage local{};
        int length = sizeof local;
        // connect picks the route and with it the local address, which getsockname can read only
        // afterwards. An address with no route is passed over for the next.
        const bool routed = connect(fd, entry->ai_addr, static_cast<int>(entry->ai_addrlen)) == 0 &&
                            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
        closesocket(fd);
        if (routed) {
            return Literal(local);
        }
    }
    return {};
}
