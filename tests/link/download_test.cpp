// The download loop on the fake device and through a real pty to the
// simulated printer: the bytes on the line, progress on an injected clock,
// the failures, cancelling and releasing the port under it.

#include "link/download.h"
#include "link/printer_model.h"
#include "link/quick_commands.h"
#include "printer_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace posmaint::link {
namespace {

using namespace std::chrono_literals;
using port::PortError;
using Status = DownloadResult::Status;
using testing::Bytes;

const Bytes kModeCommand{0x1C, 0x67, 0x33, 0x00, 0x51, 0x44, 0xA7, 0xC5};

Bytes fileOf(std::size_t size)
{
    Bytes bytes(size);
    std::mt19937 random(7);
    for (auto &b : bytes)
        b = std::uint8_t(random());
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes prefix(const Bytes &bytes, std::size_t count) { return {bytes.begin(), bytes.begin() + std::ptrdiff_t(count)}; }

DownloadOptions optionsFor(PrinterModel model)
{
    DownloadOptions options;
    options.modeCommandFirst = printerModelFacts(model).downloadModeFirst;
    return options;
}

// A clock that moves only when told.
class ManualClock final : public port::Clock {
public:
    Duration now() const override { return Duration(m_now.load()); }
    Duration realWait(Duration clockTime) const override { return clockTime; }
    void advance(Duration by) { m_now += by.count(); }

private:
    std::atomic<Duration::rep> m_now{0};
};

// A fake device's channel that records the size of every write the port
// makes on it.
class RecordingChannel final : public port::Channel {
public:
    explicit RecordingChannel(std::shared_ptr<port::testing::FakeDevice> device,
                              port::PortKind kind = port::PortKind::Serial)
        : m_inner(std::move(device), kind) {}

    std::vector<std::size_t> writes() const
    {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }

    const std::string &path() const override { return m_inner.path(); }
    bool hasInput() const override { return m_inner.hasInput(); }
    port::ChannelIo write(std::span<const std::uint8_t> bytes) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_writes.push_back(bytes.size());
        }
        return m_inner.write(bytes);
    }
    port::ChannelIo read(std::span<std::uint8_t> buffer) override { return m_inner.read(buffer); }
    port::ChannelIo inputQueued() override { return m_inner.inputQueued(); }
    port::ChannelIo outputQueued() override { return m_inner.outputQueued(); }
    PortError flush(bool output, bool input) override { return m_inner.flush(output, input); }
    PortError getSettings(port::ChannelSettings &out) override { return m_inner.getSettings(out); }
    PortError setSettings(const port::ChannelSettings &settings) override { return m_inner.setSettings(settings); }
    bool isPseudoTerminal() const override { return m_inner.isPseudoTerminal(); }
    port::ModemLines &modemLines() override { return m_inner.modemLines(); }
    port::WaitResult waitReady(port::Readiness what, port::Clock::Duration realTimeout) override
    {
        return m_inner.waitReady(what, realTimeout);
    }
    void wake() override { m_inner.wake(); }
    PortError close() override { return m_inner.close(); }

private:
    port::testing::FakeChannel m_inner;
    mutable std::mutex m_mutex;
    std::vector<std::size_t> m_writes;
};

class DownloadOnBothDevices : public ::testing::TestWithParam<bool> {
protected:
    bool onPty() const { return GetParam(); }
    void open(const port::Clock &clock = port::steadyClock())
    {
        printer = testing::makePrinter(onPty(), clock);
        port = printer->port();
        ASSERT_NE(port, nullptr);
        if (onPty())
            sim().setDownloadIdleGap(20ms);
    }
    sim::SimPrinter &sim() { return dynamic_cast<testing::OnPty &>(*printer).printer.sim; }

    // Checks what the printer got by a marker written once the download
    // returned: a line feed the download should not have sent would stand
    // before the marker.
    void expectReceivedBeforeMarker(const Bytes &wire)
    {
        ASSERT_EQ(sendCommand(port, kSelfTest).count, kSelfTest.size());
        const Bytes all = concat({wire, Bytes(kSelfTest.begin(), kSelfTest.end())});
        EXPECT_EQ(printer->received(all.size()), all);
    }

