// What every Port must do, on the in-memory device, on a real pty and over
// loopback TCP.

#include "backends.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace posmaint::port::testing {
namespace {

using namespace std::chrono_literals;

// Long enough that only a fault makes a blocked call run into it; on the
// scaled clock it still ends a broken test within seconds.
constexpr auto kForever = std::chrono::hours(1);
constexpr double kFast = 1000.0;

PortTimeouts writeTimeouts(std::uint32_t multiplier, std::uint32_t constant)
{
    PortTimeouts t = kPortTimeouts;
    t.writeTotalTimeoutMultiplier = multiplier;
    t.writeTotalTimeoutConstant = constant;
    return t;
}

constexpr std::uint32_t kForeverMs = 3'600'000;

struct NamedCall {
    const char *name;
    std::function<PortError(Port &)> call;
};

// One of each call, with waits that would last kForever if they waited.
std::vector<NamedCall> everyCall()
{
    static const std::uint8_t one[] = {0x42};
    return {
        {"write", [](Port &p) { return p.write(one).error; }},
        {"stream write", [](Port &p) { return p.write(one, WriteMode::Stream).error; }},
        {"inputCount", [](Port &p) { return p.inputCount().error; }},
        {"read", [](Port &p) { std::uint8_t b[4]; return p.read(b).error; }},
        {"waitForInput", [](Port &p) { return p.waitForInput(kForever); }},
        {"purge", [](Port &p) { return p.purge(true, true); }},
        {"applySettings", [](Port &p) { return p.applySettings(LineSettings{}); }},
        {"setTimeouts", [](Port &p) { return p.setTimeouts(kPortTimeouts); }},
    };
}

// Wraps `call` to record how much clock time it took.
template <typename Call>
auto timed(const Clock &clock, Clock::Duration &took, Call call)
{
    return [&clock, &took, call] {
        const auto start = clock.now();
        call();
        took = clock.now() - start;
    };
}

// Waits until `count` bytes are waiting; the limit only bounds a failing test.
bool waitForInputCount(Port &port, std::size_t count)
{
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        if (port.waitForInput(1s) != PortError::None)
            return false;
        const IoResult waiting = port.inputCount();
        if (!waiting.ok())
            return false;
        if (waiting.count >= count)
            return true;
        std::this_thread::sleep_for(1ms); // the rest is on its way
    }
    return false;
}

template <typename Backend>
class PortContract : public ::testing::Test {
protected:
    // Opens and, for a serial port, applies the default settings (raw mode).
    std::shared_ptr<Port> open(PortKind kind = PortKind::Serial, const Clock &clock = steadyClock())
    {
        return openOn(far, kind, clock);
    }
    static std::shared_ptr<Port> openOn(Backend &device, PortKind kind, const Clock &clock)
    {
        OpenResult opened = device.open(kind, clock);
        EXPECT_EQ(opened.error, PortError::None) << errorName(opened.error);
        if (opened.port && opened.port->kind() == PortKind::Serial) {
            EXPECT_EQ(opened.port->applySettings(LineSettings{}), PortError::None);
        }
        return opened.port;
    }

    Backend far;
};

struct BackendNames {
    template <typename T>
    static std::string GetName(int) { return T::kName; }
};

#ifdef _WIN32
using Backends = ::testing::Types<FakeBackend, TcpBackend>;
#else
using Backends = ::testing::Types<FakeBackend, PtyBackend, TcpBackend>;
#endif
TYPED_TEST_SUITE(PortContract, Backends, BackendNames);

