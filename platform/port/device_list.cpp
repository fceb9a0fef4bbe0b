#include "platform/port/device_list.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <tuple>

namespace posmaint::port {

namespace {

std::string valueOf(const std::map<std::string, std::string> &map, const std::string &key)
{
    const auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

std::string trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

bool hasNumberAfter(std::string_view name, std::string_view prefix)
{
    if (name.size() <= prefix.size() || !name.starts_with(prefix))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The first of udev's links under a by-id folder; /dev/serial/by-id first.
std::string stableLink(const std::string &devlinks)
{
    std::string fallback;
    std::size_t start = 0;
    while (start < devlinks.size()) {
        std::size_t end = devlinks.find(' ', start);
        if (end == std::string::npos)
            end = devlinks.size();
        const std::string_view link(devlinks.data() + start, end - start);
        if (link.starts_with("/dev/serial/by-id/"))
            return std::string(link);
        if (fallback.empty() && link.find("/by-id/") != std::string_view::npos)
            fallback = link;
        start = end + 1;
    }
    return fallback;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The first non-empty of: udev's encoded string (the device's own, exactly),
// the USB attribute (the same string read from sysfs, for when no udevd has
// filled the database), udev's underscored form, the hardware database.
// Where a device has no string of its own udev puts its hexadecimal id in
// the first and third (ID_VENDOR=1a86): the database's name says more.
std::string firstKnown(const DeviceRecord &record, const char *encodedKey, const char *usbKey, const char *plainKey,
                       const char *databaseKey, const char *idKey)
{
    const std::string id = valueOf(record.properties, idKey);
    for (std::string text :
         {decodeUdevString(valueOf(record.properties, encodedKey)), trimmed(valueOf(record.usbAttributes, usbKey)),
          trimmed(valueOf(record.properties, plainKey)), trimmed(valueOf(record.properties, databaseKey))}) {
        if (!text.empty() && !(!id.empty() && equalsIgnoringCase(text, id)))
            return text;
    }
    return {};
}

// Splits "ttyUSB10" into ("/dev/ttyUSB", 10) so numbers sort as numbers.
std::pair<std::string_view, long> splitNumber(std::string_view path)
{
    std::size_t digits = path.size();
    while (digits > 0 && path[digits - 1] >= '0' && path[digits - 1] <= '9')
        --digits;
    if (digits == path.size() || path.size() - digits > 9)
        return {path, -1};
    return {path.substr(0, digits), std::stol(std::string(path.substr(digits)))};
}

} // namespace

std::string decodeUdevString(const std::string &encoded)
{
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x') {
            const int high = hexDigit(encoded[i + 2]);
            const int low = hexDigit(encoded[i + 3]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 3;
                continue;
            }
        }
        out.push_back(encoded[i]);
    }
    return trimmed(out);
}

std::string DetectedDevice::description() const
{
    std::string what;
    if (!vendor.empty() && !(product.size() >= vendor.size() && product.compare(0, vendor.size(), vendor) == 0))
        what = vendor;
    if (!product.empty())
        what += (what.empty() ? "" : " ") + product;
    return what.empty() ? path : path + "  " + what;
}

bool DetectedDevice::sameDevice(const DetectedDevice &other) const
{
    if (!stableName.empty() && !other.stableName.empty())
        return stableName == other.stableName;
    if (!serial.empty() && !other.serial.empty())
        return serial == other.serial && vendor == other.vendor && product == other.product;
    return path == other.path;
}

std::optional<DetectedDevice> detectDevice(const DeviceRecord &record)
{
    if (record.devnode.empty())
        return std::nullopt;
    const std::string &name = record.sysname;

    DetectedDevice device;
    device.path = record.devnode;
    if (record.subsystem == "tty") {
        device.kind = PortKind::Serial;
        if (hasNumberAfter(name, "ttyUSB") || hasNumberAfter(name, "ttyACM") || hasNumberAfter(name, "rfcomm")) {
            // USB and Bluetooth serial devices exist only while something
            // is there.
        } else if (const auto type = record.attributes.find("type"); type != record.attributes.end()) {
            // A serial-core port (ttyS, and the UARTs of other boards): the
            // 8250 driver registers a number of ports whether or not a UART
            // answers there; those it found nothing at have type 0.
            if (trimmed(type->second) == "0" || trimmed(type->second).empty())
                return std::nullopt;
        } else {
            // Virtual consoles, pseudo-terminals, /dev/console and the like.
            return std::nullopt;
        }
    } else if (record.subsystem == "printer" && hasNumberAfter(name, "lp")) {
        device.kind = PortKind::Parallel; // the lp driver on a parallel port
    } else if (record.subsystem == "usbmisc" && hasNumberAfter(name, "lp")) {
        device.kind = PortKind::Parallel; // usblp: a USB printer-class device
    } else {
        return std::nullopt;
    }

    device.stableName = stableLink(valueOf(record.properties, "DEVLINKS"));
    device.vendor =
        firstKnown(record, "ID_VENDOR_ENC", "manufacturer", "ID_VENDOR", "ID_VENDOR_FROM_DATABASE", "ID_VENDOR_ID");
    device.product = firstKnown(record, "ID_MODEL_ENC", "product", "ID_MODEL", "ID_MODEL_FROM_DATABASE", "ID_MODEL_ID");
    device.serial = trimmed(valueOf(record.properties, "ID_SERIAL_SHORT"));
    if (device.serial.empty())
        device.serial = trimmed(valueOf(record.usbAttributes, "serial"));
    return device;
}

const DetectedDevice *findDevice(const std::vector<DetectedDevice> &devices, std::string_view path)
{
    if (path.empty())
        return nullptr;
    const auto it = std::find_if(devices.begin(), devices.end(),
                                 [&](const DetectedDevice &d) { return d.path == path || d.stableName == path; });
    return it == devices.end() ? nullptr : &*it;
}

const DetectedDevice *findSameDevice(const std::vector<DetectedDevice> &devices, const DetectedDevice &device)
{
    const auto it =
        std::find_if(devices.begin(), devices.end(), [&](const DetectedDevice &d) { return d.sameDevice(device); });
    return it == devices.end() ? nullptr : &*it;
}

void sortDevices(std::vector<DetectedDevice> &devices)
{
    std::sort(devices.begin(), devices.end(), [](const DetectedDevice &a, const DetectedDevice &b) {
        return std::tuple(a.kind != PortKind::Serial, splitNumber(a.path)) <
               std::tuple(b.kind != PortKind::Serial, splitNumber(b.path));
    });
}

void DeviceTable::update(const std::string &key, std::optional<DetectedDevice> device, std::vector<DeviceEvent> &events)
{
    if (!device) {
        remove(key, events);
        return;
    }
    const auto it = m_devices.find(key);
    if (it == m_devices.end()) {
        events.push_back({DeviceEvent::Kind::Added, *device});
        m_devices.emplace(key, std::move(*device));
    } else if (!(it->second == *device)) {
        events.push_back({DeviceEvent::Kind::Changed, *device});
        it->second = std::move(*device);
    }
}

void DeviceTable::remove(const std::string &key, std::vector<DeviceEvent> &events)
{
    const auto it = m_devices.find(key);
    if (it == m_devices.end())
        return;
    events.push_back({DeviceEvent::Kind::Removed, std::move(it->second)});
    m_devices.erase(it);
}

void DeviceTable::replace(std::map<std::string, DetectedDevice> now, std::vector<DeviceEvent> &events)
{
    for (const auto &[key, device] : m_devices) {
        if (!now.contains(key))
            events.push_back({DeviceEvent::Kind::Removed, device});
    }
    for (const auto &[key, device] : now) {
        const auto old = m_devices.find(key);
        if (old == m_devices.end())
            events.push_back({DeviceEvent::Kind::Added, device});
        else if (!(old->second == device))
            events.push_back({DeviceEvent::Kind::Changed, device});
    }
    m_devices = std::move(now);
}

std::vector<DetectedDevice> DeviceTable::devices() const
{
    std::vector<DetectedDevice> list;
    list.reserve(m_devices.size());
    for (const auto &[key, device] : m_devices)
        list.push_back(device);
    sortDevices(list);
    return list;
}

} // namespace posmaint::port
