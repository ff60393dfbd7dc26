/*
 * Passes frame arrivals from a source to a consumer and averages their spacing. An arrival updates
 * the average, sets ready_, then notifies the waiter. Waiting leaves ready_ set; take_ready clears
 * it.
 */
#include "platform/frame_signal.hpp"

#include <algorithm>

namespace zz::platform {

std::uint64_t next_interval_average(std::uint64_t average_us, std::uint64_t interval_us) {
    if (interval_us < kMinCountedIntervalUs || interval_us > kMaxCountedIntervalUs) return average_us;
    const std::uint64_t lo = average_us / 2;
    const std::uint64_t hi = std::max<std::uint64_t>(2 * average_us, 8'000);
    // An interval of 50000 on an average of 16667 is cut to 33334, giving (33334 + 116669) / 8 =
    // 18750.
    return (std::clamp(interval_us, lo, hi) + 7 * average_us) / 8;
}

void FrameSignal::on_frame_arrived(std::uint64_t now_us) {
    now_us = std::max<std::uint64_t>(now_us, 1); // 0 stands for "no frame yet"
    const auto previous = last_arrival_us_.exchange(now_us);
    if (previous != 0 && now_us > previous)
        average_us_.store(next_interval_average(average_us_.load(), now_us - previous));
    ready_.store(true);
    // Never blocks on the consumer; if the mutex is held, counter_ misses this arrival.
    if (std::unique_lock lock(mutex_, std::try_to_lock); lock.owns_lock()) {
        ++counter_;
        arrived_.notify_one();
    } else {
        arrived_.notify_one();
    }
}

void FrameSignal::on_frame_arrived() {
    const auto since = std::chrono::steady_clock::now() - start_;
    on_frame_arrived(std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(since).count()));
}

bool FrameSignal::wait_for_frame(std::chrono::microseconds timeout) {
    if (ready_.load()) return true;
    std::unique_lock lock(mutex_);
    if (ready_.load() || counter_ != last_seen_) {
        last_seen_ = counter_;
        return ready_.load();
    }
    // There is no loop here, so a spurious wake can return false before the timeout.
    arrived_.wait_for(lock, timeout);
    last_seen_ = counter_;
    return ready_.load();
}

} // namespace zz::platform
