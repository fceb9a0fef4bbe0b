#pragma once

// The port layer: one opened serial, parallel or network device with the behaviour of
// the Windows communication calls the tool was designed around (blocking
// writes that report the count taken within 20000 x n + 2000 ms, DSR/DTR
// output flow control, input count, purge, release), on POSIX termios.
//
// Threading contract. A Port may be used from several threads at once:
// write() calls are serialised among themselves, as are input calls
// (inputCount, read, waitForInput); purge may run beside them. release() and
// interrupt() may be called from any thread at any time: they wake every
// call blocked on the device, and every later call fails at once. After
// release() the descriptor is closed only when no call is inside it, so a
// thread that still holds the Port never does I/O on a descriptor number the
// system has since handed to someone else. Hold a Port by std::shared_ptr;
// whoever uses it keeps its own reference.
//
// A short count: a write that fails (time-out, release, device error) reports
// the bytes the device took, less what was still in its output queue and got
// flushed; it may be low, never high. A device that vanished (DeviceGone) is
// remembered: every later call fails with DeviceGone at once.
//
// The device itself sits behind a Channel (channel.h); openPort() gives a
// real one, testing::openFakePort() (fake_channel.h) an in-memory one.

#include "platform/port/clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace posmaint::port {

// Network: a raw TCP connection to a printer (tcp_channel.h). It takes no
// line settings; everything else works as on a serial port.
enum class PortKind { Serial, Parallel, Network };

enum class PortError {
    None,
    NoSuchDevice,    // the name resolves to nothing that can be opened
    AccessDenied,    // no permission (dialout or lp group)
    Busy,            // already open here or elsewhere (a sharing violation)
    SettingsRefused, // the device did not take or does not hold the settings
    TimedOut,        // the write deadline passed before all bytes were taken
    DeviceGone,      // unplugged, hung up, pty master closed
    Released,        // release() or interrupt() ended the call
    NotSupported,    // e.g. input on a write-only parallel port
    OutOfPaper,      // parallel printer reports paper out
    IoError,         // anything else the system reported
    // Network opens only:
    ConnectionRefused, // nothing listens at that address (TCP reset at connect)
    AddressUnresolved, // the host name resolves to no address
};

std::string_view errorName(PortError error);

enum class Parity { None, Odd, Even };
enum class FlowControl { DsrDtr, CtsRts, XonXoff };

// What a parallel port's status register says (the lp driver's LPGETSTATUS).
struct PrinterLines {
    bool paperOut = false;
    bool selected = false; // the printer is on line
    bool error = false;
    bool operator==(const PrinterLines &) const = default;
};

struct LineSettings {
    int baud = 9600;  // 4800, 9600, 19200, 38400 or 57600
    int dataBits = 8; // 7 or 8
    int stopBits = 1; // 1 or 2
    Parity parity = Parity::None;
    FlowControl flow = FlowControl::DsrDtr;
    bool operator==(const LineSettings &) const = default;
};

// Milliseconds, in the order of the Windows COMMTIMEOUTS structure.
struct PortTimeouts {
    std::uint32_t readIntervalTimeout = 0xFFFFFFFFu;
    std::uint32_t readTotalTimeoutMultiplier = 500;
    std::uint32_t readTotalTimeoutConstant = 200;
    std::uint32_t writeTotalTimeoutMultiplier = 20000;
    std::uint32_t writeTotalTimeoutConstant = 2000;
    bool operator==(const PortTimeouts &) const = default;
};

// The time-outs every opened port gets.
inline constexpr PortTimeouts kPortTimeouts{};

struct IoResult {
    PortError error = PortError::None;
    std::size_t count = 0; // bytes taken, read, or waiting
    bool ok() const { return error == PortError::None; }
};

enum class WriteMode {
    // Every write of the tool but the download's file bytes: returns once the
    // bytes are queued and the device's output queue has drained. On time-out
    // what is still queued is flushed so it never goes out later.
    Command,
    // The download's one-byte writes: returns once queued while the output
    // queue holds no more than about 10 ms of line time.
    //
    // On a network port a Stream write returns once its bytes are in the
    // socket's send buffer (which the port keeps small, so progress runs at
    // most that far ahead of the printer), and its deadline is that of one
    // byte, counted again whenever the printer takes some: a stalled printer
    // ends it within 22 s, a slow one does not.
    //
    // "Taken" on a network port means sent: no longer in the socket's queue,
    // as on a serial port it means sent by the UART (the printer may still
    // lose bytes on the way, and a broken connection is reported on a later
    // call). A write that fails with bytes still unsent cannot call them
    // back: the port resets the connection instead (so they are never sent
    // later), and every later call fails with DeviceGone.
    Stream,
};

class Channel;
class PortTap;
enum class TapEventKind : std::uint8_t;

