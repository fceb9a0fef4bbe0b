// posmaint-printer-sim as the run script and a technician use it.

#include "sim/printer_model.h"
#include "tests/sim/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

// Handed to posix_spawn, so the simulator sees the test's own environment.
extern char **environ;

namespace posmaint::sim {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Reads the file fresh on every call, so tests can poll logs and output while the program is still
// writing them.
std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the simulator as a child process. The destructor kills and reaps it if it is still running,
// so a failed assertion leaves no process behind.
class Program {
public:
    // stdin is /dev/null unless `input` is given; stdout and stderr go to
    // files in `dir`.
    Program(const TempDir &dir, const std::vector<std::string> &args, int input = -1)
        : m_out(dir.path() / "stdout.txt"), m_err(dir.path() / "stderr.txt")
    {
        // argv[0] is the program path, followed by the test's arguments.
        std::vector<std::string> all{POSMAINT_SIM_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        // posix_spawn takes non-const char pointers; `all` outlives the spawn call, so the
        // pointers stay valid.
        for (std::string &a : all)
            argv.push_back(a.data());
        // argv must end with a null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Tests create their pipes O_CLOEXEC; dup2 onto fd 0 gives a descriptor without that flag,
        // so the child keeps only the read end as stdin, and closing the write end in the test
        // gives it end of file.
        if (input >= 0)
            posix_spawn_file_actions_adddup2(&actions, input, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // O_TRUNC: a second Program in the same folder starts new output files, so polling sees
        // only its own output.
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // posix_spawn does not search PATH, so the program must be given as a path. On failure
        // m_pid stays -1, making started() false and the destructor a no-op.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool started() const { return m_pid > 0; }
    void signal(int sig) const { ::kill(m_pid, sig); }
    // The exit code, 128 + signal if killed, nullopt if it did not end in time
    // (generous: only a hang should reach it, also under a sanitizer on a busy machine).
    std::optional<int> waitExit(std::chrono::milliseconds timeout = 30000ms)
    {
        int status = 0;
        if (!waitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout))
            return std::nullopt;
        // Already reaped, so the destructor must not kill or wait again.
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out() const { return slurp(m_out); }
    std::string err() const { return slurp(m_err); }

private:
    pid_t m_pid = -1;
    fs::path m_out;
    fs::path m_err;
};

// The link's target once it points at a pty, empty if it never does.
std::string waitForLink(const fs::path &link)
{
    std::string target;
    waitUntil(
        [&] {
            std::error_code ec;
            target = fs::read_symlink(link, ec).string();
            // rfind with position 0 is a prefix test.
            return !ec && target.rfind("/dev/pts/", 0) == 0;
        },
        5000ms);
    // The polling result is not kept, so the prefix is checked again: after a timeout `target` may
    // hold a non-pty path or nothing.
    return target.rfind("/dev/pts/", 0) == 0 ? target : std::string();
}

// Still a link to `target`, which need not exist any more: a COM port that
// fails to open rather than falling back to a real serial port.
bool leftPointingAt(const fs::path &link, const std::string &target)
{
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec).string() == target;
}

std::size_t count(const std::string &haystack, std::string_view what)
{
    std::size_t n = 0;
    // Non-overlapping matches: the search resumes after each match, so "aaaa" holds "aa" twice.
    for (auto at = haystack.find(what); at != std::string::npos; at = haystack.find(what, at + what.size()))
        ++n;
    return n;
}

// Word 02 is set to 0x42 first, so the reply 42 00 proves the image was loaded. The link's folders
// do not exist beforehand.
TEST(PrinterSimProgram, LinksLogsKeepsTheEepromAndEndsOnSigterm)
{
    TempDir dir;
    const fs::path link = dir.path() / "devices" / "nested" / "com1";
    const fs::path log = dir.path() / "sim.log";
    const fs::path image = dir.path() / "printer.eeprom";
    EepromWords words = factoryEeprom();
    words[0x02] = 0x42;
    ASSERT_TRUE(writeEepromFile(image.string(), words));

    Program sim(dir, {"--link", link.string(), "--log", log.string(), "--eeprom", image.string(),
                      "--save-eeprom-on-exit"});
    ASSERT_TRUE(sim.started());
    const std::string target = waitForLink(link);
    ASSERT_FALSE(target.empty()) << sim.out() << sim.err();

    const int fd = openSlave(link.string());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeAll(fd, readCommand(0x02)));
    EXPECT_EQ(readFor(fd, 2000ms, 2), (Bytes{0x42, 0x00}));
    ASSERT_TRUE(writeAll(fd, writeCommand(0x3C, 0x00, 0x02)));
    // Waits for the write to be logged before closing and signalling, so the saved image must hold
    // it.
    EXPECT_TRUE(waitUntil([&] { return slurp(log).find("WRITE 02 = 3c 00\n") != std::string::npos; }, 5000ms))
        << slurp(log);
    ::close(fd);

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.waitExit(), 0) << sim.err();
    EXPECT_TRUE(leftPointingAt(link, target));
    // The log holds only the two commands; the status lines go to stdout.
    EXPECT_EQ(slurp(log), "READ 02 -> 42 00\nWRITE 02 = 3c 00\n");
    EXPECT_NE(sim.out().find("printer on " + target + "\n"), std::string::npos) << sim.out();
    EXPECT_NE(sim.out().find("READ 02 -> 42 00\n"), std::string::npos) << sim.out();
    ASSERT_TRUE(readEepromFile(image.string(), words));
    // --save-eeprom-on-exit wrote the 0x3C back to the image.
    EXPECT_EQ(words[0x02], 0x3C);
}

TEST(PrinterSimProgram, ReplacesAnOldLinkStartsWithAFaultAndEndsOnSigint)
{
    TempDir dir;
    const fs::path link = dir.path() / "com2";
    // A dangling link from an earlier run, which the program must replace.
    fs::create_symlink("/dev/nothing-here", link);

    Program sim(dir, {"--link=" + link.string(), "--fault", "answer-extra"});
    ASSERT_TRUE(sim.started());
    const std::string target = waitForLink(link);
    ASSERT_FALSE(target.empty()) << sim.out() << sim.err();
    const int fd = openSlave(link.string());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeAll(fd, readCommand(0x02)));
    // With answer-extra the two-byte reply arrives twice, four bytes for one read.
    EXPECT_EQ(readFor(fd, 2000ms, 4), (Bytes{0x6E, 0x00, 0x6E, 0x00}));
    ::close(fd);

