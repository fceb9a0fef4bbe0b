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

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto &figures = posmaint::bench::summary();
    if (figures.empty())
        return 0;
    std::printf("\nSummary\n");
    for (const auto &[name, value] : figures)
        std::printf("  %-44s %12.3f\n", name.c_str(), value);
    const auto ours = figures.find("read-all 128: posmaint ms");
    const auto peer = figures.find("read-all 128: python3-serial ms");
    if (ours != figures.end() && peer != figures.end() && ours->second > 0)
        std::printf("  %-44s %12.2f\n", "read-all 128: python3-serial / posmaint", peer->second / ours->second);
    return 0;
}
