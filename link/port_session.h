#pragma once

// The one open port of the tool: a handle or none. Used from the
// user-interface thread only; a worker takes its own reference to the handle
// when it starts and keeps it (so closing the port makes the worker's next
// call fail instead of reaching another device).

#include "platform/port/port.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace posmaint::link {

using PortOpener =
    std::function<port::OpenResult(std::string_view name, port::PortKind kind)>;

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
};

class PortSession {
public:
    explicit PortSession(PortOpener opener);

    const std::shared_ptr<port::Port> &handle() const { return m_handle; }
    bool isHeld() const { return m_handle != nullptr; }

    // Release what is held, open the device, configure it and write the
    // probe. The handle is kept as each outcome says.
    OpenReport openSerial(std::string_view name, const port::LineSettings &settings);
    OpenReport openParallel(std::string_view name);

    // Releases the held handle. False when the system refused; the handle
    // then stays held. Nothing held: true.
    bool close();
    // Forget the handle without releasing it.
    void setNone() { m_handle.reset(); }
    // Wakes and fails every call blocked on the held device (window closing).
    void interrupt();

    // A worker owns the port from the moment it gets a lease until it drops
    // it (on its own thread, when it ends). Meanwhile the tool sends nothing
    // else: interleaved bytes would corrupt both the worker's traffic and
    // the other command. Null when a worker already owns the port.
    using Lease = std::shared_ptr<const void>;
    Lease leaseForWorker();
    bool ownedByWorker() const { return !m_lease.expired(); }

private:
    OpenReport open(std::string_view name, port::PortKind kind);

    PortOpener m_opener;
    std::shared_ptr<port::Port> m_handle;
    std::weak_ptr<const void> m_lease;
};

} // namespace posmaint::link
