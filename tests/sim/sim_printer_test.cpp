// The sim through its real pty, opened the way the tool opens a port.

#include "sim/sim_printer.h"
#include "tests/sim/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <utility>

#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace posmaint::sim {
namespace {

using namespace test;

class SimPrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        fd = openSlave(sim.slavePath());
        ASSERT_GE(fd, 0) << sim.slavePath();
    }
    void TearDown() override
    {
        if (fd >= 0)
            ::close(fd);
        sim.stop();
    }
    bool send(const Bytes &bytes) { return writeAll(fd, bytes); }

    SimPrinter sim;
    int fd = -1;
};

TEST_F(SimPrinterTest, AnswersReadsAndLogsWhatItGot)
{
    const Bytes sent = concat({{0x0A}, readCommand(0x02), readCommand(0x82)});
    ASSERT_TRUE(send(sent));
    EXPECT_EQ(readFor(fd, 2000ms, 4), (Bytes{0x6E, 0x00, 0x6E, 0x00}));
    ASSERT_TRUE(sim.waitForReceived(sent.size(), 2000ms));
    EXPECT_EQ(sim.received(), sent);
    EXPECT_EQ(sim.log(), "FEED\nREAD 02 -> 6e 00\nREAD 82 (02) -> 6e 00\n");
}

// Nothing may be translated before the tool applies its own settings: no
// CR/LF mapping either way, no echo, no signal or flow-control characters.
// Not a fixture test: the fixture's raw open would hide a cooked pty.
TEST(SimPrinterPty, IsRawBeforeTheToolSetsAnything)
{
    SimPrinter sim;
    ASSERT_TRUE(sim.start());
    termios tio{};
    ASSERT_EQ(::tcgetattr(sim.masterFd(), &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IXON), 0u);

    const int fd = openSlave(sim.slavePath(), false);
    ASSERT_GE(fd, 0);
    sim.setWord(0x20, 0x0A0D);
    sim.setWord(0x21, 0x1303);
    const Bytes sent = concat({{0x0D, 0x03, 0x7F, 0x0A}, readCommand(0x20), readCommand(0x21)});
    ASSERT_TRUE(writeAll(fd, sent));
    EXPECT_EQ(readFor(fd, 2000ms, 4), (Bytes{0x0D, 0x0A, 0x03, 0x13}));
    ASSERT_TRUE(sim.waitForReceived(sent.size(), 2000ms));
    EXPECT_EQ(sim.received(), sent);
    ::close(fd);
}

// The tool sends a write as 6, 1, 1, 1 bytes; pauses longer than the DATA
// quiet time must not break the command up.
TEST_F(SimPrinterTest, WriteSentInPiecesWithPausesIsApplied)
{
    const Bytes command = writeCommand(0x3C, 0x00, 0x02);
    const std::span<const std::uint8_t> all(command);
    for (const auto piece : {all.subspan(0, 6), all.subspan(6, 1), all.subspan(7, 1), all.subspan(8, 1)}) {
        ASSERT_TRUE(writeAll(fd, piece));
        std::this_thread::sleep_for(70ms);
    }
    ASSERT_TRUE(sim.waitForLog("WRITE 02 = 3c 00\n", 2000ms)) << sim.log();
    EXPECT_EQ(sim.word(0x02), 0x3C);
    EXPECT_EQ(sim.log().find("DATA"), std::string::npos) << sim.log();
}

TEST_F(SimPrinterTest, UnknownBytesAreLoggedOnceTheLineIsQuiet)
{
    ASSERT_TRUE(send(text("ABC")));
    EXPECT_TRUE(sim.waitForLog("DATA 41 42 43  \"ABC\"\n", 2000ms)) << sim.log();
}