class Port {
public:
    Port(std::unique_ptr<Channel> channel, PortKind kind, const Clock &clock = steadyClock());
    ~Port();
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    PortKind kind() const { return m_kind; }
    const std::string &devicePath() const;
    // Whether input calls work: serial and network ports, and a parallel port
    // whose device can be read (a USB printer-class device opened for
    // reading and writing).
    bool hasInput() const;

    // Serial only: applies the settings (always with CLOCAL and CREAD), reads
    // them back and reports SettingsRefused where the device does not hold
    // what it can be expected to hold (a pty keeps no data bits or parity, so
    // those are not checked there). Values outside the ranges above are
    // refused without touching the device. NotSupported on a parallel port.
    [[nodiscard]] PortError applySettings(const LineSettings &settings);
    // Both write values 0 means one attempt and no waiting, not "no limit":
    // nothing here should be able to wait forever.
    [[nodiscard]] PortError setTimeouts(const PortTimeouts &timeouts);
    PortTimeouts timeouts() const;

    // Blocks until all bytes are taken (see WriteMode) or the deadline of
    // writeTotalTimeoutMultiplier x n + writeTotalTimeoutConstant ms passes;
    // count is what was taken. Bytes not taken are discarded.
    [[nodiscard]] IoResult write(std::span<const std::uint8_t> bytes, WriteMode mode = WriteMode::Command);

    // Bytes waiting in the input queue. NotSupported where !hasInput().
    [[nodiscard]] IoResult inputCount();
    // Reads waiting bytes only, never waits; count is what was read.
    [[nodiscard]] IoResult read(std::span<std::uint8_t> buffer);
    // Waits until input is waiting or `timeout` (clock time) passes; TimedOut
    // then. Never spins.
    [[nodiscard]] PortError waitForInput(Clock::Duration timeout);
    // Waits until the device goes away (DeviceGone: unplugged, hung up, the
    // far end closed) or `timeout` (clock time) passes (TimedOut), without
    // reading or writing and beside every other call: a watcher's wait.
    // Released once release() or interrupt() was called. The port's own
    // calls find the device gone for themselves.
    [[nodiscard]] PortError waitForHangUp(Clock::Duration timeout);
    // On a parallel port there is no output queue of ours, and on a network
    // port nothing sent can be called back: purging output is a successful
    // no-op there. Purging input discards what has arrived, where there is
    // input; elsewhere a no-op.
    [[nodiscard]] PortError purge(bool output, bool input);

    // The status lines of a parallel port whose device gives them (the lp
    // driver does; a USB printer-class device and a terminal may not):
    // NotSupported elsewhere.
    [[nodiscard]] PortError printerLines(PrinterLines &out);

    // Releases the device. False when it was already released or the system
    // reported a failure on close.
    bool release();
    // Wakes every blocked call and fails every later one, without closing
    // the device (used when the window closes under a running worker).
    void interrupt();
    // True after release() or interrupt(): every call now fails.
    bool isReleased() const;

    const Clock &clock() const { return m_clock; }

    // Attaches a tap (port_tap.h) that sees every byte written and read and
    // the port's events from now on; null detaches it. The port keeps every
    // tap it was given until it is destroyed, so a call that loaded the old
    // one may finish with it. Without a tap a call costs one relaxed atomic
    // load more. A tap that takes Stream bytes in a stage (PortTap::openStage)
    // gets them in batches: what is staged is handed over when the stage is
    // full, when the tap is detached, when the port is destroyed, and before
    // the tap records or shows anything else. A Stream byte's time is that
    // of the start of its write call, or of its end where the call waited
    // (for the device's queue, DSR or room): the time it was taken.
    void setTap(std::shared_ptr<PortTap> tap);
    // Reports an event on the tap, if any (e.g. "opened" with its settings,
    // which the opener knows).
    void tapEvent(TapEventKind kind, std::string_view text);

private:
    // When a write's bytes were taken: at `began`, the clock time the write
    // read first, unless it had to wait (then when it returned).
    struct WriteTime {
        Clock::Duration began{};
        bool waited = false;
    };
    // With the write lock held.
    IoResult writeTaken(std::span<const std::uint8_t> bytes, WriteMode mode, WriteTime &time);
    IoResult readTaken(std::span<std::uint8_t> buffer);
    PortError waitForInputTaken(Clock::Duration timeout);
    bool tapped() const;
    void tapWrite(std::span<const std::uint8_t> taken, WriteMode mode, const WriteTime &time, PortError error);
    void tapFailure(PortError error);

    struct State;
    PortKind m_kind;
    const Clock &m_clock;
    std::unique_ptr<State> m_state;
};

struct OpenResult {
    std::shared_ptr<Port> port; // null on failure
    PortError error = PortError::None;
    std::string devicePath; // what the name resolved to ("host:port" for a network address)
    // What was opened, or tried: Network when the name was a network
    // address, else the kind asked for.
    PortKind kind = PortKind::Serial;
};

