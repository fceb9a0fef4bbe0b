// The printer link over a network port: the simulated printer on loopback
// TCP, and a USB printer-class device (a parallel port that answers) on the
// fake device.

#include "link/download.h"
#include "link/eeprom_protocol.h"
#include "link/port_session.h"
#include "link/quick_commands.h"
#include "link/read_all.h"
#include "printer_fixtures.h"
#include "sim/printer_model.h"
#include "sim/sim_printer.h"
#include "testing/fake_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>

namespace posmaint::link {
namespace {

using namespace std::chrono_literals;
using port::PortError;
using port::PortKind;
using testing::Bytes;

// Joins the parts in order into one vector; the tests use it to build the exact byte stream the
// printer should have received, such as the mode command, then the file, then the line feed.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The fixed seed 11 means that two calls with the same size give the same content, so a failing
// download can be reproduced. Each byte keeps the low eight bits of one generator output.
Bytes fileOf(std::size_t size)
{
    Bytes bytes(size);
    std::mt19937 random(11);
    for (auto &b : bytes)
        b = std::uint8_t(random());
    return bytes;
}

// The download-mode command as a byte vector, so it can be concatenated with file bytes and
// compared with what the simulator received.
const Bytes kModeCommand(kDownloadModeCommand.begin(), kDownloadModeCommand.end());

// The simulated printer on loopback TCP.
class NetworkPrinter : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free loopback port. The tests read the chosen address back
    // through sim.tcpAddress().
    void SetUp() override
    {
        std::string error;
        // The default idle gap ends download mode: long enough that a slow
        // (sanitized) tool never pauses that long between blocks.
        ASSERT_TRUE(sim.startTcp("127.0.0.1:0", &error)) << error;
    }
    void TearDown() override { sim.stop(); }

    // Asks for a Serial port with a device namespace that points nowhere, and expects a Network
    // port back: the address in the name decides the kind. The port is returned even when the open
    // failed, so callers assert on it.
    std::shared_ptr<port::Port> open()
    {
        port::OpenResult opened =
            port::openPort(sim.tcpAddress(), PortKind::Serial, port::DeviceNamespace("/nonexistent"));
        EXPECT_EQ(opened.error, PortError::None) << port::errorName(opened.error);
        EXPECT_EQ(opened.kind, PortKind::Network);
        return opened.port;
    }
    // The wait's result is not checked. If too few bytes arrive within 10 s, the failure shows up
    // as a mismatch in the caller's comparison.
    Bytes receivedAtLeast(std::size_t count)
    {
        sim.waitForReceived(count, 10s);
        return sim.received();
    }