    sim.signal(SIGINT);
    EXPECT_EQ(sim.waitExit(), 0) << sim.err();
    EXPECT_TRUE(leftPointingAt(link, target));
}

TEST(PrinterSimProgram, TakesCommandsFromAPipe)
{
    TempDir dir;
    const fs::path link = dir.path() / "com3";
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    Program sim(dir, {"--link", link.string()}, pipeFds[0]);
    ::close(pipeFds[0]);
    ASSERT_TRUE(sim.started());
    const std::string target = waitForLink(link);
    ASSERT_FALSE(target.empty()) << sim.out() << sim.err();
    auto say = [&](std::string_view line) { return writeAll(pipeFds[1], text(line)); };

    const int fd = openSlave(link.string());
    ASSERT_GE(fd, 0);
    // Two commands in one write; word 0x10 = 0x1234 is then read back as 34 12, low byte first.
    ASSERT_TRUE(say("set 0x10 0x1234\nfault answer-late:20\n"));
    // The fault must be confirmed before the read, or the read could still be answered without
    // delay.
    ASSERT_TRUE(waitUntil([&] { return sim.out().find("FAULT answer-late 20 ms\n") != std::string::npos; }, 5000ms))
        << sim.out();
    ASSERT_TRUE(writeAll(fd, readCommand(0x10)));
    EXPECT_EQ(readFor(fd, 2000ms, 2), (Bytes{0x34, 0x12}));

    ASSERT_TRUE(say("vanish\n"));
    ASSERT_TRUE(waitUntil([&] { return sim.out().find("VANISH\n") != std::string::npos; }, 5000ms)) << sim.out();
    const std::uint8_t lf = 0x0A;
    // After "vanish" the pty no longer accepts writes.
    EXPECT_EQ(::write(fd, &lf, 1), -1);
    ::close(fd);

    ASSERT_TRUE(say("quit\n"));
    EXPECT_EQ(sim.waitExit(), 0) << sim.err();
    EXPECT_TRUE(leftPointingAt(link, target));
    ::close(pipeFds[1]);
}

