#include "platform/port/tcp_channel.h"

#include "platform/port/network_resolve.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace posmaint::port {

namespace {

using namespace std::chrono_literals;
using Outcome = WaitResult::Outcome;

// Bytes the socket holds for the printer: small, so progress shown for
// Stream writes stays close to what the printer has, large enough to keep a
// LAN busy.
constexpr int kSendBuffer = 64 * 1024;
// A connection that went quiet is tested after this many seconds, every
// kKeepInterval seconds, kKeepCount times, before it counts as gone.
constexpr int kKeepIdle = 10;
constexpr int kKeepInterval = 3;
constexpr int kKeepCount = 3;

timespec toTimespec(Clock::Duration d)
{
    const auto ns = std::max(d, Clock::Duration::zero()).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
};

bool numericEndpoint(const std::string &host, std::uint16_t port, Endpoint &out)
{
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&out.address, &v4, sizeof v4);
        out.length = sizeof v4;
        return true;
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&out.address, &v6, sizeof v6);
        out.length = sizeof v6;
        return true;
    }
    return false;
}

void setOption(int fd, int level, int name, int value)
{
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

// One connection attempt, within the deadline.
PortError connectTo(const Endpoint &endpoint, const Deadline &deadline, UniqueFd &out)
{
    UniqueFd fd(::socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (fd.get() < 0)
        return portErrorFromSocketErrno(errno, true);
    // Before the connect, so that the window is sized to it from the start.
    setOption(fd.get(), SOL_SOCKET, SO_SNDBUF, kSendBuffer);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&endpoint.address), endpoint.length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return portErrorFromSocketErrno(errno, true);
        for (;;) {
            if (deadline.passed())
                return PortError::TimedOut;
            pollfd p{fd.get(), POLLOUT, 0};
            const timespec timeout = toTimespec(deadline.realRemaining());
            const int n = ::ppoll(&p, 1, &timeout, nullptr);
            if (n < 0 && errno != EINTR)
                return portErrorFromSocketErrno(errno, true);
            if (n > 0)
                break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return portErrorFromSocketErrno(errno, true);
        if (error != 0)
            return portErrorFromSocketErrno(error, true);
    }
    setOption(fd.get(), IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd.get(), SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdle);
    setOption(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, kKeepInterval);
    setOption(fd.get(), IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    out.reset(fd.release());
    return PortError::None;
}

// The busy rule: a printer serving someone else takes the connection and
// closes it at once. Anything else within the grace (nothing, or bytes from
// the printer) is a printer ready for us.
PortError checkNotBusy(int fd, Clock::Duration grace, const Clock &clock)
{
    if (grace <= Clock::Duration::zero())
        return PortError::None;
    const Deadline deadline(clock, grace);
    for (;;) {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        const timespec timeout = toTimespec(deadline.realRemaining());
        const int n = ::ppoll(&p, 1, &timeout, nullptr);
        if (n < 0 && errno != EINTR)
            return portErrorFromSocketErrno(errno, false);
        if (n > 0) {
            std::uint8_t byte = 0;
            const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (peeked > 0)
                return PortError::None;
            if (peeked == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return PortError::Busy;
        }
        if (deadline.passed())
            return PortError::None;
    }
}

} // namespace

PortError portErrorFromSocketErrno(int error, bool connecting)
{
    switch (error) {
    case 0:
        return PortError::None;
    case ECONNREFUSED:
        return PortError::ConnectionRefused;
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        // Nobody answers there: to the technician that is a time-out.
        return connecting ? PortError::TimedOut : PortError::DeviceGone;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN:
        return connecting ? PortError::Busy : PortError::DeviceGone;
    case EACCES:
    case EPERM:
        return PortError::AccessDenied;
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
        return connecting ? PortError::NoSuchDevice : PortError::IoError;
    default:
        return PortError::IoError;
    }
}

class TcpChannel::NoModemLines final : public ModemLines {
public:
    bool supported() const override { return false; }
    Reading dsr() override { return {PortError::None, true}; }
    Reading cts() override { return {PortError::None, true}; }
    PortError setDtr(bool) override { return PortError::None; }
    PortError setRts(bool) override { return PortError::None; }
};

TcpChannel::Opened TcpChannel::open(const NetworkAddress &address, const NetworkOptions &options, const Clock &clock)
{
    const Deadline deadline(clock, options.connectTimeout);
    std::vector<std::string> numeric;
    if (const PortError e = detail::resolveHost(address, options, deadline, numeric); e != PortError::None)
        return {nullptr, e};
    std::vector<Endpoint> endpoints;
    for (const std::string &host : numeric) {
        Endpoint e;
        if (numericEndpoint(host, address.port, e))
            endpoints.push_back(e);
    }

    // Each address in turn, as the resolver ordered them (a name may lead to
    // an IPv6 address this host cannot reach before the IPv4 one it can),
    // while time is left; the error of the last one tried is the one
    // reported.
    UniqueFd fd;
    PortError error = PortError::NoSuchDevice;
    for (const Endpoint &endpoint : endpoints) {
        error = connectTo(endpoint, deadline, fd);
        if (error == PortError::None || deadline.passed())
            break;
    }
    if (error != PortError::None)
        return {nullptr, error};
    if (const PortError e = checkNotBusy(fd.get(), options.busyGrace, clock); e != PortError::None)
        return {nullptr, e};

    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return {nullptr, PortError::IoError};
    return {std::unique_ptr<TcpChannel>(new TcpChannel(fd.release(), wake, address.text())), PortError::None};
}

TcpChannel::TcpChannel(int fd, int wakeFd, std::string path)
    : m_fd(fd),
      m_wakeFd(wakeFd),
      m_path(std::move(path)),
      m_modem(std::make_unique<NoModemLines>())
{
}

TcpChannel::~TcpChannel() { close(); }

ChannelIo TcpChannel::write(std::span<const std::uint8_t> bytes)
{
    if (m_dropped)
        return {PortError::DeviceGone, 0};
    // A printer that closed its end takes nothing more, though the first
    // send after its close would still "succeed".
    pollfd p{m_fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return {PortError::DeviceGone, 0};
    for (;;) {
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return {PortError::None, static_cast<std::size_t>(n)};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        return {portErrorFromSocketErrno(errno, false), 0};
    }
}

ChannelIo TcpChannel::read(std::span<std::uint8_t> buffer)
{
    if (m_dropped)
        return {PortError::DeviceGone, 0};
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n >= 0)
            return {PortError::None, static_cast<std::size_t>(n)};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        return {portErrorFromSocketErrno(errno, false), 0};
    }
}

ChannelIo TcpChannel::inputQueued()
{
    if (m_dropped)
        return {PortError::DeviceGone, 0};
    int n = 0;
    if (::ioctl(m_fd, FIONREAD, &n) != 0)
        return {portErrorFromSocketErrno(errno, false), 0};
    if (n > 0)
        return {PortError::None, static_cast<std::size_t>(n)};
    // Nothing waiting: is the printer still there?
    std::uint8_t byte = 0;
    for (;;) {
        const ssize_t peeked = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked > 0)
            return {PortError::None, 1}; // arrived since FIONREAD
        if (peeked == 0)
            return {PortError::DeviceGone, 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        return {portErrorFromSocketErrno(errno, false), 0};
    }
}

ChannelIo TcpChannel::outputQueued()
{
    if (m_dropped)
        return {PortError::DeviceGone, 0};
    // Not yet sent: what a serial port's output queue holds too. Bytes on
    // their way have left, whether or not the printer acknowledged them yet
    // (waiting for that would cost a delayed acknowledgement, up to 40 ms,
    // on every command).
    int n = 0;
    if (::ioctl(m_fd, SIOCOUTQNSD, &n) != 0)
        return {portErrorFromSocketErrno(errno, false), 0};
    return {PortError::None, static_cast<std::size_t>(std::max(n, 0))};
}

PortError TcpChannel::flush(bool output, bool input)
{
    if (m_dropped)
        return PortError::DeviceGone;
    if (input) {
        std::uint8_t buffer[4096];
        // What has arrived; a printer that never stops talking is cut off
        // after a while.
        for (int reads = 0; reads < 64; ++reads) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                continue;
            if (n == 0)
                return PortError::DeviceGone;
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return portErrorFromSocketErrno(errno, false);
        }
    }
    if (!output)
        return PortError::None;
    const ChannelIo queued = outputQueued();
    if (!queued.ok() || queued.count == 0)
        return queued.error;
    // Unsent bytes would still reach the printer once it takes more:
    // disconnecting discards them and sends the printer a reset.
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    (void)::connect(m_fd, &unspecified, sizeof unspecified);
    m_dropped = true;
    return PortError::DeviceGone;
}

