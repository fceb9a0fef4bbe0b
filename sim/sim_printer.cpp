#include "sim/sim_printer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace posmaint::sim {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Unpaced, file data in download mode is read at most this often.
constexpr auto kDownloadBatch = std::chrono::milliseconds(1);

// A DATA run is logged once the line has been quiet this long.
constexpr auto kDataQuiet = 50ms;
// After the master reports an error, leave it alone this long rather than
// polling it again at once: a hung-up fd is always "ready".
constexpr auto kErrorBackoff = 50ms;
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kTcpReadChunk = 64 * 1024;
constexpr std::uint8_t kXoff = 0x13;
constexpr std::uint8_t kXon = 0x11;

struct Outgoing {
    SteadyClock::time_point due;
    std::vector<std::uint8_t> bytes;
    std::size_t sent = 0;
    // When set, `due` is re-timed from the moment the entry before it is
    // fully written: a split answer's gap is between the bytes on the line.
    std::optional<SteadyClock::duration> afterPrevious;
};

std::string errnoText(const std::string &what, int error)
{
    return what + ": " + std::strerror(error);
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool makeCloexecNonblocking(int fd)
{
    const int fdFlags = ::fcntl(fd, F_GETFD);
    const int flFlags = ::fcntl(fd, F_GETFL);
    return fdFlags >= 0 && flFlags >= 0 && ::fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) == 0
           && ::fcntl(fd, F_SETFL, flFlags | O_NONBLOCK) == 0;
}

// A writer blocked on a full pty is woken only when a read of the master
// leaves next to nothing in it, which paced reads never do: it would see the
// whole buffer (some 20 KB) go at once, seconds apart. Stopping and restarting
// the slave's output wakes it at once to find what room the last read freed.
// Not while the slave is stopped by XOFF: that it would undo.
void wakeSlaveWriter(int slave)
{
    if (slave < 0)
        return;
    ::ioctl(slave, TCXONC, TCOOFF);
    ::ioctl(slave, TCXONC, TCOON);
}

