/*
 * Checks that a spawned thread gets the stack it asks for, and that the worker pool runs jobs side
 * by side and hands values and exceptions back through futures.
 */
#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using namespace zz::threads;

namespace {
// Touches most of a large stack; with the default stack of a plain thread on some
// systems this would overflow.
int deep_stack_use() {
    volatile char big[6 * 1024 * 1024];
    std::memset(const_cast<char*>(big), 1, sizeof big);
    return big[sizeof big - 1];
}
} // namespace

TEST(Threads, NamedThreadHonoursStackSize) {
    int seen = 0;
    auto t = spawn("zz-big-stack", 8 * 1024 * 1024, [&] { seen = deep_stack_use(); });
    ASSERT_TRUE(t) << t.error();
    // The join must come before the read: seen is a plain int written by the other thread.
    t->join();
    EXPECT_EQ(seen, 1);
}

TEST(Threads, PoolRunsJobsInParallelAndReturnsValues) {
    WorkerPool pool(4);
    std::atomic<int> inside{0}, most{0};
    std::vector<std::future<int>> results;
    for (int i = 0; i < 16; ++i)
        results.push_back(pool.submit([&, i] {
            int now = ++inside;
            int prev = most.load();
            // Raises most to now. A failed exchange reloads prev, so the loop ends once the stored
            // maximum is at least now.
            while (now > prev && !most.compare_exchange_weak(prev, now)) {
            }
            // Keeps each job inside long enough for others to overlap with it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --inside;
            return i * i;
        }));
    int sum = 0;
    for (auto& r : results)
        sum += r.get();
    // The sum of the squares from 0 to 15: 15 * 16 * 31 / 6 = 1240.
    EXPECT_EQ(sum, 1240);
    EXPECT_GT(most.load(), 1);
}

TEST(Threads, PoolPassesExceptionsToTheCaller) {
    WorkerPool pool(1);
    auto f = pool.submit([]() -> int { throw std::runtime_error("kaputt"); });
    EXPECT_THROW(f.get(), std::runtime_error);
    // With a single worker, this also shows that the thread outlived the exception.
    EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
}
