// Port names, where they lead, and why an open fails.

#include "platform/port/fd_channel.h"
#include "platform/port/port.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

namespace posmaint::port::testing {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "posmaint-port-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return m_path; }

private:
    fs::path m_path;
};

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, std::optional<std::string> value) : m_name(name)
    {
        if (const char *old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    std::optional<std::string> m_old;
};

TEST(DeviceNamespace, ResolvesPortNamesThroughLinksElseToDev)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    fs::create_symlink("/dev/usb/lp0", dir.path() / "lpt2");
    fs::create_symlink("/dev/ttyUSB0", dir.path() / "com1");
    fs::create_symlink("/nowhere", dir.path() / "com8"); // dangling: still decides
    const DeviceNamespace names(dir.path().string());
    const std::string d = dir.path().string();

    struct Case {
        const char *name;
        std::string expected;
    };
    const Case cases[] = {
        {"COM1", d + "/com1"},
        {"COM2", "/dev/ttyS1"},
        {"COM8", d + "/com8"},
        {"LPT1", "/dev/lp0"},
        {"LPT2", d + "/lpt2"},
        {"LPT3", "/dev/lp2"},
        {"/dev/pts/7", "/dev/pts/7"},
        {"/anything/absolute", "/anything/absolute"},
        {"COM0", ""},
        {"COM9", ""},
        {"COM10", ""},
        {"LPT4", ""},
        {"com1", ""}, // the caller normalises case
        {"COM", ""},
        {"COM1 ", ""},
        {"dev/ttyS0", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(names.resolve(c.name), c.expected) << '"' << c.name << '"';

    // Without a devices directory every name falls back to /dev.
    EXPECT_EQ(DeviceNamespace(std::string()).resolve("COM1"), "/dev/ttyS0");
}

TEST(DeviceNamespace, FindsTheDevicesDirectoryFromTheEnvironment)
{
    using Value = std::optional<std::string>;
    struct Case {
        Value xdg;
        Value home;
        std::string expected;
    };
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/posmaint/devices"},
        {"relative/cfg", "/home/u", "/home/u/.config/posmaint/devices"},
        {"", "/home/u", "/home/u/.config/posmaint/devices"},
        {std::nullopt, "/home/u", "/home/u/.config/posmaint/devices"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "XDG_CONFIG_HOME=" << c.xdg.value_or("(unset)")
                                        << " HOME=" << c.home.value_or("(unset)"));
        const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(DeviceNamespace::fromEnvironment().devicesDir(), c.expected);
    }
}

TEST(OpenPort, OpensThroughADevicesLink)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    TempDir dir;
    fs::create_symlink(pty.slavePath(), dir.path() / "com3");
    const OpenResult opened = openPort("COM3", PortKind::Serial, DeviceNamespace(dir.path().string()));
    ASSERT_EQ(opened.error, PortError::None) << errorName(opened.error);
    EXPECT_EQ(opened.devicePath, (dir.path() / "com3").string());
    EXPECT_EQ(opened.port->devicePath(), opened.devicePath);
    ASSERT_EQ(opened.port->applySettings(LineSettings{}), PortError::None);

    const std::vector<std::uint8_t> data = pattern(300);
    EXPECT_TRUE(opened.port->write(data).ok());
    EXPECT_EQ(pty.readCount(data.size()), data);

    // The same device under its own name is the same device: busy.
    EXPECT_EQ(openPort(pty.slavePath(), PortKind::Serial, DeviceNamespace(std::string())).error,
              PortError::Busy);
}

TEST(OpenPort, RefusesWhatIsNotThere)
{
    TempDir dir;
    fs::create_symlink("/nowhere/ttyX", dir.path() / "com1");
    std::ofstream(dir.path() / "plain-file") << "not a device";
    const DeviceNamespace names(dir.path().string());
    struct Case {
        const char *name;
        std::string port;
        PortKind kind;
    };
    const Case cases[] = {
        {"missing absolute path", "/nonexistent/ttyX", PortKind::Serial},
        {"missing parallel device", "/nonexistent/lpX", PortKind::Parallel},
        {"dangling link", "COM1", PortKind::Serial},
        {"not a port name", "COM9", PortKind::Serial},
        {"empty name", "", PortKind::Serial},
        {"serial open of something that is no tty", "/dev/null", PortKind::Serial},
        {"serial open of a plain file", (dir.path() / "plain-file").string(), PortKind::Serial},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const OpenResult r = openPort(c.port, c.kind, names);
        EXPECT_EQ(r.error, PortError::NoSuchDevice) << errorName(r.error);
        EXPECT_FALSE(r.port);
    }
}

TEST(OpenPort, ReportsAccessDenied)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens anything; FakeOpen covers how the error travels";
    TempDir dir;
    const fs::path locked = dir.path() / "locked";
    std::ofstream(locked) << "x";
    fs::permissions(locked, fs::perms::none);
    EXPECT_EQ(openPort(locked.string(), PortKind::Serial, DeviceNamespace(std::string())).error,
              PortError::AccessDenied);
}

// The meanings that differ by where an errno comes from.
TEST(ErrnoMapping, DependsOnWhereTheErrorCameFrom)
{
    using C = ErrnoContext;
    struct Case {
        int error;
        ErrnoContext context;
        PortError expected;
    };
    const Case cases[] = {
        {ENOENT, C::Open, PortError::NoSuchDevice},
        {ENXIO, C::Open, PortError::NoSuchDevice},
        {ENODEV, C::Open, PortError::NoSuchDevice},
        {ENXIO, C::SerialIo, PortError::DeviceGone},
        {ENODEV, C::ParallelIo, PortError::DeviceGone},
        {EACCES, C::Open, PortError::AccessDenied},
        {EPERM, C::Open, PortError::AccessDenied},
        {EBUSY, C::Open, PortError::Busy},
        {EWOULDBLOCK, C::Open, PortError::Busy},
        {EIO, C::SerialIo, PortError::DeviceGone},
        {EIO, C::Settings, PortError::DeviceGone},
        {EIO, C::ParallelIo, PortError::IoError},
        {ENOSPC, C::ParallelIo, PortError::OutOfPaper},
        {ENOTTY, C::SerialCheck, PortError::NoSuchDevice},
        {EIO, C::SerialCheck, PortError::IoError},
        {EINVAL, C::Settings, PortError::SettingsRefused},
        {EINVAL, C::SerialIo, PortError::IoError},
        {0, C::SerialIo, PortError::None},
    };
    for (const Case &c : cases)
        EXPECT_EQ(portErrorFromErrno(c.error, c.context), c.expected)
            << "errno " << c.error << " in context " << static_cast<int>(c.context);
}

} // namespace
} // namespace posmaint::port::testing
