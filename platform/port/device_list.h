#pragma once

// Devices that can reach a printer, as the system's device database knows
// them: serial ports with a UART behind them, USB and Bluetooth serial
// devices, and parallel and USB printer-class ports, each with what a person
// recognises (maker, product, serial number, stable name).
//
// Two parts: a pure function that decides from one device's record (its
// database properties and sysfs attributes) whether and how it is listed,
// and a DeviceMonitor that keeps the current list and reports what came and
// went. openUdevMonitor() gives the one over libudev; tests use
// testing::FakeDeviceMonitor (testing/fake_device_monitor.h).
//
// Threading contract. A DeviceMonitor belongs to one thread (the window's):
// none of its members may run at the same time as another.

#include "platform/port/port.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace posmaint::port {

struct DetectedDevice {
    std::string path; // the device node: /dev/ttyUSB0, /dev/usb/lp0
    PortKind kind = PortKind::Serial;
    // A name that stays the same across plugging, e.g.
    // /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0; empty
    // where the database has none (built-in ports, no udev running).
    std::string stableName;
    std::string vendor;  // "FTDI"; empty when unknown
    std::string product; // "FT232R USB UART"; empty when unknown
    std::string serial;  // the USB serial number; empty when there is none

    // "/dev/ttyUSB0  FTDI FT232R USB UART": the path, two blanks, then
    // maker and product (the maker left out where the product names it
    // already); the path alone when neither is known.
    std::string description() const;
    // Whether `other` is the same physical device, e.g. plugged in again
    // under another node: same stable name, else same serial number (and
    // product), else same path where neither has either.
    bool sameDevice(const DetectedDevice &other) const;
    bool operator==(const DetectedDevice &) const = default;
};

// One device as the database describes it.
struct DeviceRecord {
    std::string sysname;   // the kernel's name: ttyUSB0, lp0, rfcomm0
    std::string devnode;   // /dev/ttyUSB0; empty when it has no node
    std::string subsystem; // tty, printer (the lp driver), usbmisc (usblp)
    // udev's properties: DEVLINKS, ID_VENDOR_ENC, ID_MODEL_ENC,
    // ID_SERIAL_SHORT, ID_VENDOR_FROM_DATABASE, ...; empty without udevd.
    std::map<std::string, std::string> properties;
    // sysfs attributes of the device itself; "type" is the UART type of a
    // serial-core port (0: no UART found there).
    std::map<std::string, std::string> attributes;
    // sysfs attributes of the USB device it belongs to: manufacturer,
    // product, serial. Empty for a device not on USB.
    std::map<std::string, std::string> usbAttributes;
};

// The listing of `record`, or nothing when it is not a port that can reach
// a printer (virtual consoles, pseudo-terminals, serial-core ports with no
// UART behind them, other USB misc devices).
std::optional<DetectedDevice> detectDevice(const DeviceRecord &record);

// Decodes udev's "\x20"-style escapes (the *_ENC properties) and trims
// blanks at both ends.
std::string decodeUdevString(const std::string &encoded);

// Sorted for display: serial before parallel, then by path with numbers in
// numeric order (ttyUSB2 before ttyUSB10).
void sortDevices(std::vector<DetectedDevice> &devices);

// The listed device whose path or stable name is `path` (what a port name
// resolves to, through every link), or null.
const DetectedDevice *findDevice(const std::vector<DetectedDevice> &devices, std::string_view path);
// The listed device that is the same physical device as `device`
// (DetectedDevice::sameDevice), or null.
const DetectedDevice *findSameDevice(const std::vector<DetectedDevice> &devices, const DetectedDevice &device);

struct DeviceEvent {
    enum class Kind {
        Added,   // a device came
        Removed, // a device left; `device` is the listing it had
        Changed, // a listed device's details changed (same path)
    };
    Kind kind = Kind::Added;
    DetectedDevice device;
    bool operator==(const DeviceEvent &) const = default;
};

// The list a monitor keeps, brought up to date one event at a time, keyed by
// the device's sysfs path. A leaving device is announced with the listing it
// had when it came: a removal's own record no longer has the device's sysfs
// attributes (nor, where no udevd runs, its names).
class DeviceTable {
public:
    // The device at `key` is now `device` (added or changed), or, with
    // nothing, not listed (any more). Appends what changed to `events`.
    void update(const std::string &key, std::optional<DetectedDevice> device, std::vector<DeviceEvent> &events);
    void remove(const std::string &key, std::vector<DeviceEvent> &events);
    // Takes `now` as the whole list (after events were lost), appending
    // the differences.
    void replace(std::map<std::string, DetectedDevice> now, std::vector<DeviceEvent> &events);
    // Sorted (sortDevices).
    std::vector<DetectedDevice> devices() const;

private:
    std::map<std::string, DetectedDevice> m_devices;
};

class DeviceMonitor {
public:
    virtual ~DeviceMonitor() = default;
    // The devices present now, sorted (sortDevices), as of the last
    // takeEvents().
    virtual std::vector<DetectedDevice> devices() const = 0;
    // Readable when something may have changed; then call takeEvents().
    // -1 when this monitor cannot report changes.
    virtual int eventFd() const = 0;
    // What changed since the last call, in order, and the list brought up to
    // date. Never blocks; empty when nothing changed that the list shows.
    virtual std::vector<DeviceEvent> takeEvents() = 0;
};

// A monitor over libudev: the list from enumeration, changes from udevd's
// events (or the kernel's, where no udevd runs: then without stable names).
// Null when libudev cannot start; a monitor that reports no changes
// (eventFd() -1) when events cannot be received, e.g. in a container.
std::unique_ptr<DeviceMonitor> openUdevMonitor();

// The system's own: openUdevMonitor() on Linux; on Windows the ports the
// system names (COMn, LPTn), listed once, with no changes reported.
std::unique_ptr<DeviceMonitor> openSystemDeviceMonitor();

} // namespace posmaint::port
