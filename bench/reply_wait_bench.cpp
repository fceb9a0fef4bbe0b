// What waiting for a reply that never comes costs: the process CPU time
// spent during a full 2000 ms reply window, as a share of the window. The
// wait is poll()-based, so this must stay far under 1 %.

#include "bench_summary.h"
#include "link/eeprom_protocol.h"
#include "testing/fake_channel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace posmaint::bench {
namespace {

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A pseudo-terminal whose far end never writes.
class SilentPty {
public:
    SilentPty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        if (const char *name = ::ptsname(m_master))
            m_slave = name;
    }
    ~SilentPty()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    SilentPty(const SilentPty &) = delete;
    SilentPty &operator=(const SilentPty &) = delete;
    const std::string &slavePath() const { return m_slave; }

private:
    int m_master = -1;
    std::string m_slave;
};

void waitOutWindows(benchmark::State &state, port::Port &port, const char *figure)
{
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        const link::Reply reply = link::readReply(port, link::kReplyWindow);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        cpu += processCpuSeconds() - cpu0;
        if (reply.status != link::Reply::Status::NoReply) {
            state.SkipWithError("a reply came where none should");
            return;
        }
    }
    const double percent = wall > 0 ? 100.0 * cpu / wall : 0;
    state.counters["cpu_%_of_wait"] = percent;
    summary()[figure] = percent;
}

void ReplyWaitCpuFake(benchmark::State &state)
{
    const port::testing::FakePort fake = port::testing::openFakePort(port::PortKind::Serial);
    waitOutWindows(state, *fake.port, "reply wait on fake: CPU % of 2000 ms");
}
BENCHMARK(ReplyWaitCpuFake)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReplyWaitCpuPty(benchmark::State &state)
{
    const SilentPty pty;
    const port::OpenResult opened =
        port::openPort(pty.slavePath(), port::PortKind::Serial, port::DeviceNamespace("/nonexistent"));
    if (!opened.port || opened.port->applySettings({}) != port::PortError::None) {
        state.SkipWithError("could not open a pseudo-terminal");
        return;
    }
    waitOutWindows(state, *opened.port, "reply wait on pty: CPU % of 2000 ms");
}
BENCHMARK(ReplyWaitCpuPty)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace posmaint::bench
