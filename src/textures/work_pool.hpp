#pragma once
// The data-parallel pool of the texture work: one worker per logical processor.
#include "platform/threads.hpp"

#include <cstddef>
#include <functional>
#include <future>
#include <vector>

namespace zz::textures {

threads::WorkerPool& texture_work_pool();

// Runs job(i) for every i below n on the pool and waits for all of them; results
// come back in index order whatever the scheduling.
template <class R> std::vector<R> parallel_map(std::size_t n, const std::function<R(std::size_t)>& job) {
    std::vector<std::future<R>> futures;
    futures.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        futures.push_back(texture_work_pool().submit([&job, i] { return job(i); }));
    std::vector<R> out;
    out.reserve(n);
    for (auto& f : futures)
        out.push_back(f.get());
    return out;
}

} // namespace zz::textures
