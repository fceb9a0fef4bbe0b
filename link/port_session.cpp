#include "link/port_session.h"

#include "link/quick_commands.h"

namespace posmaint::link {

using port::PortError;
using port::PortKind;

PortOpener systemPortOpener()
{
    return [](std::string_view name, PortKind kind) {
        return port::openPort(name, kind, port::DeviceNamespace::fromEnvironment());
    };
}

PortSession::PortSession(PortOpener opener) : m_opener(std::move(opener)) {}

OpenReport PortSession::open(std::string_view name, PortKind kind)
{
    if (m_handle) {
        m_handle->release();
        m_handle.reset();
    }
    port::OpenResult result = m_opener(name, kind);
    m_handle = result.port;
    OpenReport report;
    report.devicePath = result.devicePath;
    report.error = result.error;
    report.outcome = m_handle ? OpenOutcome::Opened : OpenOutcome::DeviceFailed;
    return report;
}

namespace {

OpenReport probe(OpenReport report, port::Port &device)
{
    const port::IoResult written = device.write(kProbe);
    if (!written.ok() || written.count != kProbe.size()) {
        report.outcome = OpenOutcome::ProbeFailed;
        report.error = written.ok() ? PortError::TimedOut : written.error;
    }
    return report;
}

} // namespace

OpenReport PortSession::openSerial(std::string_view name, const port::LineSettings &settings)
{
    OpenReport report = open(name, PortKind::Serial);
    if (report.outcome != OpenOutcome::Opened)
        return report;
    PortError error = m_handle->applySettings(settings);
    if (error == PortError::None)
        error = m_handle->setTimeouts(port::kPortTimeouts);
    if (error != PortError::None) {
        report.outcome = OpenOutcome::SettingsRefused;
        report.error = error;
        return report;
    }
    return probe(report, *m_handle);
}

OpenReport PortSession::openParallel(std::string_view name)
{
    OpenReport report = open(name, PortKind::Parallel);
    if (report.outcome != OpenOutcome::Opened)
        return report;
    if (const PortError error = m_handle->setTimeouts(port::kPortTimeouts); error != PortError::None) {
        m_handle->release();
        m_handle.reset();
        report.outcome = OpenOutcome::TimeoutsRefused;
        report.error = error;
        return report;
    }
    return probe(report, *m_handle);
}

bool PortSession::close()
{
    if (!m_handle)
        return true;
    if (!m_handle->release())
        return false;
    m_handle.reset();
    return true;
}

PortSession::Lease PortSession::leaseForWorker()
{
    if (ownedByWorker())
        return nullptr;
    auto lease = std::make_shared<const int>(0);
    m_lease = lease;
    return lease;
}

void PortSession::interrupt()
{
    if (m_handle)
        m_handle->interrupt();
}

} // namespace posmaint::link
