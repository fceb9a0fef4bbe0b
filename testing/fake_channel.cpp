/*
 * Simulates a printer in memory: one State, guarded by a single mutex, holds everything the device
 * knows, and FakeChannel, its modem Lines and the test-facing FakeDevice setters all read and
 * change it under that lock. Written bytes either pass straight into `written` or wait in a queue
 * that advance() drains lazily by clock time, whenever any call looks at the device. Taken bytes
 * are also gathered for the responder, which deliver() runs outside the lock and whose replies
 * become input. Every change notifies one condition variable that waitReady and waitUntilBlocked
 * sleep on. openFakePort claims the device's open flag before building the Port, and close()
 * clears it.
 */
#include "testing/fake_channel.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace posmaint::port::testing {

using namespace std::chrono_literals;
using Outcome = WaitResult::Outcome;

struct FakeDevice::State {
    // lastDrain starts at the clock's current time, so the first advance() drains only the time
    // passed since construction.
    explicit State(const Clock &c) : clock(c), lastDrain(c.now()) {}

    // Held by reference, so the Clock must outlive the device.
    const Clock &clock;
    mutable std::mutex mutex;
    // Signalled on every change a waiting call or test may care about.
    std::condition_variable changed;

    std::vector<std::uint8_t> written;
    std::deque<std::uint8_t> input;
    std::deque<std::uint8_t> queue;
    Responder responder;
    // Bytes taken but not yet passed to the responder; gathered only while a responder is set.
    std::vector<std::uint8_t> unanswered;
    // True while some thread runs the responder loop in deliver().
    bool delivering = false;

    bool accepting = true;
    double rate = 0.0;
    std::size_t capacity = 4096;
    bool hold = false;
    // Clock time of the last advance(); each advance drains for the time since then.
    Clock::Duration lastDrain;
    // Fraction of a byte due but not yet drained. With a rate of 3 bytes/s, 0.5 s gives due 1.5,
    // so 1 byte drains and 0.5 carries; the next 0.5 s gives due 2.0 and drains 2.
    double drainCarry = 0.0;

    bool modemSupported = true;
    bool dsr = true;
    bool cts = true;
    bool dtr = false;
    bool rts = false;

    ChannelSettings settings;
    bool pseudoTerminal = false;
    bool answersOnParallel = false;
    std::optional<PrinterLines> printerLines;
    std::function<void(ChannelSettings &)> filter;

    // Count of writes still to fail with failError, taken down by one per write.
    int failWrites = 0;
    PortError failError = PortError::IoError;
    // Count of writes still cut to shortLimit bytes.
    int shortWrites = 0;
    std::size_t shortLimit = 0;
    bool vanished = false;
    PortError openError = PortError::None;

    bool open = false;
    bool closedWhileBusy = false;
    // Number of waitReady calls now counted as blocked; HangUp watches are not counted.
    int blocked = 0;

    // Output stops when held by the test, or when CTS is off while CTS/RTS flow is set.
    bool held() const { return hold || (settings.rtsCtsFlow && !cts); }
    // Bytes go to the queue when a rate is set or output is held, so a held output queues even at
    // rate 0.
    bool queueing() const { return rate > 0.0 || held(); }
    bool canTake() const
    {
        // A write limited to 0 bytes finds the device ready but busy, as the
        // lp driver does.
        return accepting && (!queueing() || queue.size() < capacity);
    }
    // At rate 0 an unheld queue empties wholly on the next advance(), so only a positive rate
    // makes the queue change with time alone.
    bool draining() const { return !queue.empty() && !held() && rate > 0.0; }

    void take(std::span<const std::uint8_t> bytes)
    {
        // Each taken byte is recorded once in written and, with a responder, once in unanswered.
        written.insert(written.end(), bytes.begin(), bytes.end());
        if (responder)
            unanswered.insert(unanswered.end(), bytes.begin(), bytes.end());
    }