TEST_F(SimPrinterTest, DownloadEndsAfterAQuietGapAndCommandsWorkAgain)
{
    sim.setDownloadIdleGap(50ms);
    Bytes file(2500);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 13 + 1);
    file.push_back(0x0A);
    ASSERT_TRUE(send(downloadCommand()));
    ASSERT_TRUE(send(file));
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32(file)));
    const std::string end = "DOWNLOAD-END 2501 bytes crc32 " + std::string(crc) + "\n";
    ASSERT_TRUE(sim.waitForLog(end, 3000ms)) << sim.log();
    EXPECT_NE(sim.log().find("DOWNLOAD-MODE\nDOWNLOAD 1024 bytes\nDOWNLOAD 2048 bytes\nDOWNLOAD-END"), std::string::npos)
        << sim.log();

    ASSERT_TRUE(send(readCommand(0x02)));
    EXPECT_EQ(readFor(fd, 2000ms, 2), (Bytes{0x6E, 0x00}));
}

// A download longer than what the sim keeps: its summary is exact, the
// bytes themselves are not all kept.
TEST_F(SimPrinterTest, ALargeDownloadIsSummedUpNotKept)
{
    sim.setDownloadIdleGap(50ms);
    Bytes file(3 * kKeptReceived + 5);
    std::uint32_t x = 1;
    for (auto &b : file) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 23);
    }
    ASSERT_TRUE(send(downloadCommand()));
    ASSERT_TRUE(writeAll(fd, file, 30000ms));
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32(file)));
    ASSERT_TRUE(sim.waitForLog("DOWNLOAD-END " + std::to_string(file.size()) + " bytes crc32 " + crc + "\n", 10000ms));
    EXPECT_EQ(sim.receivedCount(), downloadCommand().size() + file.size()) << "every byte is counted";

    const Bytes kept = sim.received();
    EXPECT_LE(kept.size(), kKeptReceived);
    EXPECT_GE(kept.size(), kKeptReceived / 2);
    EXPECT_TRUE(std::equal(kept.rbegin(), kept.rend(), file.rbegin())) << "the latest bytes, in order";
    EXPECT_LE(sim.log().size(), kKeptLog);
}

// Data outside a download makes about five bytes of log a byte; the log
// keeps its latest whole lines.
TEST_F(SimPrinterTest, AFloodOfDataKeepsTheLatestLogLines)
{
    Bytes data(kKeptLog / 2);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>('a' + i % 26);
    ASSERT_TRUE(writeAll(fd, data, 30000ms));
    const std::span<const std::uint8_t> tail = std::span(data).last(16);
    const std::string lastLine = "DATA " + hexBytes(tail) + "  \"" + std::string(tail.begin(), tail.end()) + "\"\n";
    // Lines repeat: wait for the bytes, which are logged as they are taken.
    ASSERT_TRUE(sim.waitForReceived(data.size(), 10000ms));

    const std::string log = sim.log();
    EXPECT_LE(log.size(), kKeptLog);
    EXPECT_GE(log.size(), kKeptLog / 4);
    EXPECT_TRUE(log.ends_with(lastLine));
    EXPECT_EQ(log.rfind("DATA ", 0), 0u) << "starts with a whole line: " << log.substr(0, 80);
}

// Reads whose answers the tool never collects: the sim stops taking bytes
// rather than queue answers without end, and catches up once they are read.
TEST_F(SimPrinterTest, UncollectedAnswersStopTheSimTakingMore)
{
    Bytes reads;
    for (int i = 0; i < 341; ++i) {
        const Bytes r = readCommand(0x02);
        reads.insert(reads.end(), r.begin(), r.end());
    }
    constexpr std::size_t kBudget = 1u << 20;
    std::size_t written = 0;
    while (written < kBudget) {
        const std::size_t at = written % reads.size();
        const ssize_t n = ::write(fd, reads.data() + at, reads.size() - at);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        ASSERT_EQ(errno, EAGAIN);
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) == 0)
            break; // the sim took nothing for a while
    }
    EXPECT_LT(written, kBudget) << "the sim kept taking reads whose answers nobody read";
    EXPECT_LE(sim.answersHeld(), kHeldAnswers + 4096);

    Bytes got = readFor(fd, 20000ms, 2 * (written / 3));
    // The last read may have gone out in part.
    if (const std::size_t cut = written % 3; cut != 0) {
        ASSERT_TRUE(writeAll(fd, std::span(reads).subspan(cut, 3 - cut)));
        written += 3 - cut;
        const Bytes last = readFor(fd, 2000ms, 2);
        got.insert(got.end(), last.begin(), last.end());
    }
    const std::size_t answers = 2 * (written / 3);
    ASSERT_EQ(got.size(), answers);
    for (std::size_t i = 0; i < got.size(); i += 2)
        ASSERT_EQ((Bytes{got[i], got[i + 1]}), (Bytes{0x6E, 0x00})) << "answer " << i / 2;
    EXPECT_TRUE(sim.waitForReceived(written, 5000ms));
    EXPECT_EQ(sim.answersHeld(), 0u);
}

