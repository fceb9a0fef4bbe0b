// The port's tap and the bounded log it feeds.

#include "platform/port/port_tap.h"
#include "testing/fake_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace posmaint::port {
namespace {

using testing::FakePort;
using testing::openFakePort;

std::vector<std::uint8_t> bytesOf(const std::vector<TapEntry> &entries, TapEntry::Kind kind)
{
    std::vector<std::uint8_t> all;
    for (const TapEntry &e : entries)
        if (e.kind == kind)
            all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    return all;
}

// Time moves only when the test says.
class StepClock final : public Clock {
public:
    Duration now() const override { return m_now.load(); }
    Duration realWait(Duration) const override { return std::chrono::milliseconds(1); }
    void set(Duration at) { m_now = at; }

private:
    std::atomic<Duration> m_now{Duration::zero()};
};

// Byte i of a download, and the time it is written at.
std::uint8_t streamByte(std::size_t i) { return static_cast<std::uint8_t>(i * 7 + 1); }
Clock::Duration streamTime(std::size_t i) { return std::chrono::milliseconds(10 + static_cast<int>(i)); }

// Writes bytes [from, to) of the download, one Stream write each, at their times.
void writeStream(Port &port, StepClock &clock, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        clock.set(streamTime(i));
        const std::uint8_t b = streamByte(i);
        ASSERT_EQ(port.write(std::span(&b, 1), WriteMode::Stream).count, 1u);
    }
}

// The Stream entries from `first` on hold bytes [from, from + count) of the
// download, whole and in order, none over the join limit, each with the
// times of its first and last byte; the caller checks what follows.
void expectStream(const std::vector<TapEntry> &entries, std::size_t first, std::size_t from, std::size_t count)
{
    std::size_t at = from;
    for (std::size_t k = first; at < from + count; ++k) {
        SCOPED_TRACE("entry " + std::to_string(k) + " from byte " + std::to_string(at));
        ASSERT_LT(k, entries.size());
        const TapEntry &e = entries[k];
        ASSERT_EQ(e.kind, TapEntry::Kind::Out);
        ASSERT_TRUE(e.stream);
        ASSERT_FALSE(e.bytes.empty());
        ASSERT_LE(e.bytes.size(), ServiceLog::kMaxJoinedBytes);
        ASSERT_LE(at + e.bytes.size(), from + count);
        for (std::size_t i = 0; i < e.bytes.size(); ++i)
            ASSERT_EQ(e.bytes[i], streamByte(at + i)) << "byte " << at + i;
        EXPECT_EQ(e.at, streamTime(at));
        EXPECT_EQ(e.lastAt, streamTime(at + e.bytes.size() - 1));
        at += e.bytes.size();
    }
}

TEST(ServiceLog, KeepsTheNewestEntriesAndCountsTheDropped)
{
    struct Case {
        std::size_t capacity;
        int events;
        std::size_t kept;
        std::uint64_t dropped;
        std::uint64_t firstSeq;
    };
    for (const Case c : {Case{3, 2, 2, 0, 1}, Case{3, 3, 3, 0, 1}, Case{3, 7, 3, 4, 5}, Case{1, 4, 1, 3, 4}}) {
        SCOPED_TRACE(c.events);
        ServiceLog log(c.capacity);
        for (int i = 0; i < c.events; ++i)
            log.event(std::chrono::milliseconds(i), TapEventKind::CallFailed, PortError::TimedOut, std::to_string(i));
        const auto all = log.snapshot();
        ASSERT_EQ(all.size(), c.kept);
        EXPECT_EQ(log.dropped(), c.dropped);
        EXPECT_EQ(all.front().seq, c.firstSeq);
        EXPECT_EQ(all.back().text, std::to_string(c.events - 1));
        // Asking from a dropped seq gives what is left, not nothing.
        EXPECT_EQ(log.since(1).size(), c.kept);
        EXPECT_TRUE(log.since(log.nextSeq()).empty());
    }
    ServiceLog log;
    for (std::size_t i = 0; i < ServiceLog::kDefaultCapacity + 5; ++i)
        log.event({}, TapEventKind::Opened, PortError::None, {});
    EXPECT_EQ(log.size(), ServiceLog::kDefaultCapacity);
    EXPECT_EQ(log.dropped(), 5u);
    log.clear();
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(log.dropped(), 0u);
}

