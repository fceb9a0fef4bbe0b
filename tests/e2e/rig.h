#pragma once

// The end-to-end rig: the simulated printer and the tool as two programs,
// COM1 of the tool mapped to the printer through a device folder of its own.
// The tool is driven line by line (see automated_main.cpp); the printer's
// decoded log is read back from its --log file.

#include "res/layouts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace posmaint::e2e {

using namespace std::chrono_literals;
namespace id = res::id;

std::string percentEncode(std::string_view bytes);
std::string percentDecode(std::string_view text);

// The whole file, empty when it cannot be read.
std::string readFile(const std::filesystem::path &path);
void writeFile(const std::filesystem::path &path, std::string_view bytes);

// The printer logs free data 16 bytes a line, and starts a new line wherever
// the line went quiet for a moment: runs of DATA lines are merged into one
// "DATA 41 42 ..." line (hex only), so a test compares what was sent, not how
// the sim happened to cut it.
std::vector<std::string> mergeData(const std::vector<std::string> &lines);
// "DATA 41 42" for the bytes "AB", as mergeData() writes it.
std::string dataLine(std::string_view bytes);

// A program with its standard input on a pipe, its standard output on a pipe
// (output empty) or in a file, and its standard error in a file.
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
               const std::filesystem::path &output, const std::filesystem::path &errors);
    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0; }
    bool write(std::string_view text);
    // One line of standard output without its newline; nothing when none
    // came within `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // The exit code, 128 + the signal when killed; nothing when it did not
    // end within `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    void kill();

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffered;
};

// CPU time the process used over `span` of real time, as a share of one core.
double cpuShare(pid_t pid, std::chrono::milliseconds span);

class Rig : public ::testing::Test {
protected:
    // `clockScale` makes the tool's port time run that much faster: the 2 s
    // reply window and the 22 s write deadline pass in 2/scale and 22/scale s.
    void startRig(double clockScale);
    void TearDown() override;
    // Ends the tool as 关闭窗口 does and starts it again, on the same
    // configuration folder (the printer keeps running).
    void restartTool();
    // A second simulated printer, on the network (loopback TCP): its address
    // ("127.0.0.1:40123"), empty when it did not start. Its log lines are
    // netLog()'s.
    std::string startNetworkPrinter();
    std::vector<std::string> netLog();

    // --- The tool --------------------------------------------------------
    // The reply line; fails the test and ends the tool when none comes in
    // time, so that a hang never blocks the run.
    std::string command(const std::string &line, std::chrono::milliseconds timeout = 20s);
    void ok(const std::string &line, std::chrono::milliseconds timeout = 20s);
    void click(const char *window, int control) { ok(at("click", window, control)); }
    void choose(const char *window, int control, int row)
    {
        ok(at("choose", window, control) + ' ' + std::to_string(row));
    }
    // UTF-8 text into an edit field, as a paste.
    void type(const char *window, int control, std::string_view text)
    {
        ok(at("text", window, control) + ' ' + percentEncode(text));
    }
    std::string text(const char *window, int control);
    bool enabled(const char *window, int control) { return command(at("enabled", window, control)) == "ok 1"; }
    bool checked(const char *window, int control) { return command(at("checked", window, control)) == "ok 1"; }
    int row(const char *window, int control);
    void showTab(int index) { ok("tab " + std::to_string(index)); }
    void answerFileDialog(const std::filesystem::path &path) { ok("file " + percentEncode(path.string())); }
    // The message boxes shown since the last call, UTF-8.
    std::vector<std::string> takeMessages();
    // The questions asked since the last call, UTF-8; the next is answered
    // as `answerNext` says (unanswered ones get 是).
    std::vector<std::string> takeQuestions();
    void answerNext(bool yes) { ok(std::string("answer ") + (yes ? "1" : "0")); }
    std::string barText();
    // Until no worker runs.
    void waitIdle() { ok("idle 30000", 40s); }
    std::string portStatus() { return text("main", id::PortStatusPane); }

    // --- The printer -----------------------------------------------------
    void printerCommand(const std::string &line);
    // "answer-late:40", "none": set, and in force once the printer logs it.
    void setFault(const std::string &fault);
    // Restarts the printer on a new pty and waits until COM1 leads there.
    void restartPrinter();
    // The decoded log so far, and its complete lines from a mark on.
    const std::string &log();
    std::size_t logMark() { return log().size(); }
    std::vector<std::string> logSince(std::size_t mark);
    // Until a complete line from `mark` on equals `line` (or starts with it,
    // when `line` ends in '*').
    bool waitForLogLine(std::size_t mark, std::string_view line, std::chrono::milliseconds timeout = 10s);
    // What the printer logged from `mark` up to a self-test page the tool is
    // made to send now: whatever the tool sent before is logged before it.
    std::vector<std::string> sentSince(std::size_t mark);

    // --- Steps every test takes ------------------------------------------
    // Opens COM1 and checks the probe line feed reached the printer.
    void openCom1();
    // After a fault: the tool answers, burns no CPU, and opens COM1 again.
    void expectRecovered();

    std::filesystem::path dir;    // everything of this test
    std::filesystem::path config; // XDG_CONFIG_HOME of both programs
    Process printer;
    Process netPrinter;
    Process tool;

private:
    static std::string at(const char *verb, const char *window, int control)
    {
        return std::string(verb) + ' ' + window + ' ' + std::to_string(control);
    }
    std::size_t printerLinks();
    void dumpOnFailure();

    std::string m_log;
    std::vector<std::string> m_environment;
    std::string m_clockScale;
};

} // namespace posmaint::e2e