struct ReplyCase {
    Fault fault;
    Bytes early; // within half the delay
    Bytes all;   // in the end
    const char *logLine;
};

void PrintTo(const ReplyCase &c, std::ostream *os) { *os << faultName(c.fault); }

class ReplyFaultTest : public SimPrinterTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyFaultTest, ShapesTheAnswerToARead)
{
    constexpr auto delay = 300ms;
    const ReplyCase &c = GetParam();
    sim.setFault(c.fault, delay);
    ASSERT_TRUE(send(readCommand(0x4E)));

    Bytes got = readFor(fd, delay / 2);
    EXPECT_EQ(got, c.early);
    const Bytes rest = readFor(fd, delay * 10, c.all.size() - std::min(got.size(), c.all.size()));
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, c.all);
    EXPECT_TRUE(readFor(fd, 30ms).empty()) << "nothing more";
    EXPECT_TRUE(sim.waitForLog(std::string("READ 4e -> 07 00\n") + c.logLine, 1000ms)) << sim.log();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplyFaultTest,
    ::testing::Values(ReplyCase{Fault::None, {0x07, 0x00}, {0x07, 0x00}, ""},
                      ReplyCase{Fault::AnswerLate, {}, {0x07, 0x00}, "REPLY-LATE 300 ms\n"},
                      ReplyCase{Fault::AnswerSplit, {0x07}, {0x07, 0x00}, "REPLY-SPLIT 300 ms\n"},
                      ReplyCase{Fault::AnswerExtra, {0x07, 0x00, 0x07, 0x00}, {0x07, 0x00, 0x07, 0x00},
                                "REPLY-EXTRA 07 00 07 00\n"},
                      ReplyCase{Fault::AnswerNothing, {}, {}, "REPLY-DROPPED\n"}),
    [](const auto &info) {
        std::string name(faultName(info.param.fault));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(SimPrinterTest, LateAnswersKeepTheirOrder)
{
    sim.setFault(Fault::AnswerSplit, 60ms);
    ASSERT_TRUE(send(concat({readCommand(0x4A), readCommand(0x4E)})));
    EXPECT_EQ(readFor(fd, 2000ms, 4), (Bytes{0x09, 0x00, 0x07, 0x00}));
}

struct StopCase {
    bool sendXoff;
    Bytes onStop;
    Bytes onResume;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << (c.sendXoff ? "with XOFF" : "silent"); }

class StopTakingTest : public SimPrinterTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTakingTest, BufferFillsAndDrainsWhenTheFaultIsCleared)
{
    const StopCase &c = GetParam();
    sim.setSendXoff(c.sendXoff);
    sim.setFault(Fault::StopTaking);
    EXPECT_EQ(readFor(fd, c.onStop.empty() ? 30ms : 2000ms, c.onStop.size()), c.onStop);

    // Write until the pty takes no more.
    const Bytes block(1024, 0x41);
    std::size_t written = 0;
    while (written < (4u << 20)) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_LT(written, 4u << 20) << "the sim kept reading";
    EXPECT_FALSE(sim.waitForReceived(1, 30ms));

    sim.setFault(Fault::None);
    EXPECT_TRUE(sim.waitForReceived(written, 5000ms)) << sim.received().size() << " of " << written;
    EXPECT_EQ(readFor(fd, c.onResume.empty() ? 30ms : 2000ms, c.onResume.size()), c.onResume);
}

