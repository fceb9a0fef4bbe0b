#include "platform/port/port.h"

#include "platform/port/channel.h"
#include "platform/port/port_tap.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

namespace posmaint::port {

std::string_view errorName(PortError error)
{
    switch (error) {
    case PortError::None:
        return "None";
    case PortError::NoSuchDevice:
        return "NoSuchDevice";
    case PortError::AccessDenied:
        return "AccessDenied";
    case PortError::Busy:
        return "Busy";
    case PortError::SettingsRefused:
        return "SettingsRefused";
    case PortError::TimedOut:
        return "TimedOut";
    case PortError::DeviceGone:
        return "DeviceGone";
    case PortError::Released:
        return "Released";
    case PortError::NotSupported:
        return "NotSupported";
    case PortError::OutOfPaper:
        return "OutOfPaper";
    case PortError::IoError:
        return "IoError";
    case PortError::ConnectionRefused:
        return "ConnectionRefused";
    case PortError::AddressUnresolved:
        return "AddressUnresolved";
    }
    return "Unknown";
}

namespace {

using namespace std::chrono_literals;
using Outcome = WaitResult::Outcome;

// Where the baud is unknown (a parallel port, a device that reported an odd
// rate) queue watching steps by this much.
constexpr Clock::Duration kUnknownByteTime = 1ms;
// Shortest real sleeps: below this a scaled clock would turn waits into a
// busy loop.
constexpr Clock::Duration kMinRealStep = 100us;
// DSR may stay off for seconds while the printer is busy, and a device that
// says "ready" with nothing there is not worth asking more often than this.
constexpr Clock::Duration kMinRealRetryStep = 1ms;
// release() lets what a Stream write left queued go out, but never waits
// long for a stalled line: close() would otherwise block in the tty layer.
constexpr Clock::Duration kMaxRealCloseDrain = 200ms;
constexpr Clock::Duration kCloseDrainMargin = 20ms;
// Longest write budget: keeps ms -> ns from overflowing.
constexpr std::uint64_t kMaxBudgetMs = 1'000'000'000'000ull;

struct Line {
    bool network = false; // no line rate: queue steps and stream rules of their own
    int baud = 0;
    int bitsPerChar = 10;
    FlowControl flow = FlowControl::DsrDtr;
    bool flowApplied = false; // flow means nothing until applySettings
};

Line lineFrom(const ChannelSettings &held)
{
    Line line;
    line.baud = held.baud;
    line.bitsPerChar = 1 + held.dataBits + (held.parity == Parity::None ? 0 : 1) + held.stopBits;
    return line;
}

// A network port's send queue empties at the speed of the network: looked at
// as often as the shortest real sleep allows.
constexpr Clock::Duration kNetworkStep = Clock::Duration::zero();

Clock::Duration byteTime(const Line &line)
{
    if (line.network)
        return kNetworkStep;
    if (line.baud <= 0)
        return kUnknownByteTime;
    return Clock::Duration(std::int64_t{1'000'000'000} * line.bitsPerChar / line.baud);
}

// About 10 ms of line time: baud / 10 bytes per second, at least one byte.
std::size_t tenMsOfLine(const Line &line)
{
    return line.baud > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(line.baud) / 1000) : 1;
}

Clock::Duration writeBudget(const PortTimeouts &t, std::size_t bytes)
{
    const std::uint64_t n = std::min<std::uint64_t>(bytes, kMaxBudgetMs);
    std::uint64_t ms = t.writeTotalTimeoutMultiplier * n;
    if (t.writeTotalTimeoutMultiplier != 0 && ms / t.writeTotalTimeoutMultiplier != n)
        ms = kMaxBudgetMs;
    ms = std::min(ms + t.writeTotalTimeoutConstant, kMaxBudgetMs);
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

bool validSettings(const LineSettings &s)
{
    const bool baud = s.baud == 4800 || s.baud == 9600 || s.baud == 19200 || s.baud == 38400 || s.baud == 57600;
    return baud && (s.dataBits == 7 || s.dataBits == 8) && (s.stopBits == 1 || s.stopBits == 2);
}

// One function per setting; applySettings combines them.
void setRawMode(ChannelSettings &c) { c.raw = true; }
void setBaud(ChannelSettings &c, int baud) { c.baud = baud; }
void setDataBits(ChannelSettings &c, int bits) { c.dataBits = bits; }
void setStopBits(ChannelSettings &c, int bits) { c.stopBits = bits; }

void setParity(ChannelSettings &c, Parity parity)
{
    c.parity = parity;
    c.parityCheck = parity != Parity::None;
}

void setFlow(ChannelSettings &c, FlowControl flow)
{
    // DSR/DTR is not a termios mode: the kernel never looks at DSR, so write()
    // gates on it itself.
    c.rtsCtsFlow = flow == FlowControl::CtsRts;
    c.xonOutput = flow == FlowControl::XonXoff;
    c.xonInput = flow == FlowControl::XonXoff;
    c.xonAny = false;
    c.xonChar = 0x11;
    c.xoffChar = 0x13;
}

void setLineControl(ChannelSettings &c)
{
    c.local = true;
    c.receiver = true;
    // Dropping DTR on close would tell the printer we went away mid-job.
    c.hangUpOnClose = false;
}

void setNonBlockingReads(ChannelSettings &c)
{
    c.minChars = 0;
    c.timeTenths = 0;
}

PortError setFlowLines(ModemLines &lines, FlowControl flow)
{
    if (!lines.supported())
        return PortError::None;
    const bool dtr = flow == FlowControl::DsrDtr;
    const bool rts = flow == FlowControl::CtsRts;
    if (const PortError e = lines.setDtr(dtr); e != PortError::None)
        return e;
    return lines.setRts(rts);
}

// What the device must hold of what it was told. A pseudo-terminal keeps
// baud, stop bits and flow flags but forces 8 data bits and no parity.
bool holds(const ChannelSettings &want, const ChannelSettings &got, bool checkFormat)
{
    if (want.baud != got.baud || want.stopBits != got.stopBits || want.raw != got.raw ||
        want.rtsCtsFlow != got.rtsCtsFlow || want.xonOutput != got.xonOutput || want.xonInput != got.xonInput ||
        want.xonAny != got.xonAny || want.local != got.local || want.receiver != got.receiver)
        return false;
    if ((want.xonOutput || want.xonInput) && (want.xonChar != got.xonChar || want.xoffChar != got.xoffChar))
        return false;
    if (checkFormat &&
        (want.dataBits != got.dataBits || want.parity != got.parity || want.parityCheck != got.parityCheck))
        return false;
    return true;
}

} // namespace

struct Port::State {
    State(std::unique_ptr<Channel> ch, PortKind k, const Clock &c) : channel(std::move(ch)), kind(k), clock(c)
    {
        ChannelSettings held;
        if (kind == PortKind::Serial && channel->getSettings(held) == PortError::None)
            line = lineFrom(held);
        line.network = kind == PortKind::Network;
    }

    class Call;

    std::unique_ptr<Channel> channel;
    const PortKind kind;
    const Clock &clock;

    std::mutex writeMutex; // one write() at a time
    // Stream writes: how many more bytes may be queued before the output
    // queue must be looked at again. The queue only shrinks by itself, so a
    // look that found q bytes of an allowance a leaves a - q bytes of room;
    // one-byte writes then cost one system call, not two. Writer only.
    std::size_t streamCredit = 0;
    std::size_t streamCreditAllowance = 0; // the allowance it was counted against
    std::mutex inputMutex;                 // one input call at a time
    std::mutex inputQueueMutex;            // input count + read vs. an input purge

    mutable std::mutex mutex; // guards what follows
    std::condition_variable idle;
    int inFlight = 0;
    bool releaseCalled = false;
    bool closed = false;
    PortTimeouts timeouts = kPortTimeouts;
    Line line;
    // Also read without the mutex by loops that must notice them promptly.
    std::atomic<bool> stopped{false};
    std::atomic<bool> gone{false};

    // A tap as set, with the stage its Stream bytes go to (null: each write
    // is a bytes() call). The stage has one writer, write() under writeMutex.
    struct TapBinding {
        std::shared_ptr<PortTap> tap;
        TapStage *stage = nullptr;
    };
    std::atomic<TapBinding *> tap{nullptr};
    std::mutex tapMutex;
    std::vector<std::unique_ptr<TapBinding>> taps; // every tap ever set: see setTap()

    Line lineNow() const
    {
        std::lock_guard lock(mutex);
        return line;
    }
    PortTimeouts timeoutsNow() const
    {
        std::lock_guard lock(mutex);
        return timeouts;
    }

    // Every failure passes through here so that a vanished device is
    // remembered and later calls fail at once.
    PortError fail(PortError error)
    {
        if (error == PortError::DeviceGone)
            gone = true;
        return error;
    }

    PortError waitError(const WaitResult &w)
    {
        if (w.outcome == Outcome::Woken)
            return PortError::Released;
        if (w.outcome == Outcome::Failed)
            return fail(w.error);
        return PortError::None;
    }

    // Sleeps about `clockTime` (never less than `realFloor` of real time, never
    // past the deadline) unless release() or interrupt() wakes us.
    PortError pause(Clock::Duration clockTime, Clock::Duration realFloor, const Deadline &deadline)
    {
        const auto real = std::min(std::max(clock.realWait(clockTime), realFloor), deadline.realRemaining());
        return waitError(channel->waitReady(Readiness::None, real));
    }

    // Waits until at most `limit` bytes are queued for output.
    PortError drainTo(std::size_t limit, const Line &l, const Deadline &deadline, std::size_t *left = nullptr)
    {
        for (;;) {
            const ChannelIo queued = channel->outputQueued();
            if (!queued.ok())
                return fail(queued.error);
            if (queued.count <= limit) {
                if (left)
                    *left = queued.count;
                return PortError::None;
            }
            if (stopped)
                return PortError::Released;
            if (deadline.passed())
                return PortError::TimedOut;
            if (const PortError e = pause(byteTime(l), kMinRealStep, deadline); e != PortError::None)
                return e;
        }
    }

    // DSR/DTR flow: the printer drops DSR while it cannot take more.
    PortError waitForDsr(const Line &l, const Deadline &deadline)
    {
        for (;;) {
            const ModemLines::Reading dsr = channel->modemLines().dsr();
            if (dsr.error != PortError::None)
                return fail(dsr.error);
            if (dsr.on)
                return PortError::None;
            if (stopped)
                return PortError::Released;
            if (deadline.passed())
                return PortError::TimedOut;
            if (const PortError e = pause(byteTime(l), kMinRealRetryStep, deadline); e != PortError::None)
                return e;
        }
    }

    // Ends a write that did not complete: what is still queued is flushed so
    // it never goes out later. Reading the queue before flushing can only
    // undercount what was sent, never overcount.
    IoResult abandon(PortError why, std::size_t taken)
    {
        std::size_t queued = 0;
        if (why != PortError::DeviceGone) {
            const ChannelIo q = channel->discardOutput();
            queued = q.count;
            fail(q.error);
        }
        return {why, taken - std::min(queued, taken)};
    }

    // Gives a Stream write's tail its line time, then makes sure close() has
    // nothing left to wait for.
    void settleBeforeClose()
    {
        // A socket's close sends what it holds without waiting: what a Stream
        // write reported as taken still goes out.
        if (gone || kind == PortKind::Network)
            return;
        const Line l = lineNow();
        ChannelIo q = channel->outputQueued();
        if (!q.ok() || q.count == 0)
            return;
        const auto expected = clock.realWait(byteTime(l) * static_cast<std::int64_t>(q.count) + kCloseDrainMargin);
        const auto until = std::chrono::steady_clock::now() + std::min(expected, kMaxRealCloseDrain);
        const auto step = std::max(clock.realWait(byteTime(l)), kMinRealStep);
        while (q.ok() && q.count > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(step);
            q = channel->outputQueued();
        }
        channel->flush(true, false);
    }
};

// Counts a call as inside the device for as long as it lives, or says why the
// call must fail at once.
class Port::State::Call {
public:
    explicit Call(State &s) : m_state(s)
    {
        std::lock_guard lock(s.mutex);
        if (s.stopped)
            m_error = PortError::Released;
        else if (s.gone)
            m_error = PortError::DeviceGone;
        else
            ++s.inFlight;
    }
    ~Call()
    {
        if (m_error != PortError::None)
            return;
        std::lock_guard lock(m_state.mutex);
        if (--m_state.inFlight == 0)
            m_state.idle.notify_all();
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    PortError error() const { return m_error; }

private:
    State &m_state;
    PortError m_error = PortError::None;
};

Port::Port(std::unique_ptr<Channel> channel, PortKind kind, const Clock &clock)
    : m_kind(kind),
      m_clock(clock),
      m_state(std::make_unique<State>(std::move(channel), kind, clock))
{
}

Port::~Port()
{
    release();
    // No call can be inside now: the stages' last bytes go to their taps.
    for (const std::unique_ptr<State::TapBinding> &b : m_state->taps)
        if (b->stage != nullptr)
            b->tap->closeStage(*b->stage);
}

const std::string &Port::devicePath() const { return m_state->channel->path(); }

bool Port::hasInput() const { return m_state->channel->hasInput(); }

PortError Port::applySettings(const LineSettings &settings)
{
    State &s = *m_state;
    const State::Call call(s);
    if (call.error() != PortError::None)
        return call.error();
    if (m_kind != PortKind::Serial)
        return PortError::NotSupported;
    if (!validSettings(settings))
        return PortError::SettingsRefused;

    ChannelSettings want;
    if (const PortError e = s.channel->getSettings(want); e != PortError::None)
        return s.fail(e);
    setRawMode(want);
    setBaud(want, settings.baud);
    setDataBits(want, settings.dataBits);
    setStopBits(want, settings.stopBits);
    setParity(want, settings.parity);
    setFlow(want, settings.flow);
    setLineControl(want);
    setNonBlockingReads(want);
    if (const PortError e = s.channel->setSettings(want); e != PortError::None)
        return s.fail(e);
    if (const PortError e = setFlowLines(s.channel->modemLines(), settings.flow); e != PortError::None)
        return s.fail(e);

    ChannelSettings got;
    if (const PortError e = s.channel->getSettings(got); e != PortError::None)
        return s.fail(e);
    {
        std::lock_guard lock(s.mutex);
        s.line = lineFrom(got);
        s.line.flow = settings.flow;
        s.line.flowApplied = true;
    }
    return holds(want, got, !s.channel->isPseudoTerminal()) ? PortError::None : PortError::SettingsRefused;
}

PortError Port::setTimeouts(const PortTimeouts &timeouts)
{
    State &s = *m_state;
    const State::Call call(s);
    if (call.error() != PortError::None)
        return call.error();
    std::lock_guard lock(s.mutex);
    s.timeouts = timeouts;
    return PortError::None;
}

PortTimeouts Port::timeouts() const { return m_state->timeoutsNow(); }

bool Port::tapped() const { return m_state->tap.load(std::memory_order_relaxed) != nullptr; }

void Port::setTap(std::shared_ptr<PortTap> tap)
{
    State &s = *m_state;
    std::lock_guard lock(s.tapMutex);
    State::TapBinding *binding = nullptr;
    if (tap) {
        const auto same = [&](const std::unique_ptr<State::TapBinding> &b) { return b->tap == tap; };
        if (const auto it = std::find_if(s.taps.begin(), s.taps.end(), same); it != s.taps.end()) {
            binding = it->get();
        } else {
            auto b = std::make_unique<State::TapBinding>();
            b->stage = tap->openStage();
            b->tap = std::move(tap);
            binding = b.get();
            s.taps.push_back(std::move(b));
        }
    }
    // Release, paired with the acquire loads of the calls: a call on another
    // thread that finds the tap finds it fully built.
    State::TapBinding *old = s.tap.exchange(binding, std::memory_order_acq_rel);
    // The detached tap gets what its stage holds. A write that loaded it just
    // before may still add to the stage; the tap takes that when it is next
    // used or read, or when the port is destroyed.
    if (old != nullptr && old != binding && old->stage != nullptr)
        old->tap->takeStaged(*old->stage);
}

void Port::tapEvent(TapEventKind kind, std::string_view text)
{
    if (State::TapBinding *b = m_state->tap.load(std::memory_order_acquire))
        b->tap->event(m_clock.now(), kind, PortError::None, text);
}

void Port::tapFailure(PortError error)
{
    if (error == PortError::None || error == PortError::Released)
        return;
    if (State::TapBinding *b = m_state->tap.load(std::memory_order_acquire))
        b->tap->event(m_clock.now(), error == PortError::DeviceGone ? TapEventKind::DeviceGone : TapEventKind::CallFailed,
                      error, {});
}

IoResult Port::write(std::span<const std::uint8_t> bytes, WriteMode mode)
{
    // Held for the tap too: it sees the writes in the order they were made,
    // and a stage has one writer at a time.
    std::lock_guard writer(m_state->writeMutex);
    WriteTime time;
    const IoResult r = writeTaken(bytes, mode, time);
    if (tapped()) [[unlikely]] {
        // A download's byte, taken at once, into a stage with room: all there
        // is to do. Else the whole way.
        const State::TapBinding *b = m_state->tap.load(std::memory_order_acquire);
        if (b == nullptr || b->stage == nullptr || mode != WriteMode::Stream || r.count != 1 || bytes.size() != 1 ||
            !r.ok() || time.waited || !b->stage->putOne(bytes[0], time.began))
            tapWrite(bytes.first(std::min(r.count, bytes.size())), mode, time, r.error);
    }
    return r;
}

void Port::tapWrite(std::span<const std::uint8_t> taken, WriteMode mode, const WriteTime &time, PortError error)
{
    // Acquire now that there is a tap: it was fully built before set.
    // Loaded again, it may be null: setTap(nullptr) may have come between.
    State::TapBinding *b = m_state->tap.load(std::memory_order_acquire);
    if (b != nullptr && !taken.empty()) {
        if (mode == WriteMode::Command) {
            b->tap->bytes(m_clock.now(), TapDirection::Out, taken, mode);
        } else {
            const Clock::Duration at = time.waited ? m_clock.now() : time.began;
            while (b->stage != nullptr && !taken.empty()) {
                taken = taken.subspan(b->stage->put(taken, at));
                if (!b->stage->full())
                    break;
                b->tap->takeStaged(*b->stage);
                if (b->stage->full())
                    break; // a tap that does not take them gets the rest as bytes()
            }
            if (!taken.empty())
                b->tap->bytes(at, TapDirection::Out, taken, mode);
        }
    }
    tapFailure(error);
}

IoResult Port::writeTaken(std::span<const std::uint8_t> bytes, WriteMode mode, WriteTime &time)
{
    State &s = *m_state;
    const State::Call call(s);
    if (call.error() != PortError::None)
        return {call.error(), 0};

    const Line line = s.lineNow();
    const PortTimeouts timeouts = s.timeoutsNow();
    // See WriteMode::Stream: on a network port a stall deadline.
    const bool networkStream = line.network && mode == WriteMode::Stream;
    time.began = m_clock.now();
    Deadline deadline(m_clock, time.began, writeBudget(timeouts, networkStream ? 1 : bytes.size()));
    const bool dsrGated = m_kind == PortKind::Serial && line.flowApplied && line.flow == FlowControl::DsrDtr &&
                          s.channel->modemLines().supported();
    // A DSR-gated write looks at the line (and may wait) before each chunk.
    time.waited = dsrGated;
    const std::size_t tenMs = tenMsOfLine(line);

    std::size_t taken = 0;
    bool refusedWhenReady = false;
    while (taken < bytes.size()) {
        if (s.stopped)
            return s.abandon(PortError::Released, taken);
        std::size_t chunk = bytes.size() - taken;
        if (dsrGated) {
            // Bytes once queued go out whatever DSR says, so keep only a small
            // chunk ahead of the last look at it.
            if (const PortError e = s.drainTo(tenMs, line, deadline); e != PortError::None)
                return s.abandon(e, taken);
            if (const PortError e = s.waitForDsr(line, deadline); e != PortError::None)
                return s.abandon(e, taken);
            chunk = std::min(chunk, tenMs);
        }
        const ChannelIo wrote = s.channel->write(bytes.subspan(taken, chunk));
        if (!wrote.ok())
            return s.abandon(s.fail(wrote.error), taken);
        taken += wrote.count;
        if (taken == bytes.size())
            break;
        if (networkStream && wrote.count > 0)
            deadline = Deadline(m_clock, writeBudget(timeouts, 1));
        if (deadline.passed())
            return s.abandon(PortError::TimedOut, taken);
        if (wrote.count > 0) {
            refusedWhenReady = false;
            continue;
        }
        time.waited = true;
        // A device that says "ready" and then takes nothing (the lp driver has
        // no poll) is retried after a short sleep instead of in a tight loop.
        if (refusedWhenReady) {
            if (const PortError e = s.pause(byteTime(line), kMinRealStep, deadline); e != PortError::None)
                return s.abandon(e, taken);
        }
        const WaitResult w = s.channel->waitReady(Readiness::Output, deadline.realRemaining());
        if (const PortError e = s.waitError(w); e != PortError::None)
            return s.abandon(e, taken);
        refusedWhenReady = w.outcome == Outcome::Ready;
    }

    // The socket's send buffer is the bound on what runs ahead.
    if (networkStream)
        return {PortError::None, taken};
    if (mode == WriteMode::Stream && !dsrGated && s.streamCreditAllowance == tenMs && s.streamCredit >= taken) {
        s.streamCredit -= taken;
        return {PortError::None, taken};
    }
    const std::size_t allowed = mode == WriteMode::Command ? 0 : tenMs;
    std::size_t queued = 0;
    time.waited = true;
    if (const PortError e = s.drainTo(allowed, line, deadline, &queued); e != PortError::None) {
        s.streamCredit = 0;
        return s.abandon(e, taken);
    }
    s.streamCredit = allowed - queued;
    s.streamCreditAllowance = allowed;
    return {PortError::None, taken};
}

IoResult Port::inputCount()
{
    State &s = *m_state;
    std::lock_guard reader(s.inputMutex);
    const State::Call call(s);
    if (call.error() != PortError::None)
        return {call.error(), 0};
    if (!s.channel->hasInput())
        return {PortError::NotSupported, 0};
    std::lock_guard queue(s.inputQueueMutex);
    const ChannelIo r = s.channel->inputQueued();
    return {s.fail(r.error), r.count};
}

IoResult Port::read(std::span<std::uint8_t> buffer)
{
    const IoResult r = readTaken(buffer);
    if (tapped()) [[unlikely]] {
        // Acquire now that there is a tap: it was fully built before set.
        // Loaded again, it may be null: setTap(nullptr) may have come between.
        State::TapBinding *b = m_state->tap.load(std::memory_order_acquire);
        if (b != nullptr && r.count > 0)
            b->tap->bytes(m_clock.now(), TapDirection::In, std::span<const std::uint8_t>(buffer.first(r.count)),
                       WriteMode::Command);
        tapFailure(r.error);
    }
    return r;
}

IoResult Port::readTaken(std::span<std::uint8_t> buffer)
{
    State &s = *m_state;
    std::lock_guard reader(s.inputMutex);
    const State::Call call(s);
    if (call.error() != PortError::None)
        return {call.error(), 0};
    if (!s.channel->hasInput())
        return {PortError::NotSupported, 0};
    if (buffer.empty())
        return {};
    // The count and the read stay together so that an input purge cannot
    // empty the queue between them and pass for a hang-up.
    std::lock_guard queue(s.inputQueueMutex);
    const ChannelIo waiting = s.channel->inputQueued();
    if (!waiting.ok())
        return {s.fail(waiting.error), 0};
    if (waiting.count == 0)
        return {};
    const ChannelIo got = s.channel->read(buffer.first(std::min(buffer.size(), waiting.count)));
    if (!got.ok())
        return {s.fail(got.error), 0};
    if (got.count == 0)
        return {s.fail(PortError::DeviceGone), 0};
    return {PortError::None, got.count};
}

PortError Port::waitForInput(Clock::Duration timeout)
{
    const PortError e = waitForInputTaken(timeout);
    if (tapped()) [[unlikely]]
        tapFailure(e);
    return e;
}

PortError Port::waitForInputTaken(Clock::Duration timeout)
{
    State &s = *m_state;
    std::lock_guard reader(s.inputMutex);
    const State::Call call(s);
    if (call.error() != PortError::None)
        return call.error();
    if (!s.channel->hasInput())
        return PortError::NotSupported;

    const Deadline deadline(m_clock, std::max(timeout, Clock::Duration::zero()));
    bool readyButEmpty = false;
    for (;;) {
        {
            std::lock_guard queue(s.inputQueueMutex);
            const ChannelIo waiting = s.channel->inputQueued();
            if (!waiting.ok())
                return s.fail(waiting.error);
            if (waiting.count > 0)
                return PortError::None;
        }
        if (s.stopped)
            return PortError::Released;
        if (deadline.passed())
            return PortError::TimedOut;
        if (readyButEmpty) {
            if (const PortError e = s.pause(byteTime(s.lineNow()), kMinRealRetryStep, deadline); e != PortError::None)
                return e;
        }
        const WaitResult w = s.channel->waitReady(Readiness::Input, deadline.realRemaining());
        if (const PortError e = s.waitError(w); e != PortError::None)
            return e;
        readyButEmpty = w.outcome == Outcome::Ready;
    }
}

PortError Port::waitForHangUp(Clock::Duration timeout)
{
    State &s = *m_state;
    const State::Call call(s);
    if (call.error() != PortError::None)
        return call.error();
    const Deadline deadline(m_clock, std::max(timeout, Clock::Duration::zero()));
    for (;;) {
        if (s.stopped)
            return PortError::Released;
        if (deadline.passed())
            return PortError::TimedOut;
        const WaitResult w = s.channel->waitReady(Readiness::HangUp, deadline.realRemaining());
        if (w.outcome == Outcome::Woken)
            return PortError::Released;
        if (w.outcome == Outcome::Failed)
            return w.error; // not remembered: the port's calls see for themselves
    }
}

PortError Port::printerLines(PrinterLines &out)
{
    State &s = *m_state;
    const State::Call call(s);
    if (call.error() != PortError::None)
        return call.error();
    if (m_kind != PortKind::Parallel)
        return PortError::NotSupported;
    const PortError e = s.channel->printerLines(out);
    return e == PortError::NotSupported ? e : s.fail(e);
}

PortError Port::purge(bool output, bool input)
{
    State &s = *m_state;
    const State::Call call(s);
    if (call.error() != PortError::None)
        return call.error();
    // A parallel port's output is never held back in a queue of ours, and a
    // network port's cannot be called back: nothing to discard there.
    output = output && m_kind == PortKind::Serial;
    input = input && s.channel->hasInput();
    if (!output && !input)
        return PortError::None;
    if (!input)
        return s.fail(s.channel->flush(output, false));
    std::lock_guard queue(s.inputQueueMutex);
    return s.fail(s.channel->flush(output, input));
}

bool Port::release()
{
    State &s = *m_state;
    {
        std::unique_lock lock(s.mutex);
        if (s.releaseCalled)
            return false;
        s.releaseCalled = true;
        if (State::TapBinding *b = s.tap.load(std::memory_order_acquire))
            b->tap->event(m_clock.now(), TapEventKind::Released, PortError::None, {});
        s.stopped = true;
        s.channel->wake();
        s.idle.wait(lock, [&] { return s.inFlight == 0; });
    }
    // No call is inside now and none can enter.
    s.settleBeforeClose();
    {
        // interrupt() only wakes under the mutex, so it never touches the
        // channel once this is set.
        std::lock_guard lock(s.mutex);
        s.closed = true;
    }
    return s.channel->close() == PortError::None;
}

void Port::interrupt()
{
    State &s = *m_state;
    std::lock_guard lock(s.mutex);
    if (s.closed || s.stopped)
        return;
    s.stopped = true;
    s.channel->wake();
}

bool Port::isReleased() const { return m_state->stopped; }

namespace {

OpenResult portOn(OpenedChannel opened, PortKind kind, std::string devicePath, const Clock &clock)
{
    OpenResult result{nullptr, opened.error, std::move(devicePath), kind};
    if (opened.channel)
        result.port = std::make_shared<Port>(std::move(opened.channel), kind, clock);
    return result;
}

} // namespace

OpenResult openNetworkPort(const NetworkAddress &address, const NetworkOptions &options, const Clock &clock)
{
    return portOn(openNetworkChannel(address, options, clock), PortKind::Network, address.text(), clock);
}

OpenResult openPort(std::string_view name, PortKind kind, const DeviceNamespace &names, const Clock &clock)
{
    if (kind != PortKind::Parallel) {
        if (const std::optional<NetworkAddress> address = parseNetworkAddress(name))
            return openNetworkPort(*address, NetworkOptions{}, clock);
        if (kind == PortKind::Network)
            return OpenResult{nullptr, PortError::NoSuchDevice, std::string(name), PortKind::Network};
    }
    std::string devicePath = names.resolve(name);
    if (devicePath.empty())
        return OpenResult{nullptr, PortError::NoSuchDevice, std::string(), kind};
    OpenedChannel opened = openDeviceChannel(devicePath, kind, names);
    return portOn(std::move(opened), kind, std::move(devicePath), clock);
}

} // namespace posmaint::port
