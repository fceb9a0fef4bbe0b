#pragma once

// The one open port of the tool: a handle or none. Used from the
// user-interface thread only; a worker takes its own reference to the handle
// when it starts and keeps it (so closing the port makes the worker's next
// call fail instead of reaching another device).

#include "platform/port/port.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace posmaint::link {

using PortOpener = std::function<port::OpenResult(std::string_view name, port::PortKind kind)>;

// Opens devices by name through the device folder of the user's configuration.
PortOpener systemPortOpener();

enum class OpenOutcome {
    Opened,
    DeviceFailed,    // the device could not be opened; no handle held
    SettingsRefused, // serial line settings or time-outs refused; handle held
    TimeoutsRefused, // parallel time-outs refused; handle released
    ProbeFailed,     // the probe line feed was not taken; handle held
};

struct OpenReport {
    OpenOutcome outcome = OpenOutcome::DeviceFailed;
    port::PortError error = port::PortError::None;
    std::string devicePath;
    // What was opened (or tried): Network when a serial open was given a
    // network address (port::parseNetworkAddress).
    port::PortKind kind = port::PortKind::Serial;
};

// An open under way on a worker, which the user-interface thread may end:
// closing the port or the window cancels it, which wakes a probe blocked on
// a printer that takes nothing.
class PendingOpen {
public:
    // Any thread. Interrupts the device if it was opened already.
    void cancel();
    bool cancelled() const;
    // The worker, once the device is open: false when the open was cancelled
    // (the device is then interrupted, so every call on it fails at once).
    bool track(const std::shared_ptr<port::Port> &port);

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;           // guarded by m_mutex
    std::shared_ptr<port::Port> m_port; // guarded by m_mutex
};

// What an open came to, and the device when the outcome keeps it held.
struct OpenAttempt {
    OpenReport report;
    std::shared_ptr<port::Port> port;
};

// Opens the device, configures it and writes the probe: the part of an open
// that may wait on the printer, for a worker. A serial open of a network
// address connects (up to a few seconds) and applies no line settings: a
// network port has none.
[[nodiscard]] OpenAttempt openSerialPort(const PortOpener &opener, std::string_view name,
                                         const port::LineSettings &settings, PendingOpen &pending);
[[nodiscard]] OpenAttempt openParallelPort(const PortOpener &opener, std::string_view name, PendingOpen &pending);
// Opens a device that came back after it was unplugged, as it was open
// before (line settings, time-outs), and sends nothing: no probe.
[[nodiscard]] OpenAttempt reopenPort(const PortOpener &opener, std::string_view name, port::PortKind kind,
                                     const port::LineSettings &settings, PendingOpen &pending);

// " 端口状态： 打开串口错误!（设备被其他程序占用）": the open error, and why where
// the system said (a wrong name, a missing group, a port someone else holds,
// a printer that took no probe, a network printer that did not answer).
std::string openFailureText(bool serial, const OpenReport &report);
// " 端口状态： 通讯错误!（设备已断开）": why a command did not go out.
std::string commandFailureText(port::PortError error);

class PortSession {
public:
    explicit PortSession(PortOpener opener);

    const PortOpener &opener() const { return m_opener; }

    const std::shared_ptr<port::Port> &handle() const { return m_handle; }
    bool isHeld() const { return m_handle != nullptr; }

    // An open in three steps, so that the middle one can run on a worker:
    // beginOpen releases what is held and hands out the pending open;
    // openSerialPort or openParallelPort does the work; finishOpen keeps the
    // device as the outcome says. False from finishOpen when the open was
    // cancelled meanwhile: then nothing is held and nothing is to be shown.
    std::shared_ptr<PendingOpen> beginOpen();
    bool finishOpen(OpenAttempt attempt);
    // The three steps at once, on the calling thread.
    [[nodiscard]] OpenReport openSerial(std::string_view name, const port::LineSettings &settings);
    [[nodiscard]] OpenReport openParallel(std::string_view name);

    // Releases the held handle, and cancels an open under way. False when
    // the system refused; the handle then stays held. Nothing held: true.
    [[nodiscard]] bool close();
    // Wakes and fails every call blocked on the held device, and cancels an
    // open under way (window closing).
    void interrupt();

    // A worker owns the port from the moment it gets a lease until it drops
    // it (on its own thread, when it ends). Meanwhile the tool sends nothing
    // else: interleaved bytes would corrupt both the worker's traffic and
    // the other command. Null when a worker already owns the port.
    using Lease = std::shared_ptr<const void>;
    Lease leaseForWorker();
    bool ownedByWorker() const { return !m_lease.expired(); }

private:
    PortOpener m_opener;
    std::shared_ptr<port::Port> m_handle;
    std::shared_ptr<PendingOpen> m_pending;
    std::weak_ptr<const void> m_lease;
};

} // namespace posmaint::link
