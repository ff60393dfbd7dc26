#pragma once
// Windows power plans through powercfg.exe: the readers of the plan list and the
// active plan, the plan activation, and the turbo's power-plan step.
#include "core/result.hpp"
#include "platform/tools.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::optimizer {

struct TurboState;
class WatchdogManager;

inline constexpr const char* kUltimatePerformanceTemplateGuid = "e9a42b02-d5df-448d-aa00-03f14749eb61";
inline constexpr const char* kHighPerformanceGuid = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
// A hung powercfg.exe is an error, not a wait without end.
inline constexpr std::chrono::milliseconds kPowercfgTimeLimit{15000};

struct PowerPlan {
    std::string guid; // lower case
    std::string name;
    bool operator==(const PowerPlan&) const = default;
};

// The first GUID in the text (36 characters, dashes at 8, 13, 18 and 23, the rest
// hexadecimal), in ASCII lower case.
std::optional<std::string> extract_plan_guid(std::string_view text);
// The trimmed text between the first "(" and the last ")"; "Windows Power Plan"
// when there is nothing between them.
std::string extract_plan_name(std::string_view text);

// powercfg.exe by its System32 path, hidden, with its time limit.
platform::ToolCommand powercfg_command(std::vector<std::string> args);

// From "powercfg /getactivescheme"; an error text when the tool cannot run or
// names no plan.
Result<PowerPlan> active_power_plan();
// From "powercfg /list", in the tool's order; empty when the tool cannot run.
std::vector<PowerPlan> list_power_plans();

// The turbo's power-plan step (runs under the engine's lock when the option is on
// and no former plan is held): tunes the active plan on a CPU with 3D V-Cache
// asymmetry, else activates and tunes an Ultimate or High performance plan and
// journals the former plan once the switch succeeded.
void apply_turbo_power_plan(TurboState& state, bool enabled, bool has_3d_vcache_asymmetry,
                            WatchdogManager& watchdog);

} // namespace zz::optimizer
