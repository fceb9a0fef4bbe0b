#include "loopback.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace posmaint::port::testing {

namespace {

// The few calls that differ between POSIX sockets and Winsock.
#ifdef _WIN32
using Native = SOCKET;
using Length = int;

Native newSocket(int family) { return ::socket(family, SOCK_STREAM, IPPROTO_TCP); }
void closeNative(Native s) { ::closesocket(s); }
Native acceptNative(Native listening) { return ::accept(listening, nullptr, nullptr); }
bool readable(Native s, int ms)
{
    WSAPOLLFD p{s, POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, ms) == 1;
}
bool interrupted() { return false; }
// Winsock may be started any number of times; the tests never stop it.
bool startSockets()
{
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
constexpr int kSendFlags = 0;
#else
using Native = int;
using Length = socklen_t;

Native newSocket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }
void closeNative(Native s) { ::close(s); }
Native acceptNative(Native listening) { return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC); }
bool readable(Native s, int ms)
{
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}
bool interrupted() { return errno == EINTR; }
bool startSockets() { return true; }
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

} // namespace

LoopbackListener::LoopbackListener(bool ipv6, int receiveBuffer, int backlog)
{
    if (!startSockets())
        return;
    const Native listening = newSocket(ipv6 ? AF_INET6 : AF_INET);
    if (listening == static_cast<Native>(kNoSocket))
        return;
    m_listen = static_cast<Socket>(listening);
#ifndef _WIN32
    // (Winsock's SO_REUSEADDR lets another socket take the port: not wanted.)
    const int one = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    if (receiveBuffer > 0)
        ::setsockopt(listening, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&receiveBuffer),
                     sizeof receiveBuffer);
    sockaddr_storage storage{};
    Length length = 0;
    if (ipv6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    if (::bind(listening, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(listening, backlog) != 0 ||
        ::getsockname(listening, reinterpret_cast<sockaddr *>(&storage), &length) != 0) {
        stopListening();
        return;
    }
    m_address.host = ipv6 ? "::1" : "127.0.0.1";
    m_address.port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                                : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
}

LoopbackListener::~LoopbackListener()
{
    closeConnection();
    stopListening();
}

void LoopbackListener::stopListening()
{
    if (m_listen != kNoSocket)
        closeNative(static_cast<Native>(m_listen));
    m_listen = kNoSocket;
}

bool LoopbackListener::accept(std::chrono::milliseconds limit)
{
    if (m_listen == kNoSocket || !readable(static_cast<Native>(m_listen), static_cast<int>(limit.count())))
        return false;
    closeConnection();
    const Native accepted = acceptNative(static_cast<Native>(m_listen));
    if (accepted == static_cast<Native>(kNoSocket))
        return false;
    m_conn = static_cast<Socket>(accepted);
    return true;
}

bool LoopbackListener::waitReadable(std::chrono::milliseconds limit)
{
    return m_conn != kNoSocket && readable(static_cast<Native>(m_conn), static_cast<int>(limit.count()));
}

void LoopbackListener::closeConnection()
{
    if (m_conn != kNoSocket)
        closeNative(static_cast<Native>(m_conn));
    m_conn = kNoSocket;
}

void LoopbackListener::send(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const auto n = ::send(static_cast<Native>(m_conn), reinterpret_cast<const char *>(bytes.data()),
                              static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), kSendFlags);
        if (n < 0 && interrupted())
            continue;
        if (n <= 0)
            return;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

template <typename Done>
std::vector<std::uint8_t> LoopbackListener::readWhile(Done done, std::chrono::milliseconds limit)
{
    std::vector<std::uint8_t> got;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done(got)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(left))
            break;
        char buffer[65536];
        const auto n = ::recv(static_cast<Native>(m_conn), buffer, sizeof buffer, 0);
        if (n < 0 && interrupted())
            continue;
        if (n <= 0)
            break; // closed or reset
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

std::vector<std::uint8_t> LoopbackListener::readCount(std::size_t count, std::chrono::milliseconds limit)
{
    return readWhile([count](const std::vector<std::uint8_t> &got) { return got.size() >= count; }, limit);
}

std::vector<std::uint8_t> LoopbackListener::readUntilTail(std::span<const std::uint8_t> tail,
                                                          std::chrono::milliseconds limit)
{
    return readWhile(
        [tail](const std::vector<std::uint8_t> &got) {
            return got.size() >= tail.size() &&
                   std::equal(tail.begin(), tail.end(), got.end() - static_cast<std::ptrdiff_t>(tail.size()));
        },
        limit);
}

} // namespace posmaint::port::testing
