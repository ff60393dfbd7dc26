// The game preload on a simulated machine: the walk over a game folder of N files in
// folders of 50 (sizes from the listing, no file opened), and a whole preload of
// 64 large files with the four readers. The walk's time per file should stay flat as
// N grows; the preload should read at the speed of the file cache.
#include "core/text.hpp"
#include "optimizer/ram_boost.hpp"
#include "platform/sim/machine.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace zz;
namespace fs = std::filesystem;

namespace {

fs::path fresh_root() {
    std::string dir = (fs::temp_directory_path() / "zz-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    sim::set_root(dir);
    sim::reset(sim::default_machine());
    return dir;
}

void sparse(const fs::path& p, std::uint64_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).close();
    fs::resize_file(p, size);
}

void BM_PreloadWalk(benchmark::State& state) {
    const auto root = fresh_root();
    const auto game = root / "game";
    const auto files = static_cast<int>(state.range(0));
    for (int i = 0; i < files; ++i)
        sparse(game / ("dir" + std::to_string(i / 50)) / ("chunk" + std::to_string(i) + ".pak"), 8192 + i);
    for (auto _ : state) {
        auto found = optimizer::collect_preload_candidates(game);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * files);
    fs::remove_all(root);
}
BENCHMARK(BM_PreloadWalk)->Arg(1000)->Arg(12000)->Unit(benchmark::kMillisecond);

void BM_PreloadRead(benchmark::State& state) {
    const auto root = fresh_root();
    const auto game = root / "game";
    for (int i = 0; i < 64; ++i)
        sparse(game / ("pak" + std::to_string(i) + ".pak"), 4 * 1024 * 1024);
    optimizer::RamBoostEngine engine(std::nullopt);
    for (auto _ : state) {
        auto r = optimizer::preload_game_task(engine, "Bench", text::path_utf8(game), 256);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * 256ll * 1024 * 1024);
    fs::remove_all(root);
}
BENCHMARK(BM_PreloadRead)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
