// The device folder's links, as the mapping dialog writes them: what a name
// then resolves to, and what is never overwritten.

#include "platform/port/device_map.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace posmaint::port {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Each row gives a name, the file its link gets in the device folder and its conventional device;
// empty strings mean the name is refused. Matching ignores case and file names are lower case.
// COM1 to COM8 and LPT1 to LPT3 map to the device numbered one lower: "com8" gives "com8" and
// "/dev/ttyS7", "Lpt3" gives "lpt3" and "/dev/lp2". COM0, COM9, COM10, LPT4, a path and the empty
// name are all refused.
TEST(DeviceMap, NamesAndTheirConventionalDevices)
{
    const struct {
        const char *name;
        const char *file;
        const char *device;
    } cases[] = {
        {"COM1", "com1", "/dev/ttyS0"}, {"com8", "com8", "/dev/ttyS7"}, {"Lpt3", "lpt3", "/dev/lp2"},
        {"COM9", "", ""},               {"COM0", "", ""},               {"LPT4", "", ""},
        {"COM10", "", ""},              {"/dev/ttyUSB0", "", ""},       {"", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(mappingFileName(c.name), c.file) << c.name;
        EXPECT_EQ(conventionalDevice(c.name), c.device) << c.name;
    }
}

TEST(DeviceMap, WritesReplacesAndRemovesLinksThatTheNamesThenResolveTo)
{
    TempDir dir;
    const fs::path devices = dir.path() / "config" / "posmaint" / "devices";
    const DeviceNamespace names(devices.string());
    // With no link written yet, the name has no mapping and resolves to its conventional device.
    EXPECT_EQ(currentMapping(names, "COM1"), "");
    EXPECT_EQ(names.resolve("COM1"), "/dev/ttyS0");

    // The folder is made; the link is what `ln -sf` would have made.
    const std::string adapter = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    // The name's case does not matter: the link written for "com1" is read back and resolved as
    // "COM1".
    ASSERT_EQ(writeMapping(names, "com1", adapter), PortError::None);
    EXPECT_EQ(fs::read_symlink(devices / "com1").string(), adapter);
    EXPECT_EQ(currentMapping(names, "COM1"), adapter);
    // Once a link exists, the name resolves to the link's own path in the folder, not to its
    // target.
    EXPECT_EQ(names.resolve("COM1"), (devices / "com1").string());

    // Writing a second target over an existing link replaces it instead of failing.
    ASSERT_EQ(writeMapping(names, "COM1", "/dev/ttyACM0"), PortError::None);
    EXPECT_EQ(currentMapping(names, "COM1"), "/dev/ttyACM0");
    ASSERT_EQ(writeMapping(names, "LPT1", "/dev/usb/lp0"), PortError::None);
    EXPECT_EQ(currentMapping(names, "LPT1"), "/dev/usb/lp0");

    // An empty target removes the link, so the name falls back to its conventional device.
    ASSERT_EQ(writeMapping(names, "COM1", ""), PortError::None);
    EXPECT_FALSE(fs::is_symlink(devices / "com1"));
    EXPECT_EQ(names.resolve("COM1"), "/dev/ttyS0");
    // Removing a link that is already gone still succeeds.
    EXPECT_EQ(writeMapping(names, "COM1", ""), PortError::None) << "removing what is not there";
    // A dot-named entry would be a temporary link the writes left behind; none may remain.
    for (const auto &entry : fs::directory_iterator(devices))
        EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << "a temporary link left behind";
}

// Busy is returned when the link's place holds something that is not a link, whether writing or
// removing. NoSuchDevice is returned for a relative target, a name outside the mapped range, or a
// namespace with an empty folder path.
TEST(DeviceMap, RefusesWhatItMustNotWrite)
{
    TempDir dir;
    const DeviceNamespace names((dir.path() / "devices").string());
    fs::create_directories(dir.path() / "devices" / "com3");
    // com3 is a directory and com2 a regular file: neither is a link, so both must be refused and
    // kept.
    std::ofstream(dir.path() / "devices" / "com2") << "notes";

    EXPECT_EQ(writeMapping(names, "COM2", "/dev/ttyUSB0"), PortError::Busy);
    EXPECT_EQ(writeMapping(names, "COM2", ""), PortError::Busy);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "devices" / "com2")) << "a file in the link's place is kept";
    EXPECT_EQ(writeMapping(names, "COM3", "/dev/ttyUSB0"), PortError::Busy);
    EXPECT_EQ(writeMapping(names, "COM4", "ttyUSB0"), PortError::NoSuchDevice) << "relative targets";
    EXPECT_EQ(writeMapping(names, "COM9", "/dev/ttyUSB0"), PortError::NoSuchDevice);
    EXPECT_EQ(writeMapping(DeviceNamespace(""), "COM1", "/dev/ttyUSB0"), PortError::NoSuchDevice);
}

} // namespace
} // namespace posmaint::port