INSTANTIATE_TEST_SUITE_P(Flow, StopTakingTest,
                         ::testing::Values(StopCase{false, {}, {}}, StopCase{true, {0x13}, {0x11}}),
                         [](const auto &info) { return info.param.sendXoff ? "WithXoff" : "Silent"; });

TEST_F(SimPrinterTest, VanishFailsTheToolsIoAndRemovesThePort)
{
    const std::string path = sim.slavePath();
    sim.vanish();
    EXPECT_EQ(sim.masterFd(), -1);
    const std::uint8_t byte = 0x0A;
    errno = 0;
    EXPECT_EQ(::write(fd, &byte, 1), -1);
    EXPECT_EQ(errno, EIO);
    std::uint8_t in = 0;
    const ssize_t n = ::read(fd, &in, 1);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << errno;
    struct stat st{};
    EXPECT_NE(::stat(path.c_str(), &st), 0);
    EXPECT_NE(sim.log().find("VANISH\n"), std::string::npos);

    // A new printer comes up on a new pty.
    ::close(fd);
    fd = -1;
    sim.stop();
    ASSERT_TRUE(sim.start());
    fd = openSlave(sim.slavePath());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send(readCommand(0x30)));
    EXPECT_EQ(readFor(fd, 2000ms, 2), (Bytes{0x01, 0x00}));
}

// After the tool closes its port the sim must sit idle, not spin on a
// hung-up master, and the port must open again.
TEST_F(SimPrinterTest, ToolCanCloseAndReopenWithoutTheSimSpinning)
{
    ::close(fd);
    fd = -1;
    timespec before{};
    timespec after{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    std::this_thread::sleep_for(300ms);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double cpu = static_cast<double>(after.tv_sec - before.tv_sec)
                       + static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_LT(cpu, 0.15) << "seconds of CPU while idle";

    fd = openSlave(sim.slavePath());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send(readCommand(0x16)));
    EXPECT_EQ(readFor(fd, 2000ms, 2), (Bytes{0x00, 0x00}));
    EXPECT_EQ(sim.log().find("MASTER-ERROR"), std::string::npos) << sim.log();
}