    // Lets the output queue drain for the clock time since the last look.
    void advance()
    {
        const Clock::Duration now = clock.now();
        const Clock::Duration elapsed = now - lastDrain;
        lastDrain = now;
        // lastDrain has already moved on, so time spent held or empty earns no drain later, and
        // the carry is dropped with it.
        if (queue.empty() || held()) {
            drainCarry = 0.0;
            return;
        }
        // With rate 0 the whole queue drains at once.
        std::size_t count = queue.size();
        if (rate > 0.0) {
            const double due = drainCarry + std::chrono::duration<double>(elapsed).count() * rate;
            count = std::min(count, static_cast<std::size_t>(due));
            // Draining the whole queue resets the carry, so idle time cannot bank credit for later
            // bytes.
            drainCarry = count == queue.size() ? 0.0 : due - static_cast<double>(count);
        }
        if (count == 0)
            return;
        // The drained bytes are copied out before the erase, then recorded by take() as if written
        // now.
        const std::vector<std::uint8_t> out(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
        take(out);
        changed.notify_all();
    }

    // Runs the responder on what the device took, without the lock held.
    // Whoever is already delivering also delivers what arrives meanwhile, so
    // answers keep their order and a responder calling back cannot deadlock.
    void deliver(std::unique_lock<std::mutex> &lock)
    {
        // A nested or concurrent caller returns at once; the thread already delivering picks up
        // what this call added to unanswered.
        if (delivering)
            return;
        delivering = true;
        while (!unanswered.empty() && responder) {
            std::vector<std::uint8_t> taken;
            taken.swap(unanswered);
            // The responder is copied so a setResponder during the call cannot destroy the one
            // running.
            const Responder respond = responder;
            lock.unlock();
            const std::vector<std::uint8_t> reply = respond(taken);
            lock.lock();
            input.insert(input.end(), reply.begin(), reply.end());
            changed.notify_all();
        }
        // If the responder was removed mid-loop, leftover bytes are dropped instead of answered by
        // a later one.
        unanswered.clear();
        delivering = false;
    }

    // Real time until the queue can next have moved a byte.
    Clock::Duration nextDrain() const
    {
        // Called only while draining(), so rate is above 0; at 1000 bytes/s one byte is 1 ms of
        // clock time, and the 50 µs floor keeps the wait from spinning.
        const auto byte = std::chrono::duration<double>(1.0 / rate);
        return std::max<Clock::Duration>(clock.realWait(std::chrono::duration_cast<Clock::Duration>(byte)), 50us);
    }
};

FakeDevice::FakeDevice(const Clock &clock) : m_s(std::make_unique<State>(clock)) {}

FakeDevice::~FakeDevice() = default;

std::vector<std::uint8_t> FakeDevice::written() const
{
    std::lock_guard lock(m_s->mutex);
    // Advancing first includes bytes whose drain time has come.
    m_s->advance();
    return m_s->written;
}

void FakeDevice::clearWritten()
{
    std::lock_guard lock(m_s->mutex);
    // Advancing first also clears bytes already due to drain, so they do not appear after the
    // clear.
    m_s->advance();
    m_s->written.clear();
}

void FakeDevice::feedInput(std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(m_s->mutex);
    // Fed input bypasses the responder and wakes any wait for Input.
    m_s->input.insert(m_s->input.end(), bytes.begin(), bytes.end());
    m_s->changed.notify_all();
}

std::size_t FakeDevice::pendingInput() const
{
    std::lock_guard lock(m_s->mutex);
    return m_s->input.size();
}

void FakeDevice::setResponder(Responder responder)
{
    std::lock_guard lock(m_s->mutex);
    // Bytes taken before a responder was set are never answered, since take() gathers only while
    // one is set.
    m_s->responder = std::move(responder);
}

void FakeDevice::setAccepting(bool accepting)
{
    std::lock_guard lock(m_s->mutex);
    // Not accepting makes write() take nothing and waitReady for Output never ready.
    m_s->accepting = accepting;
    m_s->changed.notify_all();
}

void FakeDevice::setOutputRate(double bytesPerSecond)
{
    std::lock_guard lock(m_s->mutex);
    // Advancing first drains the time passed at the old rate.
    m_s->advance();
    // A negative rate counts as 0, that is pass-through.
    m_s->rate = std::max(bytesPerSecond, 0.0);
    m_s->changed.notify_all();
}

void FakeDevice::setOutputCapacity(std::size_t bytes)
{
    std::lock_guard lock(m_s->mutex);
    // At least 1, so a queue can always take a byte once empty.
    m_s->capacity = std::max<std::size_t>(bytes, 1);
    m_s->changed.notify_all();
}

void FakeDevice::holdOutput(bool hold)
{
    std::lock_guard lock(m_s->mutex);
    // Settles the drain up to now before the hold changes it.
    m_s->advance();
    m_s->hold = hold;
    m_s->changed.notify_all();
}

std::size_t FakeDevice::queuedOutput() const
{
    std::lock_guard lock(m_s->mutex);
    m_s->advance();
    return m_s->queue.size();
}

void FakeDevice::setDsr(bool on)
{
    std::lock_guard lock(m_s->mutex);
    m_s->dsr = on;
    m_s->changed.notify_all();
}

void FakeDevice::setCts(bool on)
{
    std::lock_guard lock(m_s->mutex);
    // Settles the drain up to now, since with CTS/RTS flow CTS decides whether output is held.
    m_s->advance();
    m_s->cts = on;
    m_s->changed.notify_all();
}

bool FakeDevice::dtr() const
{
    std::lock_guard lock(m_s->mutex);
    return m_s->dtr;
}

bool FakeDevice::rts() const
{
    std::lock_guard lock(m_s->mutex);
    return m_s->rts;
}

void FakeDevice::setModemLinesSupported(bool supported)
{
    std::lock_guard lock(m_s->mutex);
    m_s->modemSupported = supported;
}

ChannelSettings FakeDevice::settings() const
{
    std::lock_guard lock(m_s->mutex);
    return m_s->settings;
}

void FakeDevice::setPseudoTerminal(bool pseudoTerminal)
{
    std::lock_guard lock(m_s->mutex);
    m_s->pseudoTerminal = pseudoTerminal;
}

void FakeDevice::setSettingsFilter(std::function<void(ChannelSettings &)> filter)
{
    std::lock_guard lock(m_s->mutex);
    m_s->filter = std::move(filter);
}

void FakeDevice::failNextWrites(int count, PortError error)
{
    std::lock_guard lock(m_s->mutex);
    // A negative count counts as 0.
    m_s->failWrites = std::max(count, 0);
    m_s->failError = error;
}

void FakeDevice::takeAtMost(std::size_t bytes, int writes)
{
    std::lock_guard lock(m_s->mutex);
    // A limit of 0 makes those writes succeed while taking nothing.
    m_s->shortLimit = bytes;
    m_s->shortWrites = std::max(writes, 0);
    m_s->changed.notify_all();
}

void FakeDevice::vanish()
{
    std::lock_guard lock(m_s->mutex);
    // Nothing resets vanished; every blocked wait sees it on waking.
    m_s->vanished = true;
    m_s->changed.notify_all();
}

void FakeDevice::setAnswersOnParallel(bool answers)
{
    std::lock_guard lock(m_s->mutex);
    // Read only when a channel is constructed, so it must be set before opening.
    m_s->answersOnParallel = answers;
}

void FakeDevice::setOpenError(PortError error)
{
    std::lock_guard lock(m_s->mutex);
    // Checked by openFakePort before the Busy check, so it wins over Busy.
    m_s->openError = error;
}

bool FakeDevice::isOpen() const
{
    std::lock_guard lock(m_s->mutex);
    return m_s->open;
}

bool FakeDevice::closedWhileBusy() const
{
    std::lock_guard lock(m_s->mutex);
    return m_s->closedWhileBusy;
}

int FakeDevice::blockedCalls() const
{
    std::lock_guard lock(m_s->mutex);
    return m_s->blocked;
}

bool FakeDevice::waitUntilBlocked(int calls, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_s->mutex);
    // wait_for with a predicate returns the predicate's value when it ends, so false means the
    // limit passed first.
    return m_s->changed.wait_for(lock, limit, [&] { return m_s->blocked >= calls; });
}