long long millis(SteadyClock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

std::string_view faultName(Fault fault)
{
    switch (fault) {
    case Fault::None: return "none";
    case Fault::AnswerLate: return "answer-late";
    case Fault::AnswerSplit: return "answer-split";
    case Fault::AnswerExtra: return "answer-extra";
    case Fault::AnswerNothing: return "answer-nothing";
    case Fault::StopTaking: return "stop-taking";
    }
    return "none";
}

std::optional<Fault> parseFault(std::string_view name)
{
    for (const Fault f : {Fault::None, Fault::AnswerLate, Fault::AnswerSplit, Fault::AnswerExtra,
                          Fault::AnswerNothing, Fault::StopTaking}) {
        if (faultName(f) == name)
            return f;
    }
    return std::nullopt;
}

struct SimPrinter::Impl {
    mutable std::mutex lifecycle; // serialises start() and stop()
    mutable std::mutex mu;        // everything below
    mutable std::condition_variable changed;

    PrinterModel model;
    std::vector<std::uint8_t> received; // the latest, see kKeptReceived
    std::uint64_t receivedTotal = 0;
    std::string log;                    // the latest lines, see kKeptLog
    std::deque<std::string> sinkQueue;
    std::function<void(const std::string &)> sink;

    Fault fault = Fault::None;
    SteadyClock::duration faultDelay = 200ms;
    bool sendXoff = false;
    int baud = 0;
    SteadyClock::duration downloadGap = 500ms;

    std::deque<Outgoing> outgoing; // due times never decrease, so replies keep their order
    std::size_t heldBytes = 0;     // not yet written, over all of `outgoing`
    SteadyClock::time_point lastByteAt;
    SteadyClock::time_point nextReadAt; // line-rate pacing
    SteadyClock::time_point backoffUntil;
    bool masterErrorLogged = false;

    bool running = false;
    bool stopRequested = false;
    bool vanishRequested = false;
    std::thread thread;
    std::thread::id threadId;

    // Only the reader thread closes the master while it runs; the atomic is
    // for masterFd() callers.
    std::atomic<int> masterFd{-1};
    int slaveFd = -1; // ours, never read: it keeps the slave side alive
    int watchFd = -1; // inotify on the slave's node: closes by others
    int wakeRead = -1;
    int wakeWrite = -1;
    std::string slavePath;
    // On TCP: the listening socket (the master is then the one connection
    // served) and the address it listens on.
    int listenFd = -1;
    std::string tcpAddress;
    bool tcp() const { return listenFd >= 0; }

    bool onReaderThread() const { return running && std::this_thread::get_id() == threadId; }

    void wakeLocked() const
    {
        if (wakeWrite >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &byte, 1); // full pipe: already awake
        }
    }

    void addLineLocked(std::string line)
    {
        log += line;
        log += '\n';
        if (log.size() > kKeptLog) {
            // Down to half, so that trimming costs nothing per line on average.
            const std::size_t from = log.find('\n', log.size() - kKeptLog / 2 - 1) + 1;
            log.erase(0, from);
        }
        if (sink) {
            sinkQueue.push_back(std::move(line));
            if (!onReaderThread())
                wakeLocked();
        }
        changed.notify_all();
    }

    void keepReceivedLocked(std::span<const std::uint8_t> bytes)
    {
        receivedTotal += bytes.size();
        received.insert(received.end(), bytes.begin(), bytes.end());
        if (received.size() > kKeptReceived)
            received.erase(received.begin(), received.end() - static_cast<std::ptrdiff_t>(kKeptReceived / 2));
    }

    void queueLocked(SteadyClock::time_point due, std::vector<std::uint8_t> bytes,
                     std::optional<SteadyClock::duration> afterPrevious = std::nullopt)
    {
        if (!outgoing.empty())
            due = std::max(due, outgoing.back().due);
        heldBytes += bytes.size();
        outgoing.push_back({due, std::move(bytes), 0, afterPrevious});
    }

    // A run begins: nothing pending, every clock of the line at `now`.
    void beginRunLocked(SteadyClock::time_point now)
    {
        running = true;
        stopRequested = false;
        vanishRequested = false;
        masterErrorLogged = false;
        clearOutgoingLocked();
        lastByteAt = nextReadAt = backoffUntil = now;
    }

    // Starts the reader thread, which takes no process signals: they belong
    // to the program. The error text when the system gave no thread.
    std::optional<std::string> startReader()
    {
        sigset_t all;
        sigset_t old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        std::optional<std::string> failed;
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error &e) {
            failed = std::string("reader thread: ") + e.what();
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return failed;
    }

    void clearOutgoingLocked()
    {
        outgoing.clear();
        heldBytes = 0;
    }

    // Flow control bytes go out at once, ahead of held-back answers.
    void queueFlowByteLocked(std::uint8_t byte)
    {
        const auto at = outgoing.begin() + ((!outgoing.empty() && outgoing.front().sent > 0) ? 1 : 0);
        outgoing.insert(at, Outgoing{SteadyClock::now(), {byte}, 0, std::nullopt});
        ++heldBytes;
        wakeLocked();
    }

    void addEventsLocked(std::vector<Event> &events, SteadyClock::time_point now)
    {
        for (Event &event : events) {
            addLineLocked(std::move(event.line));
            if (event.reply.empty())
                continue;
            std::vector<std::uint8_t> &reply = event.reply;
            switch (fault) {
            case Fault::None:
            case Fault::StopTaking:
                queueLocked(now, reply);
                break;
            case Fault::AnswerLate:
                addLineLocked("REPLY-LATE " + std::to_string(millis(faultDelay)) + " ms");
                queueLocked(now + faultDelay, reply);
                break;
            case Fault::AnswerSplit:
                addLineLocked("REPLY-SPLIT " + std::to_string(millis(faultDelay)) + " ms");
                queueLocked(now, {reply.front()});
                if (reply.size() > 1) // a one-byte status answer has no second piece
                    queueLocked(now + faultDelay, {reply.begin() + 1, reply.end()}, faultDelay);
                break;
            case Fault::AnswerExtra: {
                std::vector<std::uint8_t> twice = reply;
                twice.insert(twice.end(), reply.begin(), reply.end());
                addLineLocked("REPLY-EXTRA " + hexBytes(twice));
                queueLocked(now, std::move(twice));
                break;
            }
            case Fault::AnswerNothing:
                addLineLocked("REPLY-DROPPED");
                break;
            }
        }
        events.clear();
    }

    void masterFailedLocked(const std::string &why, SteadyClock::time_point now)
    {
        if (tcp()) {
            // The tool went away (or broke the connection): serve the next.
            addLineLocked("DISCONNECT " + why);
            int connection = masterFd.exchange(-1);
            closeFd(connection);
            clearOutgoingLocked();
            return;
        }
        if (!masterErrorLogged) {
            masterErrorLogged = true;
            addLineLocked("MASTER-ERROR " + why);
        }
        backoffUntil = now + kErrorBackoff;
    }

    void vanishLocked()
    {
        int master = masterFd.exchange(-1);
        closeFd(master);
        closeFd(slaveFd);
        closeFd(watchFd);
        clearOutgoingLocked();
        addLineLocked("VANISH");
    }

    // The quiet line counts from the last byte, or from when pacing let the
    // sim read again.
    SteadyClock::time_point quietSinceLocked() const { return std::max(lastByteAt, nextReadAt); }

    void runTimersLocked(SteadyClock::time_point now)
    {
        std::vector<Event> events;
        if (model.dataPending() && now >= quietSinceLocked() + kDataQuiet)
            model.endDataRun(events);
        // While not taking bytes the line is not quiet, the sim is deaf.
        if (model.downloading() && fault != Fault::StopTaking && now >= quietSinceLocked() + downloadGap)
            model.endDownload(events);
        addEventsLocked(events, now);
    }

    void writeDueLocked(SteadyClock::time_point now)
    {
        const int master = masterFd.load();
        if (master < 0) {
            clearOutgoingLocked();
            return;
        }
        while (!outgoing.empty() && outgoing.front().due <= now) {
            Outgoing &front = outgoing.front();
            const void *data = front.bytes.data() + front.sent;
            const std::size_t size = front.bytes.size() - front.sent;
            const ssize_t n = tcp() ? ::send(master, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(master, data, size);
            if (n > 0) {
                front.sent += static_cast<std::size_t>(n);
                heldBytes -= static_cast<std::size_t>(n);
                if (front.sent == front.bytes.size()) {
                    outgoing.pop_front();
                    if (!outgoing.empty() && outgoing.front().afterPrevious) {
                        now = SteadyClock::now();
                        outgoing.front().due = now + *outgoing.front().afterPrevious;
                    }
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return; // the tool is not reading: wait for POLLOUT
            masterFailedLocked(errnoText("write", n < 0 ? errno : EIO), now);
            clearOutgoingLocked();
            return;
        }
    }

    std::optional<SteadyClock::time_point> nextTimerLocked(SteadyClock::time_point now) const
    {
        std::optional<SteadyClock::time_point> at;
        auto consider = [&at, now](SteadyClock::time_point t) {
            if (t > now && (!at || t < *at))
                at = t;
        };
        const bool haveMaster = masterFd.load() >= 0;
        if (haveMaster && !outgoing.empty())
            consider(outgoing.front().due);
        if (haveMaster && (baud > 0 || model.downloading()) && fault != Fault::StopTaking)
            consider(nextReadAt);
        consider(backoffUntil);
        if (model.dataPending())
            consider(std::max(quietSinceLocked() + kDataQuiet, now + 1ms));
        if (model.downloading() && fault != Fault::StopTaking)
            consider(std::max(quietSinceLocked() + downloadGap, now + 1ms));
        return at;
    }

    // A TIOCEXCL claim outlives its holder for as long as the master is open.
    // The tool lifts its claim when it closes the port, but not when it is
    // killed; so whenever someone closes the slave while it is claimed, the
    // sim looks for the holder by the flock the tool keeps on the port while
    // it has it open (tried on the sim's own descriptor: no open, so no event
    // of its own). A claim nobody holds is lifted. The watch only wakes the
    // sim: inotify merges like events, so they cannot be counted.
    void liftAbandonedClaimLocked()
    {
        alignas(inotify_event) char buffer[4096];
        bool closed = false;
        while (::read(watchFd, buffer, sizeof buffer) > 0)
            closed = true; // the watch reports closes only
        int exclusive = 0;
        if (!closed || slaveFd < 0 || ::ioctl(slaveFd, TIOCGEXCL, &exclusive) != 0 || exclusive == 0)
            return;
        if (::flock(slaveFd, LOCK_EX | LOCK_NB) != 0)
            return; // held
        ::ioctl(slaveFd, TIOCNXCL);
        ::flock(slaveFd, LOCK_UN);
    }

    void deliverSink()
    {
        std::unique_lock lock(mu);
        while (!sinkQueue.empty()) {
            std::deque<std::string> lines;
            lines.swap(sinkQueue);
            const auto deliver = sink;
            lock.unlock();
            if (deliver) {
                for (const std::string &line : lines)
                    deliver(line);
            }
            lock.lock();
        }
    }

    // The tool may close and reconnect faster than the sim notices the
    // close: a served connection the tool has closed is read to its end and
    // let go before a new one is judged.
    void retireClosedConnectionLocked(SteadyClock::time_point now)
    {
        const int master = masterFd.load();
        pollfd p{master, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return;
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(master, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                break;
            const auto bytes = std::span(buffer, static_cast<std::size_t>(n));
            keepReceivedLocked(bytes);
            lastByteAt = now;
            std::vector<Event> events;
            model.feed(bytes, events);
            addEventsLocked(events, now);
        }
        masterFailedLocked("read: end of file", now);
    }

    // One connection at a time: another is taken and closed at once, as a
    // printer busy with someone else does.
    void acceptLocked(SteadyClock::time_point now)
    {
        const int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0)
            return;
        if (masterFd.load() >= 0)
            retireClosedConnectionLocked(now);
        if (masterFd.load() >= 0) {
            ::close(connection);
            addLineLocked("BUSY another connection refused");
            return;
        }
        const int one = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        masterFd.store(connection);
        masterErrorLogged = false;
        lastByteAt = nextReadAt = backoffUntil = now;
        addLineLocked("CONNECT");
    }

    void run()
    {
        {
            std::lock_guard lock(mu);
            threadId = std::this_thread::get_id();
        }
        // A connection carries more a read than a pty holds.
        std::vector<std::uint8_t> buffer(tcp() ? kTcpReadChunk : kReadChunk);
        for (;;) {
            deliverSink();
            std::unique_lock lock(mu);
            if (stopRequested)
                return;
            if (vanishRequested) {
                vanishRequested = false;
                vanishLocked();
                changed.notify_all();
                continue;
            }
            SteadyClock::time_point now = SteadyClock::now();
            runTimersLocked(now);
            writeDueLocked(now);
            if (!sinkQueue.empty())
                continue;

            const int master = masterFd.load();
            const int watch = watchFd;
            const bool usable = master >= 0 && now >= backoffUntil;
            const bool taking =
                usable && fault != Fault::StopTaking && now >= nextReadAt && heldBytes < kHeldAnswers;
            const bool blockedOut = usable && !outgoing.empty() && outgoing.front().due <= now;
            std::size_t chunk = buffer.size();
            if (baud > 0)
                chunk = std::clamp<std::size_t>(static_cast<std::size_t>(baud) / 10 / 100, 1, buffer.size());
            const auto timer = nextTimerLocked(now);
            lock.unlock();

            // poll() skips an entry whose fd is negative.
            pollfd fds[4] = {{wakeRead, POLLIN, 0}, {watch, POLLIN, 0}, {-1, 0, 0}, {listenFd, POLLIN, 0}};
            if (taking || blockedOut) {
                fds[2].fd = master;
                fds[2].events = static_cast<short>((taking ? POLLIN : 0) | (blockedOut ? POLLOUT : 0));
            }
            timespec timeout{};
            timespec *timeoutPtr = nullptr;
            if (timer) {
                const auto left = std::max(*timer - now, SteadyClock::duration::zero());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
                timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
                timeoutPtr = &timeout;
            }
            if (::ppoll(fds, 4, timeoutPtr, nullptr) < 0)
                continue; // EINTR; nothing else is expected

            if (fds[3].revents & POLLIN) {
                lock.lock();
                acceptLocked(SteadyClock::now());
                lock.unlock();
                continue;
            }
            if (fds[1].revents & POLLIN) {
                lock.lock();
                liftAbandonedClaimLocked();
                lock.unlock();
            }
            if (fds[0].revents & POLLIN) {
                char drain[64];
                while (::read(wakeRead, drain, sizeof drain) > 0) {
                }
                // A setting changed since `taking` and `chunk` were worked
                // out: bytes sent after setFault() or setLineRate() returned
                // must be read under the new one.
                continue;
            }
            if (fds[2].fd < 0)
                continue;
            if (taking && (fds[2].revents & POLLIN)) {
                const ssize_t n = ::read(master, buffer.data(), chunk);
                const int readError = errno;
                lock.lock();
                now = SteadyClock::now();
                if (n > 0) {
                    int wakeWriter = -1;
                    const auto bytes = std::span(buffer.data(), static_cast<std::size_t>(n));
                    keepReceivedLocked(bytes);
                    lastByteAt = now;
                    if (baud > 0) {
                        // A late wake-up is made up for, up to one read's
                        // worth (as a UART's FIFO would), so that scheduling
                        // jitter does not slow the line below its rate.
                        const auto slack = std::chrono::nanoseconds(static_cast<long long>(chunk) * 10'000'000'000LL / baud);
                        nextReadAt = std::max(nextReadAt, now - slack) + std::chrono::nanoseconds(n * 10'000'000'000LL / baud);
                        // A short read emptied the pty, which wakes the writer itself.
                        if (static_cast<std::size_t>(n) == chunk && fault != Fault::StopTaking)
                            wakeWriter = slaveFd;
                    } else if (model.downloading()) {
                        // File data needs no answer: take it in batches rather
                        // than waking for every byte the tool writes.
                        nextReadAt = now + kDownloadBatch;
                    }
                    std::vector<Event> events;
                    model.feed(bytes, events);
                    addEventsLocked(events, now);
                    changed.notify_all();
                    // Unlocked: the woken writer may run before this thread does.
                    lock.unlock();
                    wakeSlaveWriter(wakeWriter);
                } else if (n == 0) {
                    masterFailedLocked("read: end of file", now);
                } else if (readError != EAGAIN && readError != EINTR) {
                    masterFailedLocked(errnoText("read", readError), now);
                }
            } else if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                lock.lock();
                masterFailedLocked("poll: hang-up or error", SteadyClock::now());
            }
        }
    }
};

SimPrinter::SimPrinter() : m_impl(std::make_unique<Impl>()) {}

SimPrinter::~SimPrinter()
{
    stop();
}

bool SimPrinter::start(std::string *error)
{
    Impl &d = *m_impl;
    std::lock_guard life(d.lifecycle);
    auto fail = [error](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    {
        std::lock_guard lock(d.mu);
        if (d.running)
            return fail("the simulated printer is already running");
    }

    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return fail(errnoText("posix_openpt", errno));
    int slave = -1;
    int watch = -1;
    int wake[2] = {-1, -1};
    auto cleanup = [&] {
        closeFd(master);
        closeFd(slave);
        closeFd(watch);
        closeFd(wake[0]);
        closeFd(wake[1]);
    };
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0
        || !makeCloexecNonblocking(master)) {
        const std::string why = errnoText("pty master", errno);
        cleanup();
        return fail(why);
    }
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        const std::string why = errnoText(name, errno);
        cleanup();
        return fail(why);
    }
    // Raw from the start: no byte may be translated before the tool applies
    // its own settings.
    termios tio{};
    if (::tcgetattr(slave, &tio) != 0) {
        const std::string why = errnoText("tcgetattr", errno);
        cleanup();
        return fail(why);
    }
    ::cfmakeraw(&tio);
    if (::tcsetattr(slave, TCSANOW, &tio) != 0 || ::pipe(wake) != 0 || !makeCloexecNonblocking(wake[0])
        || !makeCloexecNonblocking(wake[1])) {
        const std::string why = errnoText("pty setup", errno);
        cleanup();
        return fail(why);
    }
    // Without the watch (the user's inotify limits reached) the sim still
    // works; only a claim left by a killed holder then stays until restart.
    watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 && ::inotify_add_watch(watch, name, IN_CLOSE) < 0)
        closeFd(watch);

    {
        std::lock_guard lock(d.mu);
        d.masterFd.store(master);
        d.slaveFd = slave;
        d.watchFd = watch;
        d.wakeRead = wake[0];
        d.wakeWrite = wake[1];
        d.slavePath = name;
        d.tcpAddress.clear();
        d.beginRunLocked(SteadyClock::now());
    }

    if (const std::optional<std::string> failed = d.startReader()) {
        std::lock_guard lock(d.mu);
        d.running = false;
        d.masterFd.store(-1);
        d.slaveFd = d.watchFd = d.wakeRead = d.wakeWrite = -1;
        cleanup();
        return fail(*failed);
    }
    return true;
}

bool SimPrinter::startTcp(const std::string &address, std::string *error)
{
    Impl &d = *m_impl;
    std::lock_guard life(d.lifecycle);
    auto fail = [error](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    {
        std::lock_guard lock(d.mu);
        if (d.running)
            return fail("the simulated printer is already running");
    }
    // HOST:PORT, [IPv6]:PORT.
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        return fail("not HOST:PORT: " + address);
    std::string host = address.substr(0, colon);
    const std::string service = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0)
        return fail(address + ": " + ::gai_strerror(status));
    int listening = -1;
    std::string why;
    for (const addrinfo *a = found; a && listening < 0; a = a->ai_next) {
        listening = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (listening < 0)
            continue;
        const int one = 1;
        ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listening, a->ai_addr, a->ai_addrlen) != 0 || ::listen(listening, 4) != 0) {
            why = errnoText(address, errno);
            closeFd(listening);
        }
    }
    ::freeaddrinfo(found);
    if (listening < 0)
        return fail(why.empty() ? address + ": no address to listen on" : why);

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    char text[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (::getsockname(listening, reinterpret_cast<sockaddr *>(&bound), &length) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr *>(&bound), length, text, sizeof text, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        closeFd(listening);
        return fail(errnoText("getsockname", errno));
    }
    const std::string shownHost = std::string(text).find(':') != std::string::npos ? "[" + std::string(text) + "]" : text;

    int wake[2] = {-1, -1};
    if (::pipe(wake) != 0 || !makeCloexecNonblocking(wake[0]) || !makeCloexecNonblocking(wake[1])) {
        const std::string reason = errnoText("pipe", errno);
        closeFd(listening);
        closeFd(wake[0]);
        closeFd(wake[1]);
        return fail(reason);
    }
    {
        std::lock_guard lock(d.mu);
        d.masterFd.store(-1);
        d.slaveFd = -1;
        d.watchFd = -1;
        d.listenFd = listening;
        d.tcpAddress = shownHost + ":" + port;
        d.slavePath.clear();
        d.wakeRead = wake[0];
        d.wakeWrite = wake[1];
        d.beginRunLocked(SteadyClock::now());
    }

    if (const std::optional<std::string> failed = d.startReader()) {
        std::lock_guard lock(d.mu);
        d.running = false;
        closeFd(d.listenFd);
        closeFd(d.wakeRead);
        closeFd(d.wakeWrite);
        return fail(*failed);
    }
    return true;
}

const std::string &SimPrinter::tcpAddress() const
{
    return m_impl->tcpAddress;
}

void SimPrinter::stop()
{
    Impl &d = *m_impl;
    std::lock_guard life(d.lifecycle);
    {
        std::lock_guard lock(d.mu);
        if (!d.running)
            return;
        d.stopRequested = true;
        d.wakeLocked();
        if (d.onReaderThread())
            return; // a thread cannot join itself; the next stop() or the destructor finishes
    }
    d.thread.join();
    {
        std::lock_guard lock(d.mu);
        std::vector<Event> events;
        d.model.finish(events);
        d.addEventsLocked(events, SteadyClock::now());
        int master = d.masterFd.exchange(-1);
        closeFd(master);
        closeFd(d.slaveFd);
        closeFd(d.watchFd);
        closeFd(d.wakeRead);
        closeFd(d.wakeWrite);
        closeFd(d.listenFd);
        d.clearOutgoingLocked();
        d.running = false;
        d.stopRequested = false;
        d.vanishRequested = false;
        d.threadId = {};
        d.changed.notify_all();
    }
    d.deliverSink();
}

bool SimPrinter::running() const
{
    std::lock_guard lock(m_impl->mu);
    return m_impl->running;
}

const std::string &SimPrinter::slavePath() const
{
    return m_impl->slavePath;
}

int SimPrinter::masterFd() const
{
    return m_impl->masterFd.load();
}

std::vector<std::uint8_t> SimPrinter::received() const
{
    std::lock_guard lock(m_impl->mu);
    return m_impl->received;
}

std::uint64_t SimPrinter::receivedCount() const
{
    std::lock_guard lock(m_impl->mu);
    return m_impl->receivedTotal;
}

void SimPrinter::clearReceived()
{
    std::lock_guard lock(m_impl->mu);
    m_impl->received.clear();
    m_impl->receivedTotal = 0;
}

std::string SimPrinter::log() const
{
    std::lock_guard lock(m_impl->mu);
    return m_impl->log;
}

bool SimPrinter::waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mu);
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->receivedTotal >= count; });
}

