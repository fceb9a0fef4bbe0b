// The ports Windows knows, for the window's lists and `posmaint-cli ports`:
// what COM1..COM8 and LPT1..LPT3 lead to, and a device list.
//
// Two sources: the system's DOS device names (QueryDosDeviceW: every COMn
// and LPTn defined, also parallel ports and names set up by hand, with the
// kernel device each leads to) and the serial ports their drivers announce
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: kernel device -> port name). Nothing
// is opened. The list reports no changes (eventFd() -1): it is read again
// each time a monitor is opened.

#include "platform/port/device_list.h"
#include "platform/port/port_names.h"
#include "platform/port/win32_channel.h"

#include <algorithm>
#include <cwchar>
#include <map>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace posmaint::port {

namespace {

// Port names are ASCII; anything else passes through UTF-8 both ways.
std::wstring wide(std::string_view text)
{
    if (text.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(std::max(n, 0)), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(std::max(n, 0)), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// "com12" -> ("COM", 12); number 0 for a name that is no COMn or LPTn.
std::pair<std::string, unsigned> splitPortName(std::string_view name)
{
    if (name.size() < 4 || name.size() > 6)
        return {{}, 0};
    std::string head(name.substr(0, 3));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (head != "COM" && head != "LPT")
        return {{}, 0};
    unsigned number = 0;
    for (const char c : name.substr(3)) {
        if (c < '0' || c > '9')
            return {{}, 0};
        number = number * 10 + unsigned(c - '0');
    }
    return {head, number};
}

// What a DOS device name leads to ("\Device\Serial0"); empty when the name
// is not defined.
std::string dosDeviceTarget(std::string_view name)
{
    std::wstring target(4096, L'\0');
    const DWORD length = ::QueryDosDeviceW(wide(name).c_str(), target.data(), DWORD(target.size()));
    if (length == 0)
        return {};
    target.resize(std::wcslen(target.c_str()));
    return narrow(target);
}

// Every defined DOS device name, one after another.
std::vector<std::string> dosDeviceNames()
{
    std::wstring names(1 << 16, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = ::QueryDosDeviceW(nullptr, names.data(), DWORD(names.size()));
        if (length != 0) {
            names.resize(length);
            break;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return {};
        names.assign(names.size() * 4, L'\0');
    }
    std::vector<std::string> list;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find(L'\0', at), names.size());
        if (end > at)
            list.push_back(narrow(std::wstring_view(names).substr(at, end - at)));
        at = end + 1;
    }
    return list;
}

std::vector<DetectedDevice> knownPorts()
{
    // Keyed "COM3", "LPT1"; the kernel device as the product, so a listing
    // reads "COM3  \Device\Serial2".
    std::map<std::string, DetectedDevice> ports;
    auto add = [&ports](std::string_view name, const std::string &device) {
        const auto [head, number] = splitPortName(name);
        if (number == 0)
            return;
        const std::string key = head + std::to_string(number);
        DetectedDevice &d = ports[key];
        d.path = key;
        d.kind = head == "COM" ? PortKind::Serial : PortKind::Parallel;
        if (d.product.empty())
            d.product = device;
    };
    for (const std::string &name : dosDeviceNames())
        add(name, dosDeviceTarget(name));

    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            wchar_t valueName[512];
            DWORD nameLength = DWORD(std::size(valueName));
            wchar_t data[256] = {};
            DWORD dataBytes = sizeof data - sizeof(wchar_t);
            DWORD type = 0;
            const LONG status = ::RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                                reinterpret_cast<BYTE *>(data), &dataBytes);
            if (status == ERROR_MORE_DATA)
                continue;
            if (status != ERROR_SUCCESS)
                break;
            if (type == REG_SZ)
                add(narrow(std::wstring_view(data, std::wcslen(data))),
                    narrow(std::wstring_view(valueName, nameLength)));
        }
        ::RegCloseKey(key);
    }
    std::vector<DetectedDevice> list;
    for (auto &[name, device] : ports)
        list.push_back(std::move(device));
    sortDevices(list);
    return list;
}

class Win32DeviceMonitor final : public DeviceMonitor {
public:
    std::vector<DetectedDevice> devices() const override { return m_devices; }
    int eventFd() const override { return -1; }
    std::vector<DeviceEvent> takeEvents() override { return {}; }

private:
    std::vector<DetectedDevice> m_devices = knownPorts();
};

} // namespace

std::unique_ptr<DeviceMonitor> openSystemDeviceMonitor() { return std::make_unique<Win32DeviceMonitor>(); }

PortNameInfo portNameInfo(std::string_view name, const DeviceNamespace &names, const std::string &)
{
    PortNameInfo info;
    info.name = std::string(name);
    const std::string resolved = names.resolve(name);
    if (resolved.empty())
        return info;
    // "\\.\COM3" leads to the DOS device COM3; a path is taken as it is.
    if (resolved.starts_with("\\\\.\\")) {
        info.device = dosDeviceTarget(std::string_view(resolved).substr(4));
        info.present = !info.device.empty();
    } else {
        info.device = resolved;
        info.present = devicePresent(resolved);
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
