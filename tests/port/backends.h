#pragma once

// The devices the port contract runs against. Each plays the far end:
// takes bytes (or stops), sends bytes, vanishes.

#include "testing/fake_channel.h"
#include "platform/port/port.h"
#include "test_pattern.h"

#include "loopback.h"

#include <future>

#ifndef _WIN32
#include "pty_pair.h"

#include <poll.h>
#endif

namespace posmaint::port::testing {

class FakeBackend {
public:
    static constexpr const char *kName = "Fake";
    static constexpr bool kHasParallel = true;
    static constexpr bool kOneOpenAtATime = true;
    // A write that timed out with bytes still queued drops the connection.
    static constexpr bool kAbandonDropsConnection = false;

    OpenResult open(PortKind kind, const Clock &clock) { return openFakePort(m_device, kind, clock); }
    void prepareParallel() {}

    void startReceiving(std::size_t) { m_device->clearWritten(); }
    std::vector<std::uint8_t> received() { return m_device->written(); }
    std::vector<std::uint8_t> receiveUntilTail(std::span<const std::uint8_t>) { return m_device->written(); }

    void stopTaking()
    {
        m_device->clearWritten();
        m_device->setAccepting(false);
    }
    void resumeTaking() { m_device->setAccepting(true); }
    // Any size stalls a device that takes nothing.
    std::size_t stallSize() const { return 64; }
    bool waitUntilWriteBlocked() { return m_device->waitUntilBlocked(1); }
    bool waitUntilInputWaitBlocked() { return m_device->waitUntilBlocked(1); }

    void send(std::span<const std::uint8_t> bytes) { m_device->feedInput(bytes); }
    void vanish() { m_device->vanish(); }

private:
    std::shared_ptr<FakeDevice> m_device = std::make_shared<FakeDevice>();
};

#ifndef _WIN32
// The Windows build has no pty: its serial port runs on the in-memory device
// here and against the simulated printer in win32_test.cpp.
class PtyBackend {
public:
    static constexpr const char *kName = "Pty";
    static constexpr bool kHasParallel = true;
    static constexpr bool kOneOpenAtATime = true;
    static constexpr bool kAbandonDropsConnection = false;

    OpenResult open(PortKind kind, const Clock &clock)
    {
        return openPort(m_pty.slavePath(), kind, DeviceNamespace(std::string()), clock);
    }
    // The parallel path never applies settings; keep the line discipline
    // from turning LF into CR LF.
    void prepareParallel() { m_pty.makeSlaveRaw(); }

    void startReceiving(std::size_t count)
    {
        m_receiving = std::async(std::launch::async, [this, count] { return m_pty.readCount(count); });
    }
    std::vector<std::uint8_t> received() { return m_receiving.get(); }
    std::vector<std::uint8_t> receiveUntilTail(std::span<const std::uint8_t> tail)
    {
        return m_pty.readUntilTail(tail);
    }

    // Nobody reads the master between these: the pty's buffers fill.
    void stopTaking() {}
    void resumeTaking() {}
    // Far more than a pty buffers (about 12 KiB).
    std::size_t stallSize() const { return 1 << 16; }
    // Bytes reaching the master mean the writer is under way; with a block
    // the pty cannot hold it then blocks.
    bool waitUntilWriteBlocked()
    {
        pollfd p{m_pty.master(), POLLIN, 0};
        return ::poll(&p, 1, 10'000) == 1;
    }
    // Not observable on a pty; the test holds either way.
    bool waitUntilInputWaitBlocked() { return true; }

    void send(std::span<const std::uint8_t> bytes) { m_pty.send(bytes); }
    void vanish() { m_pty.closeMaster(); }

    PtyPair &pty() { return m_pty; }

private:
    PtyPair m_pty;
    std::future<std::vector<std::uint8_t>> m_receiving;
};
#endif

// A network printer on loopback TCP. Each open takes the new connection off
// the listener's queue; its receive buffer is small so that a printer that
// stops reading stalls the writer early.
class TcpBackend {
public:
    static constexpr const char *kName = "Tcp";
    static constexpr bool kHasParallel = false;
    static constexpr bool kOneOpenAtATime = false; // a rule of the printer: see the sim's tests
    static constexpr bool kAbandonDropsConnection = true;

    OpenResult open(PortKind kind, const Clock &clock)
    {
        NetworkOptions options;
        options.busyGrace = Clock::Duration::zero();
        // The contract is not about connecting: a connect through Wine's
        // server may take longer than the default on a scaled clock.
        options.connectTimeout = std::chrono::hours(1);
        OpenResult opened = kind == PortKind::Parallel ? OpenResult{nullptr, PortError::NotSupported, {}, kind}
                                                       : openNetworkPort(m_far.address(), options, clock);
        if (opened.port && !m_far.accept())
            opened.error = PortError::IoError;
        return opened;
    }
    void prepareParallel() {}

    void startReceiving(std::size_t count)
    {
        m_receiving = std::async(std::launch::async, [this, count] { return m_far.readCount(count); });
    }
    std::vector<std::uint8_t> received() { return m_receiving.get(); }
    std::vector<std::uint8_t> receiveUntilTail(std::span<const std::uint8_t> tail) { return m_far.readUntilTail(tail); }

    void stopTaking() {}
    void resumeTaking() {}
    // Far more than both ends' socket buffers hold.
    std::size_t stallSize() const { return 1 << 21; }
    bool waitUntilWriteBlocked() { return m_far.waitReadable(std::chrono::seconds(10)); }
    bool waitUntilInputWaitBlocked() { return true; }

    void send(std::span<const std::uint8_t> bytes) { m_far.send(bytes); }
    void vanish() { m_far.closeConnection(); }

private:
    LoopbackListener m_far{false, 16 * 1024};
    std::future<std::vector<std::uint8_t>> m_receiving;
};

} // namespace posmaint::port::testing