PortError TcpChannel::getSettings(ChannelSettings &) { return PortError::NotSupported; }
PortError TcpChannel::setSettings(const ChannelSettings &) { return PortError::NotSupported; }

ModemLines &TcpChannel::modemLines() { return *m_modem; }

WaitResult TcpChannel::waitReady(Readiness what, Clock::Duration realTimeout)
{
    if (what == Readiness::HangUp && m_dropped)
        return {Outcome::Failed, PortError::DeviceGone}; // reset by us: the connection is over
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_fd, 0, 0}};
    const bool watchSocket = what != Readiness::None && !m_dropped;
    if (watchSocket)
        fds[1].events = what == Readiness::Input    ? POLLIN | POLLRDHUP
                        : what == Readiness::HangUp ? POLLRDHUP
                                                    : POLLOUT;
    const timespec timeout = toTimespec(realTimeout);
    const int n = ::ppoll(fds, watchSocket ? 2 : 1, &timeout, nullptr);
    if (n < 0) {
        if (errno == EINTR)
            return {Outcome::TimedOut, PortError::None};
        return {Outcome::Failed, portErrorFromSocketErrno(errno, false)};
    }
    if (fds[0].revents != 0)
        return {Outcome::Woken, PortError::None};
    if (n == 0)
        return {Outcome::TimedOut, PortError::None};
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
        return {Outcome::Failed, PortError::DeviceGone};
    if (what == Readiness::HangUp)
        return (fds[1].revents & POLLRDHUP) ? WaitResult{Outcome::Failed, PortError::DeviceGone}
                                            : WaitResult{Outcome::TimedOut, PortError::None};
    // Input readiness after the printer's close: inputQueued() tells.
    return {Outcome::Ready, PortError::None};
}

void TcpChannel::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

PortError TcpChannel::close()
{
    if (m_fd < 0)
        return PortError::None;
    const int result = ::close(m_fd);
    const int error = errno;
    m_fd = -1;
    ::close(m_wakeFd);
    m_wakeFd = -1;
    if (result != 0 && error != EINTR)
        return portErrorFromSocketErrno(error, false);
    return PortError::None;
}

OpenedChannel openNetworkChannel(const NetworkAddress &address, const NetworkOptions &options, const Clock &clock)
{
    TcpChannel::Opened opened = TcpChannel::open(address, options, clock);
    return {std::move(opened.channel), opened.error};
}

} // namespace posmaint::port
