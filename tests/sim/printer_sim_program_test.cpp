// posmaint-printer-sim as the run script and a technician use it.

#include "sim/printer_model.h"
#include "tests/sim/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace posmaint::sim {
namespace {

using namespace test;
namespace fs = std::filesystem;

std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Program {
public:
    // stdin is /dev/null unless `input` is given; stdout and stderr go to
    // files in `dir`.
    Program(const TempDir &dir, const std::vector<std::string> &args, int input = -1)
        : m_out(dir.path() / "stdout.txt"), m_err(dir.path() / "stderr.txt")
    {
        std::vector<std::string> all{POSMAINT_SIM_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input >= 0)
            posix_spawn_file_actions_adddup2(&actions, input, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    // The exit code, 128 + signal if killed, nullopt if it did not end in time.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = 5000ms)
    {
        int status = 0;
        if (!waitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout))
            return std::nullopt;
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
            return !ec && target.rfind("/dev/pts/", 0) == 0;
        },
        5000ms);
    return target.rfind("/dev/pts/", 0) == 0 ? target : std::string();
}

bool gone(const fs::path &link)
{
    std::error_code ec;
    return !fs::exists(fs::symlink_status(link, ec));
}

TEST(PrinterSimProgram, LinksLogsKeepsTheEepromAndCleansUpOnSigterm)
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
    EXPECT_TRUE(waitUntil([&] { return slurp(log).find("WRITE 02 = 3c 00\n") != std::string::npos; }, 5000ms))
        << slurp(log);
    ::close(fd);

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.waitExit(), 0) << sim.err();
    EXPECT_TRUE(gone(link));
    EXPECT_EQ(slurp(log), "READ 02 -> 42 00\nWRITE 02 = 3c 00\n");
    EXPECT_NE(sim.out().find("printer on " + target + "\n"), std::string::npos) << sim.out();
    EXPECT_NE(sim.out().find("READ 02 -> 42 00\n"), std::string::npos) << sim.out();
    ASSERT_TRUE(readEepromFile(image.string(), words));
    EXPECT_EQ(words[0x02], 0x3C);
}

TEST(PrinterSimProgram, ReplacesAnOldLinkStartsWithAFaultAndEndsOnSigint)
{
    TempDir dir;
    const fs::path link = dir.path() / "com2";
    fs::create_symlink("/dev/nothing-here", link);

    Program sim(dir, {"--link=" + link.string(), "--fault", "answer-extra"});
    ASSERT_TRUE(sim.started());
    ASSERT_FALSE(waitForLink(link).empty()) << sim.out() << sim.err();
    const int fd = openSlave(link.string());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeAll(fd, readCommand(0x02)));
    EXPECT_EQ(readFor(fd, 2000ms, 4), (Bytes{0x6E, 0x00, 0x6E, 0x00}));
    ::close(fd);

    sim.signal(SIGINT);
    EXPECT_EQ(sim.waitExit(), 0) << sim.err();
    EXPECT_TRUE(gone(link));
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
    ASSERT_FALSE(waitForLink(link).empty()) << sim.out() << sim.err();
    auto say = [&](std::string_view line) { return writeAll(pipeFds[1], text(line)); };

    const int fd = openSlave(link.string());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(say("set 0x10 0x1234\nfault answer-late:20\n"));
    ASSERT_TRUE(waitUntil([&] { return sim.out().find("FAULT answer-late 20 ms\n") != std::string::npos; }, 5000ms))
        << sim.out();
    ASSERT_TRUE(writeAll(fd, readCommand(0x10)));
    EXPECT_EQ(readFor(fd, 2000ms, 2), (Bytes{0x34, 0x12}));

    ASSERT_TRUE(say("vanish\n"));
    ASSERT_TRUE(waitUntil([&] { return sim.out().find("VANISH\n") != std::string::npos; }, 5000ms)) << sim.out();
    const std::uint8_t lf = 0x0A;
    EXPECT_EQ(::write(fd, &lf, 1), -1);
    ::close(fd);

    ASSERT_TRUE(say("quit\n"));
    EXPECT_EQ(sim.waitExit(), 0) << sim.err();
    EXPECT_TRUE(gone(link));
    ::close(pipeFds[1]);
}

struct OptionCase {
    std::vector<std::string> args;
    int exitCode;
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

INSTANTIATE_TEST_SUITE_P(
    Arguments, PrinterSimOptions,
    ::testing::Values(OptionCase{{"--help"}, 0, "Usage: posmaint-printer-sim"},
                      OptionCase{{"--frobnicate"}, 2, "unknown option --frobnicate"},
                      OptionCase{{"--fault", "sideways"}, 2, "bad fault sideways"},
                      OptionCase{{"--fault", "answer-late:soon"}, 2, "bad fault"},
                      OptionCase{{"--rate", "-5"}, 2, "bad rate"},
                      OptionCase{{"--link"}, 2, "--link needs a value"},
                      OptionCase{{"--save-eeprom-on-exit"}, 2, "needs --eeprom"},
                      OptionCase{{"--eeprom", "/nonexistent/printer.eeprom"}, 1, "/nonexistent/printer.eeprom"}));

} // namespace
} // namespace posmaint::sim
