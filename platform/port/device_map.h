#pragma once

// Writing the device folder: the links that map COM1…COM8 and LPT1…LPT3 to
// devices (see DeviceNamespace). What is written is what a technician would
// write by hand: `ln -sf /dev/serial/by-id/… <devices>/com1`.

#include "platform/port/port.h"

#include <string>
#include <string_view>

namespace posmaint::port {

// "COM1".."COM8", "LPT1".."LPT3" (any letter case) -> "com1".."lpt3"; empty
// for any other name.
std::string mappingFileName(std::string_view portName);

// Where the name's link is now pointing; empty when there is none (the name
// then means its conventional device).
std::string currentMapping(const DeviceNamespace &names, std::string_view portName);

// The conventional device of a name: /dev/ttyS0..7, /dev/lp0..2.
std::string conventionalDevice(std::string_view portName);

// Points the name's link at `target` (an absolute path), replacing what was
// there in one step; an empty target removes the link. Creates the device
// folder where needed. Anything in the link's place that is not a link is
// left alone: Busy. A name that is not a port name: NoSuchDevice.
[[nodiscard]] PortError writeMapping(const DeviceNamespace &names, std::string_view portName, std::string_view target);

} // namespace posmaint::port
