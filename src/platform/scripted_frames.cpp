/*
 * Produces synthetic frames at a fixed rate in place of captured ones. A worker thread only counts
 * ticks and raises the signal; the pixels are painted and uploaded when the consumer calls
 * take_latest_frame. The two sides share the atomic counter, while the mutex and condition
 * variable serve to stop the worker.
 */
#include "platform/scripted_frames.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zz::platform {
namespace {

void paint_pattern(std::uint64_t index, std::uint32_t w, std::uint32_t h, std::span<std::uint8_t> out) {
    // Diagonal bands that move 8 px per frame: something for the flow to follow.
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = out.data() + (std::size_t(y) * w + x) * 4;
            // Bands are 32 wide in u: at x = y = 0, frame 3 gives u = 24 (40) and frame 4 gives u
            // = 32 (220).
            const auto u = std::uint32_t(x + y + index * 8);
            p[0] = std::uint8_t((u * 3) & 0xFF);
            p[1] = std::uint8_t((y * 255) / std::max<std::uint32_t>(h, 1));
            p[2] = std::uint8_t(((u / 32) % 2) ? 220 : 40);
            p[3] = 255;
        }
    }
}

class ScriptedSource final : public FgFrameSource {
  public:
    ScriptedSource(FgGpu& gpu, std::uintptr_t window, ScriptedFrames script)
        : gpu_(gpu), window_(window), script_(std::move(script)),
          pixels_(std::size_t(script_.width) * script_.height * 4) {
        // Started in the body, once every member that run uses is constructed.
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedSource() override {
        {
            // Set under the mutex so that the worker cannot miss the wake-up between testing stop_
            // and going to sleep.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    FrameSignal& signal() override { return signal_; }
    std::uintptr_t window() const override { return window_; }
    std::optional<Frame> take_latest_frame() override {
        // Frames are numbered from 0, so a count of 6 paints frame 5; ticks missed since the last
        // call are skipped, and a call without a new tick repeats the frame.
        const auto index = produced_.load();
        if (index == 0) return std::nullopt;
        if (script_.paint)
            script_.paint(index - 1, pixels_);
        else
            paint_pattern(index - 1, script_.width, script_.height, pixels_);
        auto texture = gpu_.upload_frame(script_.width, script_.height, pixels_);
        if (!texture) return std::nullopt;
        return Frame{*texture, script_.width, script_.height};
    }

  private:
    void run() {
        // The floor of 0.1 fps caps the period at 10 seconds and avoids dividing by zero.
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / std::max(script_.fps, 0.1)));
        auto next = std::chrono::steady_clock::now() + period;
        std::unique_lock lock(mutex_);
        // False means the deadline passed without a stop, which is one tick.
        while (!wake_.wait_until(lock, next, [&] { return stop_; })) {
            produced_.fetch_add(1);
            signal_.on_frame_arrived();
            // Advances from the deadline, not from now, so delays do not add up.
            next += period;
        }
    }

    FgGpu& gpu_;
    std::uintptr_t window_;
    // Declared before pixels_, whose size is computed from it.
    ScriptedFrames script_;
    std::vector<std::uint8_t> pixels_;
    FrameSignal signal_;
    std::atomic<std::uint64_t> produced_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace

std::unique_ptr<FgFrameSource> make_scripted_source(FgGpu& gpu, std::uintptr_t window, ScriptedFrames script) {
    return std::make_unique<ScriptedSource>(gpu, window, std::move(script));
}

} // namespace zz::platform
