// The one-click turbo on a simulated machine with 300 processes: activation with
// and without the fixed 180 ms wait before the second snapshot (goal: under 400 ms
// in all), and the rollback that puts every change back. Every change is journaled
// on disk before it is made, so the figures include one journal write per change.
#include "optimizer/optimizer.hpp"
#include "optimizer/turbo.hpp"
#include "optimizer/vram_monitor.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/process.hpp"
#include "platform/process_control.hpp"
#include "platform/sim/machine.hpp"

#include "bench_machine.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace zz;
using namespace zz::optimizer;

namespace {

constexpr std::size_t kProcesses = 300;

std::filesystem::path setup_machine() {
    const auto dir = bench::fresh_sim_root();
    auto m = sim::default_machine();
    m.hardware.memory.memory_load = 85; // trims and the standby purge run too
    m.tools.push_back({.program = "powercfg.exe"});
    // Hogs among them (Slack, iCUE), so the suspension runs too.
    bench::fill_processes(m, kProcesses,
                          {"chrome.exe", "svchost.exe", "RuntimeBroker.exe", "msedge.exe", "conhost.exe",
                           "Code.exe", "node.exe", "SearchHost.exe", "Slack.exe", "iCUE.exe"});
    sim::reset(m);
    return dir;
}

struct Rig {
    std::filesystem::path root = setup_machine();
    std::shared_ptr<LiveMonitorHandle> monitor = LiveMonitorHandle::create();
    std::shared_ptr<OptimizerEngine> engine = OptimizerEngine::create(nullptr, nullptr);
    std::shared_ptr<WatchdogManager> wd = std::make_shared<WatchdogManager>(
        RollbackJournal{}, root / "rollback_journal.json", std::nullopt, std::nullopt,
        platform::current_process_id(), nullptr);
    BoostConfig config = [] {
        BoostConfig c;
        c.suspend_selected_hogs = true;
        c.gpu_boost_profile = shell::GpuBoostProfile::off;
        return c;
    }();
    ~Rig() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::size_t journaled() const {
        const auto j = wd->journal();
        return j.suspended_pids.size() + j.modified_affinities.size() + j.modified_priorities.size();
    }
};

void activation(benchmark::State& state, std::chrono::milliseconds settle) {
    Rig rig;
    std::size_t changes = 0;
    for (auto _ : state) {
        auto status = apply_turbo_boost(*rig.engine, rig.config, *rig.monitor, *rig.wd, settle);
        benchmark::DoNotOptimize(status);
        state.PauseTiming();
        changes = rig.journaled();
        rollback_all_optimizations(*rig.engine, *rig.wd);
        state.ResumeTiming();
    }
    state.counters["journaled_changes"] = static_cast<double>(changes);
    state.counters["goal_ms"] = 400;
}

void BM_TurboActivation(benchmark::State& state) {
    activation(state, std::chrono::milliseconds(0));
}
BENCHMARK(BM_TurboActivation)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TurboActivationWithSettleWait(benchmark::State& state) {
    activation(state, kTurboSettleWait);
}
BENCHMARK(BM_TurboActivationWithSettleWait)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TurboRollback(benchmark::State& state) {
    Rig rig;
    std::size_t changes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        apply_turbo_boost(*rig.engine, rig.config, *rig.monitor, *rig.wd, std::chrono::milliseconds(0));
        changes = rig.journaled();
        state.ResumeTiming();
        auto status = rollback_all_optimizations(*rig.engine, *rig.wd);
        benchmark::DoNotOptimize(status);
    }
    state.counters["restored_changes"] = static_cast<double>(changes);
}
BENCHMARK(BM_TurboRollback)->Unit(benchmark::kMillisecond)->Iterations(1);

// What the simulated machine's state changes cost with 300 processes: a change of
// one process (priority, affinity, suspension, trim) appends one record to the
// machine's change log; any other change writes the whole state. The turbo makes
// about two thousand of the first kind and a few dozen of the second.
void BM_SimStateChange(benchmark::State& state) {
    Rig rig;
    for (auto _ : state)
        sim::update([](sim::Machine& m) { ++m.next_handle; });
}
BENCHMARK(BM_SimStateChange)->Unit(benchmark::kMicrosecond);

void BM_SimProcessChange(benchmark::State& state) {
    Rig rig;
    auto h = platform::open_process(20000, platform::kProcessSetInformation);
    if (!h) std::abort();
    std::uint32_t priority = 0x40;
    for (auto _ : state) {
        priority = priority == 0x40 ? 0x20 : 0x40;
        benchmark::DoNotOptimize(platform::set_priority_class(*h, priority));
    }
}
BENCHMARK(BM_SimProcessChange)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
