#include "loopback.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace posmaint::port::testing {

LoopbackListener::LoopbackListener(bool ipv6, int receiveBuffer, int backlog)
{
    m_listen = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return;
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receiveBuffer > 0)
        ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_storage storage{};
    socklen_t length = 0;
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
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(m_listen, backlog) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&storage), &length) != 0) {
        ::close(m_listen);
        m_listen = -1;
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
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
}

bool LoopbackListener::accept(std::chrono::milliseconds limit)
{
    pollfd p{m_listen, POLLIN, 0};
    if (m_listen < 0 || ::poll(&p, 1, static_cast<int>(limit.count())) != 1)
        return false;
    closeConnection();
    m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    return m_conn >= 0;
}

void LoopbackListener::closeConnection()
{
    if (m_conn >= 0)
        ::close(m_conn);
    m_conn = -1;
}

void LoopbackListener::send(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(m_conn, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{m_conn, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) != 1)
            break;
        std::uint8_t buffer[65536];
        const ssize_t n = ::recv(m_conn, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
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
