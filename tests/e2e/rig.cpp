/*
 * Runs end-to-end tests by starting the printer simulator and the tool as child processes in a
 * fresh temporary directory. Each request to the tool is one line on its standard input, and each
 * reply is one line on its standard output. Process wraps posix_spawn and buffers partial lines
 * for readLine. startRig must run first: it makes the directory, starts the printer, waits for its
 * link, then starts the tool and waits for it to answer a ping. The printer's log is read into
 * m_log piece by piece, and logSince, waitForLogLine and sentSince treat a mark as a byte offset
 * into it.
 */
#include "rig.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Read by environmentWith to copy this process's environment.
extern char **environ;

namespace posmaint::e2e {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Long commands (a pasted megabyte) are cut in failure messages.
std::string shortened(std::string_view text)
{
    constexpr std::size_t kMax = 160;
    return text.size() <= kMax ? std::string(text)
                               : std::string(text.substr(0, kMax)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Finds count+1 newlines from the end, the first being the text's own trailing one: for
// "a\nb\nc\n" and count 2 it returns "b\nc\n"; a text with fewer lines comes back whole.
std::string lastLines(const std::string &text, std::size_t count)
{
    std::size_t start = text.size();
    for (std::size_t n = 0; n <= count; ++n) {
        if (start == 0)
            return text;
        start = text.rfind('\n', start - 1);
        if (start == std::string::npos)
            return text;
    }
    return text.substr(start + 1);
}

// This process's environment with the given variables replaced.
std::vector<std::string> environmentWith(const std::vector<std::string> &settings)
{
    // Names are compared with their '=', so a setting for PATH leaves PATHX alone; the settings
    // are appended at the end.
    std::vector<std::string> result;
    for (char **entry = environ; *entry; ++entry) {
        const std::string_view e(*entry);
        const bool replaced = std::any_of(settings.begin(), settings.end(), [e](const std::string &s) {
            return e.substr(0, e.find('=') + 1) == s.substr(0, s.find('=') + 1);
        });
        if (!replaced)
            result.emplace_back(e);
    }
    result.insert(result.end(), settings.begin(), settings.end());
    return result;
}

// The pointers point into `strings`, so they hold only while it lives unchanged; the trailing null
// ends the list as posix_spawn expects.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (std::string &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Returns utime plus stime in clock ticks, or -1 when the stat file could not be read, since an
// empty text has no ')'.
long long cpuTicks(pid_t pid)
{
    // Fields after the command name, which may hold blanks: state is the
    // first of them, utime and stime the 12th and 13th.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The last ')' ends the command name, even if the name holds one itself.
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    long long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12)
            ticks += std::atoll(field.c_str());
    }
    return ticks;
}

} // namespace

// Letters, digits and - . _ ~ stay as they are; every other byte becomes '%' and two upper-case
// hex digits, so a blank becomes "%20".
std::string percentEncode(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            text.push_back(ch);
        } else {
            text.push_back('%');
            text.push_back(digits[c >> 4]);
            text.push_back(digits[c & 15]);
        }
    }
    return text;
}

