// Downloads to the simulated printer over a pseudo-terminal, written as the
// download worker writes them: the KT10's download-mode command (so the
// printer takes what follows as file data, as it does in a real download),
// then one byte per write in stream mode, then the closing line feed drained.
//   - 1 MiB unpaced, beside python3-serial writing the same bytes one per
//     write to another simulated printer; bytes per second and CPU per MiB;
//   - the printer pacing its reads at 57600 and 4800 baud (8N1): the share
//     of the line rate reached;
//   - a printer that stops taking bytes: how long until the download fails.

#include "bench_summary.h"
#include "link/quick_commands.h"
#include "platform/port/port.h"
#include "sim/sim_printer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace posmaint::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> fileOf(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 random(5);
    for (auto &b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Printer {
    sim::SimPrinter sim;
    std::shared_ptr<port::Port> port;
    std::string error;
    bool start(int baud = 57600)
    {
        if (!sim.start(&error))
            return false;
        port::OpenResult opened =
            port::openPort(sim.slavePath(), port::PortKind::Serial, port::DeviceNamespace("/nonexistent"));
        port::LineSettings settings;
        settings.baud = baud;
        if (!opened.port || opened.port->applySettings(settings) != port::PortError::None ||
            opened.port->setTimeouts(port::kPortTimeouts) != port::PortError::None) {
            error = "could not open the simulated printer";
            return false;
        }
        port = opened.port;
        return true;
    }
};

// The download worker's loop; the index of the first byte not taken, or the
// size when all went out with the line feed.
std::size_t download(port::Port &port, const std::vector<std::uint8_t> &bytes)
{
    static constexpr std::uint8_t kDownloadMode[] = {0x1C, 0x67, 0x33, 0x00, 0x51, 0x44, 0xA7, 0xC5};
    if (!port.write(kDownloadMode).ok())
        return 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const port::IoResult written = port.write({bytes.data() + i, 1}, port::WriteMode::Stream);
        if (!written.ok() || written.count != 1)
            return i;
    }
    const port::IoResult lineFeed = port.write(link::kFeed, port::WriteMode::Command);
    return lineFeed.ok() ? bytes.size() : bytes.size() - 1;
}

constexpr std::size_t kMiB = 1 << 20;

void Download1MiBPosmaint(benchmark::State &state)
{
    Printer printer;
    if (!printer.start()) {
        state.SkipWithError(printer.error.c_str());
        return;
    }
    const std::vector<std::uint8_t> file = fileOf(kMiB);
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        printer.sim.clearReceived();
        const auto start = Clock::now();
        const double cpuStart = threadCpuSeconds();
        if (download(*printer.port, file) != file.size() || !printer.sim.waitForReceived(file.size() + 9, std::chrono::seconds(60))) {
            state.SkipWithError("download failed");
            return;
        }
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        cpu += threadCpuSeconds() - cpuStart;
        seconds += took;
        state.SetIterationTime(took);
    }
    const double runs = double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
    summary()["download 1 MiB: posmaint bytes/s"] = double(file.size()) * runs / seconds;
    summary()["download 1 MiB: posmaint CPU s per MiB"] = cpu / runs;
}
BENCHMARK(Download1MiBPosmaint)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr const char *kPythonPeer = R"(
import sys, time, serial
path, size = sys.argv[1], int(sys.argv[2])
port = serial.Serial(path, 57600)
data = bytes((i * 7) & 0xFF for i in range(size))
start = time.perf_counter()
port.write(bytes((0x1C, 0x67, 0x33, 0x00, 0x51, 0x44, 0xA7, 0xC5)))
port.flush()
for i in range(size):
    port.write(data[i:i + 1])
port.write(b"\n")
port.flush()
print(time.perf_counter() - start, flush=True)
)";

void Download1MiBPythonSerial(benchmark::State &state)
{
    Printer printer;
    if (!printer.sim.start(&printer.error)) {
        state.SkipWithError(printer.error.c_str());
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        printer.sim.clearReceived();
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
        const std::string size = std::to_string(kMiB);
        std::vector<char *> argv{const_cast<char *>(POSMAINT_BENCH_PYTHON), const_cast<char *>("-c"),
                                 const_cast<char *>(kPythonPeer), const_cast<char *>(printer.sim.slavePath().c_str()),
                                 const_cast<char *>(size.c_str()), nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, POSMAINT_BENCH_PYTHON, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        std::string output;
        char buffer[256];
        ssize_t n = 0;
        while (spawned == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            output.append(buffer, std::size_t(n));
        ::close(pipeFds[0]);
        int status = 0;
        if (spawned == 0)
            ::waitpid(pid, &status, 0);
        if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.empty()) {
            state.SkipWithError("python3 with python3-serial failed");
            return;
        }
        // Counted until the printer has every byte, as for our own download.
        const double wrote = std::stod(output);
        printer.sim.waitForReceived(kMiB + 9, std::chrono::seconds(60));
        seconds += wrote;
        state.SetIterationTime(wrote);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kMiB));
    summary()["download 1 MiB: python3-serial bytes/s"] = double(kMiB) * double(state.iterations()) / seconds;
}
BENCHMARK(Download1MiBPythonSerial)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// About four seconds of line time at the printer's pace.
void DownloadPaced(benchmark::State &state)
{
    const int baud = int(state.range(0));
    Printer printer;
    if (!printer.start(baud)) {
        state.SkipWithError(printer.error.c_str());
        return;
    }
    printer.sim.setLineRate(baud);
    const std::vector<std::uint8_t> file = fileOf(std::size_t(baud / 10) * 4);
    double share = 0;
    for (auto _ : state) {
        printer.sim.clearReceived();
        const auto start = Clock::now();
        if (download(*printer.port, file) != file.size() ||
            !printer.sim.waitForReceived(file.size() + 9, std::chrono::seconds(30))) {
            state.SkipWithError("download failed");
            return;
        }
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        share = double(file.size() + 9) / took / (baud / 10.0);
    }
    summary()["download at " + std::to_string(baud) + " baud: share of line rate %"] = 100.0 * share;
}
BENCHMARK(DownloadPaced)->Arg(57600)->Arg(4800)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The printer stops taking bytes part way: the download must fail within
// about one write deadline (22 s for one byte) of the stall.
void DownloadStalled(benchmark::State &state)
{
    Printer printer;
    if (!printer.start()) {
        state.SkipWithError(printer.error.c_str());
        return;
    }
    const std::vector<std::uint8_t> file = fileOf(4 * kMiB);
    for (auto _ : state) {
        printer.sim.setFault(sim::Fault::StopTaking);
        const auto start = Clock::now();
        const std::size_t sent = download(*printer.port, file);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        summary()["stalled download: seconds until it failed"] = took;
        summary()["stalled download: bytes taken before the stall"] = double(sent);
        printer.sim.setFault(sim::Fault::None);
    }
}
BENCHMARK(DownloadStalled)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace posmaint::bench
