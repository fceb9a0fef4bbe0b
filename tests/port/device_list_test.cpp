// Which devices the list shows and how it names them, from the records the
// device database gives; and the monitor over the real database.

#include "platform/port/device_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace posmaint::port {
namespace {

using Map = std::map<std::string, std::string>;

struct DetectCase {
    const char *what;
    DeviceRecord record;
    std::optional<DetectedDevice> expected;
    const char *description = ""; // of the expected device
};

DeviceRecord tty(const char *sysname, Map properties = {}, Map attributes = {}, Map usb = {})
{
    return {sysname,       std::string("/dev/") + sysname, "tty", std::move(properties), std::move(attributes),
            std::move(usb)};
}

const DetectCase kDetectCases[] = {
    {"a UART on a built-in serial port", tty("ttyS0", {}, {{"type", "4"}}),
     DetectedDevice{"/dev/ttyS0", PortKind::Serial, "", "", "", ""}, "/dev/ttyS0"},
    {"a placeholder port with no UART behind it", tty("ttyS1", {}, {{"type", "0"}}), std::nullopt},
    {"a placeholder port as sysfs writes it, with a line end", tty("ttyS2", {}, {{"type", "0\n"}}), std::nullopt},
    {"a UART of another serial-core driver", tty("ttyAMA0", {}, {{"type", "83"}}),
     DetectedDevice{"/dev/ttyAMA0", PortKind::Serial, "", "", "", ""}, "/dev/ttyAMA0"},
    {"a USB adapter as udevd describes it",
     tty("ttyUSB0",
         {{"DEVLINKS", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 "
                       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
          {"ID_VENDOR", "FTDI"},
          {"ID_VENDOR_ENC", "FTDI"},
          {"ID_VENDOR_ID", "0403"},
          {"ID_MODEL", "FT232R_USB_UART"},
          {"ID_MODEL_ENC", "FT232R\\x20USB\\x20UART"},
          {"ID_MODEL_ID", "6001"},
          {"ID_SERIAL_SHORT", "A50285BI"},
          {"ID_VENDOR_FROM_DATABASE", "Future Technology Devices International, Ltd"}},
         {}, {{"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}, {"serial", "A50285BI"}}),
     DetectedDevice{"/dev/ttyUSB0", PortKind::Serial, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                    "FTDI", "FT232R USB UART", "A50285BI"},
     "/dev/ttyUSB0  FTDI FT232R USB UART"},
    {"a USB adapter where no udevd runs: the strings from sysfs",
     tty("ttyUSB1", {}, {}, {{"manufacturer", "Prolific Technology Inc. "}, {"product", "USB-Serial Controller"}}),
     DetectedDevice{"/dev/ttyUSB1", PortKind::Serial, "", "Prolific Technology Inc.", "USB-Serial Controller", ""},
     "/dev/ttyUSB1  Prolific Technology Inc. USB-Serial Controller"},
    {"a USB adapter with no strings of its own: the hardware database's names, not its ids",
     tty("ttyUSB2", {{"ID_VENDOR", "1a86"},
                     {"ID_VENDOR_ENC", "1a86"},
                     {"ID_VENDOR_ID", "1a86"},
                     {"ID_MODEL", "7523"},
                     {"ID_MODEL_ENC", "7523"},
                     {"ID_MODEL_ID", "7523"},
                     {"ID_VENDOR_FROM_DATABASE", "QinHeng Electronics"},
                     {"ID_MODEL_FROM_DATABASE", "CH340 serial converter"}}),
     DetectedDevice{"/dev/ttyUSB2", PortKind::Serial, "", "QinHeng Electronics", "CH340 serial converter", ""},
     "/dev/ttyUSB2  QinHeng Electronics CH340 serial converter"},
    {"a maker named again at the start of the product is not repeated",
     tty("ttyUSB3", {{"ID_VENDOR_ENC", "Prolific"}, {"ID_MODEL_ENC", "Prolific\\x20USB-Serial"}}),
     DetectedDevice{"/dev/ttyUSB3", PortKind::Serial, "", "Prolific", "Prolific USB-Serial", ""},
     "/dev/ttyUSB3  Prolific USB-Serial"},
    {"a printer on USB that is a modem-class serial device",
     tty("ttyACM0", {{"DEVLINKS", "/dev/serial/by-id/usb-ACME_Receipt_Printer_0001-if00"},
                     {"ID_VENDOR_ENC", "ACME"},
                     {"ID_MODEL_ENC", "Receipt\\x20Printer"},
                     {"ID_SERIAL_SHORT", "0001"}}),
     DetectedDevice{"/dev/ttyACM0", PortKind::Serial, "/dev/serial/by-id/usb-ACME_Receipt_Printer_0001-if00", "ACME",
                    "Receipt Printer", "0001"},
     "/dev/ttyACM0  ACME Receipt Printer"},
    {"a Bluetooth serial link", tty("rfcomm0"), DetectedDevice{"/dev/rfcomm0", PortKind::Serial, "", "", "", ""},
     "/dev/rfcomm0"},
    {"a USB printer-class device",
     {"lp0",
      "/dev/usb/lp0",
      "usbmisc",
      {{"DEVLINKS", "/dev/usb/by-id/usb-ACME_TM-80_X1Y2-lp0"},
       {"ID_VENDOR_ENC", "ACME"},
       {"ID_MODEL_ENC", "TM-80"},
       {"ID_SERIAL_SHORT", "X1Y2"}},
      {},
      {}},
     DetectedDevice{"/dev/usb/lp0", PortKind::Parallel, "/dev/usb/by-id/usb-ACME_TM-80_X1Y2-lp0", "ACME", "TM-80",
                    "X1Y2"},
     "/dev/usb/lp0  ACME TM-80"},
    {"a USB printer-class device where no udevd runs",
     {"lp1", "/dev/usb/lp1", "usbmisc", {}, {}, {{"manufacturer", "ACME"}, {"product", "TM-80"}, {"serial", "X1Y3"}}},
     DetectedDevice{"/dev/usb/lp1", PortKind::Parallel, "", "ACME", "TM-80", "X1Y3"},
     "/dev/usb/lp1  ACME TM-80"},
    {"a parallel port",
     {"lp0", "/dev/lp0", "printer", {}, {}, {}},
     DetectedDevice{"/dev/lp0", PortKind::Parallel, "", "", "", ""},
     "/dev/lp0"},
    {"a virtual console", tty("tty1"), std::nullopt},
    {"the console", tty("console"), std::nullopt},
    {"the pseudo-terminal master", tty("ptmx"), std::nullopt},
    {"a pseudo-terminal", {"3", "/dev/pts/3", "tty", {}, {}, {}}, std::nullopt},
    {"another USB misc device", {"hiddev0", "/dev/usb/hiddev0", "usbmisc", {}, {}, {}}, std::nullopt},
    {"a serial device with no node", {"ttyUSB4", "", "tty", {}, {}, {}}, std::nullopt},
    {"a name that only starts like one", tty("ttyUSBx"), std::nullopt},
};

TEST(DetectDevice, ListsWhatCanReachAPrinterAndNamesIt)
{
    for (const DetectCase &c : kDetectCases) {
        SCOPED_TRACE(c.what);
        const std::optional<DetectedDevice> got = detectDevice(c.record);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got)
            continue;
        EXPECT_EQ(got->path, c.expected->path);
        EXPECT_EQ(got->kind, c.expected->kind);
        EXPECT_EQ(got->stableName, c.expected->stableName);
        EXPECT_EQ(got->vendor, c.expected->vendor);
        EXPECT_EQ(got->product, c.expected->product);
        EXPECT_EQ(got->serial, c.expected->serial);
        EXPECT_EQ(got->description(), c.description);
    }
}

TEST(DecodeUdevString, UndoesEscapesAndLeavesTheRest)
{
    const std::pair<const char *, const char *> cases[] = {
        {"FT232R\\x20USB\\x20UART", "FT232R USB UART"},
        {"back\\x5cslash", "back\\slash"},
        {"\\xe4\\xb8\\xad", "\xe4\xb8\xad"}, // UTF-8 bytes come through whole
        {"not\\xZZhex", "not\\xZZhex"},
        {"cut\\x2", "cut\\x2"},
        {"\\x20\\x20padded\\x20", "padded"},
        {"", ""},
    };
    for (const auto &[encoded, decoded] : cases)
        EXPECT_EQ(decodeUdevString(encoded), decoded) << encoded;
}

DetectedDevice device(const char *path, PortKind kind = PortKind::Serial, const char *stable = "",
                      const char *serial = "", const char *product = "")
{
    return {path, kind, stable, "", product, serial};
}

TEST(SortDevices, SerialFirstThenByPathWithNumbersInOrder)
{
    std::vector<DetectedDevice> devices = {device("/dev/usb/lp0", PortKind::Parallel),
                                           device("/dev/ttyUSB10"),
                                           device("/dev/lp0", PortKind::Parallel),
                                           device("/dev/ttyUSB2"),
                                           device("/dev/ttyS1"),
                                           device("/dev/ttyACM0"),
                                           device("/dev/rfcomm0")};
    sortDevices(devices);
    std::vector<std::string> paths;
    for (const DetectedDevice &d : devices)
        paths.push_back(d.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/rfcomm0", "/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyUSB2",
                                               "/dev/ttyUSB10", "/dev/lp0", "/dev/usb/lp0"}));
}

TEST(SameDevice, MatchesByStableNameElseSerialElsePath)
{
    const char *byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const char *otherPort = "/dev/serial/by-id/usb-FTDI_FT2232H_A50285BI-if01-port0";
    struct Case {
        const char *what;
        DetectedDevice a, b;
        bool same;
    };
    const Case cases[] = {
        {"back under another node, same stable name", device("/dev/ttyUSB0", PortKind::Serial, byId, "A50285BI"),
         device("/dev/ttyUSB1", PortKind::Serial, byId, "A50285BI"), true},
        {"the other port of a two-port adapter: same serial, other stable name",
         device("/dev/ttyUSB0", PortKind::Serial, byId, "A50285BI"),
         device("/dev/ttyUSB1", PortKind::Serial, otherPort, "A50285BI"), false},
        {"no udevd: same serial number and product", device("/dev/ttyUSB0", PortKind::Serial, "", "A1", "X"),
         device("/dev/ttyUSB3", PortKind::Serial, "", "A1", "X"), true},
        {"same serial number, other product", device("/dev/ttyUSB0", PortKind::Serial, "", "1", "X"),
         device("/dev/ttyUSB0", PortKind::Serial, "", "1", "Y"), false},
        {"a stable name on one side only: the serial decides",
         device("/dev/ttyUSB0", PortKind::Serial, byId, "A50285BI"),
         device("/dev/ttyUSB2", PortKind::Serial, "", "A50285BI"), true},
        {"neither name nor serial: the path decides", device("/dev/ttyUSB0"), device("/dev/ttyUSB0"), true},
        {"neither name nor serial, another path", device("/dev/ttyUSB0"), device("/dev/ttyUSB1"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a.sameDevice(c.b), c.same);
        EXPECT_EQ(c.b.sameDevice(c.a), c.same);
    }
}

TEST(FindDevice, ByPathOrStableName)
{
    const std::vector<DetectedDevice> devices = {
        device("/dev/ttyS0"), device("/dev/ttyUSB0", PortKind::Serial, "/dev/serial/by-id/usb-A", "S1")};
    EXPECT_EQ(findDevice(devices, "/dev/ttyUSB0"), &devices[1]);
    EXPECT_EQ(findDevice(devices, "/dev/serial/by-id/usb-A"), &devices[1]);
    EXPECT_EQ(findDevice(devices, "/dev/ttyS0"), &devices[0]);
    // The empty stable name of the built-in port matches nothing.
    EXPECT_EQ(findDevice(devices, ""), nullptr);
    EXPECT_EQ(findDevice(devices, "/dev/ttyUSB1"), nullptr);
    EXPECT_EQ(findSameDevice(devices, device("/dev/ttyUSB5", PortKind::Serial, "/dev/serial/by-id/usb-A")),
              &devices[1]);
}

// The list a monitor keeps: a run of events, each with the changes it must
// announce. Keys are sysfs paths.
TEST(DeviceTable, AnnouncesOnlyRealChangesAndAListingThatLeavesAsItCame)
{
    const char *usb0 = "/sys/devices/usb1/1-2/tty/ttyUSB0";
    const char *usb1 = "/sys/devices/usb1/1-3/tty/ttyUSB1";
    const DetectedDevice named{"/dev/ttyUSB0", PortKind::Serial, "/dev/serial/by-id/usb-A", "FTDI", "FT232R", "A1"};
    const DetectedDevice bare{"/dev/ttyUSB0", PortKind::Serial, "", "", "", ""};
    const DetectedDevice other = device("/dev/ttyUSB1");
    using K = DeviceEvent::Kind;
    enum class Op { Update, Remove };
    struct Step {
        const char *what;
        Op op;
        const char *key;
        std::optional<DetectedDevice> device;
        std::vector<DeviceEvent> expected;
        std::vector<std::string> listed; // paths after the step
    };
    const Step steps[] = {
        {"a device comes", Op::Update, usb0, named, {{K::Added, named}}, {"/dev/ttyUSB0"}},
        {"the same again (enumeration and event overlap)", Op::Update, usb0, named, {}, {"/dev/ttyUSB0"}},
        {"another comes", Op::Update, usb1, other, {{K::Added, other}}, {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
        {"its details change", Op::Update, usb0, bare, {{K::Changed, bare}}, {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
        {"and change back", Op::Update, usb0, named, {{K::Changed, named}}, {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
        {"it leaves: announced with the names it had",
         Op::Remove,
         usb0,
         std::nullopt,
         {{K::Removed, named}},
         {"/dev/ttyUSB1"}},
        {"a removal of what is not listed", Op::Remove, usb0, std::nullopt, {}, {"/dev/ttyUSB1"}},
        {"a listed device no longer qualifies", Op::Update, usb1, std::nullopt, {{K::Removed, other}}, {}},
        {"an event for something never listed", Op::Update, usb1, std::nullopt, {}, {}},
    };
    DeviceTable table;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        std::vector<DeviceEvent> events;
        if (step.op == Op::Update)
            table.update(step.key, step.device, events);
        else
            table.remove(step.key, events);
        EXPECT_EQ(events, step.expected);
        std::vector<std::string> listed;
        for (const DetectedDevice &d : table.devices())
            listed.push_back(d.path);
        EXPECT_EQ(listed, step.listed);
    }
}

TEST(DeviceTable, AfterLostEventsTheNewListIsComparedWithTheOld)
{
    DeviceTable table;
    std::vector<DeviceEvent> events;
    const DetectedDevice kept = device("/dev/ttyS0");
    const DetectedDevice gone = device("/dev/ttyUSB0", PortKind::Serial, "/dev/serial/by-id/usb-A", "A1");
    const DetectedDevice changedBefore = device("/dev/ttyACM0");
    const DetectedDevice changedAfter = device("/dev/ttyACM0", PortKind::Serial, "/dev/serial/by-id/usb-B");
    const DetectedDevice came = device("/dev/usb/lp0", PortKind::Parallel);
    table.replace({{"s0", kept}, {"u0", gone}, {"a0", changedBefore}}, events);
    EXPECT_EQ(events.size(), 3u);

    events.clear();
    table.replace({{"s0", kept}, {"a0", changedAfter}, {"l0", came}}, events);
    using K = DeviceEvent::Kind;
    EXPECT_EQ(events, (std::vector<DeviceEvent>{{K::Removed, gone}, {K::Changed, changedAfter}, {K::Added, came}}));
    EXPECT_EQ(table.devices(), (std::vector<DetectedDevice>{changedAfter, kept, came}));
}

// The monitor over the real database. Machines differ in what is plugged
// in, so this checks what holds anywhere: the list is sane, taking events
// never blocks, and the built-in ports shown are exactly those sysfs says
// have a UART.
TEST(UdevMonitor, EnumeratesWhatSysfsShows)
{
    std::unique_ptr<DeviceMonitor> monitor = openUdevMonitor();
    if (!monitor)
        GTEST_SKIP() << "libudev cannot start here";
    const std::vector<DetectedDevice> devices = monitor->devices();
    for (const DetectedDevice &d : devices) {
        SCOPED_TRACE(d.path);
        EXPECT_TRUE(d.path.starts_with("/dev/"));
        EXPECT_TRUE(d.description().starts_with(d.path));
    }
    std::vector<DetectedDevice> sorted = devices;
    sortDevices(sorted);
    EXPECT_EQ(sorted, devices);

    namespace fs = std::filesystem;
    std::set<std::string> withUart;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator("/sys/class/tty", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("ttyS"))
            continue;
        std::ifstream in(entry.path() / "type");
        int type = 0;
        if (in >> type && type != 0)
            withUart.insert("/dev/" + name);
    }
    std::set<std::string> listed;
    for (const DetectedDevice &d : devices) {
        if (d.path.starts_with("/dev/ttyS"))
            listed.insert(d.path);
    }
    EXPECT_EQ(listed, withUart);

    // Whatever is waiting (nothing, unless something was plugged just now)
    // is taken without blocking.
    for (const DeviceEvent &event : monitor->takeEvents())
        EXPECT_TRUE(event.device.path.starts_with("/dev/"));
}

} // namespace
} // namespace posmaint::port
