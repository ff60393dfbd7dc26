/*
 * Reads and changes Windows power plans by running powercfg.exe and searching its output for GUIDs
 * and parentheses, since the words around them depend on the Windows language. The turbo step
 * either tunes the active plan in place, on a CPU with 3D V-Cache asymmetry, or picks a faster
 * plan, writes the settings into it, journals the former plan and switches. A switch that fails
 * becomes a note in the turbo's log, not an error for the caller. The tool runs block while the
 * engine's lock is held, which is why each has a time limit.
 */
#include "optimizer/power_plan.hpp"

#include "core/text.hpp"
#include "core/time.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/watchdog.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <cctype>

namespace zz::optimizer {
namespace {

constexpr const char* kProcessorGroup = "54533251-82be-4824-96c1-47b60b740d00";

// One "powercfg /setacvalueindex" call without its plan. The values are text because they go
// straight onto the command line, and they apply to mains power only; the battery values of the
// plan stay as they are.
struct PowerSetting {
    const char* subgroup;
    const char* setting;
    const char* value;
    bool for_vcache; // also written into the active plan on a 3D V-Cache CPU
};

// In the order they are written.
constexpr PowerSetting kGameSettings[] = {
    {kProcessorGroup, "0cc5b647-c1df-4637-891a-dec35c318583", "100", false}, // core parking minimum cores
    {kProcessorGroup, "893dee8e-2bef-41e0-89c6-b55d0929964c", "100", false}, // minimum processor state
    {kProcessorGroup, "bc5038f7-23e0-4960-96da-33abaf5935ec", "100", true},  // maximum processor state
    {kProcessorGroup, "36687f9e-e3a5-4dbf-b1dc-15eb381c50ef", "0", true},    // energy performance preference
    {kProcessorGroup, "be337238-0d82-4146-a960-4f3749d470c7", "2", true},    // performance boost mode
    {kProcessorGroup, "06cadf0e-64ed-448a-8927-ce7bf90eb35d", "10", true},   // performance increase threshold
    {kProcessorGroup, "984cf492-3bed-4488-a8f9-4286c97bf5aa", "1", true},    // performance increase policy
    {"501a4d13-42af-4429-9fd1-a8218c268e20", "ee12f906-d277-404b-b6da-e5fa1a576df5", "0", true}, // PCIe ASPM
    {"2a737441-1930-4402-8d77-b2bebba308a3", "48e6b7a6-50f5-4782-a5d4-53bb8f07e226", "0",
     true}, // USB suspend
};

// The caller guarantees that 36 characters follow from "at"; nothing is checked here.
bool is_guid_at(std::string_view text, std::size_t at) {
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = text[at + i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            // The cast is needed because std::isxdigit is undefined for negative values, which a
            // char can have for the non-ASCII letters of a translated plan name.
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Only the name is lowered, so the needle must already be lower case.
bool contains_lowered(std::string_view name, std::string_view needle) {
    return text::ascii_lower(name).find(needle) != std::string::npos;
}

// The settings runs: their outcome is not looked at.
void write_game_settings(const std::string& plan_guid, bool vcache_only) {
    // Each setting is a separate powercfg run: nine for a full write, seven with vcache_only.
    for (const auto& s : kGameSettings) {
        // The two skipped entries are the core parking minimum and the minimum processor state, so
        // the active plan keeps its own values for both.
        if (vcache_only && !s.for_vcache) continue;
        (void)platform::run_tool(
            powercfg_command({"/setacvalueindex", plan_guid, s.subgroup, s.setting, s.value}));
    }
}

// Goes from the least intrusive choice to the last resort: the active plan, a listed Ultimate
// plan, a new copy of the Ultimate template, then High performance. The fragment "ultimat" fits
// both the English "Ultimate" and the German "Ultimative".
std::optional<PowerPlan> choose_plan(const PowerPlan& active) {
    if (contains_lowered(active.name, "ultimat")) return active;
    // Searching the list before duplicating matters, because each /duplicatescheme adds another
    // plan and repeated turbos would pile up copies. A failed listing gives an empty list, and the
    // duplicate is still tried.
    const auto plans = list_power_plans();
    for (const auto& p : plans)
        if (contains_lowered(p.name, "ultimat")) return p;
    // The copy gets a GUID of its own, which powercfg prints; without one in the output the plan
    // could not be addressed, so the search moves on. The name is set here, not read back.
    if (auto dup =
            platform::run_tool(powercfg_command({"/duplicatescheme", kUltimatePerformanceTemplateGuid}));
        dup && dup->exit_code == 0)
        if (auto guid = extract_plan_guid(dup->stdout_text)) return PowerPlan{*guid, "Ultimate Performance"};
    // The GUID finds the built-in plan in any language, the names also find copies of it. The
    // plain comparison works because both GUIDs are in lower case.
    for (const auto& p : plans)
        if (p.guid == kHighPerformanceGuid || contains_lowered(p.name, "höchstleistung") ||
            contains_lowered(p.name, "high performance"))
            return p;
    return std::nullopt;
}

// The switch on every CPU without 3D V-Cache asymmetry; a message when it did not happen.
std::optional<std::string> switch_plan(TurboState& state, WatchdogManager& watchdog) {
    // Read before anything is changed: without the former plan there would be nothing to journal
    // or to go back to, so the switch is not attempted. An empty result of this function means
    // success.
    const auto active = active_power_plan();
    if (!active) return "Aktiver Windows-Energieplan konnte nicht abgefragt werden.";
    const auto chosen = choose_plan(*active);
    if (!chosen) return "Kein High-/Ultimate-Performance-Plan verfügbar.";
    // Written before the activation, because changed values take effect only when the plan is next
    // set active. This also holds when the chosen plan is the active one already.
    write_game_settings(chosen->guid, false);
    // On disk before the switch, so a crash right after it still finds the old plan.
    if (auto recorded = watchdog_record_power_plan(watchdog, active->guid); !recorded)
        return recorded.error();
    const auto run = platform::run_tool(powercfg_command({"/setactive", chosen->guid}));
    // The former plan is still taken to be in force here, so its journal entry is withdrawn;
    // otherwise a later recovery would act on a switch that did not happen.
    if (!run || run->exit_code != 0) {
        (void)watchdog_forget_power_plan(watchdog);
        if (!run) return fmt::format("powercfg /setactive fehlgeschlagen: {}", run.error());
        return "Energieplan konnte nicht aktiviert werden.";
    }
    // Set only after success, since this field is also what stops apply_turbo_power_plan from
    // running again. After a failed switch it stays empty and the next turbo retries.
    state.original_power_plan_guid = active->guid;
    state.active_power_plan_label = chosen->name;
    highlight(state, fmt::format("CPU Power: {} (EPP 0% · 0% Parking)", chosen->name),
              fmt::format("CPU power: {} (EPP 0% · 0% parking)", chosen->name));
    log_line(state,
             fmt::format("Energieplan auf '{}' umgeschaltet (0 % Core Parking, EPP 0 %, Aggressive Boost, PCIe/USB "
                         "0-Sleep).",
                         chosen->name),
             fmt::format("Power plan switched to '{}' (0 % core parking, EPP 0 %, aggressive boost, PCIe/USB no "
                         "sleep).",
                         chosen->name));
    return std::nullopt;
}

} // namespace

// Tries each start position in turn; a text of 40 characters has five, 0 to 4. Adding 36 to the
// position, not subtracting it from the size, keeps the unsigned arithmetic from wrapping.
std::optional<std::string> extract_plan_guid(std::string_view text) {
    if (text.size() < 36) return std::nullopt;
    for (std::size_t at = 0; at + 36 <= text.size(); ++at)
        if (is_guid_at(text, at)) return text::ascii_lower(text.substr(at, 36));
    return std::nullopt;
}

// Taking the last closing parenthesis keeps names that contain a pair themselves: "(Gaming
// (quiet)) *" gives "Gaming (quiet)". For "()" with the opening at 5, close is 6 and below 7, so
// the fall-back name is used.
std::string extract_plan_name(std::string_view text) {
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
        return "Windows Power Plan";
    return std::string(text::trim_unicode_space(text.substr(open + 1, close - open - 1)));
}

platform::ToolCommand powercfg_command(std::vector<std::string> args) {
    auto cmd = shell::system32_tool("powercfg.exe", std::move(args));
    cmd.time_limit = kPowercfgTimeLimit;
    return cmd;
}

// The exit code is not consulted; a GUID in the output is what counts as success.
Result<PowerPlan> active_power_plan() {
    auto run = platform::run_tool(powercfg_command({"/getactivescheme"}));
    if (!run) return fail(run.error());
    const auto guid = extract_plan_guid(run->stdout_text);
    if (!guid) return fail("powercfg /getactivescheme nannte keinen Energieplan.");
    return PowerPlan{*guid, extract_plan_name(run->stdout_text)};
}

std::vector<PowerPlan> list_power_plans() {
    std::vector<PowerPlan> plans;
    auto run = platform::run_tool(powercfg_command({"/list"}));
    if (!run) return plans;
    // A view into the output held by run, which therefore has to outlive the loop.
    std::string_view rest = run->stdout_text;
    while (!rest.empty()) {
        // On a last line without a line break, end is npos: substr then takes all that is left and
        // rest becomes empty, which ends the loop.
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Headings and blank lines carry no GUID and drop out here.
        if (auto guid = extract_plan_guid(line)) plans.push_back({*guid, extract_plan_name(line)});
    }
    return plans;
}

void apply_turbo_power_plan(TurboState& state, bool enabled, bool has_3d_vcache_asymmetry,
                            WatchdogManager& watchdog) {
    // A held former plan means an earlier switch is still in force. Switching again would record
    // the turbo's own plan as the former one and lose the user's.
    if (!enabled || state.original_power_plan_guid) return;
    if (has_3d_vcache_asymmetry) {
        // The active plan stays; nothing is journaled, so every turbo tunes it again.
        if (const auto active = active_power_plan()) {
            // Setting the already active plan active once more makes Windows apply the values just
            // written to it.
            write_game_settings(active->guid, true);
            (void)platform::run_tool(powercfg_command({"/setactive", active->guid}));
        }
        state.vcache_tuning_applied = true;
        state.active_power_plan_label = "AMD 3D V-Cache Max (EPP 0% · Aggressive)";
        highlight(state, "AMD 3D V-Cache CCD0 + EPP 0% Instant-Boost", "AMD 3D V-Cache CCD0 + EPP 0% instant boost");
        log_line(state,
                 "3D-V-Cache-Prozessor: Spiele laufen auf den Cache-Kernen, Energiesparen ist für die Spielzeit aus.",
                 "3D V-Cache processor: games run on the cache cores, power saving is off while playing.");
        return;
    }
    if (auto message = switch_plan(state, watchdog))
        log_line(state, fmt::format("Energieplan-Hinweis: {}", *message),
                 fmt::format("Power plan note: {}", *message));
}

} // namespace zz::optimizer
