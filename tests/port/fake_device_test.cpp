// Port behaviour that needs modem lines, an output queue or injected faults:
// only the in-memory device has them.

#include "testing/fake_channel.h"
#include "test_pattern.h"

#include <gtest/gtest.h>

#include <thread>

namespace posmaint::port::testing {
namespace {

using namespace std::chrono_literals;

// The ScaledClock factor for fast tests: an hour of clock time then passes in seconds of real
// time, and a 2000 ms deadline in about 2 ms.
constexpr double kFast = 1000.0;

// Starts from kPortTimeouts and changes only the write total timeout. A write's deadline is the
// multiplier times the byte count plus the constant, so (0, 2000) gives 2 s for a write of any
// length.
PortTimeouts writeTimeouts(std::uint32_t multiplier, std::uint32_t constant)
{
    PortTimeouts t = kPortTimeouts;
    t.writeTotalTimeoutMultiplier = multiplier;
    t.writeTotalTimeoutConstant = constant;
    return t;
}

// Default line settings with only the flow control changed.
LineSettings withFlow(FlowControl flow)
{
    LineSettings s;
    s.flow = flow;
    return s;
}

// A serial fake port with `settings` applied.
FakePort openSerial(const Clock &clock, const LineSettings &settings = {})
{
    FakePort fake = openFakePort(PortKind::Serial, clock);
    // EXPECT rather than ASSERT: gtest's ASSERT returns void and cannot be used in a function that
    // returns a FakePort.
    EXPECT_EQ(fake.port->applySettings(settings), PortError::None);
    return fake;
}

// With default settings, output is gated on DSR. A write made while DSR is off must wait, send
// nothing, and then finish whole once DSR comes back.
TEST(FakeDsrDtrFlow, HoldsOutputWhileDsrIsOffAndResumesWhenItComesBack)
{
    const ScaledClock clock(100); // the default deadline: seconds, if broken
    const FakePort fake = openSerial(clock);
    const std::vector<std::uint8_t> data = pattern(40);
    fake.device->setDsr(false);

    IoResult r;
    // The write runs on its own thread because it blocks until DSR returns; r is read only after
    // join.
    std::jthread writer([&] { r = fake.port->write(data); });
    // Waits until the write is actually blocked in the device, so the empty check below cannot run
    // before the writer has started.
    ASSERT_TRUE(fake.device->waitUntilBlocked(1));
    EXPECT_TRUE(fake.device->written().empty()) << "sent while DSR was off";
    fake.device->setDsr(true);
    writer.join();
    EXPECT_EQ(r.error, PortError::None) << errorName(r.error);
    EXPECT_EQ(r.count, data.size());
    EXPECT_EQ(fake.device->written(), data);
}

TEST(FakeDsrDtrFlow, TimesOutWhenDsrNeverComes)
{
    const ScaledClock clock(kFast);
    const FakePort fake = openSerial(clock);
    // DSR stays off, so the write can end only when its flat 2 s deadline runs out, with nothing
    // sent.
    ASSERT_EQ(fake.port->setTimeouts(writeTimeouts(0, 2000)), PortError::None);
    fake.device->setDsr(false);
    const auto start = clock.now();
    const IoResult r = fake.port->write(pattern(10));
    EXPECT_EQ(r.error, PortError::TimedOut);
    EXPECT_EQ(r.count, 0u);
    // Measured on the scaled clock: 2 s here is about 2 ms of real time.
    EXPECT_GE(clock.now() - start, 2s);
    EXPECT_TRUE(fake.device->written().empty());
}

// DSR off must not hold output under CTS/RTS or XON/XOFF flow, or under DSR/DTR flow on a device
// that reports no modem lines.
TEST(FakeDsrDtrFlow, DsrIsIgnoredWhereItDoesNotGateOutput)
{
    struct Case {
        const char *name;
        FlowControl flow;
        bool modemLines;
    };
    const Case cases[] = {
        {"CTS/RTS flow", FlowControl::CtsRts, true},
        {"XON/XOFF flow", FlowControl::XonXoff, true},
        {"DSR/DTR on a device without modem lines", FlowControl::DsrDtr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScaledClock clock(kFast);
        const FakePort fake = openFakePort(PortKind::Serial, clock);
        fake.device->setModemLinesSupported(c.modemLines);
        ASSERT_EQ(fake.port->applySettings(withFlow(c.flow)), PortError::None);
        ASSERT_EQ(fake.port->setTimeouts(writeTimeouts(0, 2000)), PortError::None);
        fake.device->setDsr(false);
        const std::vector<std::uint8_t> data = pattern(30);
        // With a 2 s deadline, any hold on DSR would end in a time-out. A successful write shows
        // that DSR gated nothing.
        EXPECT_TRUE(fake.port->write(data).ok());
        EXPECT_EQ(fake.device->written(), data);
    }
}

TEST(FakeCtsRtsFlow, OutputWaitsForCtsAndATimedOutWriteNeverGoesOutLater)
{
    const ScaledClock clock(kFast);
    const FakePort fake = openSerial(clock, withFlow(FlowControl::CtsRts));
    ASSERT_EQ(fake.port->setTimeouts(writeTimeouts(0, 2000)), PortError::None);
    // Opening with CTS/RTS flow raises RTS and leaves DTR low.
    EXPECT_TRUE(fake.device->rts());
    EXPECT_FALSE(fake.device->dtr());

    fake.device->setCts(false);
    const IoResult r = fake.port->write(pattern(10));
    EXPECT_EQ(r.error, PortError::TimedOut);
    EXPECT_EQ(r.count, 0u) << "held bytes were flushed, none went out";
    // Nothing left in the device queue: the timed-out bytes were discarded, not held back.
    EXPECT_EQ(fake.device->queuedOutput(), 0u);
    fake.device->setCts(true);
    // Raising CTS after the time-out releases nothing, because the held bytes are already gone.
    EXPECT_TRUE(fake.device->written().empty());

    const std::vector<std::uint8_t> data = pattern(10, 100);
    // The later write's bytes are the only ones that ever reach the line.
    EXPECT_TRUE(fake.port->write(data).ok());
    EXPECT_EQ(fake.device->written(), data);
}

// 9600 baud, 8N1: 960 bytes a second, and "about 10 ms" is 9 bytes.
TEST(FakeOutputQueue, CommandWaitsForTheLineStreamOnlyForTheLastTenMilliseconds)
{
    struct Case {
        const char *name;
        WriteMode mode;
        std::size_t size;
        bool held; // the line does not move
        PortError error;
        std::size_t count;
        std::size_t maxQueuedAfter;
        std::size_t sentAfterRelease;
    };
    // At 960 bytes a second, 10 ms is 9.6 bytes, so a stream may return with at most 9 still
    // queued. A command returns only when all 100 bytes have gone. On a held line, a 5-byte stream
    // fits in that allowance: it succeeds and leaves 5 queued. A 50-byte stream does not fit, and
    // a command never drains, so both time out with nothing counted and nothing queued.
    const Case cases[] = {
        {"command drains", WriteMode::Command, 100, false, PortError::None, 100, 0, 100},
        {"stream leaves at most 10 ms", WriteMode::Stream, 100, false, PortError::None, 100, 9, 100},
        {"stream of a few bytes on a held line", WriteMode::Stream, 5, true, PortError::None, 5, 5, 5},
        {"stream of more than 10 ms on a held line", WriteMode::Stream, 50, true, PortError::TimedOut, 0, 0, 0},
        {"command on a held line", WriteMode::Command, 5, true, PortError::TimedOut, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScaledClock clock(kFast);
        const FakePort fake = openSerial(clock);
        // Rows that drain get the whole default budget, so a loaded machine
        // cannot turn them into time-outs; rows that must time out get 2 s.
        if (c.error == PortError::TimedOut) {
            ASSERT_EQ(fake.port->setTimeouts(writeTimeouts(0, 2000)), PortError::None);
        }
        // This is line time on the scaled clock: 100 bytes take about 104 ms of clock time to
        // leave.
        fake.device->setOutputRate(960);
        fake.device->holdOutput(c.held);
        const std::vector<std::uint8_t> data = pattern(c.size);

        const IoResult r = fake.port->write(data, c.mode);
        EXPECT_EQ(r.error, c.error) << errorName(r.error);
        EXPECT_EQ(r.count, c.count);
        // Bounds what is still waiting in the device when the write returns.
        EXPECT_LE(fake.device->queuedOutput(), c.maxQueuedAfter);
        if (c.mode == WriteMode::Command && c.error == PortError::None) {
            EXPECT_EQ(fake.device->written(), data);
        }

        // Let the line go at once and see what was still to be sent.
        fake.device->setOutputRate(0);
        // With the rate at 0 (straight through) and the hold lifted, whatever was still queued
        // goes out at once. written() then shows all the bytes for draining rows, 5 for the small
        // held stream, and none for rows whose queue was flushed on time-out.
        fake.device->holdOutput(false);
        EXPECT_EQ(fake.device->written(), std::vector<std::uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.sentAfterRelease)));
    }
}

TEST(FakeWrites, ShortWritesAreResumedUntilEverythingIsTaken)
{
    struct Case {
        const char *name;
        std::size_t atMost;
        int writes;
    };
    // One row lets the device take only 7 bytes for each of its first five writes; the other lets
    // it take none for three. Either way the port keeps writing until all 100 bytes are taken.
    for (const Case c : {Case{"a few bytes at a time", 7, 5}, Case{"busy a few times", 0, 3}}) {
        SCOPED_TRACE(c.name);
        const FakePort fake = openSerial(steadyClock());
        fake.device->takeAtMost(c.atMost, c.writes);
        const std::vector<std::uint8_t> data = pattern(100);
        const IoResult r = fake.port->write(data);
        EXPECT_TRUE(r.ok()) << errorName(r.error);
        EXPECT_EQ(r.count, data.size());
        EXPECT_EQ(fake.device->written(), data);
    }
}

TEST(FakeWrites, ATimedOutWriteCountsWhatTheDeviceTook)
{
    const ScaledClock clock(kFast);
    // CTS/RTS flow: the write reaches the device in one piece.
    const FakePort fake = openSerial(clock, withFlow(FlowControl::CtsRts));
    ASSERT_EQ(fake.port->setTimeouts(writeTimeouts(0, 2000)), PortError::None);
    fake.device->takeAtMost(20);
    // The device owns its responder, so the lambda holds a weak_ptr. A shared_ptr captured there
    // would form a reference cycle and keep the device alive.
    const std::weak_ptr<FakeDevice> device = fake.device;
    fake.device->setResponder([device](std::span<const std::uint8_t>) {
        device.lock()->setAccepting(false); // the printer fills up after 20 bytes
        return std::vector<std::uint8_t>{};
    });
    const std::vector<std::uint8_t> data = pattern(100);
    const IoResult r = fake.port->write(data);
    EXPECT_EQ(r.error, PortError::TimedOut);
    // A write that times out still counts the 20 bytes the device took before it stopped
    // accepting.
    EXPECT_EQ(r.count, 20u);
    EXPECT_EQ(fake.device->written(), std::vector<std::uint8_t>(data.begin(), data.begin() + 20));
}

TEST(FakeWrites, FailuresAreReportedAndOnlyAVanishedDeviceStaysFailed)
{
    struct Case {
        PortError failure;
        PortError next;
    };
    // Each row fails one write with its error. Only DeviceGone also fails the next write; the
    // other errors let it succeed.
    for (const Case c : {Case{PortError::IoError, PortError::None},
                         Case{PortError::OutOfPaper, PortError::None},
                         Case{PortError::DeviceGone, PortError::DeviceGone}}) {
        SCOPED_TRACE(errorName(c.failure));
        const FakePort fake = openSerial(steadyClock());
        fake.device->failNextWrites(1, c.failure);
        const IoResult r = fake.port->write(pattern(10));
        EXPECT_EQ(r.error, c.failure);
        EXPECT_EQ(r.count, 0u);
        EXPECT_EQ(fake.port->write(pattern(10)).error, c.next);
    }
}

// A printer that answers ESC j n with two bytes, however the command is split.
TEST(FakeResponder, AnswersCommandsAsInput)
{
    const FakePort fake = openSerial(steadyClock());
    // The buffer is shared across responder calls because the command can arrive split over
    // several writes; bytes that do not complete a command are kept for the next call.
    auto pending = std::make_shared<std::vector<std::uint8_t>>();
    fake.device->setResponder([pending](std::span<const std::uint8_t> taken) {
        pending->insert(pending->end(), taken.begin(), taken.end());
        std::vector<std::uint8_t> reply;
        // A match needs ESC, 'j' and n all present, hence i + 2 < size. The reply is n then 0xA0 +
        // n, so n = 5 gives {0x05, 0xA5}. The bytes up to and including the command are erased so
        // it is answered only once.
        for (std::size_t i = 0; i + 2 < pending->size(); ++i) {
            if ((*pending)[i] == 0x1B && (*pending)[i + 1] == 'j') {
                const std::uint8_t n = (*pending)[i + 2];
                reply = {n, static_cast<std::uint8_t>(0xA0 + n)};
                pending->erase(pending->begin(), pending->begin() + static_cast<std::ptrdiff_t>(i + 3));
                break;
            }
        }
        return reply;
    });

    // Eight filler bytes put the command across the 9-byte DSR/DTR chunks.
    std::vector<std::uint8_t> command(8, 0x00);
    // That makes 11 bytes: the first 9-byte chunk ends with ESC, and 'j' and 5 arrive in the
    // second, so the responder must join the two.
    command.insert(command.end(), {0x1B, 'j', 0x05});
    ASSERT_TRUE(fake.port->write(command).ok());
    ASSERT_EQ(fake.port->waitForInput(1s), PortError::None);
    std::uint8_t answer[4];
    // The buffer holds four bytes but only the two-byte reply is pending, so the read returns two.
    const IoResult r = fake.port->read(answer);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::vector<std::uint8_t>(answer, answer + r.count), (std::vector<std::uint8_t>{0x05, 0xA5}));
}

TEST(FakeOpen, FailsWithTheDevicesOpenError)
{
    const auto device = std::make_shared<FakeDevice>();
    // Each open error is returned as it is, with no port and the device not left open; clearing
    // the error lets the same device open again.
    for (const PortError e : {PortError::AccessDenied, PortError::NoSuchDevice, PortError::Busy}) {
        device->setOpenError(e);
        const OpenResult r = openFakePort(device, PortKind::Serial);
        EXPECT_EQ(r.error, e);
        EXPECT_FALSE(r.port);
        EXPECT_FALSE(device->isOpen());
    }
    device->setOpenError(PortError::None);
    EXPECT_TRUE(openFakePort(device, PortKind::Serial).port);
}

// The device accepts nothing, so the write blocks. release() from another thread must wake it with
// Released, and the device may close only after the call has left, which closedWhileBusy confirms.
TEST(FakeRelease, ClosesOnlyAfterTheBlockedCallHasLeft)
{
    const ScaledClock clock(kFast); // a write that is not woken ends within seconds
    const FakePort fake = openSerial(clock);
    fake.device->setAccepting(false);
    IoResult r;
    std::jthread writer([&] { r = fake.port->write(pattern(10)); });
    ASSERT_TRUE(fake.device->waitUntilBlocked(1));
    EXPECT_TRUE(fake.port->release());
    EXPECT_FALSE(fake.device->isOpen());
    EXPECT_FALSE(fake.device->closedWhileBusy());
    writer.join();
    EXPECT_EQ(r.error, PortError::Released);
}

TEST(FakeRelease, InterruptLeavesTheDeviceOpen)
{
    const FakePort fake = openSerial(steadyClock());
    // interrupt() makes later calls return Released but does not close the device; release()
    // afterwards still closes it.
    fake.port->interrupt();
    EXPECT_EQ(fake.port->write(pattern(1)).error, PortError::Released);
    EXPECT_TRUE(fake.device->isOpen());
    EXPECT_TRUE(fake.port->release());
    EXPECT_FALSE(fake.device->isOpen());
}

// Writes are serialised as a whole: with DSR/DTR flow a write goes out in
// 9-byte chunks, which must not interleave with another thread's.
TEST(FakeConcurrency, WritesStayWholeAndInputStaysInOrderAcrossThreads)
{
    const ScaledClock clock(kFast);
    const FakePort fake = openSerial(clock);
    fake.device->setOutputRate(960); // writes take line time: they overlap if they can
    constexpr int kMessages = 50;
    constexpr std::size_t kSize = 24;
    // Each message is 24 bytes of its writer's tag, with the message index in the last byte. At
    // 960 bytes a second each message takes about 25 ms of clock time, so the two writers overlap
    // unless writes are serialised.
    auto writer = [&](std::uint8_t tag) {
        for (int i = 0; i < kMessages; ++i) {
            std::vector<std::uint8_t> message(kSize, tag);
            message.back() = static_cast<std::uint8_t>(i);
            EXPECT_TRUE(fake.port->write(message).ok());
        }
    };
    const std::vector<std::uint8_t> incoming = pattern(5000);
    std::vector<std::uint8_t> read;
    std::jthread reader([&] {
        std::uint8_t buffer[64];
        while (read.size() < incoming.size()) {
            // On the scaled clock an hour is seconds of real time: enough
            // for a loaded machine (10 s, 10 ms real, was not under Wine).
            if (fake.port->waitForInput(std::chrono::hours(1)) != PortError::None)
                return;
            const IoResult r = fake.port->read(buffer);
            if (!r.ok())
                return;
            read.insert(read.end(), buffer, buffer + r.count);
        }
    });
    std::jthread a(writer, 0xAA);
    std::jthread b(writer, 0xBB);
    // Feeds the 5000 bytes in 100-byte pieces while both writers run; 5000 is a multiple of 100,
    // so the last subspan fits exactly.
    for (std::size_t i = 0; i < incoming.size(); i += 100)
        fake.device->feedInput(std::span(incoming).subspan(i, 100));
    a.join();
    b.join();
    reader.join();

    EXPECT_EQ(read, incoming);
    const std::vector<std::uint8_t> out = fake.device->written();
    // Two writers, 50 messages each, 24 bytes a message: 2400 bytes.
    ASSERT_EQ(out.size(), 2 * kMessages * kSize);
    int next[2] = {0, 0};
    // The output is walked in 24-byte steps, and each step must be one whole message from a single
    // writer.
    for (std::size_t at = 0; at < out.size(); at += kSize) {
        const std::uint8_t tag = out[at];
        ASSERT_TRUE(tag == 0xAA || tag == 0xBB);
        for (std::size_t k = 0; k + 1 < kSize; ++k)
            ASSERT_EQ(out[at + k], tag) << "interleaved at byte " << at + k;
        // next[0] counts 0xAA messages and next[1] counts 0xBB messages, so each writer's messages
        // must come out in the order they were written.
        EXPECT_EQ(out[at + kSize - 1], next[tag == 0xBB]++);
    }
}

// A USB printer-class device opened for reading and writing: a parallel
// port that answers. One that cannot be read stays write-only.
TEST(ParallelPort, AnswersWhereTheDeviceCanBeRead)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "usb printer" : "parallel port");
        auto device = std::make_shared<FakeDevice>();
        device->setAnswersOnParallel(answers);
        // The responder answers any three-byte write that starts with ESC with the two bytes
        // {0x34, 0x12}.
        device->setResponder([](std::span<const std::uint8_t> taken) {
            return taken.size() == 3 && taken[0] == 0x1B ? std::vector<std::uint8_t>{0x34, 0x12}
                                                         : std::vector<std::uint8_t>{};
        });
        const OpenResult opened = openFakePort(device, PortKind::Parallel);
        ASSERT_TRUE(opened.port);
        Port &port = *opened.port;
        EXPECT_EQ(port.kind(), PortKind::Parallel);
        EXPECT_EQ(port.hasInput(), answers);
        // Line settings do not apply to a parallel port, whether or not it answers.
        EXPECT_EQ(port.applySettings(LineSettings{}), PortError::NotSupported);

        const std::uint8_t read[] = {0x1B, 0x6A, 0x05};
        ASSERT_TRUE(port.write(read).ok());
        // On a write-only port every input call is NotSupported. purge still reports success but
        // leaves the device's input untouched.
        if (!answers) {
            std::uint8_t buffer[4];
            EXPECT_EQ(port.inputCount().error, PortError::NotSupported);
            EXPECT_EQ(port.read(buffer).error, PortError::NotSupported);
            EXPECT_EQ(port.waitForInput(0s), PortError::NotSupported);
            EXPECT_EQ(port.purge(true, true), PortError::None);
            // The responder's two-byte reply is still pending in the device.
            EXPECT_EQ(device->pendingInput(), 2u) << "a write-only port touched the input";
            continue;
        }
        ASSERT_EQ(port.waitForInput(1s), PortError::None);
        EXPECT_EQ(port.inputCount().count, 2u);
        std::uint8_t got[8];
        const IoResult r = port.read(got);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.count, 2u);
        EXPECT_EQ(got[0], 0x34);
        EXPECT_EQ(got[1], 0x12);

        const std::uint8_t stale[] = {0xEE};
        device->feedInput(stale);
        // This purge empties the stale byte, so no input is pending afterwards.
        EXPECT_EQ(port.purge(false, true), PortError::None);
        EXPECT_EQ(port.inputCount().count, 0u);
    }
}

