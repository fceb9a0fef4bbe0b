#include "platform/port/win32_tcp_channel.h"

#include "platform/port/network_resolve.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>
#include <windows.h>

namespace posmaint::port {

namespace {

using namespace std::chrono_literals;
using Outcome = WaitResult::Outcome;

// Bytes in flight towards the printer at most: small, so progress shown for
// Stream writes stays close to what the printer has, large enough to keep a
// LAN busy. The sends in flight at most: enough that one-byte Stream writes
// keep the stack busy while earlier ones wait for their acknowledgement.
constexpr std::size_t kSendBuffer = 64 * 1024;
constexpr std::size_t kSendSlots = 32;
// A connection that went quiet is tested after this long, then at this
// interval (Windows sets the number of probes itself: 10).
constexpr ULONG kKeepIdleMs = 10'000;
constexpr ULONG kKeepIntervalMs = 3'000;
// While input waits unread, a printer's close behind it cannot be seen
// without reading: a hang-up watch looks again after this long.
constexpr Clock::Duration kHangUpStep = 100ms;
// What Stream writes left in flight gets this long to go out on close
// before it is cancelled, as a stalled printer must not hold a release up
// (what Port gives a serial line's queue too).
constexpr DWORD kCloseSendWaitMs = 200;
// Cancelled sends end at once; this only bounds a system where they do not.
constexpr DWORD kCancelWaitMs = 2'000;

int toPollMs(Clock::Duration d)
{
    if (d <= Clock::Duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return ms >= INT_MAX ? INT_MAX - 1 : static_cast<int>(ms);
}

DWORD toWaitMs(Clock::Duration d)
{
    if (d <= Clock::Duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

PortError lastError(bool connecting) { return portErrorFromWsaError(::WSAGetLastError(), connecting); }

class UniqueSocket {
public:
    explicit UniqueSocket(SOCKET s = INVALID_SOCKET) : m_socket(s) {}
    ~UniqueSocket() { reset(INVALID_SOCKET); }
    UniqueSocket(const UniqueSocket &) = delete;
    UniqueSocket &operator=(const UniqueSocket &) = delete;
    void reset(SOCKET s)
    {
        if (m_socket != INVALID_SOCKET)
            ::closesocket(m_socket);
        m_socket = s;
    }
    SOCKET get() const { return m_socket; }
    bool valid() const { return m_socket != INVALID_SOCKET; }
    SOCKET release() { return std::exchange(m_socket, INVALID_SOCKET); }

private:
    SOCKET m_socket;
};

void setOption(SOCKET s, int level, int name, int value)
{
    (void)::setsockopt(s, level, name, reinterpret_cast<const char *>(&value), sizeof value);
}

bool setNonBlocking(SOCKET s)
{
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

bool numericEndpoint(const std::string &host, std::uint16_t port, sockaddr_storage &out, int &length)
{
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&out, &v4, sizeof v4);
        length = sizeof v4;
        return true;
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&out, &v6, sizeof v6);
        length = sizeof v6;
        return true;
    }
    return false;
}

// One connection attempt, within the deadline. A failed connect shows in
// select()'s exception set (WSAPoll did not report it before Windows 10
// 2004).
PortError connectTo(const std::string &host, std::uint16_t port, const Deadline &deadline, UniqueSocket &out)
{
    sockaddr_storage address{};
    int length = 0;
    if (!numericEndpoint(host, port, address, length))
        return PortError::NoSuchDevice;
    UniqueSocket s(::WSASocketW(address.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (!s.valid() || !setNonBlocking(s.get()))
        return lastError(true);
    // No send buffer of Winsock's own (see the header); before the connect,
    // like the POSIX channel's buffer size.
    setOption(s.get(), SOL_SOCKET, SO_SNDBUF, 0);
    if (::connect(s.get(), reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        if (const int error = ::WSAGetLastError(); error != WSAEWOULDBLOCK)
            return portErrorFromWsaError(error, true);
        for (;;) {
            if (deadline.passed())
                return PortError::TimedOut;
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s.get(), &writable);
            FD_SET(s.get(), &failed);
            const auto wait = std::chrono::ceil<std::chrono::microseconds>(deadline.realRemaining()).count();
            timeval timeout{static_cast<long>(wait / 1'000'000), static_cast<long>(wait % 1'000'000)};
            const int n = ::select(0, nullptr, &writable, &failed, &timeout);
            if (n == SOCKET_ERROR)
                return lastError(true);
            if (n > 0)
                break;
        }
        int error = 0;
        int size = sizeof error;
        if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0)
            return lastError(true);
        if (error != 0)
            return portErrorFromWsaError(error, true);
    }
    setOption(s.get(), IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(s.get(), SOL_SOCKET, SO_KEEPALIVE, 1);
    tcp_keepalive keep{1, kKeepIdleMs, kKeepIntervalMs};
    DWORD returned = 0;
    (void)::WSAIoctl(s.get(), SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &returned, nullptr, nullptr);
    out.reset(s.release());
    return PortError::None;
}

// The busy rule: a printer serving someone else takes the connection and
// closes it at once. Anything else within the grace (nothing, or bytes from
// the printer) is a printer ready for us.
PortError checkNotBusy(SOCKET s, Clock::Duration grace, const Clock &clock)
{
    if (grace <= Clock::Duration::zero())
        return PortError::None;
    const Deadline deadline(clock, grace);
    for (;;) {
        WSAPOLLFD p{s, POLLRDNORM, 0};
        const int n = ::WSAPoll(&p, 1, toPollMs(deadline.realRemaining()));
        if (n == SOCKET_ERROR)
            return lastError(false);
        if (n > 0) {
            char byte = 0;
            const int peeked = ::recv(s, &byte, 1, MSG_PEEK);
            if (peeked > 0)
                return PortError::None;
            if (peeked == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK)
                return PortError::Busy;
            ::Sleep(1); // ready with nothing to read: not worth a tight loop
        }
        if (deadline.passed())
            return PortError::None;
    }
}

// A UDP socket that sends to itself: what wake() makes readable for good.
SOCKET makeKickSocket()
{
    UniqueSocket s(::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!s.valid())
        return INVALID_SOCKET;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof self;
    if (::bind(s.get(), reinterpret_cast<const sockaddr *>(&self), length) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr *>(&self), &length) != 0 ||
        ::connect(s.get(), reinterpret_cast<const sockaddr *>(&self), length) != 0 || !setNonBlocking(s.get()))
        return INVALID_SOCKET;
    return s.release();
}

} // namespace

bool startWinsock()
{
    // Once for the process, whichever thread comes first; never cleaned up,
    // so no socket of a port still held elsewhere loses Winsock under it.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

PortError portErrorFromWsaError(int error, bool connecting)
{
    switch (error) {
    case 0:
        return PortError::None;
    case WSAECONNREFUSED:
        return PortError::ConnectionRefused;
    case WSAETIMEDOUT:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAEHOSTDOWN:
    case WSAENETDOWN:
        // Nobody answers there: to the technician that is a time-out.
        return connecting ? PortError::TimedOut : PortError::DeviceGone;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAEDISCON:
    case ERROR_NETNAME_DELETED: // how an overlapped send's end reports a reset
        return connecting ? PortError::Busy : PortError::DeviceGone;
    case WSAEACCES:
        return PortError::AccessDenied;
    case WSAEADDRNOTAVAIL:
    case WSAEAFNOSUPPORT:
        return connecting ? PortError::NoSuchDevice : PortError::IoError;
    default:
        return PortError::IoError;
    }
}

namespace {

// One overlapped send and the bytes it owns until it ends.
struct Send {
    WSAOVERLAPPED overlapped{};
    WSAEVENT event = WSA_INVALID_EVENT; // manual reset
    std::vector<std::uint8_t> bytes;
};

} // namespace

// The sockets, the sends in flight and the wake-up. The output side (the
// sends) has its own lock, held by the writer and by whoever discards
// output. `lifetime` is held shared by every call that uses the socket and
// exclusively by the one that closes it, so no call ever uses a socket
// handle the system has since given to someone else.
struct Win32TcpChannel::Io {
    SOCKET socket = INVALID_SOCKET;
    SOCKET kick = INVALID_SOCKET;
    HANDLE wakeEvent = nullptr;
    std::atomic<bool> woken{false};
    std::atomic<bool> dropped{false}; // reset by this side: nothing more goes either way
    bool closed = false;
    std::shared_mutex lifetime;

    std::mutex outputMutex;
    std::array<Send, kSendSlots> sends; // a ring: `count` sends from `first`, oldest first
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t inFlight = 0;                // their bytes
    PortError sendFailure = PortError::None; // a send failed: the connection broke

    ~Io()
    {
        for (Send &s : sends)
            if (s.event != WSA_INVALID_EVENT)
                ::WSACloseEvent(s.event);
        if (kick != INVALID_SOCKET)
            ::closesocket(kick);
        if (wakeEvent != nullptr)
            ::CloseHandle(wakeEvent);
    }

    Send &slot(std::size_t i) { return sends[(first + i) % kSendSlots]; }
    void popFront()
    {
        inFlight -= slot(0).bytes.size();
        first = (first + 1) % kSendSlots;
        --count;
    }

    // Ends every poll under way, and every later one at once.
    void kickPolls()
    {
        const char one = 1;
        (void)::send(kick, &one, 1, 0); // readable already if it cannot take more
    }

    // With outputMutex and `lifetime` held. Collects the sends that ended,
    // oldest first; a send that failed means the connection broke, which
    // every later call is told.
    PortError reap()
    {
        while (count > 0 && sendFailure == PortError::None) {
            DWORD n = 0;
            DWORD flags = 0;
            if (!::WSAGetOverlappedResult(socket, &slot(0).overlapped, &n, FALSE, &flags)) {
                const int error = ::WSAGetLastError();
                if (error == WSA_IO_INCOMPLETE)
                    break;
                popFront();
                sendFailure = portErrorFromWsaError(error, false);
                break;
            }
            popFront();
        }
        return sendFailure;
    }

    // With outputMutex and `lifetime` held. Cancels the sends in flight,
    // newest first (so that none starts after an older one stopped), waits
    // for each to end and says how many of their bytes were not handed on.
    // After the first send that stopped short the later ones count whole.
    std::size_t cancelSends()
    {
        for (std::size_t i = count; i-- > 0;)
            (void)::CancelIoEx(reinterpret_cast<HANDLE>(socket), &slot(i).overlapped);
        std::size_t unsent = 0;
        bool cut = false;
        const ULONGLONG until = ::GetTickCount64() + kCancelWaitMs;
        while (count > 0) {
            Send &s = slot(0);
            const ULONGLONG now = ::GetTickCount64();
            if (now >= until || ::WaitForSingleObject(s.event, static_cast<DWORD>(until - now)) != WAIT_OBJECT_0) {
                // Still the system's: the channel keeps it (see the destructor).
                unsent += inFlight;
                break;
            }
            DWORD n = 0;
            DWORD flags = 0;
            (void)::WSAGetOverlappedResult(socket, &s.overlapped, &n, FALSE, &flags);
            const std::size_t size = s.bytes.size();
            const std::size_t handed = cut ? 0 : std::min<std::size_t>(n, size);
            unsent += size - handed;
            cut = cut || handed < size;
            popFront();
        }
        return unsent;
    }

    // With outputMutex held and `lifetime` not. Resets the connection: a
    // close with a zero linger time discards what the stack still holds.
    void drop()
    {
        dropped = true;
        kickPolls();
        std::unique_lock alive(lifetime);
        if (socket == INVALID_SOCKET)
            return;
        const linger abort{1, 0};
        (void)::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abort), sizeof abort);
        (void)::closesocket(socket);
        socket = INVALID_SOCKET;
    }

    // Whether the printer has closed its end or reset the connection, as far
    // as Windows tells without reading: a close behind unread input shows
    // only once that input is read. Never a peek: only the reading thread
    // calls recv. (With peeks from the writer and the hang-up watch, a read
    // under Wine once came back empty with input waiting, which Port takes
    // for a vanished printer.)
    bool peerGone()
    {
        WSAPOLLFD p{socket, POLLRDNORM, 0};
        return ::WSAPoll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    // A sleep that wake() ends. Port drains a Command write by looking at
    // the output queue between such sleeps: one also ends when the oldest
    // send does, so a drain does not wait out a whole sleep, which Windows
    // rounds up to its timer's tick (15.6 ms by default). The sends are
    // collected first so that no finished one ends every sleep at once;
    // while the writer holds them the sleep is a plain one.
    WaitResult sleep(Clock::Duration realTimeout)
    {
        WSAEVENT send = WSA_INVALID_EVENT;
        if (std::unique_lock output(outputMutex, std::try_to_lock); output.owns_lock()) {
            std::shared_lock alive(lifetime);
            if (!dropped && reap() == PortError::None && count > 0)
                send = slot(0).event;
        }
        const HANDLE handles[2] = {wakeEvent, send};
        const DWORD n = send == WSA_INVALID_EVENT ? 1 : 2;
        if (::WaitForMultipleObjects(n, handles, FALSE, toWaitMs(realTimeout)) == WAIT_OBJECT_0)
            return {Outcome::Woken, PortError::None};
        return {Outcome::TimedOut, PortError::None};
    }

    // The writer's wait for room: its oldest send ending.
    WaitResult waitForSend(Clock::Duration realTimeout)
    {
        WSAEVENT event = WSA_INVALID_EVENT;
        {
            std::lock_guard output(outputMutex);
            if (count == 0)
                return {Outcome::Ready, PortError::None};
            event = slot(0).event;
        }
        const HANDLE handles[2] = {wakeEvent, event};
        switch (::WaitForMultipleObjects(2, handles, FALSE, toWaitMs(realTimeout))) {
        case WAIT_OBJECT_0:
            return {Outcome::Woken, PortError::None};
        case WAIT_OBJECT_0 + 1:
            return {Outcome::Ready, PortError::None}; // write() collects it
        case WAIT_TIMEOUT:
            return {Outcome::TimedOut, PortError::None};
        default:
            return {Outcome::Failed, PortError::IoError};
        }
    }

    // Input, or the printer going away (HangUp).
    WaitResult pollSocket(Readiness what, Clock::Duration realTimeout)
    {
        const bool hangUp = what == Readiness::HangUp;
        // The kick socket turned readable: woken, or reset by this side.
        const auto kicked = [&]() -> WaitResult {
            if (woken)
                return {Outcome::Woken, PortError::None};
            if (hangUp)
                return {Outcome::Failed, PortError::DeviceGone};
            return {Outcome::Ready, PortError::None}; // inputQueued() tells
        };
        std::shared_lock alive(lifetime);
        if (dropped)
            return kicked();
        WSAPOLLFD fds[2] = {{kick, POLLRDNORM, 0}, {socket, POLLRDNORM, 0}};
        const int n = ::WSAPoll(fds, 2, toPollMs(realTimeout));
        if (n == SOCKET_ERROR)
            return {Outcome::Failed, lastError(false)};
        if (fds[0].revents != 0)
            return kicked();
        if (n == 0)
            return {Outcome::TimedOut, PortError::None};
        // Input readiness after the printer's close or reset: inputQueued()
        // tells, after what came before it has been read.
        if (!hangUp)
            return {Outcome::Ready, PortError::None};
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            return {Outcome::Failed, PortError::DeviceGone};
        // Input waits unread (a close behind it shows once it is read; see
        // peerGone): look again after a step, unless woken.
        WSAPOLLFD k{kick, POLLRDNORM, 0};
        if (::WSAPoll(&k, 1, toPollMs(std::min(kHangUpStep, realTimeout))) > 0)
            return kicked();
        return {Outcome::TimedOut, PortError::None};
    }
};

class Win32TcpChannel::NoModemLines final : public ModemLines {
public:
    bool supported() const override { return false; }
    Reading dsr() override { return {PortError::None, true}; }
    Reading cts() override { return {PortError::None, true}; }
    PortError setDtr(bool) override { return PortError::None; }
    PortError setRts(bool) override { return PortError::None; }
};

Win32TcpChannel::Opened Win32TcpChannel::open(const NetworkAddress &address, const NetworkOptions &options,
                                              const Clock &clock)
{
    if (!startWinsock())
        return {nullptr, PortError::IoError};
    const Deadline deadline(clock, options.connectTimeout);
    std::vector<std::string> numeric;
    if (const PortError e = detail::resolveHost(address, options, deadline, numeric); e != PortError::None)
        return {nullptr, e};

    // Each address in turn, as the resolver ordered them, while time is
    // left; the error of the last one tried is the one reported.
    UniqueSocket socket;
    PortError error = PortError::NoSuchDevice;
    for (const std::string &host : numeric) {
        error = connectTo(host, address.port, deadline, socket);
        if (error == PortError::None || deadline.passed())
            break;
    }
    if (error != PortError::None)
        return {nullptr, error};
    if (const PortError e = checkNotBusy(socket.get(), options.busyGrace, clock); e != PortError::None)
        return {nullptr, e};

    auto io = std::make_unique<Io>();
    io->kick = makeKickSocket();
    io->wakeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool ready = io->kick != INVALID_SOCKET && io->wakeEvent != nullptr;
    for (Send &s : io->sends) {
        s.event = ::WSACreateEvent();
        ready = ready && s.event != WSA_INVALID_EVENT;
    }
    if (!ready)
        return {nullptr, PortError::IoError};
    io->socket = socket.release();
    return {std::unique_ptr<Win32TcpChannel>(new Win32TcpChannel(std::move(io), address.text())), PortError::None};
}

Win32TcpChannel::Win32TcpChannel(std::unique_ptr<Io> io, std::string path)
    : m_io(std::move(io)),
      m_path(std::move(path)),
      m_modem(std::make_unique<NoModemLines>())
{
}

Win32TcpChannel::~Win32TcpChannel()
{
    close();
    // A send that did not end when cancelled still belongs to the system,
    // with its buffer and OVERLAPPED: kept rather than freed under it.
    if (m_io->count > 0)
        (void)m_io.release();
}

ChannelIo Win32TcpChannel::write(std::span<const std::uint8_t> bytes)
{
    Io &io = *m_io;
    std::lock_guard output(io.outputMutex);
    std::shared_lock alive(io.lifetime);
    if (io.dropped)
        return {PortError::DeviceGone, 0};
    // A printer that closed its end takes nothing more, though the first
    // send after its close would still "succeed".
    if (io.peerGone())
        return {PortError::DeviceGone, 0};
    if (const PortError e = io.reap(); e != PortError::None)
        return {e, 0};
    if (bytes.empty() || io.count == kSendSlots || io.inFlight >= kSendBuffer)
        return {};
    const std::size_t n = std::min(bytes.size(), kSendBuffer - io.inFlight);
    Send &s = io.slot(io.count);
    s.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    s.overlapped = WSAOVERLAPPED{};
    s.overlapped.hEvent = s.event;
    (void)::WSAResetEvent(s.event);
    WSABUF buffer{static_cast<ULONG>(n), reinterpret_cast<char *>(s.bytes.data())};
    if (::WSASend(io.socket, &buffer, 1, nullptr, 0, &s.overlapped, nullptr) != 0) {
        if (const int error = ::WSAGetLastError(); error != WSA_IO_PENDING)
            return {portErrorFromWsaError(error, false), 0};
    }
    ++io.count;
    io.inFlight += n;
    return {PortError::None, n};
}

ChannelIo Win32TcpChannel::read(std::span<std::uint8_t> buffer)
{
    Io &io = *m_io;
    std::shared_lock alive(io.lifetime);
    if (io.dropped)
        return {PortError::DeviceGone, 0};
    const int n = ::recv(io.socket, reinterpret_cast<char *>(buffer.data()),
                         static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX)), 0);
    if (n >= 0)
        return {PortError::None, static_cast<std::size_t>(n)};
    if (const int error = ::WSAGetLastError(); error != WSAEWOULDBLOCK)
        return {portErrorFromWsaError(error, false), 0};
    return {};
}

ChannelIo Win32TcpChannel::inputQueued()
{
    Io &io = *m_io;
    std::shared_lock alive(io.lifetime);
    if (io.dropped)
        return {PortError::DeviceGone, 0};
    u_long n = 0;
    if (::ioctlsocket(io.socket, FIONREAD, &n) != 0)
        return {lastError(false), 0};
    if (n > 0)
        return {PortError::None, static_cast<std::size_t>(n)};
    // Nothing waiting: is the printer still there?
    char byte = 0;
    const int peeked = ::recv(io.socket, &byte, 1, MSG_PEEK);
    if (peeked > 0)
        return {PortError::None, 1}; // arrived since FIONREAD
    if (peeked == 0)
        return {PortError::DeviceGone, 0};
    if (const int error = ::WSAGetLastError(); error != WSAEWOULDBLOCK)
        return {portErrorFromWsaError(error, false), 0};
    return {};
}

ChannelIo Win32TcpChannel::outputQueued()
{
    Io &io = *m_io;
    std::lock_guard output(io.outputMutex);
    std::shared_lock alive(io.lifetime);
    if (io.dropped)
        return {PortError::DeviceGone, 0};
    if (const PortError e = io.reap(); e != PortError::None)
        return {e, 0};
    return {PortError::None, io.inFlight};
}

ChannelIo Win32TcpChannel::discardOutput()
{
    Io &io = *m_io;
    std::lock_guard output(io.outputMutex);
    std::size_t unsent = 0;
    {
        std::shared_lock alive(io.lifetime);
        if (io.dropped)
            return {PortError::DeviceGone, 0};
        if (const PortError e = io.reap(); e != PortError::None)
            return {e, io.inFlight};
        if (io.count == 0)
            return {};
        unsent = io.cancelSends();
    }
    if (unsent == 0 && io.count == 0)
        return {}; // everything had been handed on after all
    // Unsent bytes would still reach the printer once it takes more:
    // resetting the connection discards them.
    io.drop();
    return {PortError::DeviceGone, unsent};
}

PortError Win32TcpChannel::flush(bool output, bool input)
{
    Io &io = *m_io;
    if (input) {
        std::shared_lock alive(io.lifetime);
        if (io.dropped)
            return PortError::DeviceGone;
        char buffer[4096];
        // What has arrived; a printer that never stops talking is cut off
        // after a while.
        for (int reads = 0; reads < 64; ++reads) {
            const int n = ::recv(io.socket, buffer, sizeof buffer, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return PortError::DeviceGone;
            if (const int error = ::WSAGetLastError(); error != WSAEWOULDBLOCK)
                return portErrorFromWsaError(error, false);
            break;
        }
    }
    if (io.dropped)
        return PortError::DeviceGone;
    if (!output)
        return PortError::None;
    return discardOutput().error;
}

PortError Win32TcpChannel::getSettings(ChannelSettings &) { return PortError::NotSupported; }
PortError Win32TcpChannel::setSettings(const ChannelSettings &) { return PortError::NotSupported; }

ModemLines &Win32TcpChannel::modemLines() { return *m_modem; }

WaitResult Win32TcpChannel::waitReady(Readiness what, Clock::Duration realTimeout)
{
    Io &io = *m_io;
    if (io.woken)
        return {Outcome::Woken, PortError::None};
    if (what == Readiness::HangUp && io.dropped)
        return {Outcome::Failed, PortError::DeviceGone}; // reset by us: the connection is over
    if (what == Readiness::None || io.dropped)
        return io.sleep(realTimeout);
    if (what == Readiness::Output)
        return io.waitForSend(realTimeout);
    return io.pollSocket(what, realTimeout);
}

void Win32TcpChannel::wake()
{
    Io &io = *m_io;
    io.woken = true;
    ::SetEvent(io.wakeEvent);
    io.kickPolls();
}

PortError Win32TcpChannel::close()
{
    Io &io = *m_io;
    if (io.closed)
        return PortError::None;
    // Whatever still waits ends now.
    wake();
    std::lock_guard output(io.outputMutex);
    std::unique_lock alive(io.lifetime);
    io.closed = true;
    if (io.socket == INVALID_SOCKET)
        return PortError::None; // reset by us before
    // What Stream writes reported as taken gets its moment to go out; a
    // close cancels sends still in flight.
    const ULONGLONG until = ::GetTickCount64() + kCloseSendWaitMs;
    while (io.count > 0) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= until || ::WaitForSingleObject(io.slot(0).event, static_cast<DWORD>(until - now)) != WAIT_OBJECT_0)
            break;
        io.popFront();
    }
    // Windows' close would cancel the rest; Wine's leaves them unended.
    if (io.count > 0)
        (void)io.cancelSends();
    const PortError result = ::closesocket(io.socket) == 0 ? PortError::None : lastError(false);
    io.socket = INVALID_SOCKET;
    return result;
}

OpenedChannel openNetworkChannel(const NetworkAddress &address, const NetworkOptions &options, const Clock &clock)
{
    Win32TcpChannel::Opened opened = Win32TcpChannel::open(address, options, clock);
    return {std::move(opened.channel), opened.error};
}

} // namespace posmaint::port
