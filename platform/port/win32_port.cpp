// The device backend and the port names on Windows: the names are
// Windows' own. Network printers: win32_tcp_channel.cpp.

#include "platform/port/port.h"
#include "platform/port/win32_channel.h"

namespace posmaint::port {

DeviceNamespace::DeviceNamespace(std::string devicesDir, std::vector<std::string> lockDirs)
    : m_dir(std::move(devicesDir)),
      m_lockDirs(std::move(lockDirs))
{
}

// Windows keeps no device folder and no lock files: the system's own names
// and its exclusive open do that work.
DeviceNamespace DeviceNamespace::fromEnvironment() { return DeviceNamespace(std::string()); }

std::string DeviceNamespace::resolve(std::string_view name) const { return win32DevicePath(name); }

// Windows has no SIGPIPE: a write to a closed connection fails on its own.
void ignoreBrokenPipe() {}

OpenedChannel openDeviceChannel(const std::string &devicePath, PortKind kind, const DeviceNamespace &)
{
    Win32Channel::Opened opened = Win32Channel::open(devicePath, kind);
    return {std::move(opened.channel), opened.error};
}

} // namespace posmaint::port