    std::unique_ptr<testing::Printer> printer;
    std::shared_ptr<port::Port> port;
};

TEST_P(DownloadOnBothDevices, SendsTheModeCommandTheFileAndOneLineFeed)
{
    const struct {
        PrinterModel model;
        std::size_t size;
    } cases[] = {
        {PrinterModel::KT10, 3000}, {PrinterModel::KT20, 3000}, {PrinterModel::HM50, 700},
        {PrinterModel::KT10, 0},    {PrinterModel::KT20, 0},
    };
    for (const auto &c : cases) {
        const std::string name = std::string(printerModelFacts(c.model).listText) + " " + std::to_string(c.size);
        open();
        const Bytes file = fileOf(c.size);
        const DownloadResult result = downloadFile(port, file, optionsFor(c.model));
        EXPECT_EQ(result.status, Status::Done) << name;
        EXPECT_EQ(result.sent, c.size) << name;
        EXPECT_EQ(result.error, PortError::None) << name;
        const bool modeFirst = c.model == PrinterModel::KT10;
        const Bytes wire = concat({modeFirst ? kModeCommand : Bytes{}, file, {0x0A}});
        EXPECT_EQ(printer->received(wire.size()), wire) << name;
        if (onPty() && modeFirst) {
            // The printer took the command: the file and the line feed
            // arrived as download data.
            const Bytes data = concat({file, {0x0A}});
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08x", unsigned(sim::crc32(data)));
            const std::string end = "DOWNLOAD-END " + std::to_string(data.size()) + " bytes crc32 " + crc;
            EXPECT_TRUE(sim().waitForLog(end, 10s)) << name << "\n" << sim().log();
            EXPECT_NE(sim().log().find("DOWNLOAD-MODE\n"), std::string::npos) << name;
        }
    }
}

TEST_P(DownloadOnBothDevices, CancelStopsBetweenTwoBytesWithoutTheLineFeed)
{
    for (const std::size_t cancelAt : {std::size_t(0), std::size_t(700)}) {
        open();
        const Bytes file = fileOf(2000);
        std::atomic<bool> cancel{cancelAt == 0};
        std::vector<std::size_t> reports;
        DownloadOptions options = optionsFor(PrinterModel::KT10);
        options.progressInterval = port::Clock::Duration::zero();
        options.onProgress = [&](std::size_t sent) {
            reports.push_back(sent);
            if (sent == cancelAt)
                cancel = true;
        };
        options.cancelled = [&] { return cancel.load(); };
        const DownloadResult result = downloadFile(port, file, options);
        EXPECT_EQ(result.status, Status::Cancelled) << cancelAt;
        EXPECT_EQ(result.sent, cancelAt);
        EXPECT_EQ(reports.size(), cancelAt) << "no report of the total";
        // Cancelled before anything went out: not even the mode command.
        const Bytes wire = cancelAt == 0 ? Bytes{} : concat({kModeCommand, prefix(file, cancelAt)});
        SCOPED_TRACE(cancelAt);
        expectReceivedBeforeMarker(wire);
    }
}

TEST_P(DownloadOnBothDevices, ReleasedBetweenTwoBytesIsPortClosed)
{
    open();
    const Bytes file = fileOf(2000);
    DownloadOptions options = optionsFor(PrinterModel::KT10);
    options.progressInterval = port::Clock::Duration::zero();
    options.onProgress = [this](std::size_t sent) {
        if (sent == 500)
            port->release();
    };
    const DownloadResult result = downloadFile(port, file, options);
    EXPECT_EQ(result.status, Status::PortClosed);
    EXPECT_EQ(result.sent, 500u);
    EXPECT_EQ(result.error, PortError::Released);
    const Bytes wire = concat({kModeCommand, prefix(file, 500)});
    EXPECT_EQ(printer->received(wire.size()), wire);
}

INSTANTIATE_TEST_SUITE_P(Devices, DownloadOnBothDevices, ::testing::Values(false, true), testing::deviceName);

