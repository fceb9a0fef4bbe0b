// Runs the benchmarks, then prints the figures that compare two of them.

#include "bench_summary.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace posmaint::bench {

std::map<std::string, double> &summary()
{
    static std::map<std::string, double> figures;
    return figures;
}

} // namespace posmaint::bench

// The benchmarks must run first, since they fill the summary; the figures then print in key order,
// followed by ratios.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Returns 1 when any argument was left unconsumed by Initialize.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto &figures = posmaint::bench::summary();
    // Without recorded figures, no Summary section is printed.
    if (figures.empty())
        return 0;
    std::printf("\nSummary\n");
    for (const auto &[name, value] : figures)
        std::printf("  %-44s %12.3f\n", name.c_str(), value);
    const auto ours = figures.find("read-all 128: posmaint ms");
    const auto peer = figures.find("read-all 128: python3-serial ms");
    // Each ratio needs both figures and a positive divisor; here, peer time over ours above 1
    // means posmaint took less time.
    if (ours != figures.end() && peer != figures.end() && ours->second > 0)
        std::printf("  %-44s %12.2f\n", "read-all 128: python3-serial / posmaint", peer->second / ours->second);
    const auto download = figures.find("download 1 MiB: posmaint bytes/s");
    const auto peerDownload = figures.find("download 1 MiB: python3-serial bytes/s");
    // These are rates, so the ratio is ours over peer: 2.0e6 / 1.0e6 prints 2.00.
    if (download != figures.end() && peerDownload != figures.end() && peerDownload->second > 0)
        std::printf("  %-44s %12.2f\n", "download 1 MiB: posmaint / python3-serial", download->second / peerDownload->second);
    const auto tcpReads = figures.find("read-all 128 over TCP: ms");
    const auto ptyReads = figures.find("read-all 128 over pty: ms");
    // TCP time over pty time, e.g. 30 ms / 20 ms prints 1.50.
    if (tcpReads != figures.end() && ptyReads != figures.end() && ptyReads->second > 0)
        std::printf("  %-44s %12.2f\n", "read-all 128: TCP / pty time", tcpReads->second / ptyReads->second);
    return 0;
}