// Counts a channel call as inside the device, to catch a close that does not
// wait for it.
class FakeChannel::Inside {
public:
    // m_inside is changed only with the device mutex held; the Inside is declared after the lock,
    // so it is destroyed first, while the lock still exists.
    Inside(FakeChannel &channel, std::unique_lock<std::mutex> &lock) : m_channel(channel), m_lock(lock)
    {
        ++m_channel.m_inside;
    }
    ~Inside()
    {
        // Relocks if the lock was left released, so the decrement is under the mutex.
        if (!m_lock.owns_lock())
            m_lock.lock();
        --m_channel.m_inside;
    }
    Inside(const Inside &) = delete;
    Inside &operator=(const Inside &) = delete;

private:
    FakeChannel &m_channel;
    std::unique_lock<std::mutex> &m_lock;
};

class FakeChannel::Lines final : public ModemLines {
public:
    explicit Lines(FakeChannel &channel) : m_channel(channel) {}

    bool supported() const override
    {
        auto &s = *m_channel.m_device->m_s;
        std::lock_guard lock(s.mutex);
        return s.modemSupported;
    }
    Reading dsr() override { return read(&FakeDevice::State::dsr); }
    Reading cts() override { return read(&FakeDevice::State::cts); }
    PortError setDtr(bool on) override { return change(&FakeDevice::State::dtr, on); }
    PortError setRts(bool on) override { return change(&FakeDevice::State::rts, on); }

private:
    // The pointer to member picks the line; with no modem lines every line reads as on.
    Reading read(bool FakeDevice::State::*line)
    {
        auto &s = *m_channel.m_device->m_s;
        std::unique_lock lock(s.mutex);
        const Inside inside(m_channel, lock);
        if (s.vanished)
            return {PortError::DeviceGone, false};
        return {PortError::None, !s.modemSupported || s.*line};
    }
    // Without modem line support the change is accepted and ignored.
    PortError change(bool FakeDevice::State::*line, bool on)
    {
        auto &s = *m_channel.m_device->m_s;
        std::unique_lock lock(s.mutex);
        const Inside inside(m_channel, lock);
        if (s.vanished)
            return PortError::DeviceGone;
        if (s.modemSupported)
            s.*line = on;
        return PortError::None;
    }

