#include "cli/cli_main.h"

#include "cli/cli_texts.h"
#include "cli/format.h"
#include "cli/options.h"
#include "cli/run.h"
#include "platform/port/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace posmaint::cli {

namespace {

using Clock = std::chrono::steady_clock;
using Stream = Console::Stream;

// How far the downloads are: on a terminal one line rewritten in place, else
// a line every few seconds.
class Progress {
public:
    Progress(Console &console, bool quiet) : m_console(console), m_quiet(quiet), m_terminal(console.errorIsTerminal())
    {
    }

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
        const std::string line =
            format(texts::kDownloadProgress,
                   {std::to_string(percent), std::to_string(allSent / 1024), std::to_string(all / 1024)});
        if (m_terminal) {
            m_console.write(Stream::Err, "\r" + line + "   ");
            m_open = true;
        } else {
            m_console.write(Stream::Err, line + '\n');
        }
    }
    // Ends the line in place before anything else is written.
    void endLine()
    {
        std::lock_guard lock(m_mutex);
        if (m_open)
            m_console.write(Stream::Err, "\n");
        m_open = false;
    }

private:
    Console &m_console;
    const bool m_quiet;
    const bool m_terminal;
    std::mutex m_mutex;
    std::map<std::string, std::size_t> m_sent, m_total;
    Clock::time_point m_last{};
    bool m_open = false;
};

} // namespace

int cliMain(const std::vector<std::string> &args, Console &console)
{
    const ParseResult parsed = parseArguments(args);
    if (!parsed.request) {
        console.write(Stream::Err, "posmaint-cli: " + parsed.error + "\n");
        return kExitUnreachable;
    }
    const Request &request = *parsed.request;
    switch (request.command) {
    case Command::Help:
        console.write(Stream::Out, helpText());
        return kExitOk;
    case Command::Version:
        console.write(Stream::Out, versionText());
        return kExitOk;
    case Command::Ports:
        if (request.json) {
            console.write(Stream::Out, portsJson() + "\n");
        } else {
            std::string text;
            for (const std::string &line : portsListing())
                text += line + '\n';
            console.write(Stream::Out, text);
        }
        return kExitOk;
    default:
        break;
    }

    // A reply to a printer that went away must not end the program.
    port::ignoreBrokenPipe();
    Interrupt interrupt;
    std::atomic<bool> interrupted{false};
    // Ctrl-C: every port is interrupted at once.
    console.startInterrupts([&] {
        interrupted = true;
        interrupt.request();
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

    Progress progress(console, request.quiet);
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
            if (!errors.empty())
                console.write(Stream::Err, errors);
            if (request.json) {
                console.write(Stream::Out, jsonObject(result) + '\n');
                return;
            }
            std::string lines;
            for (const std::string &l : result.lines)
                lines += prefix + l + '\n';
            if (!lines.empty())
                console.write(Stream::Out, lines);
        });

    console.stopInterrupts();

    int worst = kExitOk;
    for (const PrinterResult &r : results)
        worst = std::max(worst, r.exit);
    // Printers never started (after Ctrl-C) were not reported as they finished.
    for (const PrinterResult &r : results)
        if (!r.started && request.json)
            console.write(Stream::Out, jsonObject(r) + '\n');
    if ((several || interrupted) && !request.json)
        console.write(Stream::Out, summaryTable(results));
    return interrupted ? 130 : worst;
}

} // namespace posmaint::cli
