#pragma once
// Ports on the loopback addresses for the real servers the tests start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {

inline sockaddr_in6 Ipv6Address(int port)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(uint16_t(port));
    return address;
}

inline sockaddr_in Ipv4Address(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    return address;
}

// A port of 127.0.0.1 (and of ::1 too when asked) that was free a moment ago; starts are
// retried when another process takes it meanwhile.
inline int FreePort(bool alsoIpv6 = false)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = Ipv4Address(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (port && alsoIpv6) {
        const int fd6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address6 = Ipv6Address(port);
        if (fd6 < 0 || ::bind(fd6, reinterpret_cast<sockaddr*>(&address6), sizeof address6) != 0)
            port = 0;
        if (fd6 >= 0)
            ::close(fd6);
    }
    ::close(fd);
    return port;
}

// True when something accepts connections on the port of 127.0.0.1 (or of ::1).
inline bool Accepts(int port, bool ipv6 = false)
{
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok;
    if (ipv6) {
        const sockaddr_in6 address = Ipv6Address(port);
        ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    } else {
        const sockaddr_in address = Ipv4Address(port);
        ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace loopback
