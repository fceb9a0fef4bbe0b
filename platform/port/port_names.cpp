#include "platform/port/port_names.h"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace posmaint::port {

namespace fs = std::filesystem;

namespace {

// False when sysfs names the character device a serial-core port with no
// UART found at it (attribute "type" 0); true otherwise, also where sysfs
// knows nothing of it.
bool hasUart(dev_t device, const std::string &sysfs)
{
    const std::string path =
        sysfs + "/dev/char/" + std::to_string(major(device)) + ':' + std::to_string(minor(device)) + "/type";
    std::ifstream in(path);
    int type = -1;
    if (!(in >> type))
        return true;
    return type != 0;
}

} // namespace

PortNameInfo portNameInfo(std::string_view name, const DeviceNamespace &names, const std::string &sysfs)
{
    PortNameInfo info;
    info.name = std::string(name);
    const std::string resolved = names.resolve(name);
    if (resolved.empty())
        return info;
    info.device = resolved;
    std::error_code error;
    const fs::path path(resolved);
    if (!names.devicesDir().empty() && path.parent_path() == fs::path(names.devicesDir()))
        info.link = resolved;
    if (fs::is_symlink(fs::symlink_status(path, error))) {
        fs::path target = fs::read_symlink(path, error);
        if (!error) {
            if (target.is_relative())
                target = path.parent_path() / target;
            info.target = target.lexically_normal().string();
            info.device = info.target;
        }
        // A chain of links (a by-id name is itself one) ends at the device.
        const fs::path end = fs::canonical(path, error);
        if (!error)
            info.device = end.string();
    }
    struct stat st {};
    if (::stat(resolved.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        info.placeholder = !hasUart(st.st_rdev, sysfs);
        info.present = !info.placeholder;
    }
    return info;
}

std::vector<PortNameInfo> portNameInfos(const DeviceNamespace &names, const std::string &sysfs)
{
    std::vector<PortNameInfo> infos;
    for (int n = 1; n <= 8; ++n)
        infos.push_back(portNameInfo("COM" + std::to_string(n), names, sysfs));
    for (int n = 1; n <= 3; ++n)
        infos.push_back(portNameInfo("LPT" + std::to_string(n), names, sysfs));
    return infos;
}

} // namespace posmaint::port