TEST(PrinterSimProgram, StatusAndIgnoredWritesFromOptionsAndCommands)
{
    TempDir dir;
    const fs::path link = dir.path() / "com4";
    const fs::path log = dir.path() / "sim.log";
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    Program sim(dir, {"--link", link.string(), "--log", log.string(), "--status", "paper-out", "--ignore-writes"},
                pipeFds[0]);
    ::close(pipeFds[0]);
    ASSERT_TRUE(sim.started());
    ASSERT_FALSE(waitForLink(link).empty()) << sim.out() << sim.err();
    auto say = [&](std::string_view line) { return writeAll(pipeFds[1], text(line)); };
    auto logged = [&](std::string_view line) {
        return waitUntil([&] { return slurp(log).find(line) != std::string::npos; }, 5000ms);
    };
    // Spelled out: GCC 12 warns wrongly (-Warray-bounds) where writeCommand()
    // is inlined here.
    const Bytes kWrite3cTo02{0x1B, 0x73, 0x51, 0x44, 0xA7, 0xC5, 0x3C, 0x00, 0x02};
    const int fd = openSlave(link.string());
    ASSERT_GE(fd, 0);

    // With paper-out, DLE EOT 4 answers 0x7E, the same byte kStateCases lists.
    ASSERT_TRUE(writeAll(fd, Bytes{0x10, 0x04, 0x04}));
    EXPECT_EQ(readFor(fd, 2000ms, 1), Bytes{0x7E});
    ASSERT_TRUE(writeAll(fd, kWrite3cTo02));
    ASSERT_TRUE(writeAll(fd, readCommand(0x02)));
    // --ignore-writes kept word 02 at the factory 0x6E.
    EXPECT_EQ(readFor(fd, 2000ms, 2), (Bytes{0x6E, 0x00}));

    ASSERT_TRUE(say("status ignore\n"));
    ASSERT_TRUE(logged("STATE ignore\n")) << slurp(log);
    ASSERT_TRUE(writeAll(fd, Bytes{0x10, 0x04, 0x01}));
    // The ignored request puts no byte on the line, only a log entry.
    ASSERT_TRUE(logged("STATUS 1 ignored\n")) << slurp(log);

    ASSERT_TRUE(say("status cover-open,drawer-high\nwrites apply\nstatus bogus\nstatus\n"));
    // Waits for stdout to show the new state; "status bogus" is rejected and leaves it as it was.
    ASSERT_TRUE(waitUntil([&] { return sim.out().find("status cover-open,drawer-high\n") != std::string::npos; },
                          5000ms))
        << sim.out();
    EXPECT_NE(sim.out().find("unknown status: bogus\n"), std::string::npos) << sim.out();
    // The first byte to come is the answer to this request: the ignored
    // one sent nothing.
    ASSERT_TRUE(writeAll(fd, Bytes{0x10, 0x04, 0x01}));
    // For cover-open,drawer-high byte 1 is 0x1A | 0x16 = 0x1E, as in kStateCases.
    EXPECT_EQ(readFor(fd, 2000ms, 1), Bytes{0x1E});
    ASSERT_TRUE(writeAll(fd, kWrite3cTo02));
    ASSERT_TRUE(writeAll(fd, readCommand(0x02)));
    EXPECT_EQ(readFor(fd, 2000ms, 2), (Bytes{0x3C, 0x00}));
    ::close(fd);

    ASSERT_TRUE(say("quit\n"));
    EXPECT_EQ(sim.waitExit(), 0) << sim.err();
    ::close(pipeFds[1]);
    // Options give STATE and WRITES lines at start; the rejected and bare "status" commands add
    // nothing to the log.
    EXPECT_EQ(slurp(log), "STATE paper-out\nWRITES ignore\nSTATUS 4 -> 7e\nWRITE-IGNORED 02 = 3c 00\n"
                          "READ 02 -> 6e 00\nSTATE ignore\nSTATUS 1 ignored\nSTATE cover-open,drawer-high\n"
                          "WRITES apply\nSTATUS 1 -> 1e\nWRITE 02 = 3c 00\nREAD 02 -> 3c 00\n");
}