bool SimPrinter::waitForLog(std::string_view text, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mu);
    return m_impl->changed.wait_for(lock, timeout,
                                    [&] { return m_impl->log.find(text) != std::string::npos; });
}

void SimPrinter::setFault(Fault fault, std::chrono::milliseconds delay)
{
    Impl &d = *m_impl;
    std::lock_guard lock(d.mu);
    const Fault old = d.fault;
    d.fault = fault;
    d.faultDelay = std::max(delay, std::chrono::milliseconds::zero());
    std::string line = "FAULT " + std::string(faultName(fault));
    if (fault == Fault::AnswerLate || fault == Fault::AnswerSplit)
        line += " " + std::to_string(millis(d.faultDelay)) + " ms";
    d.addLineLocked(std::move(line));
    if (old != Fault::StopTaking && fault == Fault::StopTaking && d.sendXoff) {
        d.queueFlowByteLocked(kXoff);
        d.addLineLocked("XOFF");
    } else if (old == Fault::StopTaking && fault != Fault::StopTaking) {
        if (d.sendXoff) {
            d.queueFlowByteLocked(kXon);
            d.addLineLocked("XON");
        }
        d.lastByteAt = SteadyClock::now(); // the deaf time does not count as quiet
    }
    d.wakeLocked();
}

