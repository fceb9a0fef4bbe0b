// The device list over libudev: enumeration for the start, the monitor
// socket for what comes and goes.

#include "platform/port/device_list.h"

#include <libudev.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace posmaint::port {

namespace {

// The subsystems whose devices can be listed (detectDevice decides which).
constexpr const char *kSubsystems[] = {"tty", "printer", "usbmisc"};

struct UdevUnref {
    void operator()(udev *u) const { udev_unref(u); }
    void operator()(udev_monitor *m) const { udev_monitor_unref(m); }
    void operator()(udev_enumerate *e) const { udev_enumerate_unref(e); }
    void operator()(udev_device *d) const { udev_device_unref(d); }
};
template <class T> using UdevPtr = std::unique_ptr<T, UdevUnref>;

std::string text(const char *value) { return value != nullptr ? std::string(value) : std::string(); }

DeviceRecord recordOf(udev_device *device)
{
    DeviceRecord record;
    record.sysname = text(udev_device_get_sysname(device));
    record.devnode = text(udev_device_get_devnode(device));
    record.subsystem = text(udev_device_get_subsystem(device));
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device))
    {
        record.properties[text(udev_list_entry_get_name(entry))] = text(udev_list_entry_get_value(entry));
    }
    if (const char *type = udev_device_get_sysattr_value(device, "type"))
        record.attributes["type"] = type;
    // Owned by `device`: not unreferenced here.
    if (udev_device *usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        for (const char *name : {"manufacturer", "product", "serial"}) {
            if (const char *value = udev_device_get_sysattr_value(usb, name))
                record.usbAttributes[name] = value;
        }
    }
    return record;
}

class UdevMonitor final : public DeviceMonitor {
public:
    explicit UdevMonitor(UdevPtr<udev> context) : m_udev(std::move(context))
    {
        openEvents();
        // After the socket is listening, so nothing that happens in between
        // is missed; events that repeat what enumeration saw change nothing.
        std::vector<DeviceEvent> none;
        m_table.replace(enumerate(), none);
    }

    std::vector<DetectedDevice> devices() const override { return m_table.devices(); }

    int eventFd() const override { return m_monitor ? udev_monitor_get_fd(m_monitor.get()) : -1; }

    std::vector<DeviceEvent> takeEvents() override
    {
        std::vector<DeviceEvent> events;
        if (!m_monitor)
            return events;
        bool resynced = false;
        for (;;) {
            UdevPtr<udev_device> device(udev_monitor_receive_device(m_monitor.get()));
            if (!device) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                // The socket's buffer overflowed: events were lost, so the
                // list is taken afresh and compared with what we had.
                if (error == ENOBUFS && !resynced) {
                    m_table.replace(enumerate(), events);
                    resynced = true;
                    continue;
                }
                break; // EAGAIN: nothing more waiting
            }
            apply(device.get(), events);
        }
        return events;
    }

private:
    void openEvents()
    {
        // Without udevd (a container, a minimal system) the kernel's own
        // events still tell what came and went, only without udev's names.
        const bool udevd = ::access("/run/udev/control", F_OK) == 0;
        UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(m_udev.get(), udevd ? "udev" : "kernel"));
        if (!monitor)
            return;
        for (const char *subsystem : kSubsystems) {
            if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), subsystem, nullptr) < 0)
                return;
        }
        if (udev_monitor_enable_receiving(monitor.get()) < 0)
            return;
        m_monitor = std::move(monitor);
    }

    std::map<std::string, DetectedDevice> enumerate() const
    {
        std::map<std::string, DetectedDevice> found;
        UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(m_udev.get()));
        if (!enumeration)
            return found;
        for (const char *subsystem : kSubsystems)
            udev_enumerate_add_match_subsystem(enumeration.get(), subsystem);
        if (udev_enumerate_scan_devices(enumeration.get()) < 0)
            return found;
        udev_list_entry *entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get()))
        {
            const char *syspath = udev_list_entry_get_name(entry);
            UdevPtr<udev_device> device(udev_device_new_from_syspath(m_udev.get(), syspath));
            if (!device)
                continue;
            if (auto detected = detectDevice(recordOf(device.get())))
                found.emplace(syspath, std::move(*detected));
        }
        return found;
    }

    void apply(udev_device *device, std::vector<DeviceEvent> &events)
    {
        const std::string syspath = text(udev_device_get_syspath(device));
        const std::string action = text(udev_device_get_action(device));
        if (action == "remove") {
            m_table.remove(syspath, events);
            return;
        }
        if (action == "move") {
            if (const char *old = udev_device_get_property_value(device, "DEVPATH_OLD"))
                m_table.remove("/sys" + std::string(old), events);
        }
        m_table.update(syspath, detectDevice(recordOf(device)), events);
    }

    UdevPtr<udev> m_udev;
    UdevPtr<udev_monitor> m_monitor; // null: no events
    DeviceTable m_table;
};

} // namespace

std::unique_ptr<DeviceMonitor> openUdevMonitor()
{
    UdevPtr<udev> context(udev_new());
    if (!context)
        return nullptr;
    return std::make_unique<UdevMonitor>(std::move(context));
}

std::unique_ptr<DeviceMonitor> openSystemDeviceMonitor() { return openUdevMonitor(); }

} // namespace posmaint::port
