/*
 * Simulates a device monitor for tests: plug() and unplug() record the new listing and an event
 * under the mutex, then bump an eventfd counter so eventFd() becomes readable. takeEvents()
 * empties the counter, publishes the hand-set listing as the sorted snapshot that devices()
 * returns, and hands over the pending events. So devices() changes only when the monitor's thread
 * takes events, not when the test plugs.
 */
#include "testing/fake_device_monitor.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace posmaint::port::testing {

// Non-blocking, so takeEvents reads at once when nothing was signalled; if eventfd fails, m_fd
// stays -1 and the destructor skips the close.
FakeDeviceMonitor::FakeDeviceMonitor(std::vector<DetectedDevice> present)
    : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_present(std::move(present))
{
    sortDevices(m_present);
    m_plugged = m_present;
}

FakeDeviceMonitor::~FakeDeviceMonitor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FakeDeviceMonitor::signal()
{
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then the fd is readable.
    [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
}

void FakeDeviceMonitor::plug(const DetectedDevice &device)
{
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_plugged.begin(), m_plugged.end(),
                                     [&](const DetectedDevice &d) { return d.path == device.path; });
        // A path already present is replaced and reported as Changed.
        if (it == m_plugged.end()) {
            m_plugged.push_back(device);
            m_pending.push_back({DeviceEvent::Kind::Added, device});
        } else {
            *it = device;
            m_pending.push_back({DeviceEvent::Kind::Changed, device});
        }
    }
    signal();
}

void FakeDeviceMonitor::unplug(const std::string &path)
{
    {
        std::lock_guard lock(m_mutex);
        const auto it =
            std::find_if(m_plugged.begin(), m_plugged.end(), [&](const DetectedDevice &d) { return d.path == path; });
        if (it == m_plugged.end())
            return;
        m_pending.push_back({DeviceEvent::Kind::Removed, *it});
        m_plugged.erase(it);
    }
    signal();
}

void FakeDeviceMonitor::wakeWithoutChange() { signal(); }

std::vector<DetectedDevice> FakeDeviceMonitor::devices() const
{
    std::lock_guard lock(m_mutex);
    return m_present;
}

std::vector<DeviceEvent> FakeDeviceMonitor::takeEvents()
{
    std::uint64_t count = 0;
    // Reading resets the eventfd counter to zero, so the fd stays unreadable until the next
    // signal.
    [[maybe_unused]] const ssize_t read = ::read(m_fd, &count, sizeof count);
    std::lock_guard lock(m_mutex);
    m_present = m_plugged;
    sortDevices(m_present);
    return std::exchange(m_pending, {});
}

} // namespace posmaint::port::testing
