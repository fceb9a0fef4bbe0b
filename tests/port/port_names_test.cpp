// What a port name leads to, for showing beside it: links that lead to a
// device, nowhere, or to something that is no port; the conventional
// devices; and built-in ports with no UART behind them.

#include "platform/port/port_names.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace posmaint::port::testing {
namespace {

namespace fs = std::filesystem;

class PortNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(config.path().empty());
        ASSERT_FALSE(sysfs.path().empty());
        fs::create_directories(devices());
    }
    fs::path devices() const { return config.path() / "devices"; }
    DeviceNamespace names() const { return DeviceNamespace(devices().string()); }
    // Says in the fake sysfs that the character device `major`:`minor` is
    // a serial-core port of UART type `type`.
    void uartType(int major, int minor, const char *type) const
    {
        const fs::path dir = sysfs.path() / "dev" / "char" / (std::to_string(major) + ':' + std::to_string(minor));
        fs::create_directories(dir);
        std::ofstream(dir / "type") << type << '\n';
    }

    TempDir config;
    TempDir sysfs;
};

TEST_F(PortNames, FollowLinksToTheDeviceAndSayWhetherItIsThere)
{
    const fs::path dir = devices();
    fs::create_symlink("/dev/null", dir / "com1");
    fs::create_symlink("/nonexistent/ttyUSB9", dir / "com2");
    // A chain, as a link to a /dev/serial/by-id name is.
    fs::create_directories(dir / "by-id");
    fs::create_symlink("/dev/null", dir / "by-id" / "usb-ACME");
    fs::create_symlink("by-id/usb-ACME", dir / "com3");
    std::ofstream(dir / "plain") << "not a device";
    fs::create_symlink("plain", dir / "lpt1");
    // The null device standing in for a built-in port: sysfs decides.
    fs::create_symlink("/dev/null", dir / "com5");
    uartType(1, 3, "0");

    struct Case {
        const char *name;
        std::string link, target, device;
        std::optional<bool> present; // unset: depends on this machine
        bool placeholder;
    };
    const std::string d = dir.string();
    const Case cases[] = {
        {"COM1", d + "/com1", "/dev/null", "/dev/null", true, false},
        {"COM2", d + "/com2", "/nonexistent/ttyUSB9", "/nonexistent/ttyUSB9", false, false},
        {"COM3", d + "/com3", d + "/by-id/usb-ACME", "/dev/null", true, false},
        {"LPT1", d + "/lpt1", d + "/plain", d + "/plain", false, false},
        {"COM4", "", "", "/dev/ttyS3", std::nullopt, false},
        {"LPT3", "", "", "/dev/lp2", std::nullopt, false},
        {"/dev/null", "", "", "/dev/null", true, false},
        {"COM9", "", "", "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // COM5 is the one the fake sysfs speaks of; the others are checked
        // against a sysfs that knows nothing.
        const PortNameInfo info = portNameInfo(c.name, names(), (config.path() / "no-sysfs").string());
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.link, c.link);
        EXPECT_EQ(info.target, c.target);
        EXPECT_EQ(info.device, c.device);
        if (c.present) {
            EXPECT_EQ(info.present, *c.present);
        }
        EXPECT_EQ(info.placeholder, c.placeholder);
    }

    const PortNameInfo placeholder = portNameInfo("COM5", names(), sysfs.path().string());
    EXPECT_EQ(placeholder.device, "/dev/null");
    EXPECT_TRUE(placeholder.placeholder);
    EXPECT_FALSE(placeholder.present);
    uartType(1, 3, "4");
    const PortNameInfo uart = portNameInfo("COM5", names(), sysfs.path().string());
    EXPECT_FALSE(uart.placeholder);
    EXPECT_TRUE(uart.present);
}

TEST_F(PortNames, AllNamesInOrder)
{
    fs::create_symlink("/dev/null", devices() / "lpt2");
    const std::vector<PortNameInfo> infos = portNameInfos(names(), sysfs.path().string());
    ASSERT_EQ(infos.size(), 11u);
    EXPECT_EQ(infos.front().name, "COM1");
    EXPECT_EQ(infos[7].name, "COM8");
    EXPECT_EQ(infos[7].device, "/dev/ttyS7");
    EXPECT_EQ(infos[9].name, "LPT2");
    EXPECT_EQ(infos[9].device, "/dev/null");
    EXPECT_TRUE(infos[9].present);
    EXPECT_EQ(infos.back().name, "LPT3");
}

} // namespace
} // namespace posmaint::port::testing
