#pragma once
// Header-only, so the Windows test binary uses it too.
#include "platform/spawn.hpp"

#include <chrono>
#include <thread>

namespace zz::testing {

// True when the process ends within the limit.
inline bool ends_within(const platform::ProcessHandle& process, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (platform::process_still_running(process)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace zz::testing
