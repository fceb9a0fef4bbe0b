/*
 * Opens, configures and probes a port, and keeps the one held handle with its pending open and
 * worker lease. An open runs beginOpen, then openSerialPort or openParallelPort, then finishOpen.
 * The middle step can run on a worker, while PendingOpen, the only state shared across threads,
 * lets the interface thread cancel it. The last two functions turn an OpenReport or a command's
 * PortError into the status text.
 */
#include "link/port_session.h"

#include "link/texts.h"

#include "link/quick_commands.h"

namespace posmaint::link {

using port::PortError;
using port::PortKind;

PortOpener systemPortOpener()
{
    // The device namespace is read from the environment on each open, not once when the opener is
    // made.
    return [](std::string_view name, PortKind kind) {
        return port::openPort(name, kind, port::DeviceNamespace::fromEnvironment());
    };
}

void PendingOpen::cancel()
{
    // The port is copied under the lock and interrupted after the lock is released.
    std::shared_ptr<port::Port> port;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        port = m_port;
    }
    if (port)
        port->interrupt();
}

bool PendingOpen::cancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool PendingOpen::track(const std::shared_ptr<port::Port> &port)
{
    bool cancelled;
    {
        std::lock_guard lock(m_mutex);
        // The port is stored and the flag read under the same lock, so an open cancelled at the
        // same moment is still interrupted: either cancel sees this port or this call sees the
        // flag.
        m_port = port;
        cancelled = m_cancelled;
    }
    if (cancelled)
        port->interrupt();
    return !cancelled;
}

namespace {

OpenAttempt openDevice(const PortOpener &opener, std::string_view name, PortKind kind, PendingOpen &pending)
{
    OpenAttempt attempt;
    port::OpenResult result = opener(name, kind);
    attempt.report.devicePath = result.devicePath;
    attempt.report.error = result.error;
    // Without a port the kind comes from the result, so a failed network open still reports
    // Network.
    attempt.report.kind = result.port ? result.port->kind() : result.kind;
    attempt.port = std::move(result.port);
    attempt.report.outcome = attempt.port ? OpenOutcome::Opened : OpenOutcome::DeviceFailed;
    if (attempt.port)
        (void)pending.track(attempt.port); // a cancelled open fails at its next call
    return attempt;
}

void probe(OpenAttempt &attempt)
{
    const port::IoResult written = attempt.port->write(kProbe);
    // A write that reports no error but takes fewer bytes than the probe is reported as TimedOut;
    // the handle stays in the attempt.
    if (!written.ok() || written.count != kProbe.size()) {
        attempt.report.outcome = OpenOutcome::ProbeFailed;
        attempt.report.error = written.ok() ? PortError::TimedOut : written.error;
    }
}

} // namespace

OpenAttempt openSerialPort(const PortOpener &opener, std::string_view name, const port::LineSettings &settings,
                           PendingOpen &pending)
{
    OpenAttempt attempt = openDevice(opener, name, PortKind::Serial, pending);
    if (attempt.report.outcome != OpenOutcome::Opened)
        return attempt;
    // A serial name can yield a network port, which takes no line settings, so only its time-outs
    // are set.
    PortError error =
        attempt.port->kind() == PortKind::Network ? PortError::None : attempt.port->applySettings(settings);
    if (error == PortError::None)
        error = attempt.port->setTimeouts(port::kPortTimeouts);
    if (error != PortError::None) {
        // Here the handle is kept in the attempt; the parallel and reopen paths release it on
        // refusal.
        attempt.report.outcome = OpenOutcome::SettingsRefused;
        attempt.report.error = error;
        return attempt;
    }
    probe(attempt);
    return attempt;
}

OpenAttempt openParallelPort(const PortOpener &opener, std::string_view name, PendingOpen &pending)
{
    OpenAttempt attempt = openDevice(opener, name, PortKind::Parallel, pending);
    if (attempt.report.outcome != OpenOutcome::Opened)
        return attempt;
    if (const PortError error = attempt.port->setTimeouts(port::kPortTimeouts); error != PortError::None) {
        (void)attempt.port->release();
        attempt.port.reset();
        attempt.report.outcome = OpenOutcome::TimeoutsRefused;
        attempt.report.error = error;
        return attempt;
    }
    probe(attempt);
    return attempt;
}

OpenAttempt reopenPort(const PortOpener &opener, std::string_view name, PortKind kind,
                       const port::LineSettings &settings, PendingOpen &pending)
{
    // Unlike the first opens, a reopen writes no probe, so reaching the end means the device is
    // ready.
    OpenAttempt attempt = openDevice(opener, name, kind, pending);
    if (attempt.report.outcome != OpenOutcome::Opened)
        return attempt;
    // A serial name may have led to a network port, which takes no settings.
    PortError error =
        attempt.port->kind() == PortKind::Serial ? attempt.port->applySettings(settings) : PortError::None;
    if (error == PortError::None)
        error = attempt.port->setTimeouts(port::kPortTimeouts);
    if (error != PortError::None) {
        (void)attempt.port->release();
        attempt.port.reset();
        attempt.report.outcome = OpenOutcome::SettingsRefused;
        attempt.report.error = error;
    }
    return attempt;
}