    sim::SimPrinter sim;
};

TEST_F(NetworkPrinter, QuickCommandsEepromWritesReadsAndReadAllWork)
{
    const auto port = open();
    ASSERT_TRUE(port);
    // Known values: 0x10 is read back through the EEPROM protocol, and 0x7F is the last address
    // that readAllWords visits.
    sim.setWord(0x10, 0xFF0A);
    sim.setWord(0x7F, 0x8001);

    EXPECT_EQ(sendCommand(port, kSelfTest).count, kSelfTest.size());
    EXPECT_EQ(sendCommand(port, kCut).count, kCut.size());

    RecordingMessages messages;
    EepromProtocol eeprom(messages);
    // Low 0x21, high 0x43 at address 0x05 should leave the word 0x4321 in the simulator.
    ASSERT_TRUE(eeprom.SendEepromWrite(port, 0x21, 0x43, 0x05));
    // Waiting for the simulator's WRITE entry first keeps the word check from racing the bytes
    // still in flight.
    ASSERT_TRUE(sim.waitForLog("WRITE", 10s)) << sim.log();
    EXPECT_EQ(sim.word(0x05), 0x4321);
    ASSERT_TRUE(eeprom.SendEepromRead(port, 0x10));
    ASSERT_TRUE(eeprom.ReadEepromReply(port));
    // 0xFF0A splits into low 0x0A and high 0xFF, each reported as two lower-case hex digits.
    EXPECT_EQ(eeprom.ReplyLowText, "0a");
    EXPECT_EQ(eeprom.ReplyHighText, "ff");

    // The expected stream so far: self-test, cut, the write frame ending in low, high and address,
    // then the single read of 0x10. Each model's reads are appended below.
    Bytes wire = concat({Bytes(kSelfTest.begin(), kSelfTest.end()), Bytes(kCut.begin(), kCut.end()),
                         {0x1B, 0x73, 0x51, 0x44, 0xA7, 0xC5, 0x21, 0x43, 0x05}, {0x1B, 0x6A, 0x10}});
    for (const PrinterModelFacts &model : printerModels()) {
        std::vector<std::uint16_t> words;
        // Rebuilds each word as low | high << 8; returning true lets the read continue to the last
        // address.
        const ReadAllResult result = readAllWords(port, model, [&](int, std::uint8_t low, std::uint8_t high) {
            words.push_back(std::uint16_t(low | high << 8));
            return true;
        });
        EXPECT_EQ(result.status, ReadAllResult::Status::Done) << model.listText;
        ASSERT_EQ(words.size(), 128u) << model.listText;
        for (int a = 0; a < 128; ++a)
            EXPECT_EQ(words[std::size_t(a)], sim.word(a)) << model.listText << " word " << a;
        // Each model's 128 reads go out as 1B 6A plus that model's read byte for the address, so
        // the comparison also checks each model's address encoding.
        for (int a = 0; a < 128; ++a)
            wire.insert(wire.end(), {0x1B, 0x6A, model.readCommandByte(std::uint8_t(a))});
    }
    EXPECT_EQ(receivedAtLeast(wire.size()), wire);
    EXPECT_TRUE(messages.shown.size() <= 1u); // the write's own message only
}

TEST_F(NetworkPrinter, DownloadGoesInBlocksByteExactWithProgressPerBlock)
{
    const auto port = open();
    ASSERT_TRUE(port);
    EXPECT_EQ(downloadBlockSize(port.get()), kNetworkDownloadBlock);
    const Bytes file = fileOf(300'000);
    std::vector<std::size_t> reports;
    DownloadOptions options;
    options.modeCommandFirst = true;
    // A zero interval makes every block report, which the report count below relies on.
    options.progressInterval = port::Clock::Duration::zero();
    options.onProgress = [&](std::size_t sent) { reports.push_back(sent); };
    const DownloadResult result = downloadFile(port, file, options);
    ASSERT_EQ(result.status, DownloadResult::Status::Done) << port::errorName(result.error);
    EXPECT_EQ(result.sent, file.size());

    // Rounds up to whole blocks. Were the block 4096 bytes, 300000 bytes would give (300000 +
    // 4095) / 4096 = 74 reports.
    const std::size_t blocks = (file.size() + kNetworkDownloadBlock - 1) / kNetworkDownloadBlock;
    ASSERT_EQ(reports.size(), blocks) << "one report a block (the last one after the line feed)";
    // Every report but the last is a whole number of blocks. The last equals the file size,
    // because the final block is partial.
    for (std::size_t i = 0; i + 1 < reports.size(); ++i)
        EXPECT_EQ(reports[i], (i + 1) * kNetworkDownloadBlock);
    EXPECT_EQ(reports.back(), file.size());

    // The download ends with one 0x0A after the file. The simulator's end entry gives the length
    // and CRC-32 of the file and line feed together.
    const Bytes data = concat({file, {0x0A}});
    char crc[9];
    // Eight lower-case hex digits, matching the text of the simulator's log.
    std::snprintf(crc, sizeof crc, "%08x", unsigned(sim::crc32(data)));
    const std::string end = "DOWNLOAD-END " + std::to_string(data.size()) + " bytes crc32 " + crc;
    EXPECT_TRUE(sim.waitForLog(end, 10s)) << sim.log();
    EXPECT_EQ(receivedAtLeast(kModeCommand.size() + data.size()), concat({kModeCommand, data}));
}

TEST_F(NetworkPrinter, CancelStopsBetweenBlocksWithoutTheLineFeed)
{
    const auto port = open();
    ASSERT_TRUE(port);
    const Bytes file = fileOf(64 * 1024);
    std::atomic<bool> cancel{false};
    DownloadOptions options;
    options.modeCommandFirst = true;
    options.progressInterval = port::Clock::Duration::zero();
    // The flag is set once three blocks have gone out. Since cancellation is polled between
    // blocks, exactly three blocks are sent.
    options.onProgress = [&](std::size_t sent) { cancel = sent >= 3 * kNetworkDownloadBlock; };
    options.cancelled = [&] { return cancel.load(); };
    const DownloadResult result = downloadFile(port, file, options);
    EXPECT_EQ(result.status, DownloadResult::Status::Cancelled);
    EXPECT_EQ(result.sent, 3 * kNetworkDownloadBlock);
    // A marker after the cancelled download: no line feed stands before it.
    ASSERT_EQ(sendCommand(port, kSelfTest).count, kSelfTest.size());
    // Mode command, the three sent blocks, then the self-test directly after them, with no line
    // feed between.
    const Bytes wire = concat({kModeCommand, Bytes(file.begin(), file.begin() + std::ptrdiff_t(result.sent)),
                               Bytes(kSelfTest.begin(), kSelfTest.end())});
    EXPECT_EQ(receivedAtLeast(wire.size()), wire);
}

TEST_F(NetworkPrinter, ASessionOpensWithoutLineSettingsAndASecondOneFindsItBusy)
{
    // An hour of grace means waiting cannot end the second attempt; only the printer closing the
    // connection does, logged as BUSY.
    port::NetworkOptions patient;
    patient.busyGrace = 1h; // the printer's close ends it
    // Opens only names that parse as network addresses and are asked for as Serial. It captures
    // `patient` by reference, so the shorter grace set later applies to the next open.
    const PortOpener opener = [&patient](std::string_view name, PortKind kind) {
        const auto address = port::parseNetworkAddress(name);
        if (!address || kind != PortKind::Serial)
            return port::OpenResult{nullptr, PortError::NoSuchDevice, std::string(name), kind};
        return port::openNetworkPort(*address, patient);
    };
    PortSession first(systemPortOpener());
    // Settings no serial port could hold: a network port takes none.
    port::LineSettings odd;
    // Baud 1 would not suit a serial line; the open must still succeed because a network port
    // ignores line settings.
    odd.baud = 1;
    const OpenReport opened = first.openSerial(sim.tcpAddress(), odd);
    EXPECT_EQ(opened.outcome, OpenOutcome::Opened) << port::errorName(opened.error);
    EXPECT_EQ(opened.kind, PortKind::Network);
    EXPECT_EQ(opened.devicePath, sim.tcpAddress());
    ASSERT_TRUE(first.handle());
    EXPECT_EQ(first.handle()->timeouts(), port::kPortTimeouts);
    // Opening writes exactly one line feed as a probe, and nothing else.
    EXPECT_EQ(receivedAtLeast(1), Bytes{0x0A}) << "the probe";

    PortSession second(opener);
    const OpenReport busy = second.openSerial(sim.tcpAddress(), {});
    EXPECT_EQ(busy.outcome, OpenOutcome::DeviceFailed);
    EXPECT_EQ(busy.error, PortError::Busy) << port::errorName(busy.error);
    EXPECT_EQ(busy.kind, PortKind::Network);
    EXPECT_TRUE(sim.waitForLog("BUSY", 10s)) << sim.log();

    ASSERT_TRUE(first.close());
    // Shortened before the retry; the opener reads it through its reference.
    patient.busyGrace = 50ms;
    const OpenReport after = second.openSerial(sim.tcpAddress(), {});
    EXPECT_EQ(after.outcome, OpenOutcome::Opened) << port::errorName(after.error);
}

TEST_F(NetworkPrinter, APrinterThatGoesAwayIsAVanishedDeviceAndComesBack)
{
    const auto port = open();
    ASSERT_TRUE(port);
    // Waits until the simulator has accepted the connection, so the vanish hits a live link.
    ASSERT_TRUE(sim.waitForLog("CONNECT", 10s));
    sim.vanish();
    const port::IoResult written = sendCommand(port, kFeed);
    EXPECT_EQ(written.error, PortError::DeviceGone) << port::errorName(written.error);
    EXPECT_FALSE(sendReadCommand(port, 0x00));
    EXPECT_EQ(readReply(*port, 1s).status, Reply::Status::Failed);
    // Releases the dead port before a new connection is opened to the same address.
    port->release();

    const auto again = open();
    ASSERT_TRUE(again);
    ASSERT_TRUE(sendReadCommand(again, 0x00));
    EXPECT_EQ(readReply(*again, 10s).status, Reply::Status::Ok);
}

// A USB printer-class device opened for reading and writing answers EEPROM
// reads as a serial printer does.
TEST(UsbPrinter, AnswersEepromReadsAndReadAll)
{
    auto device = std::make_shared<port::testing::FakeDevice>();
    // Lets the parallel-kind fake device return data, as a USB printer-class device does.
    device->setAnswersOnParallel(true);
    auto model = std::make_shared<sim::PrinterModel>();
    model->words()[0x22] = 0x1234;
    // Feeds each written chunk to the printer model and returns the replies of the resulting
    // events joined in order.
    device->setResponder([model](std::span<const std::uint8_t> taken) {
        std::vector<sim::Event> events;
        model->feed(taken, events);
        Bytes out;
        for (const sim::Event &e : events)
            out.insert(out.end(), e.reply.begin(), e.reply.end());
        return out;
    });
    port::OpenResult opened = port::testing::openFakePort(device, PortKind::Parallel);
    ASSERT_TRUE(opened.port);
    const std::shared_ptr<port::Port> port = opened.port;
    ASSERT_TRUE(sendReadCommand(port, 0x22));
    const Reply reply = readReply(*port, 1s);
    EXPECT_EQ(reply.status, Reply::Status::Ok);
    // Word 0x1234 seeded at 0x22 comes back as low 0x34 and high 0x12.
    EXPECT_EQ(reply.low, 0x34);
    EXPECT_EQ(reply.high, 0x12);
    int words = 0;
    const ReadAllResult all = readAllWords(port, printerModelFacts(PrinterModel::KT10),
                                           [&](int, std::uint8_t, std::uint8_t) { return ++words > 0; });
    EXPECT_EQ(all.status, ReadAllResult::Status::Done);
    EXPECT_EQ(downloadBlockSize(port.get()), 1u) << "a USB printer keeps the serial download's pace";
    // Drops the responder, and with it the responder's reference to the model, before the device
    // goes away.
    device->setResponder(nullptr);
}

} // namespace
} // namespace posmaint::link
