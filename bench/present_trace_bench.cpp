// The present trace's cost: the event callback per event, and the whole consumer's
// processor time while a game presents 1000 frames a second on the simulated
// machine (the goal: under 0.1 % of one core).
#include "audits/present_events.hpp"
#include "platform/sim/machine.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

using namespace zz;

namespace {

// Eight processes presenting in turn at about 144 fps each, after their first event.
void BM_PresentEventCallback(benchmark::State& state) {
    audits::PresentStore store;
    const auto now = std::chrono::steady_clock::now();
    std::int64_t ts = 1'000'000'000;
    for (std::uint32_t pid = 1; pid <= 8; ++pid) {
        const platform::TraceEvent first{42, pid, ts};
        audits::record_present_event(store, &first, now);
    }
    std::uint32_t pid = 0;
    for (auto _ : state) {
        pid = pid % 8 + 1;
        if (pid == 1) ts += 69444;
        const platform::TraceEvent e{42, pid, ts};
        audits::record_present_event(store, &e, now);
        benchmark::DoNotOptimize(store.tracker.frame_times_ms.size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PresentEventCallback);

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The consumer thread of the simulated trace while one game presents at 1000 fps; the
// figure is the process's processor time over the wall time (this thread sleeps), so
// it also holds the simulated machine's own reading of its state file.
void BM_ConsumerCpuAt1000PresentsPerSecond(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "zz-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    sim::set_root(dir);
    auto m = sim::default_machine();
    m.elevated = true;
    m.trace.present_streams = {{.process = "cs2.exe", .fps = 1000}};
    sim::reset(m);
    if (!audits::start_fps_etw_monitor()) {
        state.SkipWithError("the trace did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double cpu = 0, wall = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        const double cpu0 = process_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        cpu += process_cpu_seconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    }
    {
        auto& s = audits::dxgi_present_store();
        std::lock_guard lock(s.mutex);
        for (const auto& [pid, ring] : s.tracker.frame_times_ms)
            frames += ring.size();
    }
    audits::stop_dxgi_etw_session();
    std::filesystem::remove_all(dir);
    state.counters["cpu_pct_of_one_core"] = cpu / wall * 100.0;
    state.counters["frames_in_store"] = static_cast<double>(frames);
}
BENCHMARK(BM_ConsumerCpuAt1000PresentsPerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
