#pragma once

// The device list for the window: a DeviceMonitor whose event descriptor is
// watched by the event loop (no timer, no polling: nothing runs while no
// device comes or goes). On each change the list is brought up to date
// first, then each device that came, left or changed is announced, then
// devicesChanged() once.

#include "platform/port/device_list.h"

#include <QObject>

#include <memory>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace posmaint::ui {

class DeviceWatch : public QObject {
    Q_OBJECT
public:
    // Takes `monitor`; null (no libudev) gives an empty list and no events.
    // Usually: DeviceWatch(port::openSystemDeviceMonitor()).
    explicit DeviceWatch(std::unique_ptr<port::DeviceMonitor> monitor, QObject *parent = nullptr);
    ~DeviceWatch() override;

    // The devices present now, sorted for display.
    const std::vector<port::DetectedDevice> &devices() const { return m_devices; }
    // Whether changes are reported (false without a monitor or where events
    // cannot be received: the list then stays as it was at the start).
    bool watching() const { return m_notifier != nullptr; }
    // The present device whose path or stable name is `path`, or null.
    const port::DetectedDevice *find(std::string_view path) const { return port::findDevice(m_devices, path); }
    // The present device that is the same physical device as `device`
    // (same stable name, else serial number), or null.
    const port::DetectedDevice *findSame(const port::DetectedDevice &device) const
    {
        return port::findSameDevice(m_devices, device);
    }

Q_SIGNALS:
    void deviceAdded(const posmaint::port::DetectedDevice &device);
    // `device` is the listing it had: its stable name and serial number
    // tell whether it is the device of the open port.
    void deviceRemoved(const posmaint::port::DetectedDevice &device);
    // Same path, new details (udev filled in its names later, say).
    void deviceChanged(const posmaint::port::DetectedDevice &device);
    void devicesChanged();

private:
    void takeEvents();

    std::unique_ptr<port::DeviceMonitor> m_monitor;
    QSocketNotifier *m_notifier = nullptr;
    std::vector<port::DetectedDevice> m_devices;
};

} // namespace posmaint::ui
