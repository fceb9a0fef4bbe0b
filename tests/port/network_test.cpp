// Network printers: what counts as a network address, and why an open over
// TCP fails. The port contract itself runs over loopback TCP in
// contract_test.cpp.

#include "loopback.h"
#include "platform/port/port.h"
#include "test_pattern.h"
#ifdef _WIN32
#include "platform/port/win32_tcp_channel.h"
#else
#include "platform/port/tcp_channel.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#undef far // an old keyword macro of the Windows headers; here the printer's end
#else
#include <netdb.h>
#endif

namespace posmaint::port::testing {
namespace {

using namespace std::chrono_literals;

TEST(NetworkAddress, WhatCountsAsOneAndWhereItLeads)
{
    struct Case {
        const char *text;
        std::optional<NetworkAddress> want;
    };
    using A = NetworkAddress;
    const Case cases[] = {
        {"192.168.1.50:9100", A{"192.168.1.50", 9100}},
        {"192.168.1.50", A{"192.168.1.50", 9100}},
        {"printer.local:6101", A{"printer.local", 6101}},
        {"printer:9100", A{"printer", 9100}},
        {"tcp://printer", A{"printer", 9100}},
        {"localhost", A{"localhost", 9100}},
        {"4e1:9100", A{"4e1", 9100}},
        {"localhost:1", A{"localhost", 1}},
        {"tcp://10.0.0.7", A{"10.0.0.7", 9100}},
        {"TCP://10.0.0.7:9101", A{"10.0.0.7", 9101}},
        {"tcp://kitchen-printer:9100/", A{"kitchen-printer", 9100}},
        {"[::1]:9100", A{"::1", 9100}},
        {"[fe80::1]", A{"fe80::1", 9100}},
        {"tcp://[2001:db8::5]:515", A{"2001:db8::5", 515}},
        {"::1", A{"::1", 9100}},
        {"host:65535", A{"host", 65535}},
        // The port list's own names and device paths.
        {"COM1", std::nullopt},
        {"com8", std::nullopt},
        {"Com3", std::nullopt},
        {"COM12", std::nullopt},
        {"LPT1", std::nullopt},
        {"lpt3", std::nullopt},
        {"/dev/ttyUSB0", std::nullopt},
        {"/dev/usb/lp0", std::nullopt},
        // Words typed into the port list, and what the system would read as
        // an address in a form no one means.
        {"printer", std::nullopt},
        {"4e1", std::nullopt},
        {"7", std::nullopt},
        {"7:9100", std::nullopt},
        {"tcp://7", std::nullopt},
        {"1.2.3", std::nullopt},
        {"0x7f.1", std::nullopt},
        {"tcp://0x7f", std::nullopt},
        {"tcp://2130706433", std::nullopt},
        {"   ", std::nullopt},
        // Malformed.
        {"", std::nullopt},
        {"tcp://", std::nullopt},
        {"host:", std::nullopt},
        {":9100", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:99999999", std::nullopt},
        {"host:-1", std::nullopt},
        {"host:91a", std::nullopt},
        {"host:9100:1", std::nullopt},
        {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},
        {"[not-v6]:9100", std::nullopt},
        {"[::1]:", std::nullopt},
        {"two words", std::nullopt},
        {"dev/ttyS0", std::nullopt},
        {"-host", std::nullopt},
        {"host-", std::nullopt},
        {"a..b", std::nullopt},
        {"http://printer", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<NetworkAddress> got = parseNetworkAddress(c.text);
        EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ((NetworkAddress{"::1", 9100}).text(), "[::1]:9100");
    EXPECT_EQ((NetworkAddress{"10.0.0.7", 9101}).text(), "10.0.0.7:9101");
}

TEST(NetworkOpen, DefaultsAreAThreeSecondConnect)
{
    EXPECT_EQ(NetworkOptions{}.connectTimeout, 3s);
}

// A resolver that answers only once the test lets it.
struct HeldResolver {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto resolver() const
    {
        return [released = released](const std::string &, std::vector<std::string> &found) {
            released.wait();
            found.push_back("127.0.0.1");
            return 0;
        };
    }
};

TEST(NetworkOpen, SaysWhyItFailed)
{
    LoopbackListener closed;
    ASSERT_TRUE(closed.ok());
    const NetworkAddress refused = closed.address();
    closed.stopListening();

    HeldResolver held;
    struct Case {
        const char *name;
        NetworkAddress address;
        std::function<int(const std::string &, std::vector<std::string> &)> resolver;
        PortError want;
    };
    const Case cases[] = {
        {"nothing listens", refused, nullptr, PortError::ConnectionRefused},
        {"name unknown", {"no-such-printer", 9100}, [](const std::string &, std::vector<std::string> &) { return EAI_NONAME; },
         PortError::AddressUnresolved},
        {"name resolves to nothing", {"empty", 9100}, [](const std::string &, std::vector<std::string> &) { return 0; },
         PortError::AddressUnresolved},
        {"resolver never answers in time", {"slow", 9100}, held.resolver(), PortError::TimedOut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NetworkOptions options;
        options.connectTimeout = 50ms;
        options.resolver = c.resolver;
        const OpenResult r = openNetworkPort(c.address, options);
        EXPECT_EQ(r.error, c.want) << errorName(r.error);
        EXPECT_FALSE(r.port);
        EXPECT_EQ(r.kind, PortKind::Network);
        EXPECT_EQ(r.devicePath, c.address.text());
    }
    held.release->set_value();
}

// A listener whose queue is full drops new connection requests, as a
// printer that is switched off or cut off does: the connect runs into its
// deadline.
TEST(NetworkOpen, NoAnswerWithinTheDeadlineIsTimedOut)
{
    LoopbackListener far(false, 0, 0);
    ASSERT_TRUE(far.ok());
    NetworkOptions options;
    options.busyGrace = Clock::Duration::zero();
    options.connectTimeout = 100ms;
    const OpenResult first = openNetworkPort(far.address(), options); // fills the queue
    ASSERT_EQ(first.error, PortError::None) << errorName(first.error);
    const ScaledClock clock(1000);
    options.connectTimeout = 3s;
    const auto start = clock.now();
    const OpenResult second = openNetworkPort(far.address(), options, clock);
    EXPECT_EQ(second.error, PortError::TimedOut) << errorName(second.error);
    EXPECT_GE(clock.now() - start, 3s);
}

TEST(NetworkOpen, ANameIsResolvedAndConnected)
{
    LoopbackListener far;
    ASSERT_TRUE(far.ok());
    NetworkOptions options;
    options.busyGrace = Clock::Duration::zero();
    options.resolver = [](const std::string &host, std::vector<std::string> &found) {
        if (host != "front-desk")
            return EAI_NONAME;
        found = {"127.0.0.1"};
        return 0;
    };
    const OpenResult r = openNetworkPort({"front-desk", far.address().port}, options);
    ASSERT_EQ(r.error, PortError::None) << errorName(r.error);
    EXPECT_EQ(r.port->kind(), PortKind::Network);
    EXPECT_TRUE(r.port->hasInput());
    EXPECT_TRUE(far.accept(5s));

    // Every address a name leads to is tried: nothing listens on the first
    // (the listener takes 127.0.0.1 only).
    LoopbackListener other;
    ASSERT_TRUE(other.ok());
    options.resolver = [](const std::string &, std::vector<std::string> &found) {
        found = {"127.0.0.2", "127.0.0.1"};
        return 0;
    };
    const OpenResult second = openNetworkPort({"two-homed", other.address().port}, options);
    EXPECT_EQ(second.error, PortError::None) << errorName(second.error);

    // The system's resolver, for the one name every host knows.
    options.resolver = nullptr;
    const OpenResult local = openNetworkPort({"localhost", other.address().port}, options);
    EXPECT_EQ(local.error, PortError::None) << errorName(local.error);
}

TEST(NetworkOpen, APrinterThatClosesANewConnectionAtOnceIsBusy)
{
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "::1" : "127.0.0.1");
        LoopbackListener far(ipv6);
        if (!far.ok() && ipv6)
            GTEST_SKIP() << "no IPv6 loopback here";
        ASSERT_TRUE(far.ok());
        NetworkOptions options;
        options.busyGrace = 1h; // ends when the printer closes
        auto opening = std::async(std::launch::async, [&] { return openNetworkPort(far.address(), options); });
        ASSERT_TRUE(far.accept());
        far.closeConnection();
        const OpenResult r = opening.get();
        EXPECT_EQ(r.error, PortError::Busy) << errorName(r.error);
        EXPECT_FALSE(r.port);
    }
}

TEST(NetworkOpen, APrinterThatSpeaksFirstIsNotBusy)
{
    LoopbackListener far;
    ASSERT_TRUE(far.ok());
    NetworkOptions options;
    options.busyGrace = 1h; // ends when the printer sends
    auto opening = std::async(std::launch::async, [&] { return openNetworkPort(far.address(), options); });
    ASSERT_TRUE(far.accept());
    const std::uint8_t status[] = {0x12};
    far.send(status);
    const OpenResult r = opening.get();
    ASSERT_EQ(r.error, PortError::None) << errorName(r.error);
    // What it said is the first input.
    ASSERT_EQ(r.port->waitForInput(5s), PortError::None);
    std::uint8_t got[4];
    const IoResult read = r.port->read(got);
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read.count, 1u);
    EXPECT_EQ(got[0], 0x12);
}

TEST(NetworkOpen, ASerialOpenOfANetworkAddressConnects)
{
    LoopbackListener far;
    ASSERT_TRUE(far.ok());
    const OpenResult r = openPort(far.address().text(), PortKind::Serial, DeviceNamespace("/nonexistent"));
    ASSERT_EQ(r.error, PortError::None) << errorName(r.error);
    EXPECT_EQ(r.kind, PortKind::Network);
    EXPECT_EQ(r.devicePath, far.address().text());
    EXPECT_EQ(r.port->kind(), PortKind::Network);
    EXPECT_EQ(r.port->devicePath(), far.address().text());
    EXPECT_EQ(r.port->applySettings(LineSettings{}), PortError::NotSupported);

    // A parallel open never goes to the network; a network open of a port
    // name leads nowhere.
    EXPECT_EQ(openPort(far.address().text(), PortKind::Parallel, DeviceNamespace("/nonexistent")).error,
              PortError::NoSuchDevice);
    const OpenResult named = openPort("COM1", PortKind::Network, DeviceNamespace("/nonexistent"));
    EXPECT_EQ(named.error, PortError::NoSuchDevice);
    EXPECT_EQ(named.kind, PortKind::Network);
}

TEST(NetworkPort, PeerCloseAfterItsLastWordsIsDeviceGone)
{
    LoopbackListener far;
    ASSERT_TRUE(far.ok());
    NetworkOptions options;
    options.busyGrace = Clock::Duration::zero();
    const OpenResult r = openNetworkPort(far.address(), options);
    ASSERT_TRUE(r.port);
    ASSERT_TRUE(far.accept());
    const std::uint8_t words[] = {1, 2, 3};
    far.send(words);
    far.closeConnection();
    // What came before the close is still read, then the device is gone.
    ASSERT_EQ(r.port->waitForInput(5s), PortError::None);
    std::uint8_t got[8];
    const IoResult read = r.port->read(got);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.count, 3u);
    EXPECT_EQ(r.port->waitForInput(5s), PortError::DeviceGone);
    EXPECT_EQ(r.port->write(words).error, PortError::DeviceGone);
}

TEST(NetworkPort, PurgingInputDiscardsWhatArrivedAndOutputIsLeftAlone)
{
    LoopbackListener far;
    ASSERT_TRUE(far.ok());
    NetworkOptions options;
    options.busyGrace = Clock::Duration::zero();
    const OpenResult r = openNetworkPort(far.address(), options);
    ASSERT_TRUE(r.port);
    ASSERT_TRUE(far.accept());
    const std::uint8_t stale[] = {9, 9};
    far.send(stale);
    ASSERT_EQ(r.port->waitForInput(5s), PortError::None);
    EXPECT_EQ(r.port->purge(true, true), PortError::None);
    EXPECT_EQ(r.port->inputCount().count, 0u);
    const std::uint8_t command[] = {0x1B, 0x6A, 0x01};
    const IoResult w = r.port->write(command);
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(w.count, 3u);
    EXPECT_EQ(far.readCount(3), std::vector<std::uint8_t>(command, command + 3));
}

// Stream writes return with their bytes still on the way. A printer that
// has stopped reading must not hold the release up, and whatever reaches it
// is what was written, in order.
TEST(NetworkPort, AStalledPrinterDoesNotHoldUpTheRelease)
{
    LoopbackListener far(false, 16 * 1024);
    ASSERT_TRUE(far.ok());
    NetworkOptions options;
    options.busyGrace = Clock::Duration::zero();
    const OpenResult r = openNetworkPort(far.address(), options);
    ASSERT_TRUE(r.port);
    ASSERT_TRUE(far.accept());
    // More than the printer's buffer takes, less than a Stream write may
    // run ahead of it.
    const std::vector<std::uint8_t> data = pattern(48 * 1024);
    for (std::size_t at = 0; at < data.size(); at += 4096) {
        const IoResult w = r.port->write(std::span(data).subspan(at, 4096), WriteMode::Stream);
        ASSERT_EQ(w.error, PortError::None) << errorName(w.error);
        ASSERT_EQ(w.count, 4096u);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(r.port->release());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the release waited for the printer";
    const std::vector<std::uint8_t> got = far.readCount(data.size(), 5s);
    EXPECT_LE(got.size(), data.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

// A Stream write returns once its bytes are on their way, so the progress
// it shows may run ahead of the printer, but only by a bounded amount (the
// port keeps 64 KiB on the way; the system's own buffers add to that): a
// printer that stops reading stalls the writer soon, and its write then
// ends on its deadline with nothing more to come.
TEST(NetworkPort, AStreamWriteRunsABoundedWayAheadOfAStalledPrinter)
{
    LoopbackListener far(false, 16 * 1024);
    ASSERT_TRUE(far.ok());
    NetworkOptions options;
    options.busyGrace = Clock::Duration::zero();
    const ScaledClock clock(1000);
    const OpenResult r = openNetworkPort(far.address(), options, clock);
    ASSERT_TRUE(r.port);
    ASSERT_TRUE(far.accept());
    const std::vector<std::uint8_t> data = pattern(4 << 20);
    std::size_t taken = 0;
    IoResult w;
    while (taken < data.size()) {
        w = r.port->write(std::span(data).subspan(taken, 4096), WriteMode::Stream);
        taken += w.count;
        if (!w.ok())
            break;
    }
    EXPECT_EQ(w.error, PortError::TimedOut) << errorName(w.error);
    EXPECT_LE(taken, std::size_t{256 * 1024}) << "ran far ahead of the printer";
    const std::vector<std::uint8_t> got = far.readCount(data.size(), 5s);
    EXPECT_LE(got.size(), taken) << "more arrived than was reported as taken";
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

TEST(SocketErrors, MapToTheCausesTheWindowNames)
{
    struct Case {
        int error;
        bool connecting;
        PortError want;
    };
#ifndef _WIN32
    const auto map = portErrorFromSocketErrno;
    const Case cases[] = {
        {ECONNREFUSED, true, PortError::ConnectionRefused}, {ETIMEDOUT, true, PortError::TimedOut},
        {EHOSTUNREACH, true, PortError::TimedOut},          {ENETUNREACH, true, PortError::TimedOut},
        {ECONNRESET, true, PortError::Busy},                {ECONNRESET, false, PortError::DeviceGone},
        {EPIPE, false, PortError::DeviceGone},              {ETIMEDOUT, false, PortError::DeviceGone},
        {EACCES, true, PortError::AccessDenied},            {EMFILE, true, PortError::IoError},
    };
#else
    const auto map = portErrorFromWsaError;
    const Case cases[] = {
        {WSAECONNREFUSED, true, PortError::ConnectionRefused}, {WSAETIMEDOUT, true, PortError::TimedOut},
        {WSAEHOSTUNREACH, true, PortError::TimedOut},          {WSAENETUNREACH, true, PortError::TimedOut},
        {WSAECONNRESET, true, PortError::Busy},                {WSAECONNRESET, false, PortError::DeviceGone},
        {WSAECONNABORTED, false, PortError::DeviceGone},       {WSAETIMEDOUT, false, PortError::DeviceGone},
        {ERROR_NETNAME_DELETED, false, PortError::DeviceGone}, {WSAEACCES, true, PortError::AccessDenied},
        {WSAEMFILE, true, PortError::IoError},
    };
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.error << (c.connecting ? " connecting" : " connected"));
        EXPECT_EQ(map(c.error, c.connecting), c.want);
    }
}

} // namespace
} // namespace posmaint::port::testing
