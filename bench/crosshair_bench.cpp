// The crosshair's drawing on one thread: the default configuration (crisp) and the
// heaviest the limits allow (supersampled, widest outline), and how long a change
// of the configuration takes to answer while the overlay's thread draws it.
#include "bench_machine.hpp"
#include "display/crosshair_engine.hpp"
#include "display/crosshair_render.hpp"
#include "platform/sim/crosshair_overlay_record.hpp"
#include "support/crosshair_configs.hpp"

#include <benchmark/benchmark.h>

namespace {
using namespace zz;
using display::CrosshairConfig;

void BM_RenderDefault(benchmark::State& state) {
    const CrosshairConfig c;
    for (auto _ : state)
        benchmark::DoNotOptimize(display::render_crosshair_pixels(c));
}
BENCHMARK(BM_RenderDefault)->Unit(benchmark::kMillisecond);

void BM_RenderHeaviest(benchmark::State& state) {
    const auto c = testing::heaviest_crosshair();
    for (auto _ : state)
        benchmark::DoNotOptimize(display::render_crosshair_pixels(c));
}
BENCHMARK(BM_RenderHeaviest)->Unit(benchmark::kMillisecond);

// update_crosshair_config with the crosshair shown: the store is written and the
// redraw posted; the drawing itself happens on the overlay's thread.
void BM_UpdateConfigWhileShown(benchmark::State& state) {
    const auto root = bench::fresh_sim_root();
    sim::reset(sim::default_machine());
    auto store = std::make_shared<display::CrosshairStore>(root / "crosshair_studio.json");
    display::CrosshairOverlayEngine engine(store);
    engine.set_enabled(true);
    auto c = testing::heaviest_crosshair();
    std::uint8_t n = 0;
    for (auto _ : state) {
        c.rotation_deg = static_cast<std::uint8_t>(n++ % 90);
        benchmark::DoNotOptimize(engine.update_config(c));
    }
    state.counters["redraws"] = sim::crosshair_overlay_record().redraws;
}
BENCHMARK(BM_UpdateConfigWhileShown)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