TEST(ServiceLog, JoinsBytesOnlyWhileNoReaderHasSeenThem)
{
    ServiceLog log;
    const std::uint8_t a[] = {1, 2};
    const std::uint8_t b[] = {3};
    log.bytes(std::chrono::milliseconds(1), TapDirection::Out, a, WriteMode::Command);
    log.bytes(std::chrono::milliseconds(2), TapDirection::Out, b, WriteMode::Command);
    auto seen = log.snapshot();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(seen[0].at, std::chrono::milliseconds(1));
    EXPECT_EQ(seen[0].lastAt, std::chrono::milliseconds(2));

    // Seen: what follows starts a new entry, so the reader's copy stays whole.
    log.bytes(std::chrono::milliseconds(3), TapDirection::Out, b, WriteMode::Command);
    // Another direction or write mode also starts one.
    log.bytes(std::chrono::milliseconds(4), TapDirection::In, a, WriteMode::Command);
    log.bytes(std::chrono::milliseconds(5), TapDirection::Out, b, WriteMode::Stream);
    log.bytes(std::chrono::milliseconds(6), TapDirection::Out, b, WriteMode::Stream);
    log.bytes(std::chrono::milliseconds(7), TapDirection::Out, {}, WriteMode::Stream);
    const auto fresh = log.since(seen.back().seq + 1);
    ASSERT_EQ(fresh.size(), 3u);
    EXPECT_EQ(fresh[0].bytes, (std::vector<std::uint8_t>{3}));
    EXPECT_EQ(fresh[1].kind, TapEntry::Kind::In);
    EXPECT_TRUE(fresh[2].stream);
    EXPECT_EQ(fresh[2].bytes.size(), 2u);
    EXPECT_EQ(log.snapshot().front().bytes.size(), 3u);
}

TEST(PortTap, SeesTheBytesTakenAndReadAndWhatHappened)
{
    const ScaledClock clock(1000);
    FakePort fake = openFakePort(PortKind::Serial, clock);
    auto log = std::make_shared<ServiceLog>();
    fake.port->setTap(log);
    fake.port->tapEvent(TapEventKind::Opened, "fake 9600 8N1");

    fake.device->setResponder([](std::span<const std::uint8_t>) { return std::vector<std::uint8_t>{0x12}; });
    const std::uint8_t cmd[] = {0x10, 0x04, 0x01};
    ASSERT_TRUE(fake.port->write(cmd).ok());
    ASSERT_EQ(fake.port->waitForInput(std::chrono::seconds(1)), PortError::None);
    std::uint8_t in[4] = {};
    ASSERT_EQ(fake.port->read(in).count, 1u);
    ASSERT_EQ(fake.port->waitForInput(std::chrono::milliseconds(50)), PortError::TimedOut);
    fake.device->setResponder({});
    // A failed write took nothing: no bytes, one event.
    fake.device->failNextWrites(1);
    const std::uint8_t data[] = {'a', 'b', 'c'};
    EXPECT_FALSE(fake.port->write(data).ok());
    fake.device->vanish();
    EXPECT_FALSE(fake.port->write(data).ok());
    fake.port->release();

    const auto all = log->snapshot();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[0].text, "fake 9600 8N1");
    EXPECT_EQ(all[1].bytes, (std::vector<std::uint8_t>(cmd, cmd + 3)));
    EXPECT_EQ(all[2].kind, TapEntry::Kind::In);
    EXPECT_EQ(all[2].bytes, (std::vector<std::uint8_t>{0x12}));
    EXPECT_EQ(all[3].error, PortError::TimedOut);
    EXPECT_EQ(all[4].event, TapEventKind::CallFailed);
    EXPECT_EQ(all[4].error, PortError::IoError);
    EXPECT_EQ(all[5].event, TapEventKind::DeviceGone);
    EXPECT_EQ(all[6].event, TapEventKind::Released);
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_LE(all[i - 1].at, all[i].at);
}

TEST(PortTap, OffOrDetachedRecordsNothingAndChangesNothing)
{
    FakePort fake = openFakePort(PortKind::Serial);
    auto log = std::make_shared<ServiceLog>();
    const std::uint8_t a[] = {1, 2, 3};
    ASSERT_TRUE(fake.port->write(a).ok());
    fake.port->setTap(log);
    ASSERT_TRUE(fake.port->write(a).ok());
    fake.port->setTap(nullptr);
    ASSERT_TRUE(fake.port->write(a).ok());
    fake.port->tapEvent(TapEventKind::Opened, "x");
    fake.port->release();
    EXPECT_EQ(fake.device->written().size(), 9u);
    EXPECT_EQ(bytesOf(log->snapshot(), TapEntry::Kind::Out).size(), 3u);
    EXPECT_EQ(log->size(), 1u);
}

