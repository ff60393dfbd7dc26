// The running average of the frame interval, and the take of the newest frame.
#include "platform/frame_signal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace zz::platform;

// The expected values fit a step of one eighth, rounded down: (7 × average + limited interval) /
// 8. In the first row 4000 is raised to 8333, so (116669 + 8333) / 8 gives 15625.
TEST(IntervalAverage, StepsAsTable) {
    struct Case {
        std::uint64_t average, interval, expected;
    } cases[] = {
        {16'667, 4'000, 15'625},  // clamped up to half the average
        {16'667, 100'000, 16'667}, // a pause is no interval
        {16'667, 1'999, 16'667},   // nor a duplicate
        {16'667, 66'667, 18'750},  // 15 FPS counts, limited to double
        {16'667, 80'000, 18'750},
        {16'667, 80'001, 16'667},
        {3'000, 9'000, 3'625},    // at least 8 ms up
        {16'667, 16'667, 16'667},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_interval_average(c.average, c.interval), c.expected) << c.average << " " << c.interval;
}

TEST(IntervalAverage, ArrivalsSettleOnTheGameRate) {
    struct Case {
        std::uint64_t interval_us;
        std::uint64_t settles_near;
    } cases[] = {{6'944, 6'944}, {66'667, 66'667}, {25'000, 25'000}};
    for (const auto& c : cases) {
        FrameSignal s;
        std::uint64_t t = 5'000;
        // A first arrival only sets the time base; an interval needs two arrivals.
        s.on_frame_arrived(t);
        EXPECT_EQ(s.average_interval_us(), kInitialFrameIntervalUs) << "the first frame has no interval";
        EXPECT_TRUE(s.take_ready());
        EXPECT_FALSE(s.take_ready());
        for (int i = 0; i < 200; ++i)
            s.on_frame_arrived(t += c.interval_us);
        // Rounding down can stop a rising average up to 7 µs short of the interval, since a
        // difference below 8 adds nothing when divided by 8. The tolerance of 8 covers that.
        EXPECT_NEAR(double(s.average_interval_us()), double(c.settles_near), 8.0) << c.interval_us;
    }
}

TEST(IntervalAverage, AGapLeavesTheAverageAndTheNextFrameCountsFromIt) {
    FrameSignal s;
    s.on_frame_arrived(1'000);
    s.on_frame_arrived(17'667);
    const auto before = s.average_interval_us();
    s.on_frame_arrived(117'667); // 100 ms
    // The gap leaves the average alone but still moves the time base: the next interval is 134334
    // − 117667 = 16667, not the 116667 counted from the frame before the gap.
    EXPECT_EQ(s.average_interval_us(), before);
    s.on_frame_arrived(134'334);
    EXPECT_EQ(s.average_interval_us(), next_interval_average(before, 16'667));
}

TEST(IntervalAverage, WaitReturnsAtOnceWhenReadyAndTimesOutOtherwise) {
    FrameSignal s;
    EXPECT_FALSE(s.wait_for_frame(std::chrono::milliseconds(5)));
    s.on_frame_arrived(10);
    // The arrival came before the wait, so readiness has to be remembered; a missed wake-up would
    // block here for an hour.
    EXPECT_TRUE(s.wait_for_frame(std::chrono::hours(1)));
}

TEST(NewestFrame, ThreeQueuedFramesGiveTheThirdAndCloseTheOthers) {
    std::vector<int> queue{1, 2, 3};
    std::vector<int> closed;
    auto next = [&]() -> std::optional<int> {
        if (queue.empty()) return std::nullopt;
        const int f = queue.front();
        queue.erase(queue.begin());
        return f;
    };
    auto newest = take_newest(next, [&](std::optional<int>& f) { closed.push_back(*f); });
    EXPECT_EQ(newest, 3);
    EXPECT_EQ(closed, (std::vector<int>{1, 2}));
    // At most four per take; the rest waits for the next.
    queue = {1, 2, 3, 4, 5, 6};
    closed.clear();
    // Frames 1 to 3 are closed and 4 is returned, which leaves 5 and 6 queued.
    EXPECT_EQ(take_newest(next, [&](std::optional<int>& f) { closed.push_back(*f); }), 4);
    EXPECT_EQ(queue.size(), 2u);
    queue.clear();
    EXPECT_FALSE(take_newest(next, [](std::optional<int>&) {}));
}