std::size_t SimPrinter::answersHeld() const
{
    std::lock_guard lock(m_impl->mu);
    return m_impl->heldBytes;
}

Fault SimPrinter::fault() const
{
    std::lock_guard lock(m_impl->mu);
    return m_impl->fault;
}

void SimPrinter::setSendXoff(bool send)
{
    std::lock_guard lock(m_impl->mu);
    m_impl->sendXoff = send;
}

void SimPrinter::setLineRate(int baud)
{
    Impl &d = *m_impl;
    std::lock_guard lock(d.mu);
    d.baud = std::max(baud, 0);
    d.nextReadAt = SteadyClock::now();
    d.addLineLocked(d.baud > 0 ? "RATE " + std::to_string(d.baud) : std::string("RATE unpaced"));
    d.wakeLocked();
}

void SimPrinter::setDownloadIdleGap(std::chrono::milliseconds gap)
{
    Impl &d = *m_impl;
    std::lock_guard lock(d.mu);
    d.downloadGap = std::max(gap, std::chrono::milliseconds(1));
    d.wakeLocked();
}

void SimPrinter::vanish()
{
    Impl &d = *m_impl;
    std::unique_lock lock(d.mu);
    if (!d.running || d.masterFd.load() < 0)
        return;
    if (d.onReaderThread()) { // from the log sink
        d.vanishLocked();
        return;
    }
    d.vanishRequested = true;
    d.wakeLocked();
    d.changed.wait(lock, [&d] { return !d.vanishRequested || !d.running; });
}

