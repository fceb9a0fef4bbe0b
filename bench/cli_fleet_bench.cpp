// posmaint-cli's `eeprom dump` on one simulated printer and on sixteen at
// once (each a pty of its own): the fleet should take no more than about
// twice the time of one printer, since every printer has a worker of its own.
// The real program, started as a script starts it; the best of three runs.

#include "bench_summary.h"
#include "sim/sim_printer.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace posmaint::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The exit status of posmaint-cli with `args`, -1 when it did not start.
int runCli(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{POSMAINT_CLI_PROGRAM, "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> pointers;
    for (std::string &a : argv)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void CliFleetDump(benchmark::State &state)
{
    const int count = int(state.range(0));
    std::vector<std::unique_ptr<sim::SimPrinter>> printers;
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        auto printer = std::make_unique<sim::SimPrinter>();
        std::string error;
        if (!printer->start(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        args.insert(args.end(), {"--port", printer->slavePath()});
        printers.push_back(std::move(printer));
    }
    char pattern[] = "/tmp/posmaint-fleet-XXXXXX";
    if (!::mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    args.insert(args.end(), {"--jobs", std::to_string(count), "eeprom", "dump", pattern});
    double best = 1e9;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (runCli(args) != 0) {
            state.SkipWithError("posmaint-cli failed");
            break;
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    state.counters["best_ms"] = best * 1e3;
    summary()["posmaint-cli eeprom dump, " + std::to_string(count) + " printer(s) at once: ms"] = best * 1e3;
    static double one = 0;
    if (count == 1)
        one = best;
    else if (one > 0)
        summary()["posmaint-cli eeprom dump, " + std::to_string(count) + " printers / 1 printer"] = best / one;
}
BENCHMARK(CliFleetDump)->Arg(1)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace posmaint::bench
