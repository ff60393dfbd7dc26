#pragma once
// Frame generation: what the rest of the program reads of it. The generator itself
// is not part of this build, so it never runs.
#include <memory>
#include <mutex>
#include <string_view>

namespace zz::framegen {

struct GpuFrameGenStatus {
    bool running = false;
    double output_display_fps = 0; // rounded to one decimal
};

class GpuFrameGenEngine {
  public:
    static constexpr std::string_view kStateKey = "fg";
    GpuFrameGenStatus status() const;
    // Clears the running flag and waits for the worker to end.
    void stop();

  private:
    mutable std::mutex mutex_;
    GpuFrameGenStatus status_;
};

} // namespace zz::framegen
