#pragma once

// One command on one printer, and the same command on many at once.
//
// Each printer gets its own worker thread, up to Request::jobs at a time. A
// printer that hangs or vanishes holds up only its own worker, and only up
// to its own deadlines. An interrupt (Ctrl-C) interrupts every open port:
// the call each worker is in ends at once, a download stops between two
// writes, and printers not yet started are not started.

#include "cli/options.h"
#include "link/port_session.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace posmaint::cli {

// Shared by the workers and whoever asks them to stop.
class Interrupt {
public:
    bool requested() const { return m_requested.load(); }
    // Any thread (not a signal handler): stops every open and port now.
    void request();

    // A worker's open, followed until the worker lets go of it.
    void track(const std::shared_ptr<link::PendingOpen> &open);
    void untrack(const std::shared_ptr<link::PendingOpen> &open);

private:
    std::atomic<bool> m_requested{false};
    std::mutex m_mutex;
    std::vector<std::shared_ptr<link::PendingOpen>> m_opens;
};

struct PrinterResult {
    std::string port;
    int exit = kExitOk;
    std::string outcome;             // one word or two for the summary: 完成, 有问题, 失败, …
    std::vector<std::string> lines;  // the result, for standard output
    std::vector<std::string> errors; // messages, for standard error
    std::string json;                // the command's members, "\"key\":value,…" (may be empty)
    std::chrono::milliseconds took{0};
    bool started = false;
    bool finished = false; // ran to its end, not interrupted
};

// Progress of a download on one printer: bytes sent of all.
using ProgressSink = std::function<void(const std::string &port, std::size_t sent, std::size_t total)>;

// Opens `portName` (no probe: nothing is sent but the command), runs the
// command, releases the port.
PrinterResult runOnPrinter(const Request &request, const std::string &portName, const link::PortOpener &opener,
                           Interrupt &interrupt, const ProgressSink &progress = {});

// Every port of the request, at most request.jobs at once; results in the
// request's order. `done` is called as each printer finishes (any thread,
// one call at a time).
std::vector<PrinterResult> runOnPrinters(const Request &request, const link::PortOpener &opener, Interrupt &interrupt,
                                         const ProgressSink &progress = {},
                                         const std::function<void(const PrinterResult &)> &done = {});

// A JSON string literal of UTF-8 text.
std::string jsonString(std::string_view text);
// The object a printer's result prints as with --json.
std::string jsonObject(const PrinterResult &result);
// The table after a run on several printers: port, result, time.
std::string summaryTable(const std::vector<PrinterResult> &results);

// `ports`: the detected devices and the mappings of COM1..COM8, LPT1..LPT3.
std::vector<std::string> portsListing();
std::string portsJson();

} // namespace posmaint::cli