TEST_F(SimPrinterTest, LineRateHoldsBytesBack)
{
    sim.setLineRate(19200); // 1920 bytes a second
    const Bytes block(384, 0x41);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(writeAll(fd, block, 5000ms));
    ASSERT_TRUE(sim.waitForReceived(block.size(), 5000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_NE(sim.log().find("RATE 19200\n"), std::string::npos);
}

// A writer ahead of a paced printer, writing one byte at a time as a
// download does, sees its bytes taken a little at a time, not the pty's whole
// buffer at once seconds apart. The pty frees room a kilobyte or so at a time,
// so the rate is high enough for several such steps in the window.
TEST_F(SimPrinterTest, PacedLineTakesAWritersBytesInSmallSteps)
{
    constexpr int kBaud = 57600;
    constexpr double kBytesPerSecond = kBaud / 10.0;
    constexpr std::size_t kPtyStep = 1024; // the most room the pty frees at once
    sim.setLineRate(kBaud);
    ASSERT_TRUE(send(downloadCommand()));

    int stopPipe[2];
    ASSERT_EQ(::pipe(stopPipe), 0);
    std::atomic<std::size_t> accepted{0};
    std::atomic<bool> blocked{false};
    // Waits only for the pty's own wake-up, as a writer blocked in poll() does.
    std::thread writer([&] {
        const std::uint8_t byte = 0x41;
        for (;;) {
            if (::write(fd, &byte, 1) == 1) {
                accepted.fetch_add(1);
                continue;
            }
            blocked = true;
            pollfd p[2] = {{fd, POLLOUT, 0}, {stopPipe[0], POLLIN, 0}};
            if (::poll(p, 2, 10'000) < 0 || (p[1].revents & POLLIN))
                return;
        }
    });
    const bool filled = waitUntil([&] { return blocked.load(); }, 2000ms);
    std::this_thread::sleep_for(300ms); // the pty's buffer done filling

    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<Clock::time_point, std::size_t>> samples{{Clock::now(), accepted.load()}};
    for (int i = 0; filled && i < 15; ++i) {
        std::this_thread::sleep_for(100ms);
        samples.emplace_back(Clock::now(), accepted.load());
    }
    ASSERT_EQ(::write(stopPipe[1], "x", 1), 1);
    writer.join();
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
    ASSERT_TRUE(filled);

    std::string steps;
    std::size_t largest = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const std::size_t step = samples[i].second - samples[i - 1].second;
        const double seconds = std::chrono::duration<double>(samples[i].first - samples[i - 1].first).count();
        // Twice the line's share of the interval (a late sample), plus one
        // step of the pty's.
        const double allowed = 2 * kBytesPerSecond * seconds + kPtyStep;
        largest = std::max(largest, step);
        steps += ' ' + std::to_string(step);
        EXPECT_LE(static_cast<double>(step), allowed) << "sample " << i;
    }
    const double seconds = std::chrono::duration<double>(samples.back().first - samples.front().first).count();
    const double total = static_cast<double>(samples.back().second - samples.front().second);
    EXPECT_GT(total, 0.75 * kBytesPerSecond * seconds) << "steps:" << steps;
    EXPECT_LT(total, 1.25 * kBytesPerSecond * seconds + kPtyStep) << "steps:" << steps;
    RecordProperty("largest_step", static_cast<int>(largest));
}

TEST_F(SimPrinterTest, StopLogsWhatIsPendingAndTheSinkSeesEveryLine)
{
    std::mutex mu;
    std::string sunk;
    sim.setLogSink([&](const std::string &line) {
        (void)sim.log(); // calling back into the sim from the sink is allowed
        std::lock_guard lock(mu);
        sunk += line + '\n';
    });
    sim.setFault(Fault::AnswerNothing);
    ASSERT_TRUE(send(concat({{0x0A, 0x41}, {0x1B, 0x6A}})));
    ASSERT_TRUE(sim.waitForReceived(4, 2000ms));
    ::close(fd);
    fd = -1;
    sim.stop();
    EXPECT_EQ(sim.log(), "FAULT answer-nothing\nFEED\nDATA 41  \"A\"\nINCOMPLETE 1b 6a\n");
    std::lock_guard lock(mu);
    EXPECT_EQ(sunk, sim.log());
}

// --- Exclusive use ----------------------------------------------------------

// Opens the port as the tool does: flock and TIOCEXCL. Only system calls, so
// a child forked from this threaded process may use it.
int openExclusively(const char *path)
{
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

constexpr int kCannotDropPrivileges = 255;

// The errno an ordinary user's open of `path` fails with, 0 when it opens.
// Root ignores TIOCEXCL, so as root a child that gave up root tries it.
int openErrorForAUser(const std::string &path)
{
    auto attempt = [&path] {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    };
    if (::geteuid() != 0)
        return attempt();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(kCannotDropPrivileges);
        ::_exit(attempt());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool exclusive(int fd)
{
    int on = -1;
    return ::ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
}

// A forked child that is killed when the test ends, however it ends.
struct Child {
    pid_t pid = -1;
    void kill()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~Child() { kill(); }
};

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (const int fd : fds)
            ::close(fd);
    }
};

// The tool killed with its port open must not leave the port closed to
// everyone until the sim restarts; another descriptor closing while the tool
// lives must not lift the tool's claim either.
TEST(SimPrinterExclusive, AKilledHoldersClaimEndsWithItButNotBefore)
{
    SimPrinter sim;
    ASSERT_TRUE(sim.start());
    const std::string path = sim.slavePath();
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0); // for the unprivileged opener
    }
    const int other = openSlave(path); // opened before the holder's claim
    ASSERT_GE(other, 0);

    Pipe ready;
    Pipe go;
    Child holder;
    holder.pid = ::fork();
    if (holder.pid == 0) {
        ::close(other); // the parent's close must be the last
        const int fd = openExclusively(path.c_str());
        char c = fd >= 0 ? 'r' : 'f';
        [[maybe_unused]] ssize_t n = ::write(ready.fds[1], &c, 1);
        if (::read(go.fds[0], &c, 1) == 1) {
            const std::uint8_t lf = 0x0A;
            n = ::write(fd, &lf, 1);
        }
        for (;;)
            ::pause();
    }
    ASSERT_GT(holder.pid, 0);
    char c = 0;
    ASSERT_EQ(::read(ready.fds[0], &c, 1), 1);
    ASSERT_EQ(c, 'r') << "the holder could not open the port";
    const int whileHeld = openErrorForAUser(path);
    if (whileHeld == kCannotDropPrivileges)
        GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(whileHeld, EBUSY);

    // The sim sees the close before the holder's byte, which follows it.
    ::close(other);
    ASSERT_EQ(::write(go.fds[1], "g", 1), 1);
    ASSERT_TRUE(sim.waitForLog("FEED\n", 2000ms));
    EXPECT_EQ(openErrorForAUser(path), EBUSY) << "the holder is alive: the port stays its own";

    holder.kill();
    EXPECT_TRUE(waitUntil([&] { return openErrorForAUser(path) == 0; }, 3000ms))
        << "the port stays closed to others after its holder died";
    const int fd = openExclusively(path.c_str());
    ASSERT_GE(fd, 0) << "a new holder opens it as the tool does";
    EXPECT_TRUE(exclusive(fd));
    ::close(fd);
}

TEST(SimPrinterLifecycle, StartsOnceAndAgainAfterStop)
{
    SimPrinter sim;
    EXPECT_EQ(sim.masterFd(), -1);
    ASSERT_TRUE(sim.start());
    std::string error;
    EXPECT_FALSE(sim.start(&error));
    EXPECT_FALSE(error.empty());
    sim.stop();
    EXPECT_EQ(sim.masterFd(), -1);
    sim.setWord(0x10, 0xABCD); // kept across runs
    ASSERT_TRUE(sim.start());
    const int fd = openSlave(sim.slavePath());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeAll(fd, readCommand(0x10)));
    EXPECT_EQ(readFor(fd, 2000ms, 2), (Bytes{0xCD, 0xAB}));
    ::close(fd);
}

