#include "platform/port/device_map.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include "platform/port/win32_channel.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace posmaint::port {

namespace fs = std::filesystem;

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

#ifndef _WIN32
PortError fromErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return PortError::AccessDenied;
    case ENOENT:
    case ENOTDIR:
        return PortError::NoSuchDevice;
    default:
        return PortError::IoError;
    }
}
#endif

} // namespace

std::string mappingFileName(std::string_view portName)
{
    if (portName.size() != 4)
        return {};
    std::string name;
    for (const char c : portName)
        name.push_back(lower(c));
    const char n = name.back();
    if ((name.starts_with("com") && n >= '1' && n <= '8') || (name.starts_with("lpt") && n >= '1' && n <= '3'))
        return name;
    return {};
}

std::string conventionalDevice(std::string_view portName)
{
    const std::string file = mappingFileName(portName);
    if (file.empty())
        return {};
#ifdef _WIN32
    return win32DevicePath(portName);
#else
    const int n = file.back() - '1';
    return (file.starts_with("com") ? "/dev/ttyS" : "/dev/lp") + std::to_string(n);
#endif
}

std::string currentMapping(const DeviceNamespace &names, std::string_view portName)
{
    const std::string file = mappingFileName(portName);
    if (file.empty() || names.devicesDir().empty())
        return {};
    std::error_code ec;
    const fs::path target = fs::read_symlink(fs::path(names.devicesDir()) / file, ec);
    return ec ? std::string() : target.string();
}

#ifdef _WIN32
// Windows names its ports itself: there is no folder of links to write.
PortError writeMapping(const DeviceNamespace &, std::string_view, std::string_view) { return PortError::NotSupported; }
#else
PortError writeMapping(const DeviceNamespace &names, std::string_view portName, std::string_view target)
{
    const std::string file = mappingFileName(portName);
    if (file.empty() || names.devicesDir().empty() || (!target.empty() && !target.starts_with('/')))
        return PortError::NoSuchDevice;
    const fs::path dir(names.devicesDir());
    const fs::path link = dir / file;

    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return PortError::Busy; // a file or folder someone put there
    if (target.empty()) {
        if (::unlink(link.c_str()) != 0 && errno != ENOENT)
            return fromErrno(errno);
        return PortError::None;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fromErrno(ec.value());
    // A new link beside the old one, renamed over it: the name always leads
    // to the old device or the new one, never to nothing.
    const fs::path fresh = dir / ("." + file + ".new");
    ::unlink(fresh.c_str());
    if (::symlink(std::string(target).c_str(), fresh.c_str()) != 0)
        return fromErrno(errno);
    if (::rename(fresh.c_str(), link.c_str()) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        return fromErrno(error);
    }
    return PortError::None;
}
#endif

} // namespace posmaint::port
