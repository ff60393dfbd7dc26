#pragma once
// The two Windows switches of the turbo page that only take effect after a restart:
// virtualisation-based security (VBS) and hardware-accelerated GPU scheduling (HAGS).
#include "core/result.hpp"
#include "optimizer/system_boost.hpp"

#include <chrono>

namespace zz::optimizer {

// A hung bcdedit.exe is an error, not a window that never answers again.
inline constexpr std::chrono::milliseconds kBcdeditSwitchTimeLimit{15000};

// Command toggle_vbs_gaming_boost: the audit after the change.
Result<SystemBoostAudit> toggle_vbs_gaming_boost(bool disable);
// Command toggle_hags_scheduling: the state asked for.
Result<bool> toggle_hags_scheduling(bool enable);

} // namespace zz::optimizer
