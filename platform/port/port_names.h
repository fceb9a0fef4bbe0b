#pragma once

// What the port names "COM1".."COM8" and "LPT1".."LPT3" lead to right now,
// for showing beside them: the device folder's link (if any), the device
// at its end, and whether a port is there.

#include "platform/port/port.h"

#include <string>
#include <string_view>
#include <vector>

namespace posmaint::port {

struct PortNameInfo {
    std::string name; // "COM1"
    // The link in the device folder that maps the name, e.g.
    // ~/.config/posmaint/devices/com1; empty where the conventional device
    // (/dev/ttyS0) applies.
    std::string link;
    // Where the link points, as written but made absolute, e.g.
    // /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0; empty
    // without a link or when it is not a symbolic link.
    std::string target;
    // The device at the end of every link: /dev/ttyUSB0, /dev/ttyS0. For a
    // link that leads nowhere, the path it leads to.
    std::string device;
    // A character device is there, and, where sysfs says so, a UART behind
    // it (serial-core ports of type 0 are placeholders).
    bool present = false;
    // The device exists but sysfs says no UART answers there.
    bool placeholder = false;
};

// `name` is a port name or an absolute path, as DeviceNamespace::resolve()
// takes it; anything else gives an entry with an empty device. `sysfs` is
// where sysfs is mounted (tests give a folder of their own).
PortNameInfo portNameInfo(std::string_view name, const DeviceNamespace &names, const std::string &sysfs = "/sys");

// COM1..COM8 then LPT1..LPT3.
std::vector<PortNameInfo> portNameInfos(const DeviceNamespace &names, const std::string &sysfs = "/sys");

} // namespace posmaint::port
