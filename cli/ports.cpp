// `ports`: the devices the system knows (libudev on Linux, the system's port
// names on Windows) and where COM1..COM8 and LPT1..LPT3 lead.

#include "cli/cli_texts.h"
#include "cli/run.h"
#include "platform/port/device_list.h"
#include "platform/port/port_names.h"

namespace posmaint::cli {

namespace t = texts;

std::vector<std::string> portsListing()
{
    std::vector<std::string> lines{std::string(t::kDetectedDevices)};
    std::vector<port::DetectedDevice> devices;
    if (const std::unique_ptr<port::DeviceMonitor> monitor = port::openSystemDeviceMonitor())
        devices = monitor->devices();
    if (devices.empty())
        lines.push_back("  " + std::string(t::kNoDevices));
    for (const port::DetectedDevice &device : devices)
        lines.push_back("  " + device.description() + (device.stableName.empty() ? "" : "  " + device.stableName));
    lines.push_back(std::string(t::kMappings));
    for (const port::PortNameInfo &info : port::portNameInfos(port::DeviceNamespace::fromEnvironment()))
        lines.push_back("  " + info.name + " → " + (info.device.empty() ? std::string(t::kNotMapped) : info.device) +
                        (info.present ? "" : " ×"));
    return lines;
}

std::string portsJson()
{
    std::vector<port::DetectedDevice> devices;
    if (const std::unique_ptr<port::DeviceMonitor> monitor = port::openSystemDeviceMonitor())
        devices = monitor->devices();
    std::string list;
    for (const port::DetectedDevice &d : devices)
        list += std::string(list.empty() ? "" : ",") + "{\"path\":" + jsonString(d.path) +
                ",\"kind\":" + jsonString(d.kind == port::PortKind::Parallel ? "parallel" : "serial") +
                ",\"stable_name\":" + jsonString(d.stableName) + ",\"vendor\":" + jsonString(d.vendor) +
                ",\"product\":" + jsonString(d.product) + ",\"serial\":" + jsonString(d.serial) + '}';
    std::string names;
    for (const port::PortNameInfo &info : port::portNameInfos(port::DeviceNamespace::fromEnvironment()))
        names += std::string(names.empty() ? "" : ",") + "{\"name\":" + jsonString(info.name) +
                 ",\"link\":" + jsonString(info.link) + ",\"device\":" + jsonString(info.device) +
                 ",\"present\":" + (info.present ? "true" : "false") + '}';
    return "{\"devices\":[" + list + "],\"ports\":[" + names + "]}";
}

} // namespace posmaint::cli
