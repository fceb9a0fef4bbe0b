#pragma once

// A Channel over a raw TCP connection to a network printer on Windows
// (Winsock): the Windows build's counterpart of TcpChannel, with the same
// contract. The printer's answers arrive as input; there are no line
// settings and no modem lines.
//
// Sending. Windows has no count of the bytes a socket holds unsent (no
// SIOCOUTQ). The socket is given no send buffer of its own (SO_SNDBUF 0) and
// every write is an overlapped send of its own buffer. Winsock documents
// that a send's completion only says its bytes were copied into Winsock's
// buffer, except when that buffer is disabled by SO_SNDBUF 0: then the
// completion says the bytes went out to the network. So here the output
// queue is the bytes of the sends not yet completed, and a drained Command
// write has left for the printer (on Windows it may also have been
// acknowledged by the printer's stack, which costs up to one delayed
// acknowledgement per command). At most 32 sends and 64 KiB are in
// flight at once, so a Stream write runs at most that far ahead of the
// printer and the stack is never left idle between one-byte writes.
//
// Under Wine (8.0, where the tests run) a send completes once the host's
// socket has taken its bytes: there "drained" means handed to the host's
// TCP stack, which may still hold them unsent (with a printer that takes
// 16 KiB and then stops reading, 32 KiB beyond the 64 KiB in flight).
//
// Queued bytes cannot be taken back: a write that ends with sends still in
// flight cancels them (CancelIoEx, newest first; what a cancelled send had
// already handed on counts as taken, as Wine reports it) and resets the
// connection (a close with a zero linger time), and the channel reports
// DeviceGone from then on. Close gives sends still in flight (what Stream
// writes reported as taken) up to 200 ms, as Port gives a serial line's
// queue, then cancels the rest (Windows' close would; Wine's leaves them
// unended); a POSIX close leaves them to the kernel.
//
// A printer that closes its end is a vanished device (DeviceGone), once
// whatever it sent before has been read. WSAPoll reports the close
// (POLLHUP) only then under Wine, and Windows documents nothing better
// (Linux has POLLRDHUP at once), so a write or a hang-up watch sees it only
// once that input has been read; the input calls see it as on Linux. Only
// the reading thread calls recv.
//
// Waiting. Several threads wait on one connection at once (the reader for
// input, a watcher for the hang-up, the writer for room), so readiness is
// asked with WSAPoll, which reports the socket's state to every caller, not
// with WSAEventSelect, whose one record of network events per socket is
// reset by whichever waiter reads it first. WSAPoll cannot wait for an
// event object, so wake() (and a reset by this side) also sends a datagram
// to a loopback UDP socket that every poll watches and nobody reads: once
// sent it keeps the socket readable, so every later wait ends at once. The
// writer waits for its oldest send with WaitForMultipleObjects on the send's
// event and on a manual-reset wake event that wake() sets; a sleep
// (Readiness::None) waits on the wake event and the oldest send's. Both
// work under Wine.
//
// Keep-alive as on Linux: probes after 10 s of quiet, every 3 s
// (SIO_KEEPALIVE_VALS); how many before the connection counts as gone is
// Windows' own (10), which Winsock's headers here give no option to set.
//
// Winsock is started once per process (WSAStartup, on first use, from any
// thread) and left running until the process ends.

#include "platform/port/channel.h"

#include <memory>
#include <string>

namespace posmaint::port {

class Win32TcpChannel final : public Channel {
public:
    struct Opened {
        std::unique_ptr<Win32TcpChannel> channel; // null on failure
        PortError error = PortError::None;
    };

    // Resolves and connects within options.connectTimeout of `clock`, then
    // applies the busy rule of NetworkOptions::busyGrace.
    static Opened open(const NetworkAddress &address, const NetworkOptions &options, const Clock &clock);

    ~Win32TcpChannel() override;
    Win32TcpChannel(const Win32TcpChannel &) = delete;
    Win32TcpChannel &operator=(const Win32TcpChannel &) = delete;

    const std::string &path() const override { return m_path; }
    bool hasInput() const override { return true; }
    ChannelIo write(std::span<const std::uint8_t> bytes) override;
    ChannelIo read(std::span<std::uint8_t> buffer) override;
    ChannelIo inputQueued() override;
    ChannelIo outputQueued() override;
    PortError flush(bool output, bool input) override;
    ChannelIo discardOutput() override;
    PortError getSettings(ChannelSettings &out) override;
    PortError setSettings(const ChannelSettings &settings) override;
    bool isPseudoTerminal() const override { return false; }
    ModemLines &modemLines() override;
    WaitResult waitReady(Readiness what, Clock::Duration realTimeout) override;
    void wake() override;
    PortError close() override;

private:
    struct Io;
    class NoModemLines;

    Win32TcpChannel(std::unique_ptr<Io> io, std::string path);

    std::unique_ptr<Io> m_io;
    std::string m_path;
    std::unique_ptr<NoModemLines> m_modem;
};

// The one place Winsock error codes (WSAGetLastError, SO_ERROR) become
// PortError; `connecting` for the connect and its wait.
PortError portErrorFromWsaError(int error, bool connecting);

// Starts Winsock for this process once; false if it cannot be started.
bool startWinsock();

} // namespace posmaint::port
