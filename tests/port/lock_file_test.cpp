// Lock files: those other serial programs leave in the lock directory, and the
// one the tool leaves while it holds a serial port.

#include "platform/port/port.h"
#include "pty_pair.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace posmaint::port::testing {
namespace {

namespace fs = std::filesystem;

// The common form: the process id in ten columns and a newline.
std::string tenColumns(pid_t pid)
{
    char text[24];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// The old binary form: the process id as a native int.
std::string binaryInt(pid_t pid)
{
    const int value = pid;
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

std::optional<std::string> readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> entries(const fs::path &dir)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(dir, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

// A serial port on a pseudo-terminal, with a lock directory of its own.
class LockFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        ASSERT_FALSE(lockDir.path().empty());
        lockPath = lockDir.path() / ("LCK.." + fs::path(pty.slavePath()).filename().string());
    }

    OpenResult open(PortKind kind = PortKind::Serial) const
    {
        return openPort(pty.slavePath(), kind, DeviceNamespace(std::string(), {lockDir.path().string()}));
    }

    PtyPair pty;
    TempDir lockDir;
    fs::path lockPath;
};

TEST_F(LockFiles, ALiveHolderMakesThePortBusyAndAStaleLockIsReplaced)
{
    const pid_t self = ::getpid();
    const pid_t gone = deadProcessId();
    struct Case {
        const char *what;
        std::string content;
        bool held;
    };
    const Case cases[] = {
        {"this process, ten columns", tenColumns(self), true},
        {"this process, bare digits", std::to_string(self), true},
        {"this process, binary int", binaryInt(self), true},
        // Not ours to signal when unprivileged: still alive.
        {"process 1", tenColumns(1), true},
        {"a process that ended, ten columns", tenColumns(gone), false},
        {"a process that ended, binary int", binaryInt(gone), false},
        {"no process id", "ttyS0 in use\n", false},
        {"empty", "", false},
        {"process id 0", tenColumns(0), false},
        // kill(-1, 0) would ask about every process there is.
        {"process id -1", tenColumns(-1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(lockPath, c.content);
        {
            const OpenResult r = open();
            EXPECT_EQ(errorName(r.error), errorName(c.held ? PortError::Busy : PortError::None));
            EXPECT_EQ(readFile(lockPath), c.held ? c.content : tenColumns(self));
        }
        // A lock of ours goes with the port; another's stays.
        EXPECT_EQ(readFile(lockPath), c.held ? std::optional(c.content) : std::nullopt);
        EXPECT_EQ(entries(lockDir.path()).size(), c.held ? 1u : 0u) << "files left behind";
        std::error_code ignored;
        fs::remove(lockPath, ignored);
    }
}

TEST_F(LockFiles, TheLockNamesTheRealDeviceAndLastsWhileThePortIsHeld)
{
    TempDir devices;
    fs::create_symlink(pty.slavePath(), devices.path() / "com1");
    const DeviceNamespace names(devices.path().string(), {lockDir.path().string()});

    const OpenResult held = openPort("COM1", PortKind::Serial, names);
    ASSERT_EQ(held.error, PortError::None) << errorName(held.error);
    EXPECT_EQ(readFile(lockPath), tenColumns(::getpid()));
    EXPECT_EQ(entries(lockDir.path()), std::vector<std::string>{lockPath.filename().string()});
    EXPECT_EQ(openPort(pty.slavePath(), PortKind::Serial, names).error, PortError::Busy);
    EXPECT_EQ(readFile(lockPath), tenColumns(::getpid())) << "the refused open took the lock away";
    EXPECT_TRUE(held.port->release());
    EXPECT_EQ(readFile(lockPath), std::nullopt);

    // A lock that no longer names us is not ours to remove.
    const OpenResult again = open();
    ASSERT_EQ(again.error, PortError::None) << errorName(again.error);
    writeFile(lockPath, tenColumns(1));
    EXPECT_TRUE(again.port->release());
    EXPECT_EQ(readFile(lockPath), tenColumns(1));
}

// Printers on the parallel side are not locked this way; only serial
// programs use these files.
TEST_F(LockFiles, AParallelPortLeavesNone)
{
    const OpenResult r = open(PortKind::Parallel);
    ASSERT_EQ(r.error, PortError::None) << errorName(r.error);
    EXPECT_TRUE(entries(lockDir.path()).empty());
}

TEST_F(LockFiles, ADirectoryThatTakesNoFileIsPassedOver)
{
    const fs::path missing = lockDir.path() / "missing";
    const fs::path notADirectory = lockDir.path() / "file";
    writeFile(notADirectory, "");
    const fs::path usable = lockDir.path() / "usable";
    fs::create_directory(usable);
    const fs::path usableLock = usable / lockPath.filename();
    struct Case {
        const char *what;
        std::vector<std::string> dirs;
        std::optional<fs::path> lock;
    };
    const Case cases[] = {
        {"a missing directory", {missing.string()}, std::nullopt},
        {"a file in place of the directory", {notADirectory.string()}, std::nullopt},
        {"a missing directory, then a usable one", {missing.string(), usable.string()}, usableLock},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const OpenResult r = openPort(pty.slavePath(), PortKind::Serial, DeviceNamespace(std::string(), c.dirs));
        ASSERT_EQ(r.error, PortError::None) << errorName(r.error);
        EXPECT_EQ(entries(usable), c.lock ? std::vector<std::string>{c.lock->filename().string()}
                                          : std::vector<std::string>{});
    }

    // The lock of a live process is honoured in any of the directories.
    writeFile(usable / lockPath.filename(), tenColumns(::getpid()));
    const DeviceNamespace both(std::string(), {lockDir.path().string(), usable.string()});
    EXPECT_EQ(openPort(pty.slavePath(), PortKind::Serial, both).error, PortError::Busy);
}

// A read-only lock directory, as an unprivileged user meets /run/lock on
// some systems: the port opens without a lock, and the stale lock it cannot
// remove is ignored. Root writes anywhere, so the child gives up root first.
TEST(LockFileDirectory, ReadOnlyOpensWithoutALock)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    enum Code { Ok, NoPty, CannotDropRoot, NotOpened, LockTouched, FileMade };
    const ChildEnd end = runInChild([&dir] {
        PtyPair pty;
        if (!pty.ok())
            return NoPty;
        const fs::path stale = dir.path() / ("LCK.." + fs::path(pty.slavePath()).filename().string());
        const std::string content = tenColumns(deadProcessId());
        writeFile(stale, content);
        // The child becomes nobody: the pty must stay its to open.
        if (::chmod(dir.path().c_str(), 0555) != 0 || ::chmod(pty.slavePath().c_str(), 0666) != 0 || !dropRoot())
            return CannotDropRoot;
        const OpenResult r =
            openPort(pty.slavePath(), PortKind::Serial, DeviceNamespace(std::string(), {dir.path().string()}));
        if (r.error != PortError::None)
            return NotOpened;
        if (readFile(stale) != content)
            return LockTouched;
        if (entries(dir.path()).size() != 1)
            return FileMade;
        return Ok;
    });
    if (end.exited && end.status == CannotDropRoot)
        GTEST_SKIP() << "cannot make the directory read-only for the child";
    ASSERT_TRUE(end.exited) << "killed by signal " << end.status;
    EXPECT_EQ(end.status, Ok) << "see enum Code";
}

TEST(LockFileDirectory, ComesFromTheEnvironment)
{
    using Dirs = std::vector<std::string>;
    struct Case {
        std::optional<std::string> value;
        Dirs expected;
    };
    const Case cases[] = {
        {std::nullopt, Dirs{"/run/lock", "/var/lock"}},
        {"/tmp/locks", Dirs{"/tmp/locks"}},
        {"", Dirs{}},
    };
    const char *saved = std::getenv("POSMAINT_LOCK_DIR");
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        if (c.value)
            ::setenv("POSMAINT_LOCK_DIR", c.value->c_str(), 1);
        else
            ::unsetenv("POSMAINT_LOCK_DIR");
        EXPECT_EQ(DeviceNamespace::fromEnvironment().lockDirs(), c.expected);
    }
    if (old)
        ::setenv("POSMAINT_LOCK_DIR", old->c_str(), 1);
    else
        ::unsetenv("POSMAINT_LOCK_DIR");
}

} // namespace
} // namespace posmaint::port::testing
