#include "platform/port/fd_channel.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

namespace posmaint::port {

PortError portErrorFromErrno(int error, ErrnoContext context)
{
    const bool opening = context == ErrnoContext::Open || context == ErrnoContext::SerialCheck;
    switch (error) {
    case 0:
        return PortError::None;
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
        return opening ? PortError::NoSuchDevice : PortError::DeviceGone;
    case EACCES:
    case EPERM:
    case EROFS:
        return PortError::AccessDenied;
    case EBUSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        // At open a held flock or TIOCEXCL; I/O calls handle EAGAIN before
        // they get here.
        return opening ? PortError::Busy : PortError::IoError;
    case ESHUTDOWN:
    case EPIPE:
        return opening ? PortError::IoError : PortError::DeviceGone;
    case EIO:
        // A serial line answers EIO once its adapter is gone or its pty
        // master closed; the lp driver means an off-line printer by it.
        return context == ErrnoContext::SerialIo || context == ErrnoContext::Settings ? PortError::DeviceGone
                                                                                      : PortError::IoError;
    case ENOSPC:
        return context == ErrnoContext::ParallelIo || opening ? PortError::OutOfPaper : PortError::IoError;
    case ENOTTY:
    case EINVAL:
        if (context == ErrnoContext::SerialCheck)
            return PortError::NoSuchDevice;
        return context == ErrnoContext::Settings ? PortError::SettingsRefused : PortError::IoError;
    default:
        return PortError::IoError;
    }
}

bool isPrinterPort(unsigned major, unsigned minor)
{
    constexpr unsigned kLpMajor = 6;
    constexpr unsigned kUsbMajor = 180;
    constexpr unsigned kUsbPrinterMinors = 16;
    return major == kLpMajor || (major == kUsbMajor && minor < kUsbPrinterMinors);
}

void ignoreBrokenPipe()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

namespace {

using namespace std::chrono_literals;

// Unix98 pty slaves (136..143) and the old BSD ones (3).
bool isPseudoTerminalDevice(const struct stat &st)
{
    const unsigned m = major(st.st_rdev);
    return S_ISCHR(st.st_mode) && ((m >= 136 && m <= 143) || m == 3);
}

constexpr unsigned kLpDriverMajor = 6;
constexpr unsigned kUsbDeviceMajor = 180;

bool isUsbPrinter(const struct stat &st)
{
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == kUsbDeviceMajor && isPrinterPort(major(st.st_rdev), minor(st.st_rdev));
}

// Memory devices (/dev/null, /dev/zero, /dev/mem) and misc devices (the
// watchdog, which starts counting down on an open alone) are never ports.
constexpr unsigned kMemoryMajor = 1;
constexpr unsigned kMiscMajor = 10;

// What may be a port, judged before opening: only a character device. A FIFO
// could block the open or wake a process waiting on its other end.
bool mayBePort(const struct stat &st)
{
    const unsigned m = major(st.st_rdev);
    return S_ISCHR(st.st_mode) && m != kMemoryMajor && m != kMiscMajor;
}

// The lp driver cannot be polled: a write that found the printer busy is
// tried again after this long.
constexpr Clock::Duration kLpRetryStep = 2ms;

struct BaudCode {
    int rate;
    speed_t code;
};

constexpr BaudCode kBaudCodes[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

speed_t speedCode(int rate)
{
    for (const BaudCode &b : kBaudCodes)
        if (b.rate == rate)
            return b.code;
    return B0;
}

int speedRate(speed_t code)
{
    for (const BaudCode &b : kBaudCodes)
        if (b.code == code)
            return b.rate;
    return 0;
}

constexpr tcflag_t kRawInputOff = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL;
constexpr tcflag_t kRawLocalOff = ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN;

// One function per setting; setSettings combines them.
void applyRaw(termios &t, bool raw)
{
    if (!raw)
        return; // never turned back to cooked: nothing here wants that
    t.c_iflag &= ~(kRawInputOff | IUCLC);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~kRawLocalOff;
}

bool applyBaud(termios &t, int rate)
{
    const speed_t code = speedCode(rate);
    return code != B0 && ::cfsetispeed(&t, code) == 0 && ::cfsetospeed(&t, code) == 0;
}

void applyDataBits(termios &t, int bits) { t.c_cflag = (t.c_cflag & ~CSIZE) | (bits == 7 ? CS7 : CS8); }

void applyStopBits(termios &t, int bits)
{
    if (bits == 2)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;
}

void applyParity(termios &t, Parity parity, bool check)
{
    t.c_cflag &= ~(PARENB | PARODD);
    if (parity == Parity::Odd)
        t.c_cflag |= PARENB | PARODD;
    else if (parity == Parity::Even)
        t.c_cflag |= PARENB;
    if (check)
        t.c_iflag |= INPCK;
    else
        t.c_iflag &= ~INPCK;
}

void applyFlow(termios &t, const ChannelSettings &s)
{
    auto flag = [](tcflag_t &flags, tcflag_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); };
    flag(t.c_cflag, CRTSCTS, s.rtsCtsFlow);
    flag(t.c_iflag, IXON, s.xonOutput);
    flag(t.c_iflag, IXOFF, s.xonInput);
    flag(t.c_iflag, IXANY, s.xonAny);
    t.c_cc[VSTART] = s.xonChar;
    t.c_cc[VSTOP] = s.xoffChar;
}

void applyLineControl(termios &t, const ChannelSettings &s)
{
    auto flag = [&](tcflag_t bit, bool on) { t.c_cflag = on ? (t.c_cflag | bit) : (t.c_cflag & ~bit); };
    flag(CLOCAL, s.local);
    flag(CREAD, s.receiver);
    flag(HUPCL, s.hangUpOnClose);
}

void applyTiming(termios &t, const ChannelSettings &s)
{
    t.c_cc[VMIN] = s.minChars;
    t.c_cc[VTIME] = s.timeTenths;
}

ChannelSettings fromTermios(const termios &t)
{
    ChannelSettings s;
    const speed_t out = ::cfgetospeed(&t);
    const speed_t in = ::cfgetispeed(&t);
    s.baud = (in == out || in == B0) ? speedRate(out) : 0;
    s.dataBits = (t.c_cflag & CSIZE) == CS7 ? 7 : (t.c_cflag & CSIZE) == CS8 ? 8 : 0;
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    s.parity = !(t.c_cflag & PARENB) ? Parity::None : (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    s.parityCheck = (t.c_iflag & INPCK) != 0;
    s.raw = !(t.c_iflag & kRawInputOff) && !(t.c_oflag & OPOST) && !(t.c_lflag & kRawLocalOff);
    s.rtsCtsFlow = (t.c_cflag & CRTSCTS) != 0;
    s.xonOutput = (t.c_iflag & IXON) != 0;
    s.xonInput = (t.c_iflag & IXOFF) != 0;
    s.xonAny = (t.c_iflag & IXANY) != 0;
    s.xonChar = t.c_cc[VSTART];
    s.xoffChar = t.c_cc[VSTOP];
    s.local = (t.c_cflag & CLOCAL) != 0;
    s.receiver = (t.c_cflag & CREAD) != 0;
    s.hangUpOnClose = (t.c_cflag & HUPCL) != 0;
    s.minChars = t.c_cc[VMIN];
    s.timeTenths = t.c_cc[VTIME];
    return s;
}

timespec toTimespec(Clock::Duration d)
{
    const auto ns = std::max(d, Clock::Duration::zero()).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Asks the lp driver to fail a write on an off-line or out-of-paper printer
// instead of waiting for it forever. usblp answers ENOTTY or EINVAL and
// reports those states through poll and write errors anyway.
void setUpLinePrinter(int fd)
{
    (void)::ioctl(fd, LPABORT, 1);
    timeval timeout{1, 0};
    (void)::ioctl(fd, LPSETTIMEOUT, &timeout);
}

class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

} // namespace

class FdChannel::FdModemLines final : public ModemLines {
public:
    FdModemLines(const int &fd, bool supported) : m_fd(fd), m_supported(supported) {}

    bool supported() const override { return m_supported; }
    Reading dsr() override { return line(TIOCM_DSR); }
    Reading cts() override { return line(TIOCM_CTS); }
    PortError setDtr(bool on) override { return change(TIOCM_DTR, on); }
    PortError setRts(bool on) override { return change(TIOCM_RTS, on); }

    // A pty answers ENOTTY (older kernels EINVAL): it has no modem lines.
    static bool probe(int fd)
    {
        int bits = 0;
        return ::ioctl(fd, TIOCMGET, &bits) == 0 || (errno != ENOTTY && errno != EINVAL);
    }

private:
    Reading line(int mask)
    {
        if (!m_supported)
            return {PortError::None, true};
        int bits = 0;
        if (::ioctl(m_fd, TIOCMGET, &bits) != 0)
            return {portErrorFromErrno(errno, ErrnoContext::SerialIo), false};
        return {PortError::None, (bits & mask) != 0};
    }

    PortError change(int mask, bool on)
    {
        if (!m_supported)
            return PortError::None;
        if (::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &mask) != 0)
            return portErrorFromErrno(errno, ErrnoContext::SerialIo);
        return PortError::None;
    }

    const int &m_fd;
    bool m_supported;
};

FdChannel::Opened FdChannel::open(const std::string &path, PortKind kind, const std::vector<std::string> &lockDirs)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {nullptr, portErrorFromErrno(errno, ErrnoContext::Open)};
    if (!mayBePort(st))
        return {nullptr, PortError::NoSuchDevice};