    FakeChannel &m_channel;
};

// Serial channels always read; a parallel one reads only if the device answered on parallel when
// the channel was built.
FakeChannel::FakeChannel(std::shared_ptr<FakeDevice> device, PortKind kind, std::string path)
    : m_device(std::move(device)),
      m_kind(kind),
      m_hasInput(kind != PortKind::Parallel),
      m_path(std::move(path)),
      m_lines(std::make_unique<Lines>(*this))
{
    std::lock_guard lock(m_device->m_s->mutex);
    // Also set here for channels constructed directly, not through openFakePort.
    m_device->m_s->open = true;
    if (kind == PortKind::Parallel)
        m_hasInput = m_device->m_s->answersOnParallel;
}

// close() returns early when already closed, so the destructor's call is harmless after an
// explicit close.
FakeChannel::~FakeChannel() { close(); }

// Checks run in order: drain, vanished, forced failure, not accepting, short write, queue room; a
// forced failure does not use up a short write.
ChannelIo FakeChannel::write(std::span<const std::uint8_t> bytes)
{
    auto &s = *m_device->m_s;
    std::unique_lock lock(s.mutex);
    const Inside inside(*this, lock);
    s.advance();
    if (s.vanished)
        return {PortError::DeviceGone, 0};
    if (s.failWrites > 0) {
        --s.failWrites;
        return {s.failError, 0};
    }
    // Returns a default-constructed ChannelIo: no bytes taken.
    if (!s.accepting)
        return {};
    std::size_t n = bytes.size();
    if (s.shortWrites > 0) {
        --s.shortWrites;
        n = std::min(n, s.shortLimit);
    }
    if (s.queueing()) {
        // Takes only the free room; the inner min keeps it from wrapping if capacity was lowered
        // below the queue size. With capacity 4096, 4000 queued and 200 offered, n is 96.
        n = std::min(n, s.capacity - std::min(s.capacity, s.queue.size()));
        s.queue.insert(s.queue.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
        s.take(bytes.first(n));
    }
    s.changed.notify_all();
    // Notifying before deliver wakes waiters early; deliver may release and retake the lock.
    s.deliver(lock);
    return {PortError::None, n};
}

ChannelIo FakeChannel::read(std::span<std::uint8_t> buffer)
{
    auto &s = *m_device->m_s;
    std::unique_lock lock(s.mutex);
    const Inside inside(*this, lock);
    if (s.vanished)
        return {PortError::DeviceGone, 0};
    if (!m_hasInput)
        return {PortError::NotSupported, 0};
    // Reads only input already there; unlike inputQueued it neither drains nor runs the responder.
    const std::size_t n = std::min(buffer.size(), s.input.size());
    std::copy_n(s.input.begin(), n, buffer.begin());
    s.input.erase(s.input.begin(), s.input.begin() + static_cast<std::ptrdiff_t>(n));
    return {PortError::None, n};
}

ChannelIo FakeChannel::inputQueued()
{
    auto &s = *m_device->m_s;
    std::unique_lock lock(s.mutex);
    const Inside inside(*this, lock);
    if (s.vanished)
        return {PortError::DeviceGone, 0};
    if (!m_hasInput)
        return {PortError::NotSupported, 0};
    // Drains and delivers first, so replies to bytes due by now are counted.
    s.advance();
    s.deliver(lock);
    return {PortError::None, s.input.size()};
}

ChannelIo FakeChannel::outputQueued()
{
    auto &s = *m_device->m_s;
    std::unique_lock lock(s.mutex);
    const Inside inside(*this, lock);
    if (s.vanished)
        return {PortError::DeviceGone, 0};
    s.advance();
    s.deliver(lock);
    return {PortError::None, s.queue.size()};
}

PortError FakeChannel::flush(bool output, bool input)
{
    auto &s = *m_device->m_s;
    std::unique_lock lock(s.mutex);
    const Inside inside(*this, lock);
    if (s.vanished)
        return PortError::DeviceGone;
    // Advancing first records bytes already due; whatever is still queued is dropped and never
    // written.
    s.advance();
    if (output)
        s.queue.clear();
    if (input)
        s.input.clear();
    s.changed.notify_all();
    return PortError::None;
}

PortError FakeChannel::getSettings(ChannelSettings &out)
{
    auto &s = *m_device->m_s;
    std::unique_lock lock(s.mutex);
    const Inside inside(*this, lock);
    if (s.vanished)
        return PortError::DeviceGone;
    out = s.settings;
    return PortError::None;
}

PortError FakeChannel::setSettings(const ChannelSettings &settings)
{
    auto &s = *m_device->m_s;
    std::unique_lock lock(s.mutex);
    const Inside inside(*this, lock);
    if (s.vanished)
        return PortError::DeviceGone;
    s.advance();
    ChannelSettings kept = settings;
    // The pty rule applies first; the filter then edits the result with the lock held.
    if (s.pseudoTerminal) {
        kept.dataBits = 8;
        kept.parity = Parity::None;
    }
    if (s.filter)
        s.filter(kept);
    s.settings = kept;
    s.changed.notify_all();
    return PortError::None;
}

bool FakeChannel::isPseudoTerminal() const
{
    auto &s = *m_device->m_s;
    std::lock_guard lock(s.mutex);
    return s.pseudoTerminal;
}

ModemLines &FakeChannel::modemLines() { return *m_lines; }

PortError FakeChannel::printerLines(PrinterLines &out)
{
    auto &s = *m_device->m_s;
    std::lock_guard lock(s.mutex);
    if (s.vanished)
        return PortError::DeviceGone;
    // Not counted as inside the device; only parallel channels with lines set give them.
    if (m_kind != PortKind::Parallel || !s.printerLines)
        return PortError::NotSupported;
    out = *s.printerLines;
    return PortError::None;
}

void FakeDevice::setPrinterLines(std::optional<PrinterLines> lines)
{
    std::lock_guard lock(m_s->mutex);
    m_s->printerLines = lines;
}

WaitResult FakeChannel::waitReady(Readiness what, Clock::Duration realTimeout)
{
    auto &s = *m_device->m_s;
    std::unique_lock lock(s.mutex);
    const Inside inside(*this, lock);
    // A watch for the device going is no call blocked on it: tests that wait
    // for a command to block must not take the watch for it.
    const bool counted = what != Readiness::HangUp;
    // Counted before the loop so waitUntilBlocked sees the call at once.
    if (counted) {
        ++s.blocked;
        s.changed.notify_all();
    }
    // The deadline is real steady time; a negative timeout counts as zero, so the device is
    // checked once.
    const auto until = std::chrono::steady_clock::now() + std::max(realTimeout, Clock::Duration::zero());
    WaitResult result;
    for (;;) {
        s.advance();
        s.deliver(lock);
        // Woken wins over vanished, which wins over ready; nothing resets m_woken, so every later
        // wait on this channel returns Woken.
        if (m_woken) {
            result = {Outcome::Woken, PortError::None};
            break;
        }
        if (s.vanished) {
            result = {Outcome::Failed, PortError::DeviceGone};
            break;
        }
        // HangUp never becomes Ready; it ends only by waking, vanishing or timing out.
        if ((what == Readiness::Input && !s.input.empty()) || (what == Readiness::Output && s.canTake())) {
            result = {Outcome::Ready, PortError::None};
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            result = {Outcome::TimedOut, PortError::None};
            break;
        }
        // A draining queue changes with time alone: look again when the next
        // byte is due.
        auto step = until - now;
        if (s.draining())
            step = std::min<std::chrono::steady_clock::duration>(step, s.nextDrain());
        // Spurious or unrelated wakeups just loop and check again.
        s.changed.wait_for(lock, step);
    }
    // Uncounted after the loop on every outcome.
    if (counted) {
        --s.blocked;
        s.changed.notify_all();
    }
    return result;
}

void FakeChannel::wake()
{
    auto &s = *m_device->m_s;
    std::lock_guard lock(s.mutex);
    m_woken = true;
    s.changed.notify_all();
}

PortError FakeChannel::close()
{
    auto &s = *m_device->m_s;
    std::lock_guard lock(s.mutex);
    if (m_closed)
        return PortError::None;
    m_closed = true;
    // Any call still counted inside the device is waiting with the lock released, so this close
    // did not wait for it.
    if (m_inside > 0)
        s.closedWhileBusy = true;
    s.open = false;
    s.changed.notify_all();
    return PortError::None;
}

FakePort openFakePort(PortKind kind, const Clock &clock)
{
    // The device is shared between the returned FakePort and the channel.
    auto device = std::make_shared<FakeDevice>(clock);
    OpenResult opened = openFakePort(device, kind, clock);
    return {std::move(opened.port), std::move(device)};
}

OpenResult openFakePort(const std::shared_ptr<FakeDevice> &device, PortKind kind, const Clock &clock)
{
    OpenResult result;
    result.devicePath = "fake";
    result.kind = kind;
    {
        std::lock_guard lock(device->m_s->mutex);
        // An open error wins over Busy; a successful check claims the device while still holding
        // the lock.
        if (device->m_s->openError != PortError::None)
            result.error = device->m_s->openError;
        else if (device->m_s->open)
            result.error = PortError::Busy;
        else
            device->m_s->open = true; // claimed here so that two openers cannot both get it
    }
    if (result.error != PortError::None)
        return result;
    // Built after the lock is released: the FakeChannel constructor locks the same non-recursive
    // mutex.
    result.port = std::make_shared<Port>(std::make_unique<FakeChannel>(device, kind, result.devicePath), kind, clock);
    return result;
}

} // namespace posmaint::port::testing