// The port released by another thread while the download runs flat out on
// the pty: as the window's close does it.
TEST(DownloadOnSim, ReleasedFromAnotherThreadMidwayIsPortClosed)
{
    testing::OnPty printer;
    sim::SimPrinter &sim = printer.printer.sim;
    const std::shared_ptr<port::Port> port = printer.port();
    ASSERT_NE(port, nullptr);
    sim.setDownloadIdleGap(20ms);
    sim.setLogSink([port](const std::string &line) {
        if (line == "DOWNLOAD 1024 bytes")
            port->release();
    });
    const Bytes file = fileOf(1 << 20);
    const DownloadResult result = downloadFile(port, file, optionsFor(PrinterModel::KT10));
    EXPECT_EQ(result.status, Status::PortClosed);
    EXPECT_EQ(result.error, PortError::Released);
    EXPECT_GE(result.sent, 1024u);
    EXPECT_LT(result.sent, file.size());
    // The line goes quiet: what reached the printer is the start of the
    // file and no line feed. (Bytes a stream write left queued may be
    // flushed by the release, so it can be less than was counted.)
    ASSERT_TRUE(sim.waitForLog("DOWNLOAD-END", 10s)) << sim.log();
    const Bytes got = sim.received();
    ASSERT_GE(got.size(), kModeCommand.size() + 1024);
    EXPECT_LE(got.size(), kModeCommand.size() + result.sent);
    EXPECT_EQ(got, prefix(concat({kModeCommand, file}), got.size()));
}

// ---------------------------------------------------------------------------
// On the fake device.

