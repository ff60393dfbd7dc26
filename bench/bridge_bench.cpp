// One command's round trip over the loopback bridge, as the page makes it: a kept-
// alive connection, the secret, a JSON body, the UI thread's queue and back.
#include "shell/bridge.hpp"
#include "shell/ui_loop.hpp"
#include "support/http_client.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zz;

static void BM_EmptyCommandRoundTrip(benchmark::State& state) {
    shell::UiLoop loop;
    std::thread ui([&] { loop.run(); });
    auto bridge = shell::Bridge::start([](shell::Invocation c) { c.reply(Json(nullptr)); }, loop.poster());
    if (!bridge) {
        state.SkipWithError(bridge.error().c_str());
        loop.quit(0);
        ui.join();
        return;
    }
    testing::HttpConnection conn((*bridge)->port());
    const testing::Headers headers = {{std::string(shell::kSecretHeader), (*bridge)->secret()},
                                      {"Content-Type", "application/json"}};
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto r = conn.request("POST", "/ipc/frontend_ready", headers, "{}");
        const auto end = std::chrono::steady_clock::now();
        if (!r || r->status != 200) {
            state.SkipWithError(r ? r->body.c_str() : r.error().c_str());
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    bridge->reset();
    loop.quit(0);
    ui.join();
}
BENCHMARK(BM_EmptyCommandRoundTrip)->MinTime(2.0)->UseRealTime();

int main(int argc, char** argv) {
    // The secret comes from the (simulated) system; give it a machine of its own.
    const auto root = std::filesystem::temp_directory_path() / ("zz-bench-" + std::to_string(::getpid()));
    ::setenv("ZZ_SIM_ROOT", root.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(root);
    return 0;
}
