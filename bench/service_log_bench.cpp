// A 1 MiB download (one byte per stream write, as the download worker
// writes) with the port's tap off and with a ServiceLog attached: both
// times and the overhead. To the simulated printer over a pseudo-terminal,
// and to an in-memory fake device, where the port costs least and the tap's
// share is largest. Off and on runs alternate; the best of each counts, and
// the median of the off/on pairs' overheads is given beside it.

#include "bench_summary.h"
#include "link/quick_commands.h"
#include "platform/port/port.h"
#include "platform/port/port_tap.h"
#include "sim/sim_printer.h"
#include "testing/fake_channel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace posmaint::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1 << 20;

bool download(port::Port &port, const std::vector<std::uint8_t> &bytes)
{
    static constexpr std::uint8_t kDownloadMode[] = {0x1C, 0x67, 0x33, 0x00, 0x51, 0x44, 0xA7, 0xC5};
    if (!port.write(kDownloadMode).ok())
        return false;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (port.write({bytes.data() + i, 1}, port::WriteMode::Stream).count != 1)
            return false;
    return port.write(link::kFeed).ok();
}

// Runs `once(tapped)` in off/on pairs, the order within a pair swapped every
// other pair; the best seconds of each, and the median of the pairs'
// overheads (each pair's two runs are close in time, so the load of a shared
// machine moves both alike).
template <class Once>
void offVersusOn(benchmark::State &state, const std::string &name, Once once)
{
    double off = 1e9, on = 1e9;
    std::vector<double> pairs;
    bool onFirst = false;
    for (auto _ : state) {
        double took[2] = {};
        for (const bool tapped : {onFirst, !onFirst}) {
            const auto start = Clock::now();
            if (!once(tapped)) {
                state.SkipWithError("download failed");
                return;
            }
            took[tapped ? 1 : 0] = std::chrono::duration<double>(Clock::now() - start).count();
            (tapped ? on : off) = std::min(tapped ? on : off, took[tapped ? 1 : 0]);
        }
        pairs.push_back((took[1] / took[0] - 1) * 100);
        onFirst = !onFirst;
    }
    std::sort(pairs.begin(), pairs.end());
    const double median = pairs.size() % 2 == 1 ? pairs[pairs.size() / 2]
                                                : (pairs[pairs.size() / 2 - 1] + pairs[pairs.size() / 2]) / 2;
    state.counters["off_ms"] = off * 1e3;
    state.counters["on_ms"] = on * 1e3;
    state.counters["overhead_pct"] = (on / off - 1) * 100;
    state.counters["pair_median_pct"] = median;
    summary()["service log tap, 1 MiB download, " + name + ": off ms"] = off * 1e3;
    summary()["service log tap, 1 MiB download, " + name + ": on ms"] = on * 1e3;
    summary()["service log tap, 1 MiB download, " + name + ": overhead %"] = (on / off - 1) * 100;
    summary()["service log tap, 1 MiB download, " + name + ": overhead %, median of pairs"] = median;
}

std::vector<std::uint8_t> fileOf(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

void ServiceLogTapPty(benchmark::State &state)
{
    sim::SimPrinter sim;
    std::string error;
    if (!sim.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    port::OpenResult opened = port::openPort(sim.slavePath(), port::PortKind::Serial, port::DeviceNamespace("/nonexistent"));
    port::LineSettings settings;
    settings.baud = 57600;
    if (!opened.port || opened.port->applySettings(settings) != port::PortError::None) {
        state.SkipWithError("could not open the simulated printer");
        return;
    }
    const std::vector<std::uint8_t> file = fileOf(kMiB);
    offVersusOn(state, "simulated printer on a pty", [&](bool tapped) {
        sim.clearReceived();
        opened.port->setTap(tapped ? std::make_shared<port::ServiceLog>() : nullptr);
        return download(*opened.port, file) && sim.waitForReceived(file.size() + 9, std::chrono::seconds(60));
    });
}
BENCHMARK(ServiceLogTapPty)->Iterations(5)->Unit(benchmark::kMillisecond);

void ServiceLogTapFake(benchmark::State &state)
{
    const port::testing::FakePort fake = port::testing::openFakePort(port::PortKind::Serial);
    const std::vector<std::uint8_t> file = fileOf(kMiB);
    offVersusOn(state, "fake device", [&](bool tapped) {
        fake.device->clearWritten();
        fake.port->setTap(tapped ? std::make_shared<port::ServiceLog>() : nullptr);
        return download(*fake.port, file);
    });
}
// A pair takes a third of a second here: more of them.
BENCHMARK(ServiceLogTapFake)->Iterations(21)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace posmaint::bench
