// Throughput of the luma SSIM that the texture run's quality floor measures, on one core.
#include "textures/image.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

void ssim_throughput(benchmark::State& st) {
    const std::uint32_t side = std::uint32_t(st.range(0));
    std::mt19937 rng(7);
    std::vector<std::uint8_t> x(std::size_t(side) * side * 4), y(x.size());
    for (auto& v : x)
        v = std::uint8_t(rng());
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = std::uint8_t(x[i] + (rng() & 7));
    for (auto _ : st)
        benchmark::DoNotOptimize(zz::textures::ssim_luma(x, y, side, side));
    // Pixels visited: images of 2048 or more on a side are sampled at every other window.
    const double visited = side >= 2048 ? double(side) * side / 4 : double(side) * side;
    st.counters["Mpix_per_s"] =
        benchmark::Counter(double(side) * side * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
    st.counters["visited_Mpix_per_s"] =
        benchmark::Counter(visited * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(ssim_throughput)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
