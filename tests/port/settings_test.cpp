// Every combination of line settings, on a pty (what a tty keeps of them)
// and on the in-memory device (all of them, with the modem lines).

#include "testing/fake_channel.h"
#include "platform/port/port.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <termios.h>
#include <tuple>

namespace posmaint::port::testing {
namespace {

using Row = std::tuple<int, int, int, Parity, FlowControl>;

LineSettings settingsOf(const Row &row)
{
    LineSettings s;
    std::tie(s.baud, s.dataBits, s.stopBits, s.parity, s.flow) = row;
    return s;
}

std::string rowName(const ::testing::TestParamInfo<Row> &info)
{
    const LineSettings s = settingsOf(info.param);
    const char parity[] = {'N', 'O', 'E'};
    const char *flow[] = {"DsrDtr", "CtsRts", "XonXoff"};
    return std::to_string(s.baud) + "_" + std::to_string(s.dataBits) +
           parity[static_cast<int>(s.parity)] + std::to_string(s.stopBits) + "_" +
           flow[static_cast<int>(s.flow)];
}

const auto kAllRows = ::testing::Combine(
    ::testing::Values(4800, 9600, 19200, 38400, 57600), ::testing::Values(7, 8), ::testing::Values(1, 2),
    ::testing::Values(Parity::None, Parity::Odd, Parity::Even),
    ::testing::Values(FlowControl::DsrDtr, FlowControl::CtsRts, FlowControl::XonXoff));

speed_t speedOf(int baud)
{
    switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    default: return B57600;
    }
}

class PtySettings : public ::testing::TestWithParam<Row> {};

// A pty keeps baud, stop bits and the flow flags (it forces 8 data bits and
// no parity, so those are checked on the fake only).
TEST_P(PtySettings, TheTtyHoldsWhatWasApplied)
{
    const LineSettings s = settingsOf(GetParam());
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const OpenResult opened = openPort(pty.slavePath(), PortKind::Serial, DeviceNamespace(std::string()));
    ASSERT_TRUE(opened.port) << errorName(opened.error);
    ASSERT_EQ(opened.port->applySettings(s), PortError::None);

    const termios t = pty.slaveTermios(); // through the master
    EXPECT_EQ(::cfgetospeed(&t), speedOf(s.baud));
    EXPECT_EQ(::cfgetispeed(&t), speedOf(s.baud));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, s.stopBits == 2);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, s.flow == FlowControl::CtsRts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, s.flow == FlowControl::XonXoff);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, s.flow == FlowControl::XonXoff);
    EXPECT_EQ(t.c_iflag & IXANY, 0u);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_cflag & HUPCL, 0u);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, s.parity != Parity::None);
    // Raw: bytes pass untouched both ways.
    EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

INSTANTIATE_TEST_SUITE_P(AllRows, PtySettings, kAllRows, rowName);

class FakeSettings : public ::testing::TestWithParam<Row> {};

TEST_P(FakeSettings, TheDeviceHoldsEverySettingAndTheFlowLines)
{
    const LineSettings s = settingsOf(GetParam());
    const FakePort fake = openFakePort(PortKind::Serial);
    ASSERT_EQ(fake.port->applySettings(s), PortError::None);

    const ChannelSettings held = fake.device->settings();
    EXPECT_EQ(held.baud, s.baud);
    EXPECT_EQ(held.dataBits, s.dataBits);
    EXPECT_EQ(held.stopBits, s.stopBits);
    EXPECT_EQ(held.parity, s.parity);
    EXPECT_EQ(held.parityCheck, s.parity != Parity::None);
    EXPECT_TRUE(held.raw);
    EXPECT_EQ(held.rtsCtsFlow, s.flow == FlowControl::CtsRts);
    EXPECT_EQ(held.xonOutput, s.flow == FlowControl::XonXoff);
    EXPECT_EQ(held.xonInput, s.flow == FlowControl::XonXoff);
    EXPECT_FALSE(held.xonAny);
    EXPECT_EQ(held.xonChar, 0x11);
    EXPECT_EQ(held.xoffChar, 0x13);
    EXPECT_TRUE(held.local);
    EXPECT_TRUE(held.receiver);
    EXPECT_FALSE(held.hangUpOnClose);
    EXPECT_EQ(held.minChars, 0);
    EXPECT_EQ(held.timeTenths, 0);
    EXPECT_EQ(fake.device->dtr(), s.flow == FlowControl::DsrDtr);
    EXPECT_EQ(fake.device->rts(), s.flow == FlowControl::CtsRts);
}

INSTANTIATE_TEST_SUITE_P(AllRows, FakeSettings, kAllRows, rowName);

TEST(SettingsReadBack, WhatTheDeviceDoesNotHoldIsRefused)
{
    using Keep = std::function<void(ChannelSettings &)>;
    struct Case {
        const char *name;
        FlowControl flow;
        bool pseudoTerminal;
        Keep keep;
        PortError expected;
    };
    const Case cases[] = {
        {"baud", FlowControl::DsrDtr, false, [](ChannelSettings &c) { c.baud = 9600; }, PortError::SettingsRefused},
        {"stop bits", FlowControl::DsrDtr, false, [](ChannelSettings &c) { c.stopBits = 1; }, PortError::SettingsRefused},
        {"rts/cts flag", FlowControl::CtsRts, false, [](ChannelSettings &c) { c.rtsCtsFlow = false; }, PortError::SettingsRefused},
        {"xon flag", FlowControl::XonXoff, false, [](ChannelSettings &c) { c.xonInput = false; }, PortError::SettingsRefused},
        {"raw mode", FlowControl::DsrDtr, false, [](ChannelSettings &c) { c.raw = false; }, PortError::SettingsRefused},
        {"data bits on a real port", FlowControl::DsrDtr, false, [](ChannelSettings &c) { c.dataBits = 8; }, PortError::SettingsRefused},
        {"parity on a real port", FlowControl::DsrDtr, false, [](ChannelSettings &c) { c.parity = Parity::None; }, PortError::SettingsRefused},
        {"data bits and parity on a pty", FlowControl::DsrDtr, true, Keep(), PortError::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LineSettings wanted;
        wanted.baud = 19200;
        wanted.dataBits = 7;
        wanted.stopBits = 2;
        wanted.parity = Parity::Even;
        wanted.flow = c.flow;
        const FakePort fake = openFakePort(PortKind::Serial);
        fake.device->setPseudoTerminal(c.pseudoTerminal);
        fake.device->setSettingsFilter(c.keep);
        EXPECT_EQ(fake.port->applySettings(wanted), c.expected);
    }
}

TEST(SettingsReadBack, ImpossibleSettingsAreRefusedWithoutTouchingTheDevice)
{
    struct Case {
        const char *name;
        LineSettings settings;
    };
    auto make = [](int baud, int data, int stop) {
        LineSettings s;
        s.baud = baud;
        s.dataBits = data;
        s.stopBits = stop;
        return s;
    };
    const Case cases[] = {
        {"baud 1200", make(1200, 8, 1)},
        {"baud 115200", make(115200, 8, 1)},
        {"6 data bits", make(9600, 6, 1)},
        {"3 stop bits", make(9600, 8, 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FakePort fake = openFakePort(PortKind::Serial);
        const ChannelSettings before = fake.device->settings();
        EXPECT_EQ(fake.port->applySettings(c.settings), PortError::SettingsRefused);
        EXPECT_EQ(fake.device->settings(), before);
    }
}

} // namespace
} // namespace posmaint::port::testing