    // Serial programs lock ttys this way, and before they open them.
    DeviceLock lock;
    if (kind == PortKind::Serial) {
        lock = lockDevice(path, lockDirs);
        if (lock.error != PortError::None)
            return {nullptr, lock.error};
    }

    // usblp reads the printer's answers through its bulk-in pipe; a device
    // without one, or a node we may only write, is opened write-only.
    const bool tryReading = kind == PortKind::Serial || isUsbPrinter(st);
    auto openAs = [&path](int access) {
        int opened = -1;
        do {
            opened = ::open(path.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        } while (opened < 0 && errno == EINTR);
        return opened;
    };
    int raw = openAs(tryReading ? O_RDWR : O_WRONLY);
    bool readable = tryReading;
    if (raw < 0 && kind == PortKind::Parallel && tryReading &&
        (errno == EACCES || errno == EPERM || errno == EROFS || errno == EINVAL)) {
        readable = false;
        raw = openAs(O_WRONLY);
    }
    if (raw < 0)
        return {nullptr, portErrorFromErrno(errno, ErrnoContext::Open)};
    UniqueFd fd(raw);

    // Again on what was opened: the name may lead elsewhere since the look.
    if (::fstat(fd.get(), &st) != 0)
        return {nullptr, portErrorFromErrno(errno, ErrnoContext::Open)};
    termios t{};
    const bool tty = ::tcgetattr(fd.get(), &t) == 0;
    if (!tty && kind == PortKind::Serial)
        return {nullptr, portErrorFromErrno(errno, ErrnoContext::SerialCheck)};
    if (!mayBePort(st) || (!tty && !isPrinterPort(major(st.st_rdev), minor(st.st_rdev))))
        return {nullptr, PortError::NoSuchDevice};

    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return {nullptr, portErrorFromErrno(errno, ErrnoContext::Open)};
    if (tty && ::ioctl(fd.get(), TIOCEXCL) != 0)
        return {nullptr, portErrorFromErrno(errno, ErrnoContext::Open)};
    if (kind == PortKind::Parallel && !tty)
        setUpLinePrinter(fd.get());

    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return {nullptr, PortError::IoError};
    return {std::unique_ptr<FdChannel>(
                new FdChannel(fd.release(), wake, kind, readable, path, std::move(lock.file))),
            PortError::None};
}

FdChannel::FdChannel(int fd, int wakeFd, PortKind kind, bool readable, std::string path, LockFile lock)
    : m_fd(fd),
      m_wakeFd(wakeFd),
      m_kind(kind),
      m_path(std::move(path)),
      m_readable(readable),
      m_lock(std::move(lock))
{
    struct stat st {};
    const bool known = ::fstat(m_fd, &st) == 0;
    termios t{};
    m_tty = ::tcgetattr(m_fd, &t) == 0;
    m_pseudoTerminal = known && isPseudoTerminalDevice(st);
    m_pollable = !(known && S_ISCHR(st.st_mode) && major(st.st_rdev) == kLpDriverMajor);
    const bool modem = kind == PortKind::Serial && m_tty && FdModemLines::probe(m_fd);
    m_modem = std::make_unique<FdModemLines>(m_fd, modem);
}

FdChannel::~FdChannel() { close(); }

ErrnoContext FdChannel::ioContext() const
{
    return m_kind == PortKind::Serial ? ErrnoContext::SerialIo : ErrnoContext::ParallelIo;
}

ChannelIo FdChannel::write(std::span<const std::uint8_t> bytes)
{
    for (;;) {
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n >= 0)
            return {PortError::None, static_cast<std::size_t>(n)};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        return {portErrorFromErrno(errno, ioContext()), 0};
    }
}

ChannelIo FdChannel::read(std::span<std::uint8_t> buffer)
{
    if (!m_readable)
        return {PortError::NotSupported, 0};
    if (!m_tty) {
        const std::size_t n = std::min(buffer.size(), m_pending.size());
        std::copy_n(m_pending.begin(), n, buffer.begin());
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(n));
        return {PortError::None, n};
    }
    for (;;) {
        // With VMIN = VTIME = 0 a tty returns 0 for "nothing there" as well as
        // for a hang-up; Port tells them apart by asking inputQueued() first.
        const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
        if (n >= 0)
            return {PortError::None, static_cast<std::size_t>(n)};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        return {portErrorFromErrno(errno, ioContext()), 0};
    }
}

