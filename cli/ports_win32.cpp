// `ports` on Windows: the serial and parallel ports the system knows, and
// where COM1..COM8 and LPT1..LPT3 lead.
//
// Two sources: the serial ports their drivers announce
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: kernel device -> port name) and the
// system's DOS device names (QueryDosDeviceW), which also hold parallel
// ports and names set up by hand. A port there is listed with the kernel
// device it leads to.

#include "cli/cli_texts.h"
#include "cli/run.h"
#include "platform/text/wide_text.h"

#include <algorithm>
#include <cwctype>
#include <map>

#include <windows.h>

namespace posmaint::cli {

namespace {

namespace t = texts;
using posmaint::text::utf8FromWide;
using posmaint::text::wideFromUtf8;

// "COM12" -> ("COM", 12); 0 for a name that is no COMn or LPTn.
std::pair<std::string, unsigned> splitPortName(const std::string &name)
{
    if (name.size() < 4 || name.size() > 6)
        return {{}, 0};
    std::string head = name.substr(0, 3);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (head != "COM" && head != "LPT")
        return {{}, 0};
    unsigned number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return {{}, 0};
        number = number * 10 + unsigned(name[i] - '0');
    }
    return {head, number};
}

// What a DOS device name leads to ("\Device\Serial0"); empty when the name
// is not defined.
std::string dosDeviceTarget(const std::string &name)
{
    std::wstring target(4096, L'\0');
    const DWORD length = QueryDosDeviceW(wideFromUtf8(name).c_str(), target.data(), DWORD(target.size()));
    if (length == 0)
        return {};
    target.resize(wcsnlen(target.c_str(), target.size()));
    return utf8FromWide(target);
}

struct KnownPort {
    std::string name;   // "COM3"
    std::string device; // "\Device\Serial2"; empty when unknown
    bool serial = true;
};

struct ByNumber {
    bool operator()(const std::string &a, const std::string &b) const
    {
        const auto [ha, na] = splitPortName(a);
        const auto [hb, nb] = splitPortName(b);
        return ha != hb ? ha < hb : na != nb ? na < nb : a < b;
    }
};

std::vector<KnownPort> knownPorts()
{
    std::map<std::string, KnownPort, ByNumber> ports;
    // The DOS device names: the whole list, one name after another.
    std::wstring names(1 << 16, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = QueryDosDeviceW(nullptr, names.data(), DWORD(names.size()));
        if (length != 0) {
            names.resize(length);
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            names.clear();
            break;
        }
        names.assign(names.size() * 4, L'\0');
    }
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = names.find(L'\0', at);
        const std::string name = utf8FromWide(std::wstring_view(names).substr(at, end - at));
        at = end == std::wstring::npos ? names.size() : end + 1;
        const auto [head, number] = splitPortName(name);
        if (number == 0)
            continue;
        std::string upperName = head + std::to_string(number);
        ports[upperName] = {upperName, dosDeviceTarget(name), head == "COM"};
    }
    // The serial ports their drivers announce.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            wchar_t valueName[512];
            DWORD nameLength = 512;
            wchar_t data[256] = {};
            DWORD dataBytes = sizeof data - sizeof(wchar_t);
            DWORD type = 0;
            const LONG status = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                              reinterpret_cast<BYTE *>(data), &dataBytes);
            if (status == ERROR_MORE_DATA)
                continue;
            if (status != ERROR_SUCCESS)
                break;
            if (type != REG_SZ)
                continue;
            const std::string portName = utf8FromWide(std::wstring_view(data, wcsnlen(data, 255)));
            const auto [head, number] = splitPortName(portName);
            if (number == 0)
                continue;
            const std::string upperName = head + std::to_string(number);
            KnownPort &port = ports[upperName];
            port.name = upperName;
            port.serial = head == "COM";
            if (port.device.empty())
                port.device = utf8FromWide(std::wstring_view(valueName, nameLength));
        }
        RegCloseKey(key);
    }
    std::vector<KnownPort> list;
    for (auto &[name, port] : ports)
        list.push_back(port);
    return list;
}

const char *const kPortNames[] = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
                                  "COM7", "COM8", "LPT1", "LPT2", "LPT3"};

} // namespace

std::vector<std::string> portsListing()
{
    std::vector<std::string> lines{std::string(t::kDetectedDevices)};
    const std::vector<KnownPort> ports = knownPorts();
    if (ports.empty())
        lines.push_back("  " + std::string(t::kNoDevices));
    for (const KnownPort &port : ports)
        lines.push_back("  " + port.name + (port.device.empty() ? "" : "  " + port.device));
    lines.push_back(std::string(t::kMappings));
    for (const char *name : kPortNames) {
        const std::string device = dosDeviceTarget(name);
        lines.push_back("  " + std::string(name) + " → " + (device.empty() ? std::string(t::kNotMapped) : device) +
                        (device.empty() ? " ×" : ""));
    }
    return lines;
}

std::string portsJson()
{
    std::string list;
    for (const KnownPort &d : knownPorts())
        list += std::string(list.empty() ? "" : ",") + "{\"path\":" + jsonString("\\\\.\\" + d.name) +
                ",\"kind\":" + jsonString(d.serial ? "serial" : "parallel") + ",\"stable_name\":" + jsonString(d.name) +
                ",\"vendor\":\"\",\"product\":\"\",\"serial\":\"\",\"device\":" + jsonString(d.device) + '}';
    std::string names;
    for (const char *name : kPortNames) {
        const std::string device = dosDeviceTarget(name);
        names += std::string(names.empty() ? "" : ",") + "{\"name\":" + jsonString(name) + ",\"link\":\"\"" +
                 ",\"device\":" + jsonString(device) + ",\"present\":" + (device.empty() ? "false" : "true") + '}';
    }
    return "{\"devices\":[" + list + "],\"ports\":[" + names + "]}";
}

} // namespace posmaint::cli
