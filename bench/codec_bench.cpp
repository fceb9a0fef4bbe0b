// Hex text conversion over 1 MiB.

#include "link/hex_codec.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace posmaint::bench {
namespace {

constexpr std::size_t kMiB = 1 << 20;

// Bytes as a technician's data file holds them: every value, zeros included.
std::string randomBytes(std::size_t size)
{
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random() % 256);
    return bytes;
}

// Pairs of digits of both cases, blanks between and a line break now and
// then: 1 MiB of it.
std::string hexText(std::size_t size)
{
    std::mt19937 random(11);
    constexpr char digits[] = "0123456789ABCDEFabcdef";
    std::string text;
    text.reserve(size + 4);
    while (text.size() < size) {
        text += digits[random() % 22];
        text += digits[random() % 22];
        text += random() % 16 == 0 ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

void CodecHexTextToBytes(benchmark::State &state)
{
    const std::string text = hexText(kMiB);
    for (auto _ : state) {
        link::HexConversion result = link::HexTextToBytes(text);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(CodecHexTextToBytes)->Unit(benchmark::kMillisecond);

void CodecBytesToHexText(benchmark::State &state)
{
    const std::string bytes = randomBytes(kMiB);
    for (auto _ : state) {
        std::string text = link::BytesToHexText(bytes);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(CodecBytesToHexText)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace posmaint::bench
