#pragma once
// The worker thread's body: set-up of the device, programs and overlay, then the
// pacing loop until the engine clears its running flag.
#include "framegen/gpu_framegen.hpp"
#include "platform/framegen.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace zz::framegen {

using FrameSourceFactory =
    std::function<Result<std::unique_ptr<platform::FgFrameSource>>(platform::FgGpu&, std::uintptr_t window)>;

struct WorkerOptions {
    FrameSourceFactory source; // empty: the window capture
};

Result<void> run_framegen_worker(SharedFrameGen& shared, const std::atomic<bool>& running);
Result<void> run_framegen_worker(SharedFrameGen& shared, const std::atomic<bool>& running,
                                 const WorkerOptions& options);

} // namespace zz::framegen
