// The port session and the quick commands, on the fake device and through a
// real pseudo-terminal to the simulated printer: the same cases on both.

#include "link/port_session.h"
#include "link/quick_commands.h"
#include "testing/fake_channel.h"
#include "sim/sim_printer.h"

#include <gtest/gtest.h>

#include <memory>

namespace posmaint::link {
namespace {

using namespace std::chrono_literals;
using port::PortError;
using port::PortKind;
using Bytes = std::vector<std::uint8_t>;

// A printer the session can open by the name "COM1", and what it received.
class Backend {
public:
    virtual ~Backend() = default;
    // The opener knows only the name "COM1"; any other name gives NoSuchDevice, which the reopen
    // test uses to stage a failed open.
    virtual PortOpener opener() = 0;
    // Waits for at least `count` bytes, then returns all received so far.
    virtual Bytes received(std::size_t count) = 0;
};

class FakeBackend final : public Backend {
public:
    PortOpener opener() override
    {
        return [this](std::string_view name, PortKind kind) {
            if (name != "COM1")
                return port::OpenResult{nullptr, PortError::NoSuchDevice, std::string(name), kind};
            // Every open of COM1 returns the same fake device, so written bytes accumulate across
            // reopens.
            return port::testing::openFakePort(device, kind);
        };
    }
    // The fake device records writes as they are made, so this returns at once and ignores the
    // count.
    Bytes received(std::size_t) override { return device->written(); }
    std::shared_ptr<port::testing::FakeDevice> device = std::make_shared<port::testing::FakeDevice>();
};

class PtyBackend final : public Backend {
public:
    // A failed start is recorded, but the test still runs.
    PtyBackend() { EXPECT_TRUE(printer.start()); }
    PortOpener opener() override
    {
        return [this](std::string_view name, PortKind kind) {
            if (name != "COM1")
                return port::OpenResult{nullptr, PortError::NoSuchDevice, std::string(name), kind};
            // "COM1" is mapped to the pseudo-terminal's slave path.
            return port::openPort(printer.slavePath(), kind, port::DeviceNamespace("/nonexistent"));
        };
    }
    Bytes received(std::size_t count) override
    {
        // Waits up to 5 s for `count` bytes. If fewer arrive, the shorter stream fails the
        // caller's comparison.
        printer.waitForReceived(count, 5s);
        return printer.received();
    }
    sim::SimPrinter printer;
};

class SessionOnBothDevices : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The parameter picks the backend: true for the pseudo-terminal, false for the fake
        // device.
        if (GetParam())
            backend = std::make_unique<PtyBackend>();
        else
            backend = std::make_unique<FakeBackend>();
        session = std::make_unique<PortSession>(backend->opener());
    }
    std::unique_ptr<Backend> backend;
    // Declared after `backend`, so the session is destroyed before the backend it opens ports on.
    std::unique_ptr<PortSession> session;
};

TEST_P(SessionOnBothDevices, OpenWritesOneProbeAndCommandsTheirBytes)
{
    port::LineSettings settings;
    const OpenReport report = session->openSerial("COM1", settings);
    ASSERT_EQ(report.outcome, OpenOutcome::Opened) << port::errorName(report.error);
    EXPECT_EQ(session->handle()->timeouts(), port::kPortTimeouts);
    // The open probe is a single line feed.
    EXPECT_EQ(backend->received(1), Bytes{0x0A});

    struct Case {
        std::span<const std::uint8_t> command;
        Bytes bytes;
    };
    const Case cases[] = {
        {kFeed, {0x0A}},
        {kCut, {0x1D, 0x56, 0x42, 0x00}},
        {kSelfTest, {0x1D, 0x28, 0x41, 0x02, 0x00, 0x00, 0x02}},
    };
    // Starts with the probe's line feed, then each command's bytes in the order they were sent.
    Bytes expected{0x0A};
    for (const Case &c : cases) {
        const port::IoResult result = sendCommand(session->handle(), c.command);
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(result.count, c.bytes.size());
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    }
    EXPECT_EQ(backend->received(expected.size()), expected);
}

