// posmaint-cli: the tool's printer work from a terminal and from scripts, on
// one printer or on many at once. See `posmaint-cli --help` and
// posmaint-cli(1).

#include "cli/cli_texts.h"
#include "cli/options.h"
#include "cli/run.h"

#include <QCoreApplication>

#include "platform/port/clock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace posmaint;
using namespace posmaint::cli;
using Clock = std::chrono::steady_clock;

int g_signalPipe[2] = {-1, -1};

extern "C" void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

void print(std::FILE *to, const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

// How far the downloads are: on a terminal one line rewritten in place, else
// a line every few seconds.
class Progress {
public:
    explicit Progress(bool quiet) : m_quiet(quiet), m_terminal(::isatty(STDERR_FILENO) == 1) {}

    void update(const std::string &port, std::size_t sent, std::size_t total)
    {
        if (m_quiet)
            return;
        std::lock_guard lock(m_mutex);
        m_sent[port] = sent;
        m_total[port] = total;
        const auto now = Clock::now();
        const auto interval = m_terminal ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
        if (now - m_last < interval && sent != total)
            return;
        m_last = now;
        std::size_t allSent = 0, all = 0;
        for (const auto &[name, bytes] : m_sent)
            allSent += bytes;
        for (const auto &[name, bytes] : m_total)
            all += bytes;
        const int percent = all == 0 ? 100 : int(allSent * 100 / all);
        char line[160];
        std::snprintf(line, sizeof line, "下载 %d%%  %zu/%zu KB", percent, allSent / 1024, all / 1024);
        if (m_terminal) {
            print(stderr, std::string("\r") + line + "   ");
            m_open = true;
        } else {
            print(stderr, std::string(line) + '\n');
        }
    }
    // Ends the line in place before anything else is written.
    void endLine()
    {
        std::lock_guard lock(m_mutex);
        if (m_open)
            print(stderr, "\n");
        m_open = false;
    }

private:
    const bool m_quiet;
    const bool m_terminal;
    std::mutex m_mutex;
    std::map<std::string, std::size_t> m_sent, m_total;
    Clock::time_point m_last{};
    bool m_open = false;
};

} // namespace

int main(int argc, char *argv[])
{
    // The GBK codec of the data editor's text comes with Qt Core.
    QCoreApplication app(argc, argv);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);

    const ParseResult parsed = parseArguments(args);
    if (!parsed.request) {
        print(stderr, "posmaint-cli: " + parsed.error + "\n");
        return kExitUnreachable;
    }
    const Request &request = *parsed.request;
    switch (request.command) {
    case Command::Help:
        print(stdout, helpText());
        return kExitOk;
    case Command::Version:
        print(stdout, versionText());
        return kExitOk;
    case Command::Ports:
        if (request.json) {
            print(stdout, portsJson() + "\n");
        } else {
            std::string text;
            for (const std::string &line : portsListing())
                text += line + '\n';
            print(stdout, text);
        }
        return kExitOk;
    default:
        break;
    }

    // A reply to a printer that went away must not end the program.
    port::ignoreBrokenPipe();
    Interrupt interrupt;
    bool interrupted = false;
    if (::pipe(g_signalPipe) == 0) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    // Ctrl-C: every port is interrupted at once, from a thread of its own.
    std::thread watcher([&] {
        char byte = 0;
        for (;;) {
            const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || byte == 0)
                return;
            interrupted = true;
            interrupt.request();
        }
    });

    // POSMAINT_CLOCK_SCALE (tests only) makes the ports' time run faster:
    // reply windows and write deadlines pass that much sooner.
    std::optional<port::ScaledClock> scaled;
    const port::Clock *clock = &port::steadyClock();
    if (const char *scale = std::getenv("POSMAINT_CLOCK_SCALE"); scale && std::atof(scale) > 1)
        clock = &scaled.emplace(std::atof(scale));
    const link::PortOpener opener = [clock](std::string_view name, port::PortKind kind) {
        return port::openPort(name, kind, port::DeviceNamespace::fromEnvironment(), *clock);
    };

    Progress progress(request.quiet);
    const bool several = request.ports.size() > 1;
    std::mutex outputMutex;
    const std::vector<PrinterResult> results = runOnPrinters(
        request, opener, interrupt,
        [&](const std::string &port, std::size_t sent, std::size_t total) { progress.update(port, sent, total); },
        [&](const PrinterResult &result) {
            progress.endLine();
            std::lock_guard lock(outputMutex);
            const std::string prefix = several ? "[" + result.port + "] " : std::string();
            std::string errors;
            for (const std::string &e : result.errors)
                errors += "posmaint-cli: " + prefix + e + '\n';
            print(stderr, errors);
            if (request.json) {
                print(stdout, jsonObject(result) + '\n');
                return;
            }
            std::string lines;
            for (const std::string &l : result.lines)
                lines += prefix + l + '\n';
            print(stdout, lines);
        });

    // The watcher ends on a zero byte.
    const char stop = 0;
    (void)!::write(g_signalPipe[1], &stop, 1);
    watcher.join();

    int worst = kExitOk;
    for (const PrinterResult &r : results)
        worst = std::max(worst, r.exit);
    // Printers never started (after Ctrl-C) were not reported as they finished.
    for (const PrinterResult &r : results)
        if (!r.started && request.json)
            print(stdout, jsonObject(r) + '\n');
    if ((several || interrupted) && !request.json)
        print(stdout, summaryTable(results));
    return interrupted ? 130 : worst;
}
