// One live snapshot, the telemetry command's work while a game runs, on a simulated
// machine with 300 processes of which a fifth hold video memory.
#include "core/json.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/vram_monitor.hpp"
#include "platform/sim/machine.hpp"

#include "bench_machine.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace zz;

namespace {

// Times the snapshot alone, and then the snapshot together with its conversion to compact JSON, so
// the gap between the two is roughly the cost of the reply's text. Both benchmarks start from
// setup_monitor, which installs the machine before it creates the handle and the optimizer. These
// two then serve every iteration of the run.
constexpr std::size_t kProcesses = 300;

void setup_machine() {
    bench::fresh_sim_root();
    auto m = sim::default_machine();
    // The 300 include the default machine's own processes; the fill only adds what is lacking.
    bench::fill_processes(m, kProcesses);
    sim::reset(m);
}

// Keeps both objects alive for the whole run. snapshot dereferences them unchecked, so both
// pointers must be set.
struct Monitor {
    std::shared_ptr<optimizer::LiveMonitorHandle> handle;
    std::shared_ptr<optimizer::OptimizerEngine> optimizer;
    optimizer::LiveMonitorSnapshot snapshot() { return optimizer::get_live_telemetry(*handle, *optimizer); }
};

Monitor setup_monitor() {
    setup_machine();
    return {optimizer::LiveMonitorHandle::create(), optimizer::OptimizerEngine::create(nullptr, nullptr)};
}

void BM_LiveSnapshot(benchmark::State& state) {
    auto monitor = setup_monitor();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto snap = monitor.snapshot();
        rows = snap.processes.size();
        benchmark::DoNotOptimize(snap);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_LiveSnapshot)->Unit(benchmark::kMicrosecond);

// The command's reply as the page receives it.
void BM_LiveSnapshotReply(benchmark::State& state) {
    auto monitor = setup_monitor();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Snapshot, conversion and printing all fall within the timed loop; the size kept is that
        // of the last reply.
        const auto text = json::dump_compact(Json(monitor.snapshot()));
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LiveSnapshotReply)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