TEST_P(SessionOnBothDevices, ReopenReleasesTheHeldDeviceFirst)
{
    ASSERT_EQ(session->openSerial("COM1", {}).outcome, OpenOutcome::Opened);
    const std::shared_ptr<port::Port> first = session->handle();
    // The same device again: only possible because the first was released.
    ASSERT_EQ(session->openSerial("COM1", {}).outcome, OpenOutcome::Opened);
    EXPECT_TRUE(first->isReleased());
    EXPECT_NE(session->handle(), first);
    // A failed open leaves nothing held.
    EXPECT_EQ(session->openSerial("COM2", {}).outcome, OpenOutcome::DeviceFailed);
    EXPECT_FALSE(session->isHeld());
    // Two probes, one for each successful open of COM1.
    EXPECT_EQ(backend->received(2), (Bytes{0x0A, 0x0A}));
}

TEST_P(SessionOnBothDevices, CloseReleasesAndAWorkersReferenceThenFails)
{
    ASSERT_EQ(session->openSerial("COM1", {}).outcome, OpenOutcome::Opened);
    // A copy such as a worker thread would keep; closing the session must make it unusable.
    const std::shared_ptr<port::Port> workerCopy = session->handle();
    EXPECT_TRUE(session->close());
    EXPECT_FALSE(session->isHeld());
    // Writing through the copy after close gives Released and zero bytes written.
    const port::IoResult late = workerCopy->write(kFeed);
    EXPECT_EQ(late.error, PortError::Released);
    EXPECT_EQ(late.count, 0u);
    EXPECT_TRUE(session->close()) << "nothing held: nothing to release";
    // After close the session's handle still yields a Released error from sendCommand.
    EXPECT_EQ(sendCommand(session->handle(), kFeed).error, PortError::Released);
}

INSTANTIATE_TEST_SUITE_P(Devices, SessionOnBothDevices, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // Names the instances Fake and Pty.
                             return info.param ? std::string("Pty") : std::string("Fake");
                         });

// Failures that only the fake device can stage.
TEST(PortSession, OutcomesOfFailedOpens)
{
    struct Case {
        const char *name;
        PortKind kind;
        std::function<void(port::testing::FakeDevice &)> stage;
        OpenOutcome outcome;
        // Whether the session still holds the device after the failed open. A refused setting or a
        // failed probe keeps it held; an open error does not.
        bool held;
    };
    const Case cases[] = {
        {"busy", PortKind::Serial, [](auto &d) { d.setOpenError(PortError::Busy); }, OpenOutcome::DeviceFailed,
         false},
        {"settings not held", PortKind::Serial,
         [](auto &d) { d.setSettingsFilter([](port::ChannelSettings &s) { s.baud = 0; }); },
         OpenOutcome::SettingsRefused, true},
        {"probe not taken", PortKind::Serial, [](auto &d) { d.failNextWrites(1); }, OpenOutcome::ProbeFailed,
         true},
        {"parallel busy", PortKind::Parallel, [](auto &d) { d.setOpenError(PortError::AccessDenied); },
         OpenOutcome::DeviceFailed, false},
        {"parallel probe not taken", PortKind::Parallel, [](auto &d) { d.failNextWrites(1); },
         OpenOutcome::ProbeFailed, true},
    };
    for (const Case &c : cases) {
        auto device = std::make_shared<port::testing::FakeDevice>();
        c.stage(*device);
        // Ignores the name and opens each case's freshly staged device.
        PortSession session([&](std::string_view, PortKind kind) { return port::testing::openFakePort(device, kind); });
        const OpenReport report = c.kind == PortKind::Serial ? session.openSerial("COM1", {})
                                                             : session.openParallel("LPT1");
        EXPECT_EQ(report.outcome, c.outcome) << c.name;
        EXPECT_EQ(session.isHeld(), c.held) << c.name;
    }
}

TEST(PortSession, ParallelTimeoutsRefusedReleaseTheDevice)
{
    auto device = std::make_shared<port::testing::FakeDevice>();
    PortSession session([&](std::string_view, PortKind kind) {
        auto result = port::testing::openFakePort(device, kind);
        // Interrupting the port before returning it makes setting the time-outs fail. The session
        // must then release it, leaving the device closed.
        result.port->interrupt(); // refuses the time-outs and everything after
        return result;
    });
    EXPECT_EQ(session.openParallel("LPT1").outcome, OpenOutcome::TimeoutsRefused);
    EXPECT_FALSE(session.isHeld());
    EXPECT_FALSE(device->isOpen());
}

} // namespace
} // namespace posmaint::link
