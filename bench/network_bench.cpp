// The network port beside the pseudo-terminal, both to the simulated
// printer with nothing added:
//   - 1 MiB downloaded as the download worker does it (the KT10's
//     download-mode command, the file in the port's own blocks, the closing
//     line feed drained), timed until the printer has every byte, then
//     checked byte for byte by the CRC the printer logs;
//   - 128 EEPROM reads (the read-all loop's round trips).

#include "bench_summary.h"
#include "link/download.h"
#include "link/eeprom_protocol.h"
#include "sim/printer_model.h"
#include "sim/sim_printer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace posmaint::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1 << 20;

std::vector<std::uint8_t> fileOf(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 random(9);
    for (auto &b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The simulated printer on TCP (loopback) or on a pty, and the tool's port
// to it as the window opens one.
struct Printer {
    sim::SimPrinter sim;
    std::shared_ptr<port::Port> port;
    std::string error;

    bool start(bool tcp)
    {
        if (!(tcp ? sim.startTcp("127.0.0.1:0", &error) : sim.start(&error)))
            return false;
        port::OpenResult opened = port::openPort(tcp ? sim.tcpAddress() : sim.slavePath(), port::PortKind::Serial,
                                                 port::DeviceNamespace("/nonexistent"));
        if (!opened.port || (!tcp && opened.port->applySettings({}) != port::PortError::None) ||
            opened.port->setTimeouts(port::kPortTimeouts) != port::PortError::None) {
            error = std::string("could not open the simulated printer: ") + std::string(port::errorName(opened.error));
            return false;
        }
        port = opened.port;
        return true;
    }
};

const char *kindName(bool tcp) { return tcp ? "TCP" : "pty"; }

void Download1MiB(benchmark::State &state)
{
    const bool tcp = state.range(0) != 0;
    Printer printer;
    if (!printer.start(tcp)) {
        state.SkipWithError(printer.error.c_str());
        return;
    }
    const std::vector<std::uint8_t> file = fileOf(kMiB);
    std::vector<std::uint8_t> data = file;
    data.push_back(0x0A);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", unsigned(sim::crc32(data)));
    const std::string end = "DOWNLOAD-END " + std::to_string(data.size()) + " bytes crc32 " + crc;
    const std::size_t total = link::kDownloadModeCommand.size() + data.size();

    link::DownloadOptions options;
    options.modeCommandFirst = true;
    double seconds = 0;
    for (auto _ : state) {
        const std::size_t endsBefore = occurrences(printer.sim.log(), end);
        printer.sim.clearReceived();
        const auto start = Clock::now();
        const link::DownloadResult result = link::downloadFile(printer.port, file, options);
        if (result.status != link::DownloadResult::Status::Done ||
            !printer.sim.waitForReceived(total, std::chrono::seconds(60))) {
            state.SkipWithError("download failed");
            return;
        }
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        seconds += took;
        // Byte for byte: the printer's CRC of what it took as download data,
        // logged once the line has gone quiet.
        bool exact = false;
        for (const auto until = Clock::now() + std::chrono::seconds(10); !exact && Clock::now() < until;) {
            exact = occurrences(printer.sim.log(), end) > endsBefore;
            if (!exact)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!exact) {
            state.SkipWithError("the printer did not get the file byte for byte");
            return;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
    summary()[std::string("download 1 MiB over ") + kindName(tcp) + ": MB/s"] =
        double(file.size()) * double(state.iterations()) / seconds / 1e6;
}
BENCHMARK(Download1MiB)->ArgName("tcp")->Arg(1)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void ReadAll128(benchmark::State &state)
{
    const bool tcp = state.range(0) != 0;
    Printer printer;
    if (!printer.start(tcp)) {
        state.SkipWithError(printer.error.c_str());
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int address = 0; address < 128; ++address) {
            const auto a = static_cast<std::uint8_t>(address);
            const link::Reply reply = link::sendReadCommand(printer.port, a)
                                          ? link::readReply(*printer.port, link::kReplyWindow)
                                          : link::Reply{link::Reply::Status::Failed};
            if (reply.status != link::Reply::Status::Ok || reply.count != 2 ||
                (reply.low | reply.high << 8) != printer.sim.word(address)) {
                state.SkipWithError("wrong or missing reply");
                return;
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    summary()[std::string("read-all 128 over ") + kindName(tcp) + ": ms"] =
        1000.0 * total / static_cast<double>(state.iterations());
}
BENCHMARK(ReadAll128)->ArgName("tcp")->Arg(1)->Arg(0)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace posmaint::bench