// The link left behind by the last run, dangling or not, is taken over.
TEST(PrinterSimProgram, TheLinkOutlivesTheProgramAndTheNextStartTakesItOver)
{
    TempDir dir;
    const fs::path link = dir.path() / "com1";
    std::string first;
    {
        Program sim(dir, {"--link", link.string()});
        ASSERT_TRUE(sim.started());
        first = waitForLink(link);
        ASSERT_FALSE(first.empty()) << sim.out() << sim.err();
        sim.signal(SIGTERM);
        ASSERT_EQ(sim.waitExit(), 0) << sim.err();
    }
    ASSERT_TRUE(leftPointingAt(link, first));

    Program sim(dir, {"--link", link.string()});
    ASSERT_TRUE(sim.started());
    std::string second;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string out = sim.out();
            // Matches a line of the form ": link <path> -> <target>".
            const std::string said = ": link " + link.string() + " -> ";
            const auto at = out.find(said);
            if (at == std::string::npos)
                return false;
            // Takes the target up to the end of that line.
            second = out.substr(at + said.size(), out.find('\n', at) - at - said.size());
            return true;
        },
        5000ms))
        << sim.out() << sim.err();
    EXPECT_TRUE(leftPointingAt(link, second));
    const int fd = openSlave(link.string());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeAll(fd, readCommand(0x02)));
    // The taken-over link reaches the new pty, which answers the factory 6e 00.
    EXPECT_EQ(readFor(fd, 2000ms, 2), (Bytes{0x6E, 0x00}));
    ::close(fd);
}

// Lines of commands beyond the limit are dropped whole, each with one
// complaint, and the commands after them still work.
TEST(PrinterSimProgram, OverLongCommandLinesAreDroppedWithOneComplaintEach)
{
    TempDir dir;
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    Program sim(dir, {}, pipeFds[0]);
    ::close(pipeFds[0]);
    ASSERT_TRUE(sim.started());
    // Exactly 4096 bytes is still accepted and reaches the parser as an unknown command, while the
    // 1 MiB and 4097-byte lines are dropped.
    const std::string atTheLimit(4096, 'z');
    const std::string input = std::string(1u << 20, 'x') + "\nset 0x10 0x1234\n" + std::string(4097, 'y')
                              + "\nset 0x11 0x5678\n" + atTheLimit + "\ndump\n";
    // The 10 s timeout covers input much larger than a pipe buffer, which the program must read as
    // it goes.
    ASSERT_TRUE(writeAll(pipeFds[1], text(input), 10000ms));
    // The dump row for address 0x10 shows both settings made after dropped lines.
    ASSERT_TRUE(waitUntil([&] { return sim.out().find("10: 1234 5678 ") != std::string::npos; }, 5000ms))
        << sim.out().substr(0, 2000) << sim.err().substr(0, 2000);
    EXPECT_EQ(count(sim.err(), "command line longer than 4096 bytes"), 2u) << sim.err().substr(0, 2000);
    // Dropped lines are not echoed, so stderr stays short.
    EXPECT_LT(sim.err().size(), 1000u);
    EXPECT_EQ(sim.out().find(std::string(100, 'x')), std::string::npos);
    EXPECT_EQ(sim.out().find(std::string(100, 'y')), std::string::npos);
    EXPECT_NE(sim.out().find("unknown command: " + atTheLimit + " (try help)\n"), std::string::npos);
    ::close(pipeFds[1]);
}

