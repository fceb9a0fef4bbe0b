// Port names, where they lead, and why an open fails.

#include "platform/port/fd_channel.h"
#include "platform/port/port.h"
#include "pty_pair.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posmaint::port::testing {
namespace {

namespace fs = std::filesystem;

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

// A serial port is a terminal; a parallel port is a printer port or a
// terminal. Whatever else a name leads to, directly or through a link, is
// refused: a feed must not overwrite a file, nor a download vanish into
// /dev/null as a success.
TEST(OpenPort, TakesOnlyPortDevices)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path lonelyFifo = dir.path() / "fifo-alone";
    const fs::path readFifo = dir.path() / "fifo-read";
    const fs::path file = dir.path() / "file";
    const fs::path folder = dir.path() / "folder";
    ASSERT_EQ(::mkfifo(lonelyFifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(readFifo.c_str(), 0600), 0);
    const int reader = ::open(readFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::ofstream(file) << "keep";
    fs::create_directory(folder);

    struct Target {
        const char *what;
        std::string path;
        bool port;
    };
    const Target targets[] = {
        {"/dev/null", "/dev/null", false},
        {"/dev/zero", "/dev/zero", false},
        {"a FIFO nobody reads", lonelyFifo.string(), false},
        {"a FIFO with a reader", readFifo.string(), false},
        {"a regular file", file.string(), false},
        {"a directory", folder.string(), false},
        {"a pseudo-terminal", pty.slavePath(), true},
    };
    int links = 0;
    for (const Target &t : targets) {
        const fs::path link = dir.path() / ("link" + std::to_string(++links));
        fs::create_symlink(t.path, link);
        for (const std::string &path : {t.path, link.string()}) {
            for (const PortKind kind : {PortKind::Serial, PortKind::Parallel}) {
                SCOPED_TRACE(::testing::Message() << t.what << (path == t.path ? "" : " behind a link")
                                                << (kind == PortKind::Serial ? ", serial" : ", parallel"));
                const OpenResult r = openPort(path, kind, DeviceNamespace(std::string()));
                EXPECT_EQ(errorName(r.error), errorName(t.port ? PortError::None : PortError::NoSuchDevice));
                EXPECT_EQ(r.port != nullptr, t.port);
            }
        }
    }
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written to the FIFO";
    ::close(reader);
    std::ifstream kept(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");

    // LPT1 as the device folder maps it.
    fs::create_symlink("/dev/null", dir.path() / "lpt1");
    const OpenResult lpt1 = openPort("LPT1", PortKind::Parallel, DeviceNamespace(dir.path().string()));
    EXPECT_EQ(lpt1.error, PortError::NoSuchDevice) << errorName(lpt1.error);
}

// A device without permission for us, as a serial port is to a user outside
// the dialout group. Root opens anything, so the child gives up root.
TEST(OpenPort, ReportsAccessDenied)
{
    enum Code { Denied, NoPty, CannotDropRoot, Other };
    const ChildEnd end = runInChild([] {
        PtyPair pty;
        if (!pty.ok())
            return NoPty;
        if (::chmod(pty.slavePath().c_str(), 0) != 0 || !dropRoot())
            return CannotDropRoot;
        for (const PortKind kind : {PortKind::Serial, PortKind::Parallel})
            if (openPort(pty.slavePath(), kind, DeviceNamespace(std::string())).error != PortError::AccessDenied)
                return Other;
        return Denied;
    });
    if (end.exited && end.status == CannotDropRoot)
        GTEST_SKIP() << "cannot give up root; FakeOpen covers how the error travels";
    ASSERT_TRUE(end.exited) << "killed by signal " << end.status;
    EXPECT_EQ(end.status, Denied) << "see enum Code";
}

// What devices.txt assigns: major 6 is the parallel-port printers, major 180
// is USB devices with the printers at minors 0-15. Ttys are told apart by
// asking them, not by number.
TEST(OpenPort, KnowsThePrinterPortDrivers)
{
    struct Case {
        const char *what;
        unsigned major;
        unsigned minor;
        bool printer;
    };
    const Case cases[] = {
        {"lp0", 6, 0, true},
        {"lp2", 6, 2, true},
        {"usb/lp0", 180, 0, true},
        {"usb/lp15", 180, 15, true},
        {"usb/mdc800 camera", 180, 32, false},
        {"usb/hiddev0", 180, 96, false},
        {"/dev/null", 1, 3, false},
        {"ttyS0", 4, 64, false},
        {"ttyUSB0", 188, 0, false},
        {"watchdog", 10, 130, false},
        {"sda", 8, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isPrinterPort(c.major, c.minor), c.printer) << c.what;
}

// A write to a reader that went away fails instead of ending the program.
TEST(BrokenPipe, FailsTheWriteInsteadOfKillingTheProcess)
{
    const ChildEnd end = runInChild([] {
        ignoreBrokenPipe();
        int ends[2];
        if (::pipe(ends) != 0)
            return 2;
        ::close(ends[0]);
        const char byte = 'x';
        const bool failed = ::write(ends[1], &byte, 1) < 0 && errno == EPIPE;
        return failed && portErrorFromErrno(EPIPE, ErrnoContext::SerialIo) == PortError::DeviceGone ? 0 : 1;
    });
    ASSERT_TRUE(end.exited) << "killed by signal " << end.status << " (" << ::strsignal(end.status) << ')';
    EXPECT_EQ(end.status, 0);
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
        {EPIPE, C::SerialIo, PortError::DeviceGone},
        {EPIPE, C::ParallelIo, PortError::DeviceGone},
        {EPIPE, C::Open, PortError::IoError},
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
