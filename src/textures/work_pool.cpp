/*
 * Builds the shared pool on first call; a processor count of zero still gives one worker.
 */
#include "textures/work_pool.hpp"

#include <algorithm>
#include <thread>

namespace zz::textures {

threads::WorkerPool& texture_work_pool() {
    static threads::WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()), "zz-texture");
    return pool;
}

} // namespace zz::textures
