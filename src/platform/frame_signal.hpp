#pragma once
// What a frame source shares with the thread that consumes its frames: a ready
// flag, an arrival counter with a condition variable, and a running average of the
// interval between frames. The arrival side never waits for the consumer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zz::platform {

inline constexpr std::uint64_t kInitialFrameIntervalUs = 16'667;
// Intervals outside this window (hitches, alt-tab, loading) leave the average alone.
// The upper end lets a steady 15 FPS game (66,667 µs) count.
inline constexpr std::uint64_t kMinCountedIntervalUs = 2'000;
inline constexpr std::uint64_t kMaxCountedIntervalUs = 80'000;

// One step of the average: the interval is limited to half or double the current
// value (at least 8 ms up) and weighted 1/8; intervals outside the window are ignored.
std::uint64_t next_interval_average(std::uint64_t average_us, std::uint64_t interval_us);

class FrameSignal {
  public:
    FrameSignal() : start_(std::chrono::steady_clock::now()) {}

    // The arrival of a frame, at the given time since the signal's start (the
    // clock is a parameter so that tests can hold it).
    void on_frame_arrived(std::uint64_t now_us);
    void on_frame_arrived();

    // The consumer: true at once when a frame is ready, else waits up to timeout.
    bool wait_for_frame(std::chrono::microseconds timeout);
    bool frame_ready() const { return ready_.load(); }
    // Takes the ready flag; false when no frame had arrived since the last take.
    bool take_ready() { return ready_.exchange(false); }
    std::uint64_t average_interval_us() const { return average_us_.load(); }
    std::uint64_t last_arrival_us() const { return last_arrival_us_.load(); }

  private:
    std::chrono::steady_clock::time_point start_;
    std::atomic<bool> ready_{false};
    std::atomic<std::uint64_t> average_us_{kInitialFrameIntervalUs};
    std::atomic<std::uint64_t> last_arrival_us_{0}; // 0: no frame yet
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::uint64_t counter_ = 0;
    std::uint64_t last_seen_ = 0; // the consumer's
};

// Drains a queue of frames down to its newest: takes up to limit frames with next()
// (which gives an empty value when none is left), closes every older one with
// close(), and returns the last one taken (empty when there was none).
template <class Next, class Close> auto take_newest(Next&& next, Close&& close, int limit = 4) {
    decltype(next()) newest{};
    for (int i = 0; i < limit; ++i) {
        auto frame = next();
        if (!frame) break;
        if (newest) close(newest);
        newest = std::move(frame);
    }
    return newest;
}

} // namespace zz::platform
