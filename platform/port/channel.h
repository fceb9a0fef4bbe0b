#pragma once

// The low-level device under a Port: non-blocking byte moves, queue counts,
// flushes, line settings in a neutral form, modem lines, and a wait for
// readiness that wake() cuts short. Everything with a time in it (deadlines,
// DSR gating, draining, flush on time-out, release bookkeeping) is Port's job,
// so one Port works over a real descriptor (FdChannel) and over an in-memory
// device for tests (testing::FakeChannel).
//
// Threading contract. Port calls write, outputQueued and flush from the
// writing thread while read, inputQueued and waitReady(Input) run in the
// reading thread; purge may flush from a third. wake() may be called from any
// thread at any time until close(). close() is called once, when no other
// call is inside the channel.

#include "platform/port/clock.h"
#include "platform/port/port.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace posmaint::port {

// The line settings a device holds, independent of termios.
struct ChannelSettings {
    int baud = 9600; // bits per second; 0 when not a standard rate
    int dataBits = 8;
    int stopBits = 1;
    Parity parity = Parity::None;
    bool parityCheck = false; // INPCK
    // No echo, no canonical input, no signals, no output processing, no CR/LF
    // translation, breaks not ignored, the 8th bit kept.
    bool raw = false;
    bool rtsCtsFlow = false; // CRTSCTS
    bool xonOutput = false;  // IXON: XOFF from the device pauses our output
    bool xonInput = false;   // IXOFF: we send XOFF when our input fills
    bool xonAny = false;     // IXANY
    std::uint8_t xonChar = 0x11;
    std::uint8_t xoffChar = 0x13;
    bool local = false;          // CLOCAL: ignore DCD
    bool receiver = false;       // CREAD
    bool hangUpOnClose = false;  // HUPCL
    std::uint8_t minChars = 1;   // VMIN
    std::uint8_t timeTenths = 0; // VTIME
    bool operator==(const ChannelSettings &) const = default;
};

// A count with the failure that ended it. For write, a count of 0 without an
// error means the device takes nothing right now; for read and the queue
// counts it means nothing is there.
struct ChannelIo {
    PortError error = PortError::None;
    std::size_t count = 0;
    bool ok() const { return error == PortError::None; }
};

// RS-232 modem lines. A device without them (a pseudo-terminal) reports
// supported() false: reads then say "on", changes succeed without effect.
class ModemLines {
public:
    struct Reading {
        PortError error = PortError::None;
        bool on = false;
    };

    virtual ~ModemLines() = default;
    virtual bool supported() const = 0;
    virtual Reading dsr() = 0;
    virtual Reading cts() = 0;
    virtual PortError setDtr(bool on) = 0;
    virtual PortError setRts(bool on) = 0;
};

enum class Readiness {
    Input,  // bytes to read (or the device went away)
    Output, // room to write (or the device went away)
    None,   // nothing: a sleep that wake() ends
    HangUp, // only the device going away (hang-up, error, far end closed): never Ready
};

struct WaitResult {
    enum class Outcome { Ready, TimedOut, Woken, Failed };
    Outcome outcome = Outcome::TimedOut;
    PortError error = PortError::None; // for Failed
};

class Channel {
public:
    virtual ~Channel() = default;

    virtual const std::string &path() const = 0;
    // Whether the device can be read at all (a parallel port mostly cannot).
    virtual bool hasInput() const = 0;

    // Never blocks.
    virtual ChannelIo write(std::span<const std::uint8_t> bytes) = 0;
    // Never blocks. Call it for bytes inputQueued() reported: a count of 0
    // after that means the device has gone (Port checks this).
    virtual ChannelIo read(std::span<std::uint8_t> buffer) = 0;
    virtual ChannelIo inputQueued() = 0;
    // Bytes written but not yet sent; 0 where the device cannot tell.
    virtual ChannelIo outputQueued() = 0;
    // Discards queued bytes. Output on a device without an output queue is a
    // successful no-op. A device that cannot discard queued output (a TCP
    // connection) drops the connection instead and reports DeviceGone.
    virtual PortError flush(bool output, bool input) = 0;
    // Ends a write that ran out of time: discards the queued output and says
    // how much that was (too much rather than too little). Where the device
    // only learns on cancelling how far its unfinished write got, it
    // overrides this; elsewhere it is outputQueued() then flush().
    virtual ChannelIo discardOutput()
    {
        const ChannelIo queued = outputQueued();
        const PortError flushed = flush(true, false);
        return {queued.ok() ? flushed : queued.error, queued.ok() ? queued.count : 0};
    }

    virtual PortError getSettings(ChannelSettings &out) = 0;
    virtual PortError setSettings(const ChannelSettings &settings) = 0;
    // A pseudo-terminal silently keeps 8 data bits and no parity whatever it
    // is told, so those two cannot be checked on one.
    virtual bool isPseudoTerminal() const = 0;

    virtual ModemLines &modemLines() = 0;
    // A parallel port's status register, where the device gives it.
    virtual PortError printerLines(PrinterLines &out)
    {
        (void)out;
        return PortError::NotSupported;
    }

    // Waits up to `realTimeout` of real time. Ready may be spurious; the
    // caller looks again. Once wake() was called every wait returns Woken at
    // once, for good.
    virtual WaitResult waitReady(Readiness what, Clock::Duration realTimeout) = 0;
    virtual void wake() = 0;

    virtual PortError close() = 0;
};

// What a backend's open gives: the channel, or why there is none.
struct OpenedChannel {
    std::unique_ptr<Channel> channel; // null on failure
    PortError error = PortError::None;
};

// Each system's backend. openDeviceChannel opens the device `devicePath`
// (what DeviceNamespace::resolve() gave, never empty) as `kind`;
// openNetworkChannel connects to a network printer, within the options'
// time on `clock`. openPort() and openNetworkPort() put a Port on what they
// give.
OpenedChannel openDeviceChannel(const std::string &devicePath, PortKind kind, const DeviceNamespace &names);
OpenedChannel openNetworkChannel(const NetworkAddress &address, const NetworkOptions &options, const Clock &clock);

} // namespace posmaint::port
