// The dispatcher's own cost per command, and how long a pool command waits for a
// worker when 100 calls arrive at once.
#include "app/startup.hpp"
#include "optimizer/watchdog.hpp"
#include "shell/dispatcher.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace zz;
using namespace zz::shell;
using Clock = std::chrono::steady_clock;

namespace {

// Runs UI jobs at once on the calling thread: the cost measured is the dispatcher's.
UiPoster inline_ui() {
    return [](std::function<void()> job) { job(); };
}

void BM_DispatchUiCommandWithArgument(benchmark::State& st) {
    CommandTable table;
    table.add(
        "trim_single_process", CommandThread::Ui, [](std::uint32_t pid) -> CommandReply { return Json(pid); },
        arg<std::uint32_t>("pid"));
    Dispatcher d(std::make_shared<const CommandTable>(std::move(table)), std::make_shared<StateRegistry>(),
                 inline_ui(), std::make_shared<threads::WorkerPool>(1));
    const Json args{{"pid", 1234}};
    std::size_t answered = 0;
    for (auto _ : st) {
        d.invoke({"trim_single_process", args, [&](CommandReply r) { answered += r.has_value(); }});
    }
    benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_DispatchUiCommandWithArgument);

// A command of the real table, answered as the bridge would send it (compact JSON).
void BM_DispatchRegistered(benchmark::State& st, const char* command) {
    auto spine = start_spine({"bench"}, std::nullopt, 1, nullptr);
    auto d = make_dispatcher(spine.states, inline_ui());
    std::size_t bytes = 0;
    for (auto _ : st) {
        d->invoke({command, Json::object(),
                   [&](CommandReply r) { bytes += (r ? json::dump_compact(*r) : r.error()).size(); }});
    }
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK_CAPTURE(BM_DispatchRegistered, get_watchdog_status, "get_watchdog_status");
BENCHMARK_CAPTURE(BM_DispatchRegistered, unknown_command, "no_such_command");

// 100 calls of one pool command at once; the delay is from the call to the start of
// its body. The body works for range(0) microseconds.
void BM_PoolQueueingDelay100Calls(benchmark::State& st) {
    const auto work = std::chrono::microseconds(st.range(0));
    CommandTable table;
    std::mutex m;
    std::vector<double> delays_us;
    table.add(
        "pool_probe", CommandThread::Pool,
        [&](std::uint64_t sent_ns) -> CommandReply {
            const auto now = Clock::now().time_since_epoch().count();
            {
                std::lock_guard lock(m);
                delays_us.push_back(static_cast<double>(now - static_cast<std::int64_t>(sent_ns)) / 1000.0);
            }
            if (work.count()) std::this_thread::sleep_for(work);
            return Json();
        },
        arg<std::uint64_t>("sentNs"));
    Dispatcher d(std::make_shared<const CommandTable>(std::move(table)), std::make_shared<StateRegistry>(),
                 inline_ui(), std::make_shared<threads::WorkerPool>(kCommandPoolWorkers, "bench-pool"));

    std::mutex done_m;
    std::condition_variable done_cv;
    int done = 0;
    for (auto _ : st) {
        done = 0;
        for (int i = 0; i < 100; ++i) {
            const auto sent = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
            d.invoke({"pool_probe", Json{{"sentNs", sent}}, [&](CommandReply) {
                          std::lock_guard lock(done_m);
                          if (++done == 100) done_cv.notify_one();
                      }});
        }
        std::unique_lock lock(done_m);
        done_cv.wait(lock, [&] { return done == 100; });
    }
    std::sort(delays_us.begin(), delays_us.end());
    if (!delays_us.empty()) {
        double sum = 0;
        for (double v : delays_us)
            sum += v;
        st.counters["mean_delay_us"] = sum / static_cast<double>(delays_us.size());
        st.counters["p99_delay_us"] = delays_us[delays_us.size() * 99 / 100];
        st.counters["max_delay_us"] = delays_us.back();
    }
}
BENCHMARK(BM_PoolQueueingDelay100Calls)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