ChannelIo FdChannel::inputQueued()
{
    if (!m_readable)
        return {PortError::NotSupported, 0};
    if (!m_tty)
        return pendingInput();
    int n = 0;
    if (::ioctl(m_fd, FIONREAD, &n) != 0)
        return {portErrorFromErrno(errno, ioContext()), 0};
    return {PortError::None, static_cast<std::size_t>(std::max(n, 0))};
}

// usblp keeps no count of what it has read from the printer: a read into a
// buffer of our own stands in for one. Only the reading thread calls this
// and read(), so the buffer needs no lock.
ChannelIo FdChannel::pendingInput()
{
    if (!m_pending.empty())
        return {PortError::None, m_pending.size()};
    std::uint8_t buffer[512];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            m_pending.assign(buffer, buffer + n);
            return {PortError::None, m_pending.size()};
        }
        if (n < 0 && errno == EINTR)
            continue;
        // usblp answers a read with nothing there by EAGAIN, and so does a
        // printer that sends nothing; neither is a hang-up.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        return {portErrorFromErrno(errno, ioContext()), 0};
    }
}

ChannelIo FdChannel::outputQueued()
{
    // The lp driver writes through; usblp keeps no count it would share.
    if (m_kind != PortKind::Serial || !m_tty)
        return {};
    int n = 0;
    if (::ioctl(m_fd, TIOCOUTQ, &n) != 0) {
        if (errno == ENOTTY || errno == EINVAL)
            return {};
        return {portErrorFromErrno(errno, ioContext()), 0};
    }
    return {PortError::None, static_cast<std::size_t>(std::max(n, 0))};
}

