// The game watcher's pass while no game runs, on a simulated machine with 300
// processes: its share of one core at one pass every 2 s (the goal: below 0.1 %).
#include "games/game_watcher.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/vram_monitor.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/sim/machine.hpp"
#include "shell/settings.hpp"

#include "bench_machine.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace zz;

namespace {

// Times single watcher passes and turns their mean into a share of one core. The machine is
// installed first, then the services, the watcher and the pass are built on it, and one pass
// object serves all iterations of a run. The loop does not sleep between passes but moves a time
// of its own forward, and a last check makes sure that no game was active.
constexpr std::size_t kProcesses = 300;

void setup_machine() {
    bench::fresh_sim_root();
    auto m = sim::default_machine();
    // The game goes before the fill, so the added processes make up for it and the total still
    // reaches 300.
    std::erase_if(m.processes, [](const sim::Process& p) { return p.name == "cs2.exe"; });
    bench::fill_processes(m, kProcesses);
    sim::reset(m);
}

void BM_WatcherPassWithoutGame(benchmark::State& state) {
    setup_machine();
    games::WatcherServices services{
        .optimizer = optimizer::OptimizerEngine::create(nullptr, nullptr),
        .watchdog = std::make_shared<optimizer::WatchdogManager>(optimizer::RollbackJournal{}, std::nullopt,
                                                                 std::nullopt, std::nullopt, 1, nullptr),
        .monitor = optimizer::LiveMonitorHandle::create(),
        .gpu = optimizer::GpuHardwareBoostEngine::create(),
        .settings = std::make_shared<shell::SettingsState>(),
        .studios = {},
        .turbo_settle = {}};
    games::GameWatcherEngine watcher(shell::AutoGameTriggerConfig{});
    auto now = games::GameWatcherPass::Clock::now();
    games::GameWatcherPass pass(watcher, services, now);
    std::chrono::nanoseconds spent{0};
    for (auto _ : state) {
        // Each pass is told that a full interval has gone by, without the benchmark having to wait
        // for it.
        now += games::kWatcherInterval;
        const auto start = std::chrono::steady_clock::now();
        pass.run(now);
        spent += std::chrono::steady_clock::now() - start;
    }
    const auto per_pass = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
    // With an interval of 2 s, a mean pass of 20 µs gives 100 * 0.00002 / 2 = 0.001 %.
    state.counters["core_share_pct"] =
        100.0 * per_pass / std::chrono::duration<double>(games::kWatcherInterval).count();
    // With an active game the figure would no longer be that of an idle watcher.
    if (watcher.status().active_game_pid) state.SkipWithError("a game was found");
}
BENCHMARK(BM_WatcherPassWithoutGame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
