#pragma once
// The frame-time store that the DXGI present trace fills and the live monitor and
// frame generation read.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zz::audits {

// The last frame times of one process, oldest first; a full ring drops its oldest.
class FrameTimeRing {
  public:
    static constexpr std::size_t kCapacity = 1000;

    FrameTimeRing() : values_(std::make_unique<std::array<double, kCapacity>>()) {}
    void push(double ms) {
        (*values_)[(start_ + size_) % kCapacity] = ms;
        if (size_ < kCapacity)
            ++size_;
        else
            start_ = (start_ + 1) % kCapacity;
    }
    std::size_t size() const { return size_; }
    // The values in arrival order.
    std::vector<double> values() const {
        std::vector<double> out;
        out.reserve(size_);
        for (std::size_t i = 0; i < size_; ++i)
            out.push_back((*values_)[(start_ + i) % kCapacity]);
        return out;
    }

  private:
    std::unique_ptr<std::array<double, kCapacity>> values_; // allocated in full at creation
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

struct DxgiPresentTracker {
    bool session_running = false;
    std::unordered_map<std::uint32_t, std::chrono::steady_clock::time_point> last_seen;
    std::unordered_map<std::uint32_t, std::int64_t> last_present_ts;
    std::unordered_map<std::uint32_t, FrameTimeRing> frame_times_ms;
};

// The one store of the process, behind its one lock; created on first use and never
// destroyed.
struct PresentStore {
    std::mutex mutex;
    DxgiPresentTracker tracker;
};
PresentStore& dxgi_present_store();

} // namespace zz::audits
