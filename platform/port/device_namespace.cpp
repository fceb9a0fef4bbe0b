#include "platform/port/port.h"

#include <cstdlib>
#include <sys/stat.h>

namespace posmaint::port {

namespace {

// "COM3" -> 3 when 1 <= 3 <= highest; 0 otherwise. Names arrive upper-case.
int portNumber(std::string_view name, std::string_view prefix, int highest)
{
    if (name.size() != prefix.size() + 1 || !name.starts_with(prefix))
        return 0;
    const int n = name.back() - '0';
    return n >= 1 && n <= highest ? n : 0;
}

bool exists(const std::string &path)
{
    // lstat: a link that points nowhere still decides, and then fails to open
    // as NoSuchDevice rather than silently falling back to /dev.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

DeviceNamespace::DeviceNamespace(std::string devicesDir, std::vector<std::string> lockDirs)
    : m_dir(std::move(devicesDir)),
      m_lockDirs(std::move(lockDirs))
{
}

DeviceNamespace DeviceNamespace::fromEnvironment()
{
    std::vector<std::string> lockDirs;
    if (const char *dir = std::getenv("POSMAINT_LOCK_DIR")) {
        if (dir[0] != '\0')
            lockDirs.emplace_back(dir);
    } else {
        lockDirs = {"/run/lock", "/var/lock"};
    }
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return DeviceNamespace(std::string(xdg) + "/posmaint/devices", std::move(lockDirs));
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return DeviceNamespace(std::string(home) + "/.config/posmaint/devices", std::move(lockDirs));
    return DeviceNamespace(std::string(), std::move(lockDirs));
}

std::string DeviceNamespace::resolve(std::string_view name) const
{
    if (name.starts_with('/'))
        return std::string(name);

    std::string link;
    std::string fallback;
    if (const int n = portNumber(name, "COM", 8); n != 0) {
        link = "com" + std::to_string(n);
        fallback = "/dev/ttyS" + std::to_string(n - 1);
    } else if (const int n = portNumber(name, "LPT", 3); n != 0) {
        link = "lpt" + std::to_string(n);
        fallback = "/dev/lp" + std::to_string(n - 1);
    } else {
        return {};
    }
    if (!m_dir.empty()) {
        std::string path = m_dir + '/' + link;
        if (exists(path))
            return path;
    }
    return fallback;
}

bool devicePresent(const std::string &path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace posmaint::port