PortSession::PortSession(PortOpener opener) : m_opener(std::move(opener)) {}

std::shared_ptr<PendingOpen> PortSession::beginOpen()
{
    // An earlier open still under way is cancelled, and the held handle is released whatever
    // release returns, so the new open starts with nothing held.
    if (m_pending)
        m_pending->cancel();
    if (m_handle) {
        (void)m_handle->release();
        m_handle.reset();
    }
    m_pending = std::make_shared<PendingOpen>();
    return m_pending;
}

bool PortSession::finishOpen(OpenAttempt attempt)
{
    // With no pending open (close ran meanwhile) or a cancelled one, the device is released here
    // instead of kept. Otherwise the attempt's port becomes the handle even when it is null, after
    // a failed open.
    const bool cancelled = !m_pending || m_pending->cancelled();
    m_pending.reset();
    if (cancelled) {
        if (attempt.port)
            (void)attempt.port->release();
        return false;
    }
    m_handle = std::move(attempt.port);
    return true;
}

OpenReport PortSession::openSerial(std::string_view name, const port::LineSettings &settings)
{
    const std::shared_ptr<PendingOpen> pending = beginOpen();
    OpenAttempt attempt = openSerialPort(m_opener, name, settings, *pending);
    // The report is copied before the attempt is moved into finishOpen.
    const OpenReport report = attempt.report;
    finishOpen(std::move(attempt));
    return report;
}

OpenReport PortSession::openParallel(std::string_view name)
{
    const std::shared_ptr<PendingOpen> pending = beginOpen();
    OpenAttempt attempt = openParallelPort(m_opener, name, *pending);
    const OpenReport report = attempt.report;
    finishOpen(std::move(attempt));
    return report;
}

bool PortSession::close()
{
    if (m_pending) {
        m_pending->cancel();
        m_pending.reset();
    }
    if (!m_handle)
        return true;
    // When the system refuses the release, the handle stays held and close can be retried.
    if (!m_handle->release())
        return false;
    m_handle.reset();
    return true;
}

PortSession::Lease PortSession::leaseForWorker()
{
    if (ownedByWorker())
        return nullptr;
    // The lease object carries no data; only its lifetime matters, because m_lease is weak and
    // ownedByWorker stays true while any copy of the returned pointer lives.
    auto lease = std::make_shared<const int>(0);
    m_lease = lease;
    return lease;
}

void PortSession::interrupt()
{
    if (m_pending)
        m_pending->cancel();
    if (m_handle)
        m_handle->interrupt();
}

namespace {
using namespace texts;
} // namespace

// The open error, and why where the system said: a wrong name, a missing
// group, a port someone else holds, a printer that took no probe, a network
// printer that did not answer.
std::string openFailureText(bool serial, const OpenReport &report)
{
    const bool network = report.kind == port::PortKind::Network;
    std::string_view because;
    // An Opened outcome takes no reason text even if an error was recorded.
    switch (report.outcome == OpenOutcome::Opened ? port::PortError::None : report.error) {
    case port::PortError::NoSuchDevice:
        because = kBecauseNoDevice;
        break;
    case port::PortError::AccessDenied: {
        // Printer devices belong to lp, serial ones to dialout.
        const bool printer = !serial || report.devicePath.rfind("/dev/usb/lp", 0) == 0 ||
                             report.devicePath.rfind("/dev/lp", 0) == 0;
        because = printer ? kBecauseNoPrinterPermission : kBecauseNoSerialPermission;
        break;
    }
    case port::PortError::Busy:
        because = kBecauseBusy;
        break;
    case port::PortError::DeviceGone:
        because = kBecauseDeviceGone;
        break;
    case port::PortError::TimedOut:
        // A TimedOut that is neither a probe failure nor a network connect adds no reason text.
        if (report.outcome == OpenOutcome::ProbeFailed)
            because = kBecauseNotTaken;
        else if (network)
            because = kBecauseConnectTimedOut;
        break;
    case port::PortError::ConnectionRefused:
        because = kBecauseConnectRefused;
        break;
    case port::PortError::AddressUnresolved:
        because = kBecauseAddressUnresolved;
        break;
    default:
        break;
    }
    const std::string_view failed = network ? kNetworkOpenError : serial ? kSerialOpenError : kParallelOpenError;
    return std::string(failed) + std::string(because);
}

// " 端口状态： 通讯错误!（设备已断开）": why a quick command did not go out.
std::string commandFailureText(port::PortError error)
{
    std::string_view because;
    switch (error) {
    case port::PortError::DeviceGone:
        because = kBecauseDeviceGone;
        break;
    case port::PortError::TimedOut:
    // None arrives here when a write returned without error but took only part of the command.
    case port::PortError::None: // short: the rest was not taken in time
        because = kBecauseNotTaken;
        break;
    case port::PortError::Released:
        because = kBecauseNoPort;
        break;
    default:
        break;
    }
    return std::string(kCommandFailed) + std::string(because);
}

} // namespace posmaint::link
