#include "framegen/gpu_framegen.hpp"

namespace zz::framegen {

GpuFrameGenStatus GpuFrameGenEngine::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void GpuFrameGenEngine::stop() {
    std::lock_guard lock(mutex_);
    status_.running = false;
}

} // namespace zz::framegen