TEST(SimPrinterImage, SaveAndLoadThroughTheSim)
{
    TempDir dir;
    const std::string path = (dir.path() / "printer.eeprom").string();
    SimPrinter a;
    a.setWord(0x4A, 12);
    a.setWord(0xCE, 3); // 0x4E
    ASSERT_TRUE(a.saveImage(path));
    SimPrinter b;
    ASSERT_TRUE(b.loadImage(path));
    EXPECT_EQ(b.words(), a.words());
    EXPECT_EQ(b.word(0x4E), 3);
    EXPECT_FALSE(b.loadImage((dir.path() / "nothing").string()));
}

// Everything public, from several threads while bytes flow (for TSan).
TEST_F(SimPrinterTest, PublicCallsFromOtherThreadsWhileBytesFlow)
{
    std::atomic<bool> done{false};
    std::thread meddler([&] {
        for (int i = 0; !done; ++i) {
            sim.setWord(0x40 + i % 8, static_cast<std::uint16_t>(i));
            (void)sim.word(0x02);
            (void)sim.log();
            (void)sim.received();
            sim.setFault(i % 2 ? Fault::AnswerExtra : Fault::None);
            sim.setLineRate(0);
            std::this_thread::sleep_for(1ms);
        }
    });
    constexpr int kReads = 200;
    Bytes all;
    for (int i = 0; i < kReads; ++i) {
        const Bytes r = readCommand(0x02);
        all.insert(all.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(send(all));
    EXPECT_TRUE(sim.waitForReceived(all.size(), 5000ms));
    done = true;
    meddler.join();
    sim.setFault(Fault::None);
    // Every read was answered with two or four bytes; all of them arrive.
    const Bytes answers = readFor(fd, 200ms);
    EXPECT_GE(answers.size(), 2u * kReads);
    EXPECT_LE(answers.size(), 4u * kReads);
}

} // namespace
} // namespace posmaint::sim
