#pragma once

// An in-memory device for tests: a printer that takes bytes (or stops
// taking them), answers, drops DSR, holds bytes in an output queue that
// drains at a set rate, fails writes on demand, or vanishes. A Port over a
// FakeChannel behaves as over a real port, so code above the port layer is
// tested with the real deadline, flow and release logic.
//
// Threading contract. Every FakeDevice member may be called from any thread
// at any time, also while a Port call is blocked on the device (that is how
// a test unblocks it). The responder runs on whichever thread made the
// device take the bytes, without the device's lock held, one call at a time;
// it may call FakeDevice members and Port::interrupt(), but not release the
// port whose write it answers (that write is still inside the device). The
// settings filter runs with the lock held and must not call back into the
// device.

#include "platform/port/channel.h"
#include "platform/port/port.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace posmaint::port::testing {

class FakeChannel;
class FakeDevice;

struct FakePort {
    std::shared_ptr<Port> port;
    std::shared_ptr<FakeDevice> device;
};

// A port on a new fake device, timed by `clock` (port and device alike).
FakePort openFakePort(PortKind kind, const Clock &clock = steadyClock());

// Opens a port on `device` as openPort opens a real one: fails with the
// device's open error, or with Busy while another port holds it.
OpenResult openFakePort(const std::shared_ptr<FakeDevice> &device, PortKind kind, const Clock &clock = steadyClock());

class FakeDevice {
public:
    // Gets the bytes the device has just taken; what it returns arrives as
    // input. A Port write may reach the device in several runs (DSR/DTR flow
    // sends about 10 ms of line time at a time; short writes split further),
    // so a responder that parses commands keeps its own buffer.
    using Responder = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> taken)>;

    // `clock` times the output queue's drain rate.
    explicit FakeDevice(const Clock &clock = steadyClock());
    ~FakeDevice();
    FakeDevice(const FakeDevice &) = delete;
    FakeDevice &operator=(const FakeDevice &) = delete;

    // Every byte that left the device's output side, in order (queued bytes
    // count once they drain; flushed ones never).
    std::vector<std::uint8_t> written() const;
    void clearWritten();
    // Bytes the printer sends.
    void feedInput(std::span<const std::uint8_t> bytes);
    std::size_t pendingInput() const;
    void setResponder(Responder responder);
    // false: writes take nothing and stall until their deadline.
    void setAccepting(bool accepting);

    // Output queue. With a rate of 0 (the default) bytes pass straight
    // through; otherwise they wait in a queue of `capacity` bytes that drains
    // at `bytesPerSecond` of the device's clock. holdOutput(true) stops the
    // draining, as does CTS off while CTS/RTS flow is set (then bytes queue
    // even at rate 0).
    void setOutputRate(double bytesPerSecond);
    void setOutputCapacity(std::size_t bytes);
    void holdOutput(bool hold);
    std::size_t queuedOutput() const;

    // Modem lines: DSR and CTS start on, DTR and RTS off.
    void setDsr(bool on);
    void setCts(bool on);
    bool dtr() const;
    bool rts() const;
    // false: no modem lines, like a pty (DSR then counts as on).
    void setModemLinesSupported(bool supported);

    // A parallel port's status lines; none (the default): not given.
    void setPrinterLines(std::optional<PrinterLines> lines);

    // What the device holds of the last applied settings.
    ChannelSettings settings() const;
    // true: keeps 8 data bits and no parity whatever it is told, like a pty.
    void setPseudoTerminal(bool pseudoTerminal);
    // Edits what the device keeps of the settings it is given.
    void setSettingsFilter(std::function<void(ChannelSettings &)> filter);

    // The next `count` writes fail with `error` and take nothing.
    void failNextWrites(int count, PortError error = PortError::IoError);
    // The next `writes` writes take at most `bytes` each (0: none, as if busy).
    void takeAtMost(std::size_t bytes, int writes = 1);
    // Unplugged: every later call fails with DeviceGone; blocked calls wake.
    void vanish();
    // true: a parallel port opened on the device reads as well, as a USB
    // printer-class device does (set before opening).
    void setAnswersOnParallel(bool answers);
    // openFakePort(device, ...) fails with this until it is set back to None.
    void setOpenError(PortError error);

    // A Port holds the device open.
    bool isOpen() const;
    // The device was closed while a call was still inside it.
    bool closedWhileBusy() const;
    // Calls now waiting inside the device (for readiness or sleeping).
    int blockedCalls() const;
    // Waits until at least `calls` calls wait inside the device; false if
    // that did not happen within `limit` (real time).
    bool waitUntilBlocked(int calls, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    friend class FakeChannel;
    friend OpenResult openFakePort(const std::shared_ptr<FakeDevice> &, PortKind, const Clock &);
    struct State;
    std::unique_ptr<State> m_s;
};

class FakeChannel final : public Channel {
public:
    FakeChannel(std::shared_ptr<FakeDevice> device, PortKind kind, std::string path = "fake");
    ~FakeChannel() override;

    const std::string &path() const override { return m_path; }
    bool hasInput() const override { return m_hasInput; }
    ChannelIo write(std::span<const std::uint8_t> bytes) override;
    ChannelIo read(std::span<std::uint8_t> buffer) override;
    ChannelIo inputQueued() override;
    ChannelIo outputQueued() override;
    PortError flush(bool output, bool input) override;
    PortError getSettings(ChannelSettings &out) override;
    PortError setSettings(const ChannelSettings &settings) override;
    bool isPseudoTerminal() const override;
    ModemLines &modemLines() override;
    PortError printerLines(PrinterLines &out) override;
    WaitResult waitReady(Readiness what, Clock::Duration realTimeout) override;
    void wake() override;
    PortError close() override;

private:
    class Lines;
    class Inside;

    std::shared_ptr<FakeDevice> m_device;
    PortKind m_kind;
    bool m_hasInput;
    std::string m_path;
    std::unique_ptr<Lines> m_lines;
    bool m_woken = false; // guarded by the device's mutex
    bool m_closed = false;
    int m_inside = 0;
};

} // namespace posmaint::port::testing
