#pragma once

// A Channel over a device descriptor: a serial tty through termios, or a
// parallel printer (the lp driver, or usblp behind an LPT link).

#include "platform/port/channel.h"
#include "platform/port/lock_file.h"

#include <memory>
#include <string>
#include <vector>

namespace posmaint::port {

// Where an errno came from decides what it means: ENXIO at open is a name
// that leads nowhere, during I/O an adapter that was pulled.
enum class ErrnoContext {
    Open,
    SerialCheck, // the termios probe of a serial open: ENOTTY means "no serial port"
    Settings,
    SerialIo,
    ParallelIo,
};

// The one place errno values become PortError.
PortError portErrorFromErrno(int error, ErrnoContext context);

// Whether a character device is a printer port: the parallel-port driver
// (lp, major 6) or a USB printer (usblp, major 180, minors 0-15; the rest of
// that major are other USB devices).
bool isPrinterPort(unsigned major, unsigned minor);

class FdChannel final : public Channel {
public:
    struct Opened {
        std::unique_ptr<FdChannel> channel; // null on failure
        PortError error = PortError::None;
    };

    // Opens `path` non-blocking and exclusively (flock, and TIOCEXCL on a
    // tty, which does not stop root). A parallel port is opened for writing
    // only, but a USB printer-class device for reading too where it lets us:
    // printers on a USB cable answer as on a serial line. A serial port must be a tty, a parallel
    // port a printer port or a tty; anything else (a file, a FIFO, /dev/null)
    // is refused as NoSuchDevice: the name does not lead to a port. A serial
    // port is also locked through lock files in `lockDirs` (lock_file.h)
    // while it is open.
    static Opened open(const std::string &path, PortKind kind, const std::vector<std::string> &lockDirs = {});

    ~FdChannel() override;
    FdChannel(const FdChannel &) = delete;
    FdChannel &operator=(const FdChannel &) = delete;

    const std::string &path() const override { return m_path; }
    bool hasInput() const override { return m_readable; }
    ChannelIo write(std::span<const std::uint8_t> bytes) override;
    ChannelIo read(std::span<std::uint8_t> buffer) override;
    ChannelIo inputQueued() override;
    ChannelIo outputQueued() override;
    PortError flush(bool output, bool input) override;
    PortError getSettings(ChannelSettings &out) override;
    PortError setSettings(const ChannelSettings &settings) override;
    bool isPseudoTerminal() const override { return m_pseudoTerminal; }
    ModemLines &modemLines() override;
    PortError printerLines(PrinterLines &out) override;
    WaitResult waitReady(Readiness what, Clock::Duration realTimeout) override;
    void wake() override;
    PortError close() override;

private:
    class FdModemLines;

    FdChannel(int fd, int wakeFd, PortKind kind, bool readable, std::string path, LockFile lock);
    ErrnoContext ioContext() const;
    ChannelIo pendingInput();

    int m_fd;
    int m_wakeFd;
    PortKind m_kind;
    std::string m_path;
    bool m_readable; // opened for reading
    bool m_tty;
    bool m_pseudoTerminal;
    bool m_pollable; // the lp driver has no poll: it always says "ready"
    std::vector<std::uint8_t> m_pending; // read from a device without FIONREAD, not yet handed out
    std::unique_ptr<FdModemLines> m_modem;
    LockFile m_lock;
};

} // namespace posmaint::port
