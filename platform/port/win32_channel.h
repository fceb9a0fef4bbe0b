#pragma once

// A Channel over a Windows communications device: a serial port (\\.\COMn)
// or a parallel port (\\.\LPTn), opened for overlapped I/O.
//
// Writes are started and left to the driver: a write reports its bytes as
// taken once the driver has them, and outputQueued() counts them until the
// driver has sent them (the unfinished write, or the driver's own output
// queue, whichever is larger), so Port's drain and deadline rules hold as on
// POSIX. A time-out or release cancels the unfinished write (CancelIoEx) and
// purges the driver's queue. Waiting for input keeps one one-byte read
// outstanding with the time-outs that make a read wait for the first byte;
// the byte it brings is handed out ahead of the driver's queue. wake() sets
// an event every wait also waits on.

#include "platform/port/channel.h"

#include <cstdint>
#include <memory>
#include <string>

// The system's device control block (DCB), from <windows.h>.
struct _DCB;

namespace posmaint::port {

// Where a Windows error code came from decides what it means: a missing file
// at open is a name that leads nowhere, during I/O a device that went away.
enum class Win32ErrorContext { Open, Settings, Io };

// The one place Windows error codes become PortError.
PortError portErrorFromWin32(std::uint32_t code, Win32ErrorContext context);

// "COM1".."COM255" and "LPT1".."LPT9" (any case) become "\\.\COM1" and so
// on; a path ("\\.\COM12", "C:\...", "Z:/dev/...") is taken as it is; any
// other text gives an empty string.
std::string win32DevicePath(std::string_view name);

// The device control block (DCB) for `settings`, on top of what the driver
// held: line format, raw bytes, and exactly one flow control, DSR/DTR unless
// CTS/RTS or XON/XOFF is asked for (the driver then holds output while DSR is
// off, with DTR on). And back: what a DCB means as settings.
void fillDcb(const ChannelSettings &settings, ::_DCB &dcb);
ChannelSettings settingsFromDcb(const ::_DCB &dcb);

class Win32Channel final : public Channel {
public:
    struct Opened {
        std::unique_ptr<Win32Channel> channel; // null on failure
        PortError error = PortError::None;
    };

    // Opens exclusively (share mode 0: a second open fails as Busy). A serial
    // open of something that is no communications device fails with
    // NoSuchDevice. A parallel port is opened for writing only.
    static Opened open(const std::string &path, PortKind kind);

    ~Win32Channel() override;
    Win32Channel(const Win32Channel &) = delete;
    Win32Channel &operator=(const Win32Channel &) = delete;

    const std::string &path() const override { return m_path; }
    bool hasInput() const override { return m_kind == PortKind::Serial; }
    ChannelIo write(std::span<const std::uint8_t> bytes) override;
    ChannelIo read(std::span<std::uint8_t> buffer) override;
    ChannelIo inputQueued() override;
    ChannelIo outputQueued() override;
    PortError flush(bool output, bool input) override;
    ChannelIo discardOutput() override;
    PortError getSettings(ChannelSettings &out) override;
    PortError setSettings(const ChannelSettings &settings) override;
    // Windows cannot tell a pseudo-terminal behind a port (Wine's) from a UART.
    bool isPseudoTerminal() const override { return false; }
    ModemLines &modemLines() override;
    WaitResult waitReady(Readiness what, Clock::Duration realTimeout) override;
    void wake() override;
    PortError close() override;

private:
    struct Io;
    class Win32ModemLines;

    Win32Channel(std::unique_ptr<Io> io, PortKind kind, std::string path);

    std::unique_ptr<Io> m_io;
    PortKind m_kind;
    std::string m_path;
    std::unique_ptr<Win32ModemLines> m_modem;
};

} // namespace posmaint::port