// Stream bytes wait in a stage and go to the log in batches: whatever comes
// next must find them there, whole, in order, with their times, and before
// its own entry. Runs shorter than a batch, one batch, and longer.
TEST(PortTap, StagedStreamBytesAreInTheLogBeforeWhatComesNext)
{
    struct Case {
        const char *what;
        // Does it; what the log must show after the stream entries (or
        // nothing), and whether the port is gone.
        std::function<void(FakePort &, std::shared_ptr<ServiceLog> &)> next;
        std::optional<TapEntry::Kind> after;
    };
    const std::uint8_t cmd[] = {0x0A};
    const Case cases[] = {
        {"a reader asks", [](FakePort &, std::shared_ptr<ServiceLog> &l) {
             EXPECT_EQ(l->nextSeq(), 2u);
             EXPECT_EQ(l->size(), 1u);
         }, std::nullopt},
        {"a read", [](FakePort &f, std::shared_ptr<ServiceLog> &) {
             const std::uint8_t answer[] = {0x12};
             f.device->feedInput(answer);
             std::uint8_t in[4];
             ASSERT_EQ(f.port->read(in).count, 1u);
         }, TapEntry::Kind::In},
        {"a command write", [&](FakePort &f, std::shared_ptr<ServiceLog> &) { ASSERT_TRUE(f.port->write(cmd).ok()); },
         TapEntry::Kind::Out},
        {"an event", [](FakePort &f, std::shared_ptr<ServiceLog> &) { f.port->tapEvent(TapEventKind::Opened, "x"); },
         TapEntry::Kind::Event},
        {"a failed write", [&](FakePort &f, std::shared_ptr<ServiceLog> &) {
             f.device->failNextWrites(1);
             ASSERT_FALSE(f.port->write(cmd, WriteMode::Stream).ok());
         }, TapEntry::Kind::Event},
        {"detaching the tap", [](FakePort &f, std::shared_ptr<ServiceLog> &) { f.port->setTap(nullptr); }, std::nullopt},
        {"attaching another", [](FakePort &f, std::shared_ptr<ServiceLog> &) {
             f.port->setTap(std::make_shared<ServiceLog>());
         }, std::nullopt},
        {"release", [](FakePort &f, std::shared_ptr<ServiceLog> &) { f.port->release(); }, TapEntry::Kind::Event},
        {"the port destroyed", [](FakePort &f, std::shared_ptr<ServiceLog> &) { f.port.reset(); },
         TapEntry::Kind::Event},
    };
    for (const Case &c : cases) {
        for (const std::size_t count : {std::size_t{3}, TapStage::kCapacity, std::size_t{TapStage::kCapacity * 2 + 5}}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(count) + " bytes");
            StepClock clock;
            FakePort fake = openFakePort(PortKind::Serial, clock);
            auto log = std::make_shared<ServiceLog>();
            fake.port->setTap(log);
            writeStream(*fake.port, clock, 0, count);
            clock.set(std::chrono::hours(1));
            c.next(fake, log);
            const auto all = log->snapshot();
            expectStream(all, 0, 0, count);
            const std::size_t streamEntries = (count + ServiceLog::kMaxJoinedBytes - 1) / ServiceLog::kMaxJoinedBytes;
            ASSERT_EQ(all.size(), streamEntries + (c.after ? 1 : 0));
            if (c.after) {
                EXPECT_EQ(all.back().kind, *c.after);
                EXPECT_FALSE(all.back().stream);
                EXPECT_EQ(all.back().at, std::chrono::hours(1));
            }
            EXPECT_EQ(log->nextSeq(), all.back().seq + 1);
        }
    }
}