TYPED_TEST(PortContract, BytesArriveExactlyAndInOrder)
{
    struct Case {
        const char *name;
        std::vector<std::size_t> writes;
        WriteMode mode;
    };
    const Case cases[] = {
        {"one byte", {1}, WriteMode::Command},
        {"every byte value (no translation)", {256}, WriteMode::Command},
        {"consecutive writes", {100, 1, 3000}, WriteMode::Command},
        {"more than the device buffers", {100'000}, WriteMode::Command},
        {"one-byte stream writes", std::vector<std::size_t>(50, 1), WriteMode::Stream},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto port = this->open();
        ASSERT_TRUE(port);
        std::size_t total = 0;
        for (std::size_t n : c.writes)
            total += n;
        const std::vector<std::uint8_t> data = pattern(total);

        this->far.startReceiving(total);
        std::span<const std::uint8_t> rest(data);
        for (std::size_t n : c.writes) {
            const IoResult r = port->write(rest.first(n), c.mode);
            EXPECT_EQ(r.error, PortError::None) << errorName(r.error);
            EXPECT_EQ(r.count, n);
            rest = rest.subspan(n);
        }
        EXPECT_EQ(this->far.received(), data);
        EXPECT_TRUE(port->release());
    }
}

TYPED_TEST(PortContract, WriteTimesOutOnItsDeadlineAndTheRestNeverGoesOut)
{
    struct Case {
        std::uint32_t multiplier;
        std::uint32_t constant;
    };
    for (const Case c : {Case{0, 22'000}, Case{1, 500}}) {
        SCOPED_TRACE(::testing::Message() << c.multiplier << " ms x n + " << c.constant << " ms");
        const ScaledClock clock(kFast);
        const auto port = this->open(PortKind::Serial, clock);
        ASSERT_TRUE(port);
        ASSERT_EQ(port->setTimeouts(writeTimeouts(c.multiplier, c.constant)), PortError::None);
        const std::vector<std::uint8_t> block = pattern(this->far.stallSize());

        this->far.stopTaking();
        const auto start = clock.now();
        const IoResult r = port->write(block);
        const auto took = clock.now() - start;
        EXPECT_EQ(r.error, PortError::TimedOut) << errorName(r.error);
        EXPECT_LT(r.count, block.size());
        EXPECT_GE(took, std::chrono::milliseconds(std::uint64_t{c.multiplier} * block.size() + c.constant));

        // Whatever was still queued at the time-out must not reach the device
        // ahead of the next write. A connection cannot take queued bytes
        // back: it is dropped, and the printer's read ends there.
        this->far.resumeTaking();
        if (TypeParam::kAbandonDropsConnection) {
            EXPECT_EQ(port->write(std::vector<std::uint8_t>{0xA5}).error, PortError::DeviceGone);
            const auto start = std::chrono::steady_clock::now();
            const std::vector<std::uint8_t> got = this->far.receiveUntilTail(std::vector<std::uint8_t>{0xA5});
            EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the connection was not dropped";
            EXPECT_LE(got.size(), r.count) << "more arrived than the write reported as taken";
            EXPECT_TRUE(std::equal(got.begin(), got.end(), block.begin()));
            EXPECT_TRUE(port->release());
            continue;
        }
        const std::vector<std::uint8_t> marker = {0xA5, 0x5A, 0xC3};
        EXPECT_TRUE(port->write(marker).ok());
        const std::vector<std::uint8_t> got = this->far.receiveUntilTail(marker);
        ASSERT_GE(got.size(), marker.size());
        const std::size_t before = got.size() - marker.size();
        EXPECT_LE(before, r.count) << "more arrived than the write reported as taken";
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before), block.begin()));
        EXPECT_TRUE(std::equal(marker.begin(), marker.end(), got.end() - 3));
        EXPECT_TRUE(port->release());
    }
}

TYPED_TEST(PortContract, WaitForInputTimesOutOnTheClockWhenNothingComes)
{
    const ScaledClock clock(kFast);
    const auto port = this->open(PortKind::Serial, clock);
    ASSERT_TRUE(port);
    const auto start = clock.now();
    EXPECT_EQ(port->waitForInput(2s), PortError::TimedOut);
    EXPECT_GE(clock.now() - start, 2s);
    EXPECT_EQ(port->waitForInput(0s), PortError::TimedOut);

    const IoResult waiting = port->inputCount();
    EXPECT_TRUE(waiting.ok());
    EXPECT_EQ(waiting.count, 0u);
    std::uint8_t buffer[8];
    const IoResult r = port->read(buffer);
    EXPECT_TRUE(r.ok()) << "nothing to read is not a hang-up: " << errorName(r.error);
    EXPECT_EQ(r.count, 0u);
}

TYPED_TEST(PortContract, InputIsCountedAndReadInOrder)
{
    const auto port = this->open();
    ASSERT_TRUE(port);
    const std::vector<std::uint8_t> sent = pattern(10);
    this->far.send(sent);
    ASSERT_TRUE(waitForInputCount(*port, sent.size()));

    std::uint8_t first[4];
    IoResult r = port->read(first);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.count, 4u);
    EXPECT_EQ(port->inputCount().count, 6u);

    std::uint8_t rest[32];
    r = port->read(rest);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.count, 6u);
    std::vector<std::uint8_t> got(first, first + 4);
    got.insert(got.end(), rest, rest + 6);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(port->inputCount().count, 0u);
}

TYPED_TEST(PortContract, WaitForInputWakesWhenBytesArrive)
{
    const ScaledClock clock(kFast);
    const auto port = this->open(PortKind::Serial, clock);
    ASSERT_TRUE(port);
    PortError waited = PortError::IoError;
    Clock::Duration took{};
    std::jthread waiter(timed(clock, took, [&] { waited = port->waitForInput(kForever); }));
    this->far.waitUntilInputWaitBlocked();
    const std::uint8_t byte[] = {0x07};
    this->far.send(byte);
    waiter.join();
    EXPECT_EQ(waited, PortError::None) << errorName(waited);
    EXPECT_LT(took, kForever);
}

