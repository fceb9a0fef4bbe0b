#pragma once

// A device monitor for tests: devices are plugged and unplugged by hand, and
// each change makes eventFd() readable until takeEvents() takes it, as the
// udev monitor's socket does.
//
// Threading contract. plug(), unplug() and change() may be called from any
// thread, also while the monitor's own thread is in takeEvents(); the
// DeviceMonitor members belong to one thread, as for every monitor.

#include "platform/port/device_list.h"

#include <mutex>
#include <string>
#include <vector>

namespace posmaint::port::testing {

class FakeDeviceMonitor final : public DeviceMonitor {
public:
    explicit FakeDeviceMonitor(std::vector<DetectedDevice> present = {});
    ~FakeDeviceMonitor() override;
    FakeDeviceMonitor(const FakeDeviceMonitor &) = delete;
    FakeDeviceMonitor &operator=(const FakeDeviceMonitor &) = delete;

    // A device comes (Added), or a present one with the same path changes
    // its details (Changed).
    void plug(const DetectedDevice &device);
    // The device at `path` leaves (Removed, with the listing it had).
    // Nothing happens when none is there.
    void unplug(const std::string &path);
    // Makes eventFd() readable with nothing changed, as a monitor that wakes
    // for events of devices it does not list.
    void wakeWithoutChange();

    std::vector<DetectedDevice> devices() const override;
    int eventFd() const override { return m_fd; }
    std::vector<DeviceEvent> takeEvents() override;

private:
    void signal();

    int m_fd = -1;                         // an eventfd
    mutable std::mutex m_mutex;            // guards what follows
    std::vector<DetectedDevice> m_present; // as the monitor's thread last took it
    std::vector<DetectedDevice> m_plugged; // as the test left it
    std::vector<DeviceEvent> m_pending;
};

} // namespace posmaint::port::testing