void SimPrinter::setPrinterState(const PrinterState &state)
{
    Impl &d = *m_impl;
    std::lock_guard lock(d.mu);
    d.model.state() = state;
    d.addLineLocked("STATE " + printerStateText(state));
    d.wakeLocked();
}

PrinterState SimPrinter::printerState() const
{
    std::lock_guard lock(m_impl->mu);
    return m_impl->model.state();
}

void SimPrinter::setIgnoreWrites(bool ignore)
{
    Impl &d = *m_impl;
    std::lock_guard lock(d.mu);
    d.model.setIgnoreWrites(ignore);
    d.addLineLocked(ignore ? "WRITES ignore" : "WRITES apply");
    d.wakeLocked();
}

bool SimPrinter::ignoresWrites() const
{
    std::lock_guard lock(m_impl->mu);
    return m_impl->model.ignoresWrites();
}

std::uint16_t SimPrinter::word(int address) const
{
    std::lock_guard lock(m_impl->mu);
    return m_impl->model.words()[static_cast<std::size_t>(address & 0x7F)];
}

void SimPrinter::setWord(int address, std::uint16_t value)
{
    std::lock_guard lock(m_impl->mu);
    m_impl->model.words()[static_cast<std::size_t>(address & 0x7F)] = value;
}

EepromWords SimPrinter::words() const
{
    std::lock_guard lock(m_impl->mu);
    return m_impl->model.words();
}

bool SimPrinter::loadImage(const std::string &path, std::string *error)
{
    EepromWords words{};
    if (!readEepromFile(path, words, error))
        return false;
    std::lock_guard lock(m_impl->mu);
    m_impl->model.words() = words;
    return true;
}

bool SimPrinter::saveImage(const std::string &path, std::string *error) const
{
    return writeEepromFile(path, words(), error);
}

void SimPrinter::setLogSink(std::function<void(const std::string &line)> sink)
{
    std::lock_guard lock(m_impl->mu);
    m_impl->sink = std::move(sink);
    if (!m_impl->sink)
        m_impl->sinkQueue.clear();
}

} // namespace posmaint::sim