TYPED_TEST(PortContract, PurgeDiscardsWaitingInputForGood)
{
    const auto port = this->open();
    ASSERT_TRUE(port);
    this->far.send(pattern(8));
    ASSERT_TRUE(waitForInputCount(*port, 8));
    EXPECT_EQ(port->purge(false, true), PortError::None);
    EXPECT_EQ(port->inputCount().count, 0u);
    EXPECT_EQ(port->purge(true, false), PortError::None);
    EXPECT_EQ(port->purge(true, true), PortError::None);

    const std::vector<std::uint8_t> later = {7, 8, 9};
    this->far.send(later);
    ASSERT_TRUE(waitForInputCount(*port, later.size()));
    std::uint8_t buffer[16];
    const IoResult r = port->read(buffer);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + r.count), later);
}

TYPED_TEST(PortContract, ReleaseAndInterruptWakeBlockedCalls)
{
    struct Case {
        const char *name;
        bool blockInWrite;
        bool release; // else interrupt
    };
    const Case cases[] = {
        {"write, release", true, true},
        {"write, interrupt", true, false},
        {"waitForInput, release", false, true},
        {"waitForInput, interrupt", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TypeParam far; // a fresh device: nothing left over from the last case
        const ScaledClock clock(kFast);
        const auto port = this->openOn(far, PortKind::Serial, clock);
        ASSERT_TRUE(port);
        ASSERT_EQ(port->setTimeouts(writeTimeouts(0, kForeverMs)), PortError::None);
        const std::vector<std::uint8_t> block = pattern(far.stallSize());

        PortError blocked = PortError::None;
        Clock::Duration took{};
        std::jthread caller;
        if (c.blockInWrite) {
            far.stopTaking();
            caller = std::jthread(timed(clock, took, [&] { blocked = port->write(block).error; }));
            far.waitUntilWriteBlocked();
        } else {
            caller = std::jthread(timed(clock, took, [&] { blocked = port->waitForInput(kForever); }));
            far.waitUntilInputWaitBlocked();
        }
        if (c.release) {
            EXPECT_TRUE(port->release());
        } else {
            port->interrupt();
        }
        caller.join();
        EXPECT_EQ(blocked, PortError::Released) << errorName(blocked);
        EXPECT_LT(took, kForever) << "ran into its deadline instead of being woken";
        EXPECT_TRUE(port->isReleased());
        EXPECT_EQ(port->write(block).error, PortError::Released);
        // interrupt() left the device open for release() to close.
        EXPECT_EQ(port->release(), !c.release);
    }
}

TYPED_TEST(PortContract, EveryCallFailsAtOnceAfterRelease)
{
    const ScaledClock clock(kFast);
    const auto port = this->open(PortKind::Serial, clock);
    ASSERT_TRUE(port);
    ASSERT_EQ(port->setTimeouts(writeTimeouts(0, kForeverMs)), PortError::None);
    EXPECT_FALSE(port->isReleased());
    EXPECT_TRUE(port->release());
    EXPECT_TRUE(port->isReleased());
    for (const NamedCall &c : everyCall()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(*port), PortError::Released);
    }
    EXPECT_FALSE(port->release());
}

TYPED_TEST(PortContract, AVanishedDeviceFailsEveryLaterCallAtOnce)
{
    const ScaledClock clock(kFast);
    const auto port = this->open(PortKind::Serial, clock);
    ASSERT_TRUE(port);
    ASSERT_EQ(port->setTimeouts(writeTimeouts(0, kForeverMs)), PortError::None);
    this->far.vanish();
    // Each call would wait kForever if it did not see the device gone; a few
    // rounds show that the first failure is remembered, not rediscovered.
    for (int round = 0; round < 3; ++round) {
        for (const NamedCall &c : everyCall()) {
            SCOPED_TRACE(::testing::Message() << c.name << ", round " << round);
            EXPECT_EQ(c.call(*port), PortError::DeviceGone);
        }
    }
    EXPECT_TRUE(port->release());
}