// A download block on a network port: a printer that stalls ends it after
// one byte's deadline, however large the block; one that takes bytes slowly
// but steadily does not.
TEST(NetworkStreamWrite, TheDeadlineCountsFromTheLastProgress)
{
    struct Case {
        const char *name;
        bool accepting;
        double rate; // bytes a second of clock time; 0: straight through
        PortError want;
    };
    // A stalled printer takes nothing and must time out. The slow one takes 4096 bytes at 100 a
    // second, about 41 s, which is longer than one byte's deadline, and must still succeed.
    const Case cases[] = {
        {"stalled", false, 0, PortError::TimedOut},
        {"slow but steady", true, 100, PortError::None},
    };
    const std::vector<std::uint8_t> block = pattern(4096);
    const Clock::Duration oneByte = 22s; // 20000 ms x 1 + 2000 ms
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScaledClock clock(kFast);
        auto device = std::make_shared<FakeDevice>(clock);
        device->setAccepting(c.accepting);
        device->setOutputRate(c.rate);
        // The device can hold only 64 bytes, so it cannot take the block in one go. The write
        // keeps waiting for room as the line drains, and each new byte taken counts as progress.
        device->setOutputCapacity(64);
        const OpenResult opened = openFakePort(device, PortKind::Network, clock);
        ASSERT_TRUE(opened.port);
        EXPECT_EQ(opened.port->kind(), PortKind::Network);
        const auto start = clock.now();
        const IoResult r = opened.port->write(block, WriteMode::Stream);
        const auto took = clock.now() - start;
        EXPECT_EQ(r.error, c.want) << errorName(r.error);
        if (c.want == PortError::TimedOut) {
            EXPECT_GE(took, oneByte);
            // The deadline for the whole block would be 4096 × 20000 ms + 2000 ms, far beyond 66
            // s.
            EXPECT_LT(took, 3 * oneByte) << "the whole block's deadline, not one byte's";
        } else {
            EXPECT_EQ(r.count, block.size());
            // Finishing after more than 22 s shows that the deadline was restarted by each byte
            // taken.
            EXPECT_GT(took, oneByte) << "the case does not show the deadline moving";
        }
    }
}

} // namespace
} // namespace posmaint::port::testing