TEST(Download, OneFileBytePerWriteUnlessToldOtherwiseOrOnANetworkPort)
{
    const Bytes file = fileOf(10'000);
    const struct {
        const char *name;
        port::PortKind kind;
        std::optional<std::size_t> blockSize;
        std::size_t blocks; // file writes
    } cases[] = {
        {"default", port::PortKind::Serial, std::nullopt, 10'000},
        {"parallel default", port::PortKind::Parallel, std::nullopt, 10'000},
        {"0 counts as 1", port::PortKind::Serial, 0, 10'000},
        {"64", port::PortKind::Serial, 64, 157},
        {"larger than the file", port::PortKind::Serial, 16384, 1},
        {"network default", port::PortKind::Network, std::nullopt, 3},
        {"network, told 1", port::PortKind::Network, 1, 10'000},
    };
    for (const auto &c : cases) {
        auto device = std::make_shared<port::testing::FakeDevice>();
        auto channel = std::make_unique<RecordingChannel>(device, c.kind);
        const RecordingChannel &recorded = *channel;
        const auto port = std::make_shared<port::Port>(std::move(channel), c.kind);
        DownloadOptions options = optionsFor(PrinterModel::KT10);
        if (c.blockSize)
            options.blockSize = *c.blockSize;
        const DownloadResult result = downloadFile(port, file, options);
        EXPECT_EQ(result.status, Status::Done) << c.name;
        EXPECT_EQ(device->written(), concat({kModeCommand, file, {0x0A}})) << c.name;
        const std::vector<std::size_t> writes = recorded.writes();
        ASSERT_EQ(writes.size(), c.blocks + 2) << c.name;
        EXPECT_EQ(writes.front(), kModeCommand.size()) << c.name;
        EXPECT_EQ(writes.back(), 1u) << c.name;
        const std::size_t block = std::max<std::size_t>(c.blockSize.value_or(downloadBlockSize(port.get())), 1);
        for (std::size_t i = 1; i + 1 < writes.size(); ++i)
            EXPECT_EQ(writes[i], std::min(block, file.size() - (i - 1) * block)) << c.name << " write " << i;
    }
}

TEST(Download, FileBytesStreamAheadOfTheLineAndTheLineFeedDrainsIt)
{
    // A printer that takes 960 bytes a second at 9600 baud: stream writes
    // leave a few bytes queued, a command write waits until none are. Time
    // runs only ten times faster (the file takes about 20 ms), so that even a
    // slowed build writes faster than the line drains.
    const port::ScaledClock clock(10);
    testing::FakePrinter printer(clock);
    port::testing::FakeDevice &device = *printer.fake.device;
    ASSERT_EQ(printer.fake.port->applySettings({}), PortError::None);
    device.setOutputRate(960);
    std::size_t mostQueued = 0;
    DownloadOptions options = optionsFor(PrinterModel::KT10);
    options.progressInterval = port::Clock::Duration::zero();
    options.onProgress = [&](std::size_t) { mostQueued = std::max(mostQueued, device.queuedOutput()); };
    const Bytes file = fileOf(200);
    const DownloadResult result = downloadFile(printer.fake.port, file, options);
    EXPECT_EQ(result.status, Status::Done);
    EXPECT_GT(mostQueued, 0u) << "every file byte waited for the line to drain";
    EXPECT_EQ(device.queuedOutput(), 0u) << "returned before the line feed left";
    EXPECT_EQ(device.written(), concat({kModeCommand, file, {0x0A}}));
}

TEST(Download, ProgressFollowsTheInjectedClockAndEndsWithTheTotal)
{
    auto upTo = [](std::size_t last, std::size_t step) {
        std::vector<std::size_t> v;
        for (std::size_t n = step; n <= last; n += step)
            v.push_back(n);
        v.push_back(100);
        return v;
    };
    const struct {
        const char *name;
        port::Clock::Duration perByte;
        port::Clock::Duration interval;
        std::vector<std::size_t> reports;
    } cases[] = {
        {"10 ms a byte, every 50 ms", 10ms, 50ms, upTo(95, 5)},
        {"7 ms a byte, every 50 ms", 7ms, 50ms, upTo(98, 8)},
        {"clock standing", 0ms, 50ms, {100}},
        {"no interval", 0ms, 0ms, upTo(99, 1)},
    };
    for (const auto &c : cases) {
        testing::FakePrinter printer;
        ManualClock clock;
        printer.onEachByte([&](std::size_t) { clock.advance(c.perByte); });
        std::vector<std::size_t> reports;
        DownloadOptions options = optionsFor(PrinterModel::KT20);
        options.clock = &clock;
        options.progressInterval = c.interval;
        options.onProgress = [&](std::size_t sent) { reports.push_back(sent); };
        const DownloadResult result = downloadFile(printer.fake.port, fileOf(100), options);
        EXPECT_EQ(result.status, Status::Done) << c.name;
        EXPECT_EQ(reports, c.reports) << c.name;
    }
}

TEST(Download, FailuresSayWhichWriteAndHowFar)
{
    using Stage = std::function<void(port::testing::FakeDevice &)>;
    const Stage stall = [](auto &d) { d.setAccepting(false); };
    const Stage fail = [](auto &d) { d.failNextWrites(1); };
    const Stage vanish = [](auto &d) { d.vanish(); };
    const Bytes file = fileOf(300);
    const struct {
        const char *name;
        PrinterModel model;
        std::size_t size;  // of the file
        std::size_t after; // bytes taken before the fault
        Stage stage;
        Status status;
        std::size_t sent;  // file bytes reported
        PortError error;
        std::size_t wire;  // bytes on the line
    } cases[] = {
        {"stops taking file bytes", PrinterModel::KT20, 300, 100, stall, Status::DataFailed, 100, PortError::TimedOut,
         100},
        {"stops taking after the mode command", PrinterModel::KT10, 300, 8 + 120, stall, Status::DataFailed, 120,
         PortError::TimedOut, 8 + 120},
        {"file byte fails", PrinterModel::KT20, 300, 50, fail, Status::DataFailed, 50, PortError::IoError, 50},
        {"device vanishes", PrinterModel::KT10, 300, 8 + 70, vanish, Status::DataFailed, 70, PortError::DeviceGone,
         8 + 70},
        {"first byte not taken", PrinterModel::KT20, 300, 0, stall, Status::DataFailed, 0, PortError::TimedOut, 0},
        {"mode command not taken", PrinterModel::KT10, 300, 0, stall, Status::ModeCommandFailed, 0,
         PortError::TimedOut, 0},
        {"mode command fails", PrinterModel::KT10, 300, 0, fail, Status::ModeCommandFailed, 0, PortError::IoError, 0},
        {"line feed not taken", PrinterModel::KT20, 300, 300, stall, Status::LineFeedFailed, 300, PortError::TimedOut,
         300},
        {"line feed fails", PrinterModel::KT10, 300, 8 + 300, fail, Status::LineFeedFailed, 300, PortError::IoError,
         8 + 300},
        {"empty file, line feed not taken", PrinterModel::KT20, 0, 0, stall, Status::LineFeedFailed, 0,
         PortError::TimedOut, 0},
    };
    for (const auto &c : cases) {
        const port::ScaledClock clock(10000); // the 22 s write deadline in 2.2 ms
        testing::FakePrinter printer(clock);
        if (c.after == 0)
            c.stage(*printer.fake.device);
        else
            printer.onTaken(c.after, c.stage);
        std::size_t lastReport = 0;
        DownloadOptions options = optionsFor(c.model);
        options.onProgress = [&](std::size_t sent) { lastReport = sent; };
        options.progressInterval = port::Clock::Duration::zero();
        const Bytes data = prefix(file, c.size);
        const DownloadResult result = downloadFile(printer.fake.port, data, options);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.sent, c.sent) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name << ": " << port::errorName(result.error);
        EXPECT_LT(lastReport, std::max<std::size_t>(c.size, 1)) << c.name << ": the total reported";
        const Bytes all = concat({c.model == PrinterModel::KT10 ? kModeCommand : Bytes{}, data, {0x0A}});
        EXPECT_EQ(printer.fake.device->written(), prefix(all, c.wire)) << c.name;
    }
}

TEST(Download, ModeCommandCutShortSendsNothingMore)
{
    const port::ScaledClock clock(10000);
    testing::FakePrinter printer(clock);
    printer.fake.device->takeAtMost(3, 1);
    printer.onTaken(3, [](auto &d) { d.setAccepting(false); });
    const DownloadResult result = downloadFile(printer.fake.port, fileOf(10), optionsFor(PrinterModel::KT10));
    EXPECT_EQ(result.status, Status::ModeCommandFailed);
    EXPECT_EQ(result.sent, 0u);
    EXPECT_EQ(printer.fake.device->written(), prefix(kModeCommand, 3));
}

TEST(Download, ReleaseOrInterruptWhileAWriteWaitsEndsItAtOnce)
{
    using End = std::function<void(port::Port &)>;
    const struct {
        const char *name;
        End end;
        std::size_t after; // taken before the printer stops taking
    } cases[] = {
        {"released during a file byte", [](port::Port &p) { p.release(); }, 8 + 400},
        {"interrupted during a file byte", [](port::Port &p) { p.interrupt(); }, 8 + 400},
        {"released during the mode command", [](port::Port &p) { p.release(); }, 0},
        {"released during the line feed", [](port::Port &p) { p.release(); }, 8 + 1000},
    };
    for (const auto &c : cases) {
        // The write deadline is 2.2 s: a release that did not wake the write
        // would show in the time taken.
        const port::ScaledClock clock(10);
        testing::FakePrinter printer(clock);
        const std::shared_ptr<port::Port> port = printer.fake.port;
        if (c.after == 0)
            printer.fake.device->setAccepting(false);
        else
            printer.onTaken(c.after, [](auto &d) { d.setAccepting(false); });
        std::thread ender([&] {
            if (printer.fake.device->waitUntilBlocked(1, 10s))
                c.end(*port);
        });
        const auto start = clock.now();
        const DownloadResult result = downloadFile(port, fileOf(1000), optionsFor(PrinterModel::KT10));
        const auto took = clock.now() - start;
        ender.join();
        EXPECT_EQ(result.status, Status::PortClosed) << c.name;
        EXPECT_EQ(result.sent, c.after == 0 ? 0 : c.after - 8) << c.name;
        EXPECT_LT(took, port::Clock::Duration(22s)) << c.name;
    }
}

TEST(Download, NoPortFailsTheFirstWrite)
{
    const struct {
        PrinterModel model;
        std::size_t size;
        Status status;
    } cases[] = {
        {PrinterModel::KT10, 10, Status::ModeCommandFailed},
        {PrinterModel::KT20, 10, Status::DataFailed},
        {PrinterModel::KT20, 0, Status::LineFeedFailed},
    };
    for (const auto &c : cases) {
        const DownloadResult result = downloadFile(nullptr, fileOf(c.size), optionsFor(c.model));
        EXPECT_EQ(result.status, c.status) << printerModelFacts(c.model).listText << " " << c.size;
        EXPECT_EQ(result.sent, 0u);
    }
}

} // namespace
} // namespace posmaint::link