TYPED_TEST(PortContract, AVanishingDeviceWakesBlockedCalls)
{
    for (const bool inWrite : {true, false}) {
        SCOPED_TRACE(inWrite ? "write" : "waitForInput");
        TypeParam far; // a fresh device each time: the last one vanished
        const ScaledClock clock(kFast);
        const auto port = this->openOn(far, PortKind::Serial, clock);
        ASSERT_TRUE(port);
        ASSERT_EQ(port->setTimeouts(writeTimeouts(0, kForeverMs)), PortError::None);

        PortError blocked = PortError::None;
        Clock::Duration took{};
        std::jthread caller;
        if (inWrite) {
            far.stopTaking();
            caller = std::jthread(timed(clock, took, [&] { blocked = port->write(pattern(far.stallSize())).error; }));
            far.waitUntilWriteBlocked();
        } else {
            caller = std::jthread(timed(clock, took, [&] { blocked = port->waitForInput(kForever); }));
            far.waitUntilInputWaitBlocked();
        }
        far.vanish();
        caller.join();
        EXPECT_EQ(blocked, PortError::DeviceGone) << errorName(blocked);
        EXPECT_LT(took, kForever) << "ran into its deadline instead of being woken";
        EXPECT_EQ(port->inputCount().error, PortError::DeviceGone);
    }
}

// A watcher waits for the device to go beside the port's own calls, takes
// nothing from them, and is woken by the device going or by release().
TYPED_TEST(PortContract, AHangUpWatchSeesOnlyTheDeviceGoing)
{
    const ScaledClock clock(kFast);
    const auto port = this->open(PortKind::Serial, clock);
    ASSERT_TRUE(port);
    const std::uint8_t bytes[] = {0x6E, 0x00};
    this->far.send(bytes);
    ASSERT_EQ(port->waitForInput(kForever), PortError::None);
    EXPECT_EQ(port->waitForHangUp(std::chrono::milliseconds(200)), PortError::TimedOut) << "waiting input is no hang-up";

    PortError watched = PortError::None;
    Clock::Duration took{};
    std::jthread watcher(timed(clock, took, [&] { watched = port->waitForHangUp(kForever); }));
    std::uint8_t got[2] = {};
    std::size_t read = 0;
    while (read < sizeof got) {
        ASSERT_EQ(port->waitForInput(kForever), PortError::None);
        const IoResult r = port->read(std::span(got).subspan(read));
        ASSERT_TRUE(r.ok()) << errorName(r.error);
        read += r.count;
    }
    EXPECT_EQ(got[0], 0x6E) << "the watch took no byte";
    const std::uint8_t more[] = {0x0A};
    EXPECT_EQ(port->write(more).count, 1u) << "nor held up a write";
    this->far.vanish();
    watcher.join();
    EXPECT_EQ(watched, PortError::DeviceGone) << errorName(watched);
    EXPECT_LT(took, kForever);

    // On a device that stays, release() ends the watch.
    TypeParam far;
    const auto other = this->openOn(far, PortKind::Serial, clock);
    ASSERT_TRUE(other);
    std::jthread second([&] { watched = other->waitForHangUp(kForever); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(other->release());
    second.join();
    EXPECT_EQ(watched, PortError::Released) << errorName(watched);
}

TYPED_TEST(PortContract, ASecondOpenIsBusyUntilTheFirstIsReleased)
{
    if (!TypeParam::kOneOpenAtATime)
        GTEST_SKIP() << "the device decides";
    const OpenResult first = this->far.open(PortKind::Serial, steadyClock());
    ASSERT_EQ(first.error, PortError::None);
    const OpenResult second = this->far.open(PortKind::Serial, steadyClock());
    EXPECT_EQ(second.error, PortError::Busy) << errorName(second.error);
    EXPECT_FALSE(second.port);
    EXPECT_TRUE(first.port->release());
    const OpenResult third = this->far.open(PortKind::Serial, steadyClock());
    EXPECT_EQ(third.error, PortError::None) << errorName(third.error);
}

TYPED_TEST(PortContract, AParallelPortIsWriteOnly)
{
    if (!TypeParam::kHasParallel)
        GTEST_SKIP() << "no parallel port of this kind";
    this->far.prepareParallel();
    const auto port = this->open(PortKind::Parallel);
    ASSERT_TRUE(port);
    std::uint8_t buffer[4];
    EXPECT_EQ(port->inputCount().error, PortError::NotSupported);
    EXPECT_EQ(port->read(buffer).error, PortError::NotSupported);
    EXPECT_EQ(port->waitForInput(0s), PortError::NotSupported);
    EXPECT_EQ(port->applySettings(LineSettings{}), PortError::NotSupported);
    EXPECT_EQ(port->purge(true, true), PortError::None);

    const std::vector<std::uint8_t> data = pattern(256);
    this->far.startReceiving(data.size());
    const IoResult r = port->write(data);
    EXPECT_TRUE(r.ok()) << errorName(r.error);
    EXPECT_EQ(r.count, data.size());
    EXPECT_EQ(this->far.received(), data);
}

} // namespace
} // namespace posmaint::port::testing