// A printer reached over raw TCP: "HOST:PORT", "HOST" (port 9100),
// "tcp://HOST[:PORT]" and "[IPv6]:PORT". HOST is a host name, an IPv4
// address (dotted quad), or an IPv6 address (in brackets when a port
// follows). A name alone, without port or tcp://, must have a dot in it
// ("printer.local") or be "localhost": a word typed into the port list is
// not a printer on the network. Names of digits only are never hosts.
struct NetworkAddress {
    std::string host; // without brackets
    std::uint16_t port = 9100;
    // "host:port", "[v6]:port".
    std::string text() const;
    bool operator==(const NetworkAddress &) const = default;
};

inline constexpr std::uint16_t kDefaultPrinterPort = 9100;

// The address `name` stands for, or nothing when it is not a network
// address: port names (COM1.., LPT1.., any case, any number), paths, empty
// or malformed text, and ports outside 1..65535 are not.
std::optional<NetworkAddress> parseNetworkAddress(std::string_view name);

// How a network open behaves. Times are in the clock's time.
struct NetworkOptions {
    // Name resolution and connection together.
    Clock::Duration connectTimeout = std::chrono::seconds(3);
    // A printer that serves one connection at a time and takes a second
    // only to close it at once is busy: a connection closed or reset by the
    // printer within this long of being made, before it sent anything,
    // counts as Busy.
    Clock::Duration busyGrace = std::chrono::milliseconds(150);
    // Resolves a host name that is not a numeric address (getaddrinfo when
    // empty). Runs on a helper thread: an open never waits on it past
    // connectTimeout. Returns 0 or an EAI_ error code.
    std::function<int(const std::string &host, std::vector<std::string> &numericAddresses)> resolver;
};

// Where "COM1".."COM8" and "LPT1".."LPT3" point: symlinks com1..com8 and
// lpt1..lpt3 in <config>/posmaint/devices/, else /dev/ttyS0..7, /dev/lp0..2.
// An absolute path ("/dev/...") is taken as it is.
//
// Also where serial programs keep their lock files (lock_file.h). A
// namespace made with no lock directories neither honours nor leaves lock
// files.
class DeviceNamespace {
public:
    explicit DeviceNamespace(std::string devicesDir, std::vector<std::string> lockDirs = {});
    // $XDG_CONFIG_HOME/posmaint/devices, default ~/.config/posmaint/devices;
    // lock files in $POSMAINT_LOCK_DIR when set (empty: none), else in
    // /run/lock and /var/lock.
    static DeviceNamespace fromEnvironment();
    const std::string &devicesDir() const { return m_dir; }
    const std::vector<std::string> &lockDirs() const { return m_lockDirs; }
    // Empty when the name is neither a port name nor an absolute path.
    std::string resolve(std::string_view name) const;

private:
    std::string m_dir;
    std::vector<std::string> m_lockDirs;
};

// Whether `path`, as DeviceNamespace::resolve() gives it, leads to a device
// that is there now: a character device (links followed) on POSIX; on
// Windows a device name the system knows (\\.\COM3 and the like). Nothing
// is opened.
bool devicePresent(const std::string &path);

// Opens a device exclusively: serial for reading and writing, parallel for
// writing only (a USB printer-class device, /dev/usb/lpN, for reading too
// where it lets us). A serial open of a network address
// (parseNetworkAddress) opens a TCP connection instead, as PortKind::Network
// (openNetworkPort with the default options); so does an open with kind
// Network. A second open of a device in use fails with Busy, as does a
// serial open of a device another program holds by a lock file. A name that
// does not lead to a port (a serial open of something that is not a tty, a
// parallel open of something that is neither a printer port nor a tty)
// fails with NoSuchDevice. Apply settings before the first write: the device
// keeps whatever mode it was in until then.
[[nodiscard]] OpenResult openPort(std::string_view name, PortKind kind,
                                  const DeviceNamespace &names = DeviceNamespace::fromEnvironment(),
                                  const Clock &clock = steadyClock());

// Connects to a printer over raw TCP. Fails with AddressUnresolved,
// ConnectionRefused, TimedOut (no connection within the time-out), Busy (see
// NetworkOptions::busyGrace), or another error the system gave.
[[nodiscard]] OpenResult openNetworkPort(const NetworkAddress &address, const NetworkOptions &options = {},
                                         const Clock &clock = steadyClock());

// Makes a write to a pipe, socket or FIFO whose reader went away fail with
// EPIPE (DeviceGone here) instead of ending the process with SIGPIPE. It
// holds for the whole process: each program's main calls it once, at start.
void ignoreBrokenPipe();

} // namespace posmaint::port