PortError FdChannel::printerLines(PrinterLines &out)
{
    if (m_kind != PortKind::Parallel || m_tty)
        return PortError::NotSupported;
    int status = 0;
    if (::ioctl(m_fd, LPGETSTATUS, &status) != 0) {
        if (errno == ENOTTY || errno == EINVAL || errno == ENOSYS)
            return PortError::NotSupported;
        return portErrorFromErrno(errno, ioContext());
    }
    out.paperOut = (status & LP_POUTPA) != 0;
    out.selected = (status & LP_PSELECD) != 0;
    out.error = (status & LP_PERRORP) == 0; // the error line is active low
    return PortError::None;
}

PortError FdChannel::flush(bool output, bool input)
{
    if (input && m_readable && !m_tty) {
        // Reading into nothing discards what the printer has sent so far (a
        // printer that never stops talking is cut off after a while).
        for (int reads = 0; reads < 64; ++reads) {
            m_pending.clear();
            const ChannelIo more = pendingInput();
            if (!more.ok())
                return more.error;
            if (more.count == 0)
                break;
        }
    }
    if (m_kind != PortKind::Serial || !m_tty || (!output && !input))
        return PortError::None;
    const int queue = output && input ? TCIOFLUSH : output ? TCOFLUSH : TCIFLUSH;
    if (::tcflush(m_fd, queue) != 0)
        return portErrorFromErrno(errno, ioContext());
    return PortError::None;
}

