// The read-all loop: 128 EEPROM reads (command, then the two-byte reply) to
// the simulated printer over a pseudo-terminal with no added latency; beside
// it, Debian's python3-serial doing the same 128 round trips to another
// simulated printer. Both sides discard waiting input, write the command,
// wait for it to drain and read two bytes; only the loop is timed, not the
// interpreter's start.

#include "bench_summary.h"
#include "link/eeprom_protocol.h"
#include "sim/sim_printer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace posmaint::bench {
namespace {

constexpr int kWords = 128;
constexpr int kRounds = 20;

void ReadAll128Posmaint(benchmark::State &state)
{
    sim::SimPrinter printer;
    std::string error;
    if (!printer.start(&error)) {
        state.SkipWithError(("simulated printer: " + error).c_str());
        return;
    }
    const port::OpenResult opened =
        port::openPort(printer.slavePath(), port::PortKind::Serial, port::DeviceNamespace("/nonexistent"));
    if (!opened.port || opened.port->applySettings({}) != port::PortError::None) {
        state.SkipWithError("could not open the simulated printer");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int address = 0; address < kWords; ++address) {
            const auto a = static_cast<std::uint8_t>(address);
            const link::Reply reply = link::sendReadCommand(opened.port, a)
                                          ? link::readReply(*opened.port, link::kReplyWindow)
                                          : link::Reply{link::Reply::Status::Failed};
            if (reply.status != link::Reply::Status::Ok || reply.count != 2 ||
                (reply.low | reply.high << 8) != printer.word(address)) {
                state.SkipWithError("wrong or missing reply");
                return;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    summary()["read-all 128: posmaint ms"] = 1000.0 * total / static_cast<double>(state.iterations());
}
BENCHMARK(ReadAll128Posmaint)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

// Prints the seconds each round of 128 round trips took, one line a round.
constexpr const char *kPythonPeer = R"(
import sys, time, serial
path, rounds = sys.argv[1], int(sys.argv[2])
port = serial.Serial(path, 9600, timeout=2)
for _ in range(rounds):
    start = time.perf_counter()
    for address in range(128):
        port.reset_input_buffer()
        port.write(bytes((0x1B, 0x6A, address)))
        port.flush()
        if len(port.read(2)) != 2:
            sys.exit("no reply to %d" % address)
    print(time.perf_counter() - start, flush=True)
)";

// Runs the peer to the end; its standard output, or why it failed.
bool runPeer(const std::string &slavePath, int rounds, std::string &output)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        output = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    const std::string roundsText = std::to_string(rounds);
    std::vector<char *> argv{const_cast<char *>(POSMAINT_BENCH_PYTHON), const_cast<char *>("-c"),
                             const_cast<char *>(kPythonPeer), const_cast<char *>(slavePath.c_str()),
                             const_cast<char *>(roundsText.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, POSMAINT_BENCH_PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        output = std::string("cannot start ") + POSMAINT_BENCH_PYTHON;
        return false;
    }
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        output = std::string(POSMAINT_BENCH_PYTHON) + " with python3-serial failed (see its message above)";
        return false;
    }
    return true;
}

void ReadAll128PythonSerial(benchmark::State &state)
{
    sim::SimPrinter printer;
    std::string error;
    if (!printer.start(&error)) {
        state.SkipWithError(("simulated printer: " + error).c_str());
        return;
    }
    std::string output;
    if (!runPeer(printer.slavePath(), static_cast<int>(state.max_iterations), output)) {
        state.SkipWithError(output.c_str());
        return;
    }
    std::istringstream lines(output);
    double total = 0;
    for (auto _ : state) {
        double seconds = 0;
        if (!(lines >> seconds)) {
            state.SkipWithError("the peer printed too few rounds");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    summary()["read-all 128: python3-serial ms"] = 1000.0 * total / static_cast<double>(state.iterations());
}
BENCHMARK(ReadAll128PythonSerial)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace posmaint::bench