// save and load by command; a FIFO is refused on standard error and stays.
TEST(PrinterSimProgram, SaveAndLoadCommands)
{
    TempDir dir;
    const fs::path image = dir.path() / "a.eeprom";
    const fs::path fifo = dir.path() / "pipe.eeprom";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    Program sim(dir, {}, pipeFds[0]);
    ::close(pipeFds[0]);
    ASSERT_TRUE(sim.started());
    auto say = [&](const std::string &line) { return writeAll(pipeFds[1], text(line + "\n")); };

    // Word 0x10 is 0x1234 at save time; the FIFO save of 0x4321 is refused, so load restores
    // 0x1234 and the dump shows it.
    ASSERT_TRUE(say("set 0x10 0x1234"));
    ASSERT_TRUE(say("save " + image.string()));
    ASSERT_TRUE(say("set 0x10 0x4321"));
    ASSERT_TRUE(say("save " + fifo.string()));
    ASSERT_TRUE(say("load " + image.string()));
    ASSERT_TRUE(say("dump"));
    ASSERT_TRUE(waitUntil([&] { return sim.out().find("10: 1234 ") != std::string::npos; }, 5000ms)) << sim.out();
    EXPECT_NE(sim.out().find(": saved " + image.string() + "\n"), std::string::npos) << sim.out();
    EXPECT_NE(sim.out().find(": loaded " + image.string() + "\n"), std::string::npos) << sim.out();
    // The refused save leaves no trace on stdout, only the message on stderr.
    EXPECT_EQ(sim.out().find(fifo.string()), std::string::npos) << sim.out();
    EXPECT_NE(sim.err().find(fifo.string() + ": not a regular file"), std::string::npos) << sim.err();
    // The FIFO is still a FIFO afterwards, not replaced by a file.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    ::close(pipeFds[1]);
}

// --save-eeprom-on-exit through a link updates the file and keeps the link.
TEST(PrinterSimProgram, SavesOnExitThroughALink)
{
    TempDir dir;
    const fs::path image = dir.path() / "real.eeprom";
    const fs::path link = dir.path() / "printer.eeprom";
    ASSERT_TRUE(writeEepromFile(image.string(), factoryEeprom()));
    // A relative link target, read back unchanged after the save.
    fs::create_symlink("real.eeprom", link);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    Program sim(dir, {"--eeprom", link.string(), "--save-eeprom-on-exit"}, pipeFds[0]);
    ::close(pipeFds[0]);
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(writeAll(pipeFds[1], text("set 0x02 0x55\nquit\n")));
    EXPECT_EQ(sim.waitExit(), 0) << sim.err();
    ::close(pipeFds[1]);
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "real.eeprom");
    EepromWords words{};
    ASSERT_TRUE(readEepromFile(image.string(), words));
    EXPECT_EQ(words[0x02], 0x55);
}

