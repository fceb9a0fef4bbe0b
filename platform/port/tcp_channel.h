#pragma once

// A Channel over a raw TCP connection to a network printer (port 9100 and
// the like): the printer's answers arrive as input, there are no line
// settings and no modem lines.
//
// What Port's write rules mean here: the output queue is what the socket
// holds not yet sent (SIOCOUTQNSD), so a drained Command write has left for
// the printer, as a drained serial write has left the UART. Queued bytes
// cannot be taken back: flushing output that is still queued resets the
// connection, and the channel reports DeviceGone from then on. The send
// buffer is kept small so that a Stream write runs at most that far ahead
// of the printer.
//
// A printer that closes its end is a vanished device (DeviceGone), once
// whatever it sent before has been read.

#include "platform/port/channel.h"

#include <atomic>
#include <memory>
#include <string>

namespace posmaint::port {

class TcpChannel final : public Channel {
public:
    struct Opened {
        std::unique_ptr<TcpChannel> channel; // null on failure
        PortError error = PortError::None;
    };

    // Resolves and connects within options.connectTimeout of `clock`, then
    // applies the busy rule of NetworkOptions::busyGrace.
    static Opened open(const NetworkAddress &address, const NetworkOptions &options, const Clock &clock);

    ~TcpChannel() override;
    TcpChannel(const TcpChannel &) = delete;
    TcpChannel &operator=(const TcpChannel &) = delete;

    const std::string &path() const override { return m_path; }
    bool hasInput() const override { return true; }
    ChannelIo write(std::span<const std::uint8_t> bytes) override;
    ChannelIo read(std::span<std::uint8_t> buffer) override;
    ChannelIo inputQueued() override;
    ChannelIo outputQueued() override;
    PortError flush(bool output, bool input) override;
    PortError getSettings(ChannelSettings &out) override;
    PortError setSettings(const ChannelSettings &settings) override;
    bool isPseudoTerminal() const override { return false; }
    ModemLines &modemLines() override;
    WaitResult waitReady(Readiness what, Clock::Duration realTimeout) override;
    void wake() override;
    PortError close() override;

private:
    class NoModemLines;

    TcpChannel(int fd, int wakeFd, std::string path);

    int m_fd;
    int m_wakeFd;
    std::string m_path;
    std::unique_ptr<NoModemLines> m_modem;
    std::atomic<bool> m_dropped{false}; // reset by flush(): nothing more goes either way
};

// The one place socket errno values become PortError; `connecting` for the
// connect and its wait.
PortError portErrorFromSocketErrno(int error, bool connecting);

} // namespace posmaint::port