// Takes hex digits of either case; a '%' without two hex digits after it stays literal, so "%41%4"
// decodes to "A%4".
std::string percentDecode(std::string_view text)
{
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && value(text[i + 1]) >= 0 && value(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

std::vector<std::string> mergeData(const std::vector<std::string> &lines)
{
    // Joins each run of consecutive DATA lines into one, and any other line ends the run: DATA 41
    // "A", DATA 42 "B", FEED become "DATA 41 42" and "FEED".
    std::vector<std::string> merged;
    bool inData = false;
    for (const std::string &line : lines) {
        if (!line.starts_with("DATA ")) {
            merged.push_back(line);
            inData = false;
            continue;
        }
        // "DATA 41 42  "AB"": the hex part ends at the two blanks.
        const std::string hex = line.substr(5, line.find("  \"") - 5);
        if (inData)
            merged.back() += ' ' + hex;
        else
            merged.push_back("DATA " + hex);
        inData = true;
    }
    return merged;
}

// The form mergeData produces, in lower-case hex: "AB" gives "DATA 41 42", an empty text just
// "DATA".
std::string dataLine(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string line = "DATA";
    line.reserve(4 + 3 * bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        line += ' ';
        line += digits[c >> 4];
        line += digits[c & 15];
    }
    return line;
}

std::string readFile(const fs::path &path)
{
    // A file that cannot be opened gives an empty string, which cpuTicks reads as a process that
    // is gone.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// --- Process -----------------------------------------------------------------

Process::~Process() { kill(); }

bool Process::start(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                    const fs::path &output, const fs::path &errors)
{
    // The child's input is always a pipe and its errors always go to a file; its output is a pipe
    // only when `output` is empty, and only then can readLine read it.
    int in[2];
    int out[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 onto standard input and
    // output gives the child copies without that flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || (output.empty() && ::pipe2(out, O_CLOEXEC) != 0))
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (output.empty())
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Copies are needed because pointers wants writable strings; args[0] must be a path, since
    // posix_spawn does not search PATH.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    const int failed = ::posix_spawn(&m_pid, args[0].c_str(), &actions, nullptr, pointers(args).data(),
                                     pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (out[1] >= 0)
        ::close(out[1]);
    m_input = in[1];
    m_output = out[0];
    if (failed) {
        m_pid = -1;
        return false;
    }
    return true;
}

bool Process::write(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(m_input, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

// Hands out a complete buffered line first; otherwise reads until a newline, the deadline or end
// of file arrives, keeping any partial line for the next call.
std::optional<std::string> Process::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        if (const std::size_t end = m_buffered.find('\n'); end != std::string::npos) {
            std::string line = m_buffered.substr(0, end);
            m_buffered.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (m_output < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd fd{m_output, POLLIN, 0};
        // A timeout, an interrupted call or an error loops back to the deadline check; the extra
        // millisecond makes up for the cast to milliseconds rounding down.
        if (::poll(&fd, 1, int(left.count()) + 1) <= 0)
            continue;
        char buffer[64 * 1024];
        const ssize_t n = ::read(m_output, buffer, sizeof buffer);
        if (n == 0)
            return std::nullopt; // the program ended
        if (n > 0)
            m_buffered.append(buffer, std::size_t(n));
    }
}

// Checks every 5 ms; an exit gives its code and a signal gives 128 plus its number, so SIGKILL (9)
// gives 137; nullopt on timeout or with no child.
std::optional<int> Process::waitExit(std::chrono::milliseconds timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        int status = 0;
        if (m_pid <= 0)
            return std::nullopt;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (SteadyClock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

// Kills and reaps the child so no zombie is left, then closes both pipes; the -1 values make a
// second call do nothing.
void Process::kill()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    for (int *fd : {&m_input, &m_output}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Share of one CPU the process used over `span`: with 100 ticks per second, 10 ticks over 0.5 s
// give 0.2.
double cpuShare(pid_t pid, std::chrono::milliseconds span)
{
    const long long before = cpuTicks(pid);
    const auto start = SteadyClock::now();
    std::this_thread::sleep_for(span);
    const long long after = cpuTicks(pid);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (before < 0 || after < 0)
        return 1.0; // the process is gone: no idle process either
    return double(after - before) / double(::sysconf(_SC_CLK_TCK)) / seconds;
}

// --- Rig ---------------------------------------------------------------------

void Rig::startRig(double clockScale)
{
    std::signal(SIGPIPE, SIG_IGN); // a program that died must fail a test, not end the run
    const char *tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six Xs in place, so pattern then holds the new directory's name.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/posmaint-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    config = dir / "config";
    // The simulator creates its link at this path, inside the configuration directory the tool
    // gets as XDG_CONFIG_HOME.
    const fs::path com1 = config / "posmaint" / "devices" / "com1";
    const std::vector<std::string> environment =
        environmentWith({"XDG_CONFIG_HOME=" + config.string(), "QT_QPA_PLATFORM=offscreen"});

    ASSERT_TRUE(printer.start({POSMAINT_SIM_PROGRAM, "--link", com1.string(), "--log", (dir / "printer.log").string()},
                              environment, dir / "printer.out", dir / "printer.err"));
    const auto deadline = SteadyClock::now() + 10s;
    // The simulator writes a ": link " line to printer.out once its link exists; exactly one is
    // expected.
    while (printerLinks() == 0 && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(printerLinks(), 1u) << readFile(dir / "printer.err");

    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", clockScale);
    // Kept for restartTool and startNetworkPrinter, which start programs later with the same
    // settings.
    m_environment = environment;
    m_clockScale = scale;
    // An empty output path keeps the tool's output a pipe, which is where command reads its
    // replies.
    ASSERT_TRUE(tool.start({POSMAINT_AUTOMATED, "--clock-scale", scale}, environment, {}, dir / "tool.err"));
    // Start-up under the sanitizers takes a while.
    ASSERT_EQ(command("ping", 60s), "ok");
}

std::string Rig::startNetworkPrinter()
{
    // Port 0 lets the system choose a port; the simulator reports the address it got on net.out,
    // after "listening on ".
    if (!netPrinter.start({POSMAINT_SIM_PROGRAM, "--tcp", "127.0.0.1:0", "--log", (dir / "net.log").string()},
                          m_environment, dir / "net.out", dir / "net.err"))
        return {};
    const std::string said = "listening on ";
    const auto deadline = SteadyClock::now() + 10s;
    while (SteadyClock::now() < deadline) {
        const std::string out = readFile(dir / "net.out");
        // Only a finished line counts, so a half-written address is never taken.
        if (const auto at = out.find(said); at != std::string::npos && out.find('\n', at) != std::string::npos)
            return out.substr(at + said.size(), out.find('\n', at) - at - said.size());
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the network printer said no address: " << readFile(dir / "net.err");
    return {};
}

std::vector<std::string> Rig::netLog()
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(dir / "net.log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void Rig::restartTool()
{
    command("quit");
    if (tool.running()) {
        ASSERT_EQ(tool.waitExit(30s), 0) << "the tool must end cleanly";
    }
    ASSERT_TRUE(tool.start({POSMAINT_AUTOMATED, "--clock-scale", m_clockScale}, m_environment, {},
                           dir / "tool.err"));
    ASSERT_EQ(command("ping", 60s), "ok");
}

// Ends the tool first, then each simulator, and dumps the logs before the directory that holds
// them is removed.
void Rig::TearDown()
{
    if (tool.running()) {
        command("quit");
        if (tool.running()) {
            const std::optional<int> code = tool.waitExit(30s);
            EXPECT_EQ(code, 0) << "the tool must end cleanly";
        }
    }
    if (printer.running()) {
        printer.write("quit\n");
        EXPECT_EQ(printer.waitExit(10s), 0);
    }
    if (netPrinter.running()) {
        netPrinter.write("quit\n");
        EXPECT_EQ(netPrinter.waitExit(10s), 0);
    }
    dumpOnFailure();
    std::error_code ec;
    if (!dir.empty())
        fs::remove_all(dir, ec);
}

void Rig::dumpOnFailure()
{
    if (!HasFailure() || dir.empty())
        return;
    std::printf("--- tool's standard error\n%s\n--- printer's last log lines\n%s\n--- printer's errors\n%s\n",
                lastLines(readFile(dir / "tool.err"), 40).c_str(), lastLines(log(), 40).c_str(),
                readFile(dir / "printer.err").c_str());
}

std::string Rig::command(const std::string &line, std::chrono::milliseconds timeout)
{
    if (!tool.running())
        return {};
    std::optional<std::string> reply;
    if (tool.write(line + '\n'))
        reply = tool.readLine(timeout);
    // After a missing reply the tool is killed, so later commands return an empty string at once
    // instead of each waiting out the timeout.
    if (!reply) {
        ADD_FAILURE() << "no reply to \"" << shortened(line) << "\" within " << timeout.count() << " ms";
        tool.kill();
        return {};
    }
    return *reply;
}

void Rig::ok(const std::string &line, std::chrono::milliseconds timeout)
{
    const std::string reply = command(line, timeout);
    EXPECT_EQ(reply, "ok") << shortened(line);
}

std::string Rig::text(const char *window, int control)
{
    const std::string reply = command(at("get", window, control));
    EXPECT_EQ(reply.substr(0, 3), "ok ") << window << ' ' << control << ": " << reply;
    // A reply is "ok " followed by the percent-encoded text; a bare "ok" gives an empty text.
    return reply.size() > 3 ? percentDecode(std::string_view(reply).substr(3)) : std::string();
}

int Rig::row(const char *window, int control)
{
    const std::string reply = command(at("row", window, control));
    // Returns -2 when the reply is too short to hold a number, such as the empty reply of a dead
    // tool.
    return reply.size() > 3 ? std::atoi(reply.c_str() + 3) : -2;
}

namespace {

// "ok A B": the percent-encoded texts after the "ok".
std::vector<std::string> decodedWords(const std::string &reply)
{
    // Skips the first word and decodes the rest: "ok A%20B C" gives "A B" and "C"; an empty reply
    // gives none.
    std::vector<std::string> texts;
    std::istringstream words(reply);
    std::string word;
    words >> word; // "ok"
    while (words >> word)
        texts.push_back(percentDecode(word));
    return texts;
}

} // namespace

std::vector<std::string> Rig::takeMessages()
{
    const std::string reply = command("messages");
    // Clears after reading, so each message is returned only once.
    ok("clear");
    return decodedWords(reply);
}

std::vector<std::string> Rig::takeQuestions() { return decodedWords(command("questions")); }

std::string Rig::barText()
{
    const std::vector<std::string> words = decodedWords(command("bar"));
    return words.empty() ? std::string() : words.front();
}

void Rig::printerCommand(const std::string &line)
{
    ASSERT_TRUE(printer.write(line + '\n')) << line;
}

void Rig::setFault(const std::string &fault)
{
    // Waits for the simulator to log the fault by its name before any ':', so "answer-late:30"
    // waits for a line starting "FAULT answer-late".
    const std::size_t mark = logMark();
    printerCommand("fault " + fault);
    ASSERT_TRUE(waitForLogLine(mark, "FAULT " + fault.substr(0, fault.find(':')) + '*')) << fault;
}

// Counts ": link " lines in printer.out; startRig expects one, and restartPrinter waits for the
// count to grow.
std::size_t Rig::printerLinks()
{
    const std::string out = readFile(dir / "printer.out");
    std::size_t count = 0;
    for (std::size_t at = out.find(": link "); at != std::string::npos; at = out.find(": link ", at + 1))
        ++count;
    return count;
}

void Rig::restartPrinter()
{
    const std::size_t before = printerLinks();
    printerCommand("restart");
    const auto deadline = SteadyClock::now() + 10s;
    while (printerLinks() == before && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_GT(printerLinks(), before) << "the printer did not come back";
}

const std::string &Rig::log()
{
    // Reads only the bytes past those already held, so m_log grows with the file and earlier
    // offsets into it stay valid as marks.
    std::ifstream in(dir / "printer.log", std::ios::binary);
    in.seekg(std::streamoff(m_log.size()));
    std::ostringstream rest;
    rest << in.rdbuf();
    m_log += rest.str();
    return m_log;
}

std::vector<std::string> Rig::logSince(std::size_t mark)
{
    const std::string &all = log();
    std::vector<std::string> lines;
    // A last line without its newline is left out until it is complete; a mark beyond the end
    // gives no lines.
    for (std::size_t at = std::min(mark, all.size()), end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(all.substr(at, end - at));
    return lines;
}

bool Rig::waitForLogLine(std::size_t mark, std::string_view line, std::chrono::milliseconds timeout)
{
    // A trailing '*' asks for a prefix: "READ 10 -> *" matches any line starting "READ 10 -> ".
    const bool prefix = !line.empty() && line.back() == '*';
    const std::string_view wanted = prefix ? line.substr(0, line.size() - 1) : line;
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        for (const std::string &l : logSince(mark)) {
            if (prefix ? l.starts_with(wanted) : l == wanted)
                return true;
        }
        if (SteadyClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

std::vector<std::string> Rig::sentSince(std::size_t mark)
{
    // The self-test page serves as an end marker: the lines logged before SELFTEST are kept, and
    // the list is cut there.
    click("main", id::SelfTest);
    EXPECT_TRUE(waitForLogLine(mark, "SELFTEST")) << "the self-test page never reached the printer";
    std::vector<std::string> lines = logSince(mark);
    // If SELFTEST never came, find gives the end and nothing is cut.
    lines.erase(std::find(lines.begin(), lines.end(), "SELFTEST"), lines.end());
    return lines;
}

void Rig::openCom1()
{
    const std::size_t mark = logMark();
    click("main", id::OpenPort);
    EXPECT_EQ(portStatus(), " 端口状态： 打开串口成功!");
    // Opening sends a single FEED as its probe, with nothing else logged before the self-test.
    EXPECT_EQ(sentSince(mark), std::vector<std::string>{"FEED"}) << "the probe";
}

void Rig::expectRecovered()
{
    EXPECT_EQ(command("ping"), "ok") << "the tool answers";
    // Less than a fifth of one CPU over half a second counts as idle.
    EXPECT_LT(cpuShare(tool.pid(), 500ms), 0.2) << "the tool is idle again";
    openCom1();
}

} // namespace posmaint::e2e