// A whole run: more than the join limit, interleaved with reads, command
// writes and a reader's look. Every direction change, mode change and look
// starts a new entry in the order of the calls; each entry has the times of
// its first and last byte, also across batch and join boundaries.
TEST(PortTap, StreamEntriesKeepCallOrderAndTheirFirstAndLastTimes)
{
    StepClock clock;
    FakePort fake = openFakePort(PortKind::Serial, clock);
    auto log = std::make_shared<ServiceLog>();
    fake.port->setTap(log);
    const auto read = [&](Clock::Duration at) {
        clock.set(at);
        const std::uint8_t answer[] = {0x34, 0x12};
        fake.device->feedInput(answer);
        std::uint8_t in[4];
        ASSERT_EQ(fake.port->read(in).count, 2u);
    };
    const std::size_t run = ServiceLog::kMaxJoinedBytes + 904;
    writeStream(*fake.port, clock, 0, run);
    read(streamTime(run));
    writeStream(*fake.port, clock, run + 1, run + 11);
    clock.set(streamTime(run + 11));
    const std::uint8_t cmd[] = {0x1B, 0x40};
    ASSERT_TRUE(fake.port->write(cmd).ok());
    writeStream(*fake.port, clock, run + 12, run + 112);
    // Seen: the next bytes start an entry of their own.
    const auto seen = log->snapshot();
    writeStream(*fake.port, clock, run + 112, run + 412);

    const auto all = log->snapshot();
    ASSERT_EQ(all.size(), 7u);
    expectStream(all, 0, 0, run);
    ASSERT_EQ(all[0].bytes.size(), ServiceLog::kMaxJoinedBytes);
    EXPECT_EQ(all[2].kind, TapEntry::Kind::In);
    EXPECT_EQ(all[2].at, streamTime(run));
    expectStream(all, 3, run + 1, 10);
    EXPECT_EQ(all[4].kind, TapEntry::Kind::Out);
    EXPECT_FALSE(all[4].stream);
    EXPECT_EQ(all[4].bytes, (std::vector<std::uint8_t>{0x1B, 0x40}));
    expectStream(all, 5, run + 12, 100);
    expectStream(all, 6, run + 112, 300);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen.back().bytes, all[5].bytes);
    EXPECT_EQ(fake.device->written().size(), run + 10 + 2 + 400);
}

// A Stream write that had to wait (for room in the line's queue, for DSR)
// has the time it returned, when its byte was taken, not when it began.
TEST(PortTap, AStreamWriteThatWaitedHasTheTimeItReturned)
{
    for (const bool dsr : {false, true}) {
        SCOPED_TRACE(dsr ? "DSR off" : "the line's queue held");
        StepClock clock;
        FakePort fake = openFakePort(PortKind::Serial, clock);
        auto log = std::make_shared<ServiceLog>();
        fake.port->setTap(log);
        if (dsr) {
            ASSERT_EQ(fake.port->applySettings({}), PortError::None);
            fake.device->setDsr(false);
        } else {
            fake.device->holdOutput(true);
        }
        // Writes until told to stop: the write that waits is the last.
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (std::size_t i = 0; !stop; ++i) {
                const std::uint8_t b = streamByte(i);
                if (fake.port->write(std::span(&b, 1), WriteMode::Stream).count != 1)
                    return;
            }
        });
        EXPECT_TRUE(fake.device->waitUntilBlocked(1));
        stop = true;
        clock.set(std::chrono::seconds(5));
        if (dsr)
            fake.device->setDsr(true);
        else
            fake.device->holdOutput(false);
        writer.join();
        const auto all = log->snapshot();
        ASSERT_EQ(all.size(), 1u);
        // With DSR off the first write waits; else some went through first.
        EXPECT_EQ(all[0].at, dsr ? Clock::Duration(std::chrono::seconds(5)) : Clock::Duration::zero());
        EXPECT_EQ(all[0].lastAt, std::chrono::seconds(5));
        EXPECT_EQ(fake.device->written().size(), all[0].bytes.size());
    }
}

// One log fed by two ports: each port's bytes all arrive, also after the
// other port is gone; a cleared log forgets what was staged before.
TEST(PortTap, OneLogForTwoPortsAndClear)
{
    StepClock clock;
    FakePort a = openFakePort(PortKind::Serial, clock);
    FakePort b = openFakePort(PortKind::Serial, clock);
    auto log = std::make_shared<ServiceLog>();
    a.port->setTap(log);
    b.port->setTap(log);
    writeStream(*a.port, clock, 0, 5);
    writeStream(*b.port, clock, 5, 10);
    a.port.reset();
    writeStream(*b.port, clock, 10, 300);
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < 300; ++i)
        expected.push_back(streamByte(i));
    EXPECT_EQ(bytesOf(log->snapshot(), TapEntry::Kind::Out), expected);

    writeStream(*b.port, clock, 300, 310);
    log->clear();
    EXPECT_EQ(log->size(), 0u);
    writeStream(*b.port, clock, 310, 312);
    const auto rest = log->snapshot();
    ASSERT_EQ(rest.size(), 1u);
    expectStream(rest, 0, 310, 2);
}

