// The live controller monitor's measuring: ten seconds of an 8000 Hz pad recorded
// report by report through record_report under the state lock, as the monitor
// thread does it. The goal is under 0.5 % of one core ("core_pct" of the 10 s).
#include "input/controller_live.hpp"

#include <benchmark/benchmark.h>

#include <mutex>
#include <random>

namespace {
using namespace zz;
using namespace std::chrono_literals;

void BM_Record10sAt8000Hz(benchmark::State& state) {
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 10.0);
    std::vector<std::chrono::microseconds> gaps(80'000);
    for (auto& g : gaps)
        g = std::chrono::microseconds(static_cast<long>(std::lround(125.0 + noise(rng))));
    std::mutex mutex;
    std::map<std::string, input::ControllerLiveStats> stats;
    const std::string id = "hid:HID\\VID_054C&PID_0CE6\\8&2A1B3C4D&0&0000";
    const input::ControllerValues v{0.01f, -0.02f, 0.0f, 0.0f, 0.0f, 0.5f};
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        stats.clear();
        auto t = input::LiveClock::time_point() + 100s;
        for (const auto g : gaps) {
            t += g;
            std::lock_guard lock(mutex);
            stats[id].record_report(t, v);
        }
        benchmark::DoNotOptimize(stats[id].live_hz);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // One iteration is 10 s of reports: its time over 10 s is the share of a core.
    state.counters["core_pct"] = seconds / static_cast<double>(state.iterations()) / 10.0 * 100.0;
}
BENCHMARK(BM_Record10sAt8000Hz)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
