#pragma once
// Native system calls of the optimiser: the timer resolution, and the operations on
// single processes and system settings behind the turbo boost and its rollback. Each
// opens and closes its own handles and keeps no state.
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zz::optimizer {

// Milliseconds.
struct TimerResolution {
    double maximum = 15.625; // coarsest
    double minimum = 0.5;    // finest
    double current = 15.625;
};

// The Windows timer resolution; the fall-back (15.625, 0.5, 15.625) when the query fails.
TimerResolution query_timer_resolution();

inline constexpr std::uint32_t kBelowNormalPriorityClass = 0x4000;
inline constexpr std::uint32_t kAboveNormalPriorityClass = 0x8000;

// Called with the value a change is about to replace, after it was read and before
// the change is made; an error leaves the process as it was and is the result.
// This is where the journal records what it will have to put back.
using BeforeChange = std::function<Result<void>(std::uint64_t original)>;

Result<void> suspend_process(std::uint32_t pid);
Result<void> resume_process(std::uint32_t pid);
// Below-normal priority, EcoQoS, very low I/O and page priority; the original
// priority class.
Result<std::uint32_t> demote_background_process(std::uint32_t pid, const BeforeChange& before = {});
// Puts the class back (when not 0) and the normal EcoQoS, I/O and page priority.
// True when the process was opened and its class (when not 0) was set; every other
// failure is silent.
bool restore_process_priority(std::uint32_t pid, std::uint32_t priority_class);
// The game's raise: ABOVE_NORMAL_PRIORITY_CLASS and power throttling off; the
// former class. "before" sees the former class.
Result<std::uint32_t> raise_game_priority(std::uint32_t pid, const BeforeChange& before = {});
// What a later change would replace, read without changing anything: the affinity
// mask (as set_process_affinity reports it) and the priority class.
Result<std::uint64_t> read_process_affinity(std::uint32_t pid);
Result<std::uint32_t> read_priority_class(std::uint32_t pid);
// Puts a saved priority class back (nothing else).
Result<void> set_process_priority_class(std::uint32_t pid, std::uint32_t priority_class);
// The requested mask within the system's processors; the original mask (never 0:
// a process whose mask cannot be read is left unchanged and is an error).
Result<std::uint64_t> set_process_affinity(std::uint32_t pid, std::uint64_t mask,
                                           const BeforeChange& before = {});
// The bytes freed (never negative).
Result<std::uint64_t> trim_working_set(std::uint32_t pid);
// Requests (set) or withdraws the 0.5 ms timer; the resolution in force, in ms.
Result<double> set_timer_resolution(bool set);
// Without elevation false and nothing is tried; else whether the standby list was purged.
Result<bool> purge_standby_list();
// Runs "powercfg /setactive" with the GUID found in the text; true only when it
// ran and ended with exit code 0.
bool set_active_power_plan(std::string_view plan_text);
// Marks the game for the high-performance GPU in the user's DirectX preferences;
// the trimmed path when written.
std::optional<std::string> set_gpu_preference_high(std::string_view exe_path);

} // namespace zz::optimizer