// Writes and reads on their own threads while a reader takes new entries:
// every byte arrives once and in order, with nothing lost or torn.
TEST(PortTap, WritersAndReaderOnThreads)
{
    const ScaledClock clock(1000);
    FakePort fake = openFakePort(PortKind::Serial, clock);
    fake.device->setResponder([](std::span<const std::uint8_t> taken) {
        return std::vector<std::uint8_t>(taken.begin(), taken.end());
    });
    auto log = std::make_shared<ServiceLog>();
    fake.port->setTap(log);
    constexpr int kBytes = 2000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kBytes; ++i) {
            const std::uint8_t b = static_cast<std::uint8_t>(i);
            ASSERT_TRUE(fake.port->write(std::span(&b, 1), WriteMode::Stream).ok());
        }
    });
    std::thread inputReader([&] {
        int got = 0;
        std::uint8_t buf[64];
        while (got < kBytes && fake.port->waitForInput(std::chrono::seconds(20)) == PortError::None)
            got += static_cast<int>(fake.port->read(buf).count);
        done = true;
    });
    std::vector<TapEntry> taken;
    std::uint64_t next = 0;
    while (!done) {
        auto fresh = log->since(next);
        if (!fresh.empty())
            next = fresh.back().seq + 1;
        taken.insert(taken.end(), fresh.begin(), fresh.end());
        std::this_thread::yield();
    }
    writer.join();
    inputReader.join();
    auto rest = log->since(next);
    taken.insert(taken.end(), rest.begin(), rest.end());

    std::vector<std::uint8_t> expected(kBytes);
    for (int i = 0; i < kBytes; ++i)
        expected[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(bytesOf(taken, TapEntry::Kind::Out), expected);
    EXPECT_EQ(bytesOf(taken, TapEntry::Kind::In), expected);
    for (std::size_t i = 1; i < taken.size(); ++i)
        EXPECT_EQ(taken[i].seq, taken[i - 1].seq + 1);
}

// A reader on another thread finds every byte of every write that returned
// before its call, though the bytes wait in a stage between batches.
TEST(PortTap, AReaderSeesEveryByteWrittenBeforeItsCall)
{
    FakePort fake = openFakePort(PortKind::Serial);
    auto log = std::make_shared<ServiceLog>();
    fake.port->setTap(log);
    constexpr std::size_t kBytes = 20000;
    std::atomic<std::size_t> written{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::size_t i = 0; i < kBytes; ++i) {
            const std::uint8_t b = streamByte(i);
            if (fake.port->write(std::span(&b, 1), WriteMode::Stream).count != 1)
                break;
            written.store(i + 1, std::memory_order_release);
        }
        done = true;
    });
    std::vector<std::uint8_t> got;
    std::uint64_t next = 0;
    std::size_t behind = 0;
    for (bool last = false; !last;) {
        last = done;
        const std::size_t returned = written.load(std::memory_order_acquire);
        const auto fresh = log->since(next);
        if (!fresh.empty())
            next = fresh.back().seq + 1;
        for (const TapEntry &e : fresh)
            got.insert(got.end(), e.bytes.begin(), e.bytes.end());
        if (got.size() < returned)
            ++behind;
    }
    writer.join();
    EXPECT_EQ(behind, 0u);
    ASSERT_EQ(got.size(), kBytes);
    for (std::size_t i = 0; i < kBytes; ++i)
        ASSERT_EQ(got[i], streamByte(i)) << i;
}

// Taps attached and detached on one thread while another writes and reads:
// no call uses a tap that is gone or half set, and no byte is seen twice.
TEST(PortTap, AttachAndDetachWhileWriting)
{
    FakePort fake = openFakePort(PortKind::Serial);
    fake.device->setResponder([](std::span<const std::uint8_t> taken) {
        return std::vector<std::uint8_t>(taken.begin(), taken.end());
    });
    auto first = std::make_shared<ServiceLog>();
    auto second = std::make_shared<ServiceLog>();
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        for (int i = 0; !done; ++i) {
            fake.port->setTap(i % 3 == 0 ? nullptr : (i % 3 == 1 ? first : second));
            std::this_thread::yield();
        }
    });
    constexpr int kBytes = 3000;
    std::uint8_t in[8];
    for (int i = 0; i < kBytes; ++i) {
        const std::uint8_t b = static_cast<std::uint8_t>(i);
        ASSERT_TRUE(fake.port->write(std::span(&b, 1)).ok());
        ASSERT_EQ(fake.port->read(in).count, 1u);
    }
    done = true;
    switcher.join();
    const std::size_t seen = bytesOf(first->snapshot(), TapEntry::Kind::Out).size() +
                             bytesOf(second->snapshot(), TapEntry::Kind::Out).size();
    EXPECT_LE(seen, static_cast<std::size_t>(kBytes));
}

} // namespace
} // namespace posmaint::port
