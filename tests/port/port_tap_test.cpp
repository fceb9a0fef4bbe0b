// The port's tap and the bounded log it feeds.

#include "platform/port/port_tap.h"
#include "testing/fake_channel.h"

#include <gtest/gtest.h>

#include <atomic>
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