PortError FdChannel::getSettings(ChannelSettings &out)
{
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0)
        return portErrorFromErrno(errno, ErrnoContext::Settings);
    out = fromTermios(t);
    return PortError::None;
}

PortError FdChannel::setSettings(const ChannelSettings &s)
{
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0)
        return portErrorFromErrno(errno, ErrnoContext::Settings);
    applyRaw(t, s.raw);
    if (!applyBaud(t, s.baud))
        return PortError::SettingsRefused;
    applyDataBits(t, s.dataBits);
    applyStopBits(t, s.stopBits);
    applyParity(t, s.parity, s.parityCheck);
    applyFlow(t, s);
    applyLineControl(t, s);
    applyTiming(t, s);
    if (::tcsetattr(m_fd, TCSANOW, &t) != 0)
        return portErrorFromErrno(errno, ErrnoContext::Settings);
    return PortError::None;
}

ModemLines &FdChannel::modemLines() { return *m_modem; }

WaitResult FdChannel::waitReady(Readiness what, Clock::Duration realTimeout)
{
    using Outcome = WaitResult::Outcome;
    const bool lpRetry = what == Readiness::Output && !m_pollable;
    const bool watchDevice = what != Readiness::None && m_pollable;
    if (lpRetry)
        realTimeout = std::min(realTimeout, kLpRetryStep);

    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_fd, 0, 0}};
    // For a hang-up no event is asked for: poll() reports one regardless.
    if (watchDevice && what != Readiness::HangUp)
        fds[1].events = what == Readiness::Input ? POLLIN : POLLOUT;
    const timespec timeout = toTimespec(realTimeout);
    const int n = ::ppoll(fds, watchDevice ? 2 : 1, &timeout, nullptr);
    if (n < 0) {
        if (errno == EINTR)
            return {Outcome::TimedOut, PortError::None};
        return {Outcome::Failed, portErrorFromErrno(errno, ioContext())};
    }
    if (fds[0].revents != 0)
        return {Outcome::Woken, PortError::None};
    if (n == 0)
        return {lpRetry ? Outcome::Ready : Outcome::TimedOut, PortError::None};
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
        return {Outcome::Failed, PortError::DeviceGone};
    return {what == Readiness::HangUp ? Outcome::TimedOut : Outcome::Ready, PortError::None};
}

void FdChannel::wake()
{
    const std::uint64_t one = 1;
    // The counter stays non-zero: every later wait returns at once.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

PortError FdChannel::close()
{
    if (m_fd < 0)
        return PortError::None;
    if (m_tty)
        (void)::ioctl(m_fd, TIOCNXCL);
    const int result = ::close(m_fd);
    const int error = errno;
    m_fd = -1;
    ::close(m_wakeFd);
    m_wakeFd = -1;
    m_lock.release();
    // Linux frees the descriptor even when close reports EINTR.
    if (result != 0 && error != EINTR)
        return portErrorFromErrno(error, ioContext());
    return PortError::None;
}

OpenedChannel openDeviceChannel(const std::string &devicePath, PortKind kind, const DeviceNamespace &names)
{
    FdChannel::Opened opened = FdChannel::open(devicePath, kind, names.lockDirs());
    return {std::move(opened.channel), opened.error};
}

} // namespace posmaint::port