// A blocking connection to 127.0.0.1:port, -1 on failure.
int connectLoopback(int port)
{
    // SOCK_CLOEXEC keeps later children from inheriting the socket, which would hold the
    // connection open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Address and port must be in network byte order.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

TEST(PrinterSimProgram, ServesOneTcpConnectionAtATime)
{
    TempDir dir;
    const fs::path log = dir.path() / "sim.log";
    // Port 0 lets the system choose a free port, which the program prints.
    Program sim(dir, {"--tcp", "127.0.0.1:0", "--log", log.string()});
    ASSERT_TRUE(sim.started());
    constexpr std::string_view kListening = "listening on 127.0.0.1:";
    std::string out;
    ASSERT_TRUE(waitUntil(
        [&] {
            out = sim.out();
            return out.find('\n', out.find(kListening)) != std::string::npos && out.find(kListening) != std::string::npos;
        },
        5000ms))
        << out << sim.err();
    // atoi stops at the first non-digit, the newline.
    const int port = std::atoi(out.c_str() + out.find(kListening) + kListening.size());
    ASSERT_GT(port, 0) << out;

    const int first = connectLoopback(port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(writeAll(first, readCommand(0x02)));
    EXPECT_EQ(readFor(first, 2000ms, 2), (Bytes{0x6E, 0x00}));

    // Busy: taken and closed at once, while the first is still served.
    const int second = connectLoopback(port);
    ASSERT_GE(second, 0);
    // The second connection is accepted and closed at once, so the read sees end of file with no
    // bytes.
    EXPECT_TRUE(readFor(second, 5000ms).empty());
    ::close(second);
    ASSERT_TRUE(writeAll(first, readCommand(0x02)));
    EXPECT_EQ(readFor(first, 2000ms, 2), (Bytes{0x6E, 0x00}));

    // Once the first is gone the next is served.
    ::close(first);
    const int third = connectLoopback(port);
    ASSERT_GE(third, 0);
    // Carries an accepted access code, so the write lands and reads back 3c 00.
    const Bytes write3c{0x1B, 0x73, 0x51, 0x44, 0xA7, 0xC5, 0x3C, 0x00, 0x02};
    ASSERT_TRUE(writeAll(third, write3c));
    ASSERT_TRUE(writeAll(third, readCommand(0x02)));
    EXPECT_EQ(readFor(third, 2000ms, 2), (Bytes{0x3C, 0x00}));
    ::close(third);
    // The busy connection logs BUSY, not DISCONNECT, so two DISCONNECT lines mean both served
    // connections ended.
    EXPECT_TRUE(waitUntil([&] { return count(slurp(log), "DISCONNECT") == 2; }, 5000ms)) << slurp(log);

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.waitExit(), 0) << sim.err();
    EXPECT_EQ(slurp(log), "CONNECT\nREAD 02 -> 6e 00\nBUSY another connection refused\nREAD 02 -> 6e 00\n"
                          "DISCONNECT read: end of file\nCONNECT\nWRITE 02 = 3c 00\nREAD 02 -> 3c 00\n"
                          "DISCONNECT read: end of file\n");
}

struct OptionCase {
    std::vector<std::string> args;
    int exitCode;
    // Text that must appear somewhere in the combined stdout and stderr.
    const char *says; // in stdout or stderr
};

void PrintTo(const OptionCase &c, std::ostream *os)
{
    for (const std::string &a : c.args)
        *os << a << ' ';
}

class PrinterSimOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(PrinterSimOptions, ExitCodeAndMessage)
{
    TempDir dir;
    Program sim(dir, GetParam().args);
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(sim.waitExit(), GetParam().exitCode);
    EXPECT_NE((sim.out() + sim.err()).find(GetParam().says), std::string::npos) << sim.out() << sim.err();
}

// Exit 2 for bad usage, 1 when a valid setup fails at run time (no port to listen on, no image
// file), and 0 for --help.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PrinterSimOptions,
    ::testing::Values(OptionCase{{"--help"}, 0, "Usage: posmaint-printer-sim"},
                      OptionCase{{"--frobnicate"}, 2, "unknown option --frobnicate"},
                      OptionCase{{"--fault", "sideways"}, 2, "bad fault sideways"},
                      OptionCase{{"--fault", "answer-late:soon"}, 2, "bad fault"},
                      OptionCase{{"--rate", "-5"}, 2, "bad rate"},
                      OptionCase{{"--status", "paper-out,sideways"}, 2, "bad status paper-out,sideways"},
                      OptionCase{{"--ignore-writes=yes"}, 2, "--ignore-writes takes no value"},
                      OptionCase{{"--link"}, 2, "--link needs a value"},
                      OptionCase{{"--save-eeprom-on-exit"}, 2, "needs --eeprom"},
                      OptionCase{{"--tcp", "127.0.0.1:0", "--link", "com1"}, 2, "--link makes no sense with --tcp"},
                      OptionCase{{"--tcp", "127.0.0.1"}, 1, "cannot listen"},
                      OptionCase{{"--eeprom", "/nonexistent/printer.eeprom"}, 1, "/nonexistent/printer.eeprom"}));

} // namespace
} // namespace posmaint::sim
