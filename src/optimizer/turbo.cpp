/*
 * Applies the turbo's changes for a running game and puts them back. Activation gathers its facts
 * without the engine's lock, then runs its steps one after another under it. Suspensions,
 * affinities, priorities and the timer request go into the watchdog's rollback journal before they
 * are made, and into the TurboState once they hold. The rollback walks the state, compares process
 * ids with the identities in the journal and takes out of both what is settled. What could not be
 * put back stays in both, so that a later rollback or the watchdog can finish it.
 */
#include "optimizer/turbo.hpp"

#include "audits/registry_values.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/twin_text.hpp"
#include "games/game_detection.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/hardware.hpp"
#include "optimizer/nt_ops.hpp"
#include "optimizer/power_plan.hpp"
#include "optimizer/process_guard.hpp"
#include "optimizer/ram_boost.hpp"
#include "optimizer/system_boost.hpp"
#include "optimizer/turbo_tables.hpp"
#include "optimizer/vram_monitor.hpp"
#include "optimizer/watchdog.hpp"
#include "optimizer/windows_backup.hpp"
#include "platform/process.hpp"
#include "platform/process_list.hpp"
#include "platform/registry.hpp"
#include "platform/timer.hpp"
#include "shell/settings.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <thread>

namespace zz::optimizer {
namespace {

constexpr double kMiB = 1048576.0;
constexpr const char* kGameConfigStoreKey = "System\\GameConfigStore";
constexpr const char* kGameDvrKey = "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
constexpr const char* kWindowsVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// The same key that the administrator boost writes through kTimerRequestsKey; the timer note below
// depends on that value and on the key's write time.
constexpr const char* kKernelKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\kernel";
// FILETIME counts steps of 100 ns from 1601, and 1970 lies 11,644,473,600 seconds later, hence
// this number after multiplying by ten million.
constexpr std::uint64_t kFileTimeOf1970 = 116444736000000000ull;

// The test subtracts instead of adding, so it cannot overflow itself. With a two below the maximum
// and b equal to 5, the result is the maximum and not the small number 2.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

double megabytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / kMiB;
}

// The V-Cache test comes first, so a processor with both traits is described by its cache.
const char* offload_label(const CpuProfile& p) {
    if (p.has_3d_vcache_asymmetry) return "CCD0 V-Cache exklusiv";
    if (p.has_hybrid_efficiency_classes) return "P-Kerne exklusiv";
    return "Gaming-Kerne frei";
}

// What a journal refusal costs: the change is left out, and the pass says so once.
struct JournalRefusals {
    // Counts changes, not failed writes: when one write for seven planned changes is refused, the
    // callers add seven.
    std::size_t count = 0;
    // Only the newest message is kept, as the note at the end of the pass has room for one.
    std::string last_error;
    void add(const std::string& error) {
        ++count;
        last_error = error;
    }
};

// One process can have a suspension, an affinity and a priority in the journal, but it needs only
// one identity. The first one recorded stays, even if a later step brings another for the same
// pid.
void remember_identity(RollbackJournal& j, std::uint32_t pid, const platform::ProcessIdentity& identity) {
    if (std::ranges::find(j.process_identities, pid, &JournalProcess::pid) == j.process_identities.end())
        j.process_identities.push_back({pid, identity.image_name, identity.start_time});
}

// What a step takes out of the journal again: changes that failed, or were put back.
struct JournalDrops {
    // Three separate lists, because the changes to one process succeed or fail independently: its
    // pinning may hold while its demotion failed.
    std::vector<std::uint32_t> suspended, affinities, priorities;
    bool empty() const { return suspended.empty() && affinities.empty() && priorities.empty(); }
};

void drop_from_journal(RollbackJournal& j, const JournalDrops& d) {
    for (auto pid : d.suspended)
        std::erase(j.suspended_pids, pid);
    for (auto pid : d.affinities)
        std::erase_if(j.modified_affinities, [&](const SavedAffinityEntry& e) { return e.pid == pid; });
    for (auto pid : d.priorities)
        std::erase_if(j.modified_priorities, [&](const auto& e) { return e.first == pid; });
    // Runs after the three lists are shortened, since an identity may go only when none of them
    // names its pid any more. If pid 4120 loses its affinity entry but keeps a priority entry, its
    // identity stays, and the rollback can still recognise the process.
    std::erase_if(j.process_identities, [&](const JournalProcess& p) {
        return std::ranges::find(j.suspended_pids, p.pid) == j.suspended_pids.end() &&
               std::ranges::none_of(j.modified_affinities, [&](const auto& e) { return e.pid == p.pid; }) &&
               std::ranges::none_of(j.modified_priorities, [&](const auto& e) { return e.first == p.pid; });
    });
}

// Pins a process with its entry journaled first; false when nothing was changed.
bool pin_recorded(TurboState& state, WatchdogManager& wd, std::uint32_t pid, const std::string& name,
                  std::uint64_t mask, const char* role, const platform::ProcessIdentity& identity,
                  JournalRefusals& refusals) {
    // Tells two failures apart afterwards: the journal refused the entry, or the entry was written
    // and the pinning itself failed.
    bool recorded = false;
    // The 0 stands for "not known yet". The callback replaces it with the mask in force, and
    // restore_affinities never applies a 0.
    SavedAffinityEntry entry{pid, name, 0, mask, role};
    auto original = set_process_affinity(pid, mask, [&](std::uint64_t before) -> Result<void> {
        entry.original_mask = before;
        auto written = watchdog_record_affinity(wd, entry, identity);
        if (!written) {
            refusals.add(written.error());
            return written;
        }
        recorded = true;
        return {};
    });
    // An entry without a change behind it must leave the journal again, or a rollback would set a
    // mask on a process that was never pinned here. When the journal refused, there is nothing to
    // forget.
    if (!original) {
        if (recorded) (void)watchdog_forget_affinity(wd, pid);
        return false;
    }
    // Only a pinning that holds enters the state, because the rollback works through this table.
    state.affinity_table[pid] = std::move(entry);
    return true;
}

// The Call of Duty variant of the GPU step: the highest power limit, clocks that
// stay stable under DX12.
GpuBoostStatus call_of_duty_gpu_boost(GpuHardwareBoostEngine& gpu, GpuBoostProfile profile) {
    const bool elevated = shell::is_elevated();
    std::optional<GpuBoostStatus> done = gpu.locked([&](GpuBoostState& st) -> std::optional<GpuBoostStatus> {
        // Without NVML or elevation the lambda changes nothing, and the caller gets the engine's
        // present status instead.
        if (!st.nvml || !elevated) return std::nullopt;
        auto& nvml = *st.nvml;
        // All four start at 0 and their queries' results are not checked, so a 0 further down
        // means that the driver gave no answer.
        std::uint32_t current = 0, def = 0, min_c = 0, max_c = 0;
        (void)nvml.device_get_power_management_limit(current);
        (void)nvml.device_get_power_management_default_limit(def);
        (void)nvml.device_get_power_management_limit_constraints(min_c, max_c);
        // With no default limit to be had, the limit in force stands in for it, in the marker as
        // well as in the target below.
        if (def == 0) def = current;
        // The marker has to be taken before any offset or limit is set, because it carries the
        // original values, two of which are used again below.
        const auto marker = write_gpu_boost_marker(st, current, def);
        std::int32_t core_candidate = 0, mem_candidate = 0;
        // Where the driver lacks this function both candidates stay 0, and the turbo profile then
        // asks for offsets of 0.
        if (nvml.has(platform::NvmlFunction::get_clock_offsets)) {
            platform::NvmlClockOffset core{};
            core.type = platform::kNvmlClockGraphics;
            if (nvml.device_get_clock_offsets(core) == platform::kNvmlSuccess)
                core_candidate = core.max_clock_offset_mhz;
            platform::NvmlClockOffset mem{};
            mem.type = platform::kNvmlClockMemory;
            // The largest memory offset the card permits, held to 0..400 MHz: 1500 becomes 400,
            // and a negative one becomes 0.
            if (nvml.device_get_clock_offsets(mem) == platform::kNvmlSuccess)
                mem_candidate = std::clamp(mem.max_clock_offset_mhz, 0, 400);
        }
        std::int32_t core_offset = 0, mem_offset = 0;
        // Turbo raises the core by at most 60 MHz, so a card that permits 200 gets 60 and one that
        // permits 45 gets 45. Other profiles go back to the offsets in the marker, which also
        // takes off what an earlier turbo left.
        if (profile == GpuBoostProfile::turbo) {
            core_offset = std::clamp(core_candidate, 0, 60);
            mem_offset = mem_candidate;
        } else {
            core_offset = marker.original_core_offset_mhz;
            mem_offset = marker.original_mem_offset_mhz;
        }
        (void)set_clock_offset(nvml, platform::kNvmlClockGraphics, core_offset);
        (void)set_clock_offset(nvml, platform::kNvmlClockMemory, mem_offset);
        // Clock locks set by an earlier profile would still hold beside the new offsets, so both
        // are lifted where the driver offers it.
        if (nvml.has(platform::NvmlFunction::reset_gpu_locked_clocks))
            (void)nvml.device_reset_gpu_locked_clocks();
        if (nvml.has(platform::NvmlFunction::reset_memory_locked_clocks))
            (void)nvml.device_reset_memory_locked_clocks();
        st.clocks_locked = false;
        // NVML gives these limits in milliwatts. With a default of 320000 and a maximum of 400000
        // the target is 400000, shown as 400 W.
        const auto target = std::max(def, max_c);
        // If the constraints could not be read, both bounds are 0 and any default above 0 falls
        // outside them, so no limit is set.
        if (target >= min_c && target <= max_c) (void)nvml.device_set_power_management_limit(target);
        st.active_profile = profile;
        st.last_error.reset();
        st.status_message = fmt::format("MAX {}W DX12-Stabil: Power {} W · GPU {:+} MHz · VRAM {:+} MHz",
                                        target / 1000, target / 1000, core_offset, mem_offset);
        // Asks the device again, so the returned status holds what the driver reports after the
        // changes.
        return nvml_query_device(nvml, st.active_profile, st.clocks_locked, elevated, st.status_message,
                                 st.last_error);
    });
    if (done) return *done;
    return gpu_hardware_boost_status(gpu);
}

void gpu_step(TurboState& state, OptimizerEngine& engine, const BoostConfig& config,
              const std::vector<LiveProcessInfo>& rows) {
    // Returns before touching the driver when the profile is off or no GPU engine exists.
    if (config.gpu_boost_profile == GpuBoostProfile::off || !engine.gpu_engine()) return;
    // Looks at all processes of the snapshot, not just at the chosen game, so a Call of Duty
    // program running beside another game also selects the gentler variant.
    const bool call_of_duty = std::ranges::any_of(rows, [](const LiveProcessInfo& r) {
        return in_name_table(CALL_OF_DUTY_EXECUTABLES, text::ascii_lower(r.name));
    });
    GpuBoostStatus status;
    if (call_of_duty) {
        log_line(state, "Call of Duty erkannt: höheres Leistungslimit, Takte bleiben DX12-stabil.",
                 "Call of Duty detected: higher power limit, clocks stay DX12-stable.");
        status = call_of_duty_gpu_boost(*engine.gpu_engine(), config.gpu_boost_profile);
    } else {
        status = apply_gpu_hardware_boost(*engine.gpu_engine(), config.gpu_boost_profile);
    }
    // If the boost is not in force, nothing is logged or highlighted, so the list does not name a
    // gain that was not reached.
    if (!status.nvml_available || status.active_profile == GpuBoostProfile::off) return;
    // A limit at or below the default is no gain and gets no highlight.
    if (status.power_limit_w > status.power_default_w)
        highlight(state, fmt::format("GPU Power: {}W → {}W", status.power_default_w, status.power_limit_w),
                  fmt::format("GPU power: {}W → {}W", status.power_default_w, status.power_limit_w));
    if (status.core_offset_mhz > 0 || status.mem_offset_mhz > 0) {
        auto line = fmt::format("GPU +{} MHz · VRAM +{} MHz", status.core_offset_mhz, status.mem_offset_mhz);
        highlight(state, line, line);
    }
    log_line(state, status.status_message, status.status_message_en);
}

// One planned change of the offload step, with what it replaces.
struct OffloadPlan {
    std::uint32_t pid = 0;
    std::string name;
    platform::ProcessIdentity identity;
    // Each optional both saves the old value and says whether that half is planned: an empty one
    // means that the change is not made. A process can thus be pinned, demoted or both.
    std::optional<std::uint64_t> original_mask;     // pin
    std::optional<std::uint32_t> original_priority; // demote
};

// Works in three passes: collect the plans with their old values, write them to the journal
// together, then make the changes. Nothing is changed in the first pass, so a refused journal
// costs the whole step but leaves no process half recorded.
void offload_step(TurboState& state, WatchdogManager& wd, const CpuProfile& profile, std::uint64_t bg_mask,
                  std::optional<std::uint32_t> game_pid, const ProcessGuard& guard, JournalRefusals& refusals) {
    std::size_t pinned = 0, demoted = 0;
    const auto own_pid = platform::current_process_id();
    std::vector<OffloadPlan> plans;
    if (auto entries = platform::list_processes()) {
        for (const auto& e : *entries) {
            // Process ids 0 and 4 belong to Windows itself, the idle process and the system
            // process.
            if (e.pid < 5) continue;
            // The game gets its own treatment in apply_game_process_tuning and must not land on
            // the background cores.
            if (game_pid && e.pid == *game_pid) continue;
            // The name tables are searched with lower-case names.
            const auto lower = text::ascii_lower(e.exe_name);
            if (in_name_table(SYSTEM_CRITICAL_PROCESSES, lower) ||
                in_name_table(CAPTURE_APP_PROCESSES, lower) || games::is_known_game_exe(lower) ||
                anticheat_guard_lookup(lower))
                continue;
            // The program itself shares the offload cores; its watchdog and its window
            // keep theirs, and none of them is ever slowed.
            const bool pin = bg_mask != 0 && !state.affinity_table.contains(e.pid) &&
                             (e.pid == own_pid || !guard.protects(e.pid));
            // A process already in priority_table was demoted by an earlier activation. Reading
            // its class again would save the lowered class as the original; the pin test above
            // looks at affinity_table for the same reason.
            const bool demote = !guard.protects(e.pid) && !in_name_table(NEVER_SUSPEND_PROCESSES, lower) &&
                                !in_name_table(VOICE_CHAT_PROCESSES, lower) &&
                                !state.priority_table.contains(e.pid);
            if (!pin && !demote) continue;
            // Without what identifies the process its change could not be undone safely.
            auto identity = platform::process_identity(e.pid);
            if (!identity) continue;
            OffloadPlan plan{e.pid, e.exe_name, std::move(*identity), std::nullopt, std::nullopt};
            if (pin)
                if (auto mask = read_process_affinity(e.pid)) plan.original_mask = *mask;
            if (demote)
                if (auto cls = read_priority_class(e.pid)) plan.original_priority = *cls;
            // A process whose mask and class could both not be read has nothing that could be put
            // back, so it is left out altogether.
            if (plan.original_mask || plan.original_priority) plans.push_back(std::move(plan));
        }
    }
    // The whole step on disk before the first change, in one write.
    if (!plans.empty()) {
        auto written = watchdog_update_journal(wd, [&](RollbackJournal& j) {
            for (const auto& p : plans) {
                remember_identity(j, p.pid, p.identity);
                // An entry already in the journal is older and therefore nearer to the true
                // original, so it is kept. The priorities below follow the same rule.
                if (p.original_mask && std::ranges::none_of(j.modified_affinities,
                                                            [&](const auto& e) { return e.pid == p.pid; }))
                    j.modified_affinities.push_back(
                        {p.pid, p.name, *p.original_mask, bg_mask, kRoleBackgroundOffload});
                if (p.original_priority && std::ranges::none_of(j.modified_priorities, [&](const auto& e) {
                        return e.first == p.pid;
                    }))
                    j.modified_priorities.emplace_back(p.pid, *p.original_priority);
            }
        });
        if (!written) {
            // The single refused write stands for every plan, so each is counted. With the list
            // cleared, the loop below has nothing to change.
            for (std::size_t i = 0; i < plans.size(); ++i)
                refusals.add(written.error());
            plans.clear();
        }
    }
    JournalDrops failed;
    for (const auto& p : plans) {
        if (p.original_mask) {
            // The state takes the mask saved in the plan, not a new reading, so it agrees with the
            // journal.
            if (set_process_affinity(p.pid, bg_mask)) {
                state.affinity_table[p.pid] = {p.pid, p.name, *p.original_mask, bg_mask,
                                               kRoleBackgroundOffload};
                ++pinned;
            } else {
                failed.affinities.push_back(p.pid);
            }
        }
        if (p.original_priority) {
            // Demotion covers more than the priority class, and its error text tells how far it
            // got. Only an error that does not begin with the class call's name means that the
            // entry can go.
            const auto result = demote_background_process(p.pid);
            if (result) {
                state.priority_table[p.pid] = *p.original_priority;
                ++demoted;
            } else if (result.error().starts_with("SetPriorityClass")) {
                // Only the class change failed: EcoQoS and the low I/O and page priority
                // are in force all the same, so the entry stays for the rollback.
                state.priority_table[p.pid] = *p.original_priority;
            } else {
                failed.priorities.push_back(p.pid);
            }
        }
    }
    // A second write only when something failed. It removes the entries of changes that did not
    // happen and keeps the identities that another entry still needs.
    if (!failed.empty())
        (void)watchdog_update_journal(wd, [&](RollbackJournal& j) { drop_from_journal(j, failed); });
    // Most processes are in both counts, so adding them would count those twice. With 12 pinned
    // and 9 demoted the headline says 12.
    if (pinned > 0 || demoted > 0)
        highlight(state,
                  fmt::format("{}: {} BG-Prozesse isoliert", offload_label(profile), std::max(pinned, demoted)),
                  fmt::format("{}: {} background processes isolated", offload_label(profile),
                              std::max(pinned, demoted)));
    log_line(state,
             fmt::format("Inverse Kern-Isolation: {} Hintergrund-Prozesse auf Offload-Kerne "
                         "(Mask 0x{:X}) verschoben, {} in EcoQoS Below-Normal.",
                         pinned, bg_mask, demoted),
             fmt::format("Inverse core isolation: {} background processes moved to offload cores "
                         "(mask 0x{:X}), {} in EcoQoS below normal.",
                         pinned, bg_mask, demoted));
}

// Follows the offload step's order: choose, journal everything in one write, then freeze. If the
// program ended between journal and freezing, the watchdog would find an entry too many but never
// a frozen process without one.
void suspend_step(TurboState& state, WatchdogManager& wd, const BoostConfig& config,
                  const std::vector<LiveProcessInfo>& rows, const ProcessGuard& guard, JournalRefusals& refusals) {
    std::vector<std::pair<std::uint32_t, platform::ProcessIdentity>> chosen;
    for (const auto& row : rows) {
        if (!row.reclaimable || guard.protects(row.pid)) continue;
        const auto lower = text::ascii_lower(row.name);
        // A list chosen by hand replaces the name tables: a listed process is taken even if the
        // automatic choice would spare it, provided that it is reclaimable and not guarded. An
        // empty but present list selects nothing. Without a list the tables decide, and voice apps
        // are spared only while exclude_voice_apps is set.
        if (config.custom_suspend_pids) {
            if (std::ranges::find(*config.custom_suspend_pids, row.pid) == config.custom_suspend_pids->end())
                continue;
        } else if (in_name_table(NEVER_SUSPEND_PROCESSES, lower) ||
                   (config.exclude_voice_apps && in_name_table(VOICE_CHAT_PROCESSES, lower))) {
            continue;
        }
        // Already frozen by this engine, with an entry that the rollback will use; freezing it
        // again would gain nothing.
        if (state.suspended_pids.contains(row.pid)) continue;
        // A process whose identity cannot be read is not frozen, because the rollback could not
        // tell it from a later process with the same id.
        if (auto identity = platform::process_identity(row.pid))
            chosen.emplace_back(row.pid, std::move(*identity));
    }
    // Registered before the first suspension, in one write.
    if (!chosen.empty()) {
        auto written = watchdog_update_journal(wd, [&](RollbackJournal& j) {
            for (const auto& [pid, identity] : chosen) {
                // Keeps one entry per pid, and with it the identity stored at that time.
                if (std::ranges::find(j.suspended_pids, pid) != j.suspended_pids.end()) continue;
                j.suspended_pids.push_back(pid);
                remember_identity(j, pid, identity);
            }
        });
        if (!written) {
            for (std::size_t i = 0; i < chosen.size(); ++i)
                refusals.add(written.error());
            // Without the journal no process is frozen at all; the count below then stays 0.
            chosen.clear();
        }
    }
    std::size_t count = 0;
    JournalDrops failed;
    for (const auto& [pid, identity] : chosen) {
        if (suspend_process(pid)) {
            state.suspended_pids.insert(pid);
            ++count;
        } else {
            // The process still runs, so its entry is collected and taken out of the journal again
            // in one write after the loop.
            failed.suspended.push_back(pid);
        }
    }
    if (!failed.empty())
        (void)watchdog_update_journal(wd, [&](RollbackJournal& j) { drop_from_journal(j, failed); });
    if (count > 0)
        highlight(state, fmt::format("{} Hintergrund-Apps pausiert", count),
                  fmt::format("{} background apps paused", count));
    log_line(state,
             fmt::format("Session-Freeze: {} Hintergrund-Prozesse sauber eingefroren (Watchdog-Rollback "
                         "gesichert).",
                         count),
             fmt::format("Session freeze: {} background processes frozen cleanly (watchdog rollback secured).",
                         count));
}

// Accepts digits with at most one plus sign in front, which from_chars would reject. The whole
// text has to be used up: "19045" gives 19045, while "19045a", "+" and an empty text give nothing.
std::optional<std::uint64_t> parse_build_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Which note the timer step gives on this Windows: none of its own (the standard
// note applies) or one of the two texts.
std::optional<std::pair<std::string, std::string>> timer_scope_note() {
    const auto build = platform::reg_read_string(platform::RegRoot::local_machine, kWindowsVersionKey,
                                                 "CurrentBuildNumber", platform::RegView::view64);
    // Before build 19041, Windows 10 version 2004, one program's timer request applied to the
    // whole system, so the standard note is true there. A build number that cannot be read is
    // treated like a newer Windows.
    if (build)
        if (auto number = parse_build_number(*build); number && *number < 19041) return std::nullopt;
    // From that build on a request counts only for the process that made it, unless this value is
    // 1. A missing value leads to the same note as any other number.
    if (reg_get_dword(kKernelKey, "GlobalTimerResolutionRequests") != 1u)
        return std::pair<std::string, std::string>{
            "System-Timer: Unter diesem Windows gilt er nur für ZizirurIzudur selbst, nicht für das Spiel. "
            "„Administrator-Boost anwenden“ (Windows-Optimierung) und ein Neustart ändern das.",
            "System timer: on this Windows it holds only for ZizirurIzudur itself, not for the game. "
            "“Apply administrator boost” (Windows optimisation) and a restart change that."};
    // The value works only after a restart, so it matters whether it was written before or after
    // the last start. The registry keeps that time per key, not per value, which means that any
    // other write to this key moves it too.
    const auto written = platform::reg_key_last_write_time(platform::RegRoot::local_machine, kKernelKey,
                                                           platform::RegView::view64);
    if (!written || *written < kFileTimeOf1970) return std::nullopt;
    const auto now = platform::system_time_filetime();
    const auto uptime = platform::milliseconds_since_boot();
    // The next line multiplies by 10000 to turn milliseconds into steps of 100 ns; this keeps the
    // product from overflowing.
    if (uptime > std::numeric_limits<std::uint64_t>::max() / 10000) return std::nullopt;
    const auto since_boot = uptime * 10000;
    // Keeps the unsigned subtraction below from wrapping when the clock stands earlier than the
    // uptime allows.
    if (since_boot > now) return std::nullopt;
    // The difference is the moment Windows started. If it started two hours ago and the key was
    // written one hour ago, the restart is still due; a key written the day before gives no note.
    if (*written > now - since_boot)
        return std::pair<std::string, std::string>{
            "System-Timer: Die Einstellung für alle Programme ist gesetzt, wirkt aber erst nach einem Neustart "
            "von Windows.",
            "System timer: the setting for every program is set, but takes effect only after Windows restarts."};
    return std::nullopt;
}

void timer_step(TurboState& state, WatchdogManager& wd) {
    // On disk before the request: a crash right after it still finds the flag.
    if (!state.timer_boost_active) {
        // If the journal refuses the flag, the timer is not requested at all. While the boost is
        // already active the flag is on disk and no second write is needed.
        if (auto written = watchdog_record_timer(wd, true); !written) {
            log_line(state, fmt::format("Timer-Hinweis: {}", written.error()),
                     fmt::format("Timer note: {}", written.error()));
            return;
        }
    }
    const auto set = set_timer_resolution(true);
    if (!set) {
        // Takes back only the flag that this call has set. With the boost already active the
        // earlier request still holds, and its flag has to stay.
        if (!state.timer_boost_active) (void)watchdog_record_timer(wd, false);
        log_line(state, fmt::format("Timer-Hinweis: {}", set.error()),
                 fmt::format("Timer note: {}", set.error()));
        return;
    }
    state.timer_boost_active = true;
    // A scope note takes the place of the highlight and the standard line, because both would
    // suggest that the resolution applies to the game.
    if (auto note = timer_scope_note()) {
        log_line(state, std::move(note->first), std::move(note->second));
        return;
    }
    highlight(state, fmt::format("System-Timer: {:.2f} ms", *set), fmt::format("System timer: {:.2f} ms", *set));
    log_line(state, fmt::format("System-Timer auf {:.3f} ms gesetzt (gilt für alle Programme).", *set),
             fmt::format("System timer set to {:.3f} ms (for every program).", *set));
}

// Second source for the game's path when the snapshot row has none. An empty text means that the
// path could not be found out.
std::string image_path_of(std::uint32_t pid) {
    const auto info = platform::query_process_memory(pid);
    return info && info->image_path ? *info->image_path : std::string();
}

} // namespace

// Sets bit n for logical processor n, so {0, 1, 2, 3} gives 0xF and {8, 9} gives 0x300. Numbers
// from 64 on are left out, as shifting a 64-bit value that far is undefined. An empty list gives
// 0, which the steps read as "do not pin".
std::uint64_t cpu_mask(const std::vector<std::uint32_t>& logical_cpus) {
    std::uint64_t mask = 0;
    for (auto cpu : logical_cpus)
        if (cpu < 64) mask |= std::uint64_t{1} << cpu;
    return mask;
}

// Goes from the least to the most intrusive: first the graphics setting, which is stored by
// program path, then the anti-cheat and permission checks, and only after them affinity and
// priority. Each check ends the function, so nothing below it reaches a process that must be left
// alone.
void apply_game_process_tuning(TurboState& state, std::uint32_t game_pid,
                               const std::vector<LiveProcessInfo>& rows, const CpuProfile& profile,
                               std::uint64_t game_mask, WatchdogManager& watchdog) {
    state.tuned_game_pid = game_pid;
    const auto row = std::ranges::find(rows, game_pid, &LiveProcessInfo::pid);
    const bool has_row = row != rows.end();
    const std::string name = has_row ? row->name : fmt::format("PID {}", game_pid);
    const bool protected_game = has_row && anticheat_guard_lookup(text::ascii_lower(row->name)).has_value();
    // Does not touch the running process, so it comes before the anti-cheat check and is made for
    // protected games as well.
    if (has_row && row->exe_path)
        if (set_gpu_preference_high(*row->exe_path))
            log_line(state,
                     fmt::format("Windows-Grafikeinstellung „Hohe Leistung“ für {} eingetragen "
                                 "(gilt ab dem nächsten Spielstart).",
                                 name),
                     fmt::format("Windows graphics setting “High performance” entered for {} (from the "
                                 "game's next start).",
                                 name));
    if (protected_game) {
        log_line(state,
                 fmt::format("{} nutzt Anti-Cheat — der Spielprozess wird nicht verändert; "
                             "nur System-Einstellungen sind aktiv.",
                             name),
                 fmt::format("{} uses anti-cheat — the game process is left as it is; only system settings "
                             "are active.",
                             name));
        return;
    }
    // The message goes to the log and the other turbo steps go on; a game that may not be changed
    // does not end the activation.
    if (auto ok = check_process_may_be_changed(game_pid); !ok) {
        log_line(state, fmt::format("Spielprozess nicht verändert: {}", ok.error()),
                 fmt::format("Game process left alone: {}", process_refusal_en(ok.error())));
        return;
    }
    // Without an identity neither affinity nor priority is changed below, since the rollback could
    // not confirm whose pid it is.
    const auto identity = platform::process_identity(game_pid);
    // Needed only as an argument of pin_recorded; what it collects does not enter the count that
    // the activation logs at its end.
    JournalRefusals ignored;

    const auto gaming_cores = static_cast<std::size_t>(
        std::ranges::count_if(profile.cores, [](const CpuCoreInfo& c) { return c.recommended_for_gaming; }));
    // The label also decides about pinning: without one the game stays free. V-Cache processors
    // get one regardless of the core count, hybrid ones only from eight gaming cores on. With six
    // P-cores the game is left on all cores, and the line further down explains it.
    const char* label = profile.has_3d_vcache_asymmetry                              ? "3D-V-Cache-Kernen"
                        : profile.has_hybrid_efficiency_classes && gaming_cores >= 8 ? "P-Kernen"
                                                                                     : nullptr;
    if (game_mask != 0 && label) {
        if (identity && !state.affinity_table.contains(game_pid) &&
            pin_recorded(state, watchdog, game_pid, name, game_mask, kRoleGamingCore, *identity, ignored)) {
            // Marks which entry of affinity_table belongs to the game. restore_affinities clears
            // it once that entry is gone.
            state.pinned_game_pid = game_pid;
            highlight(state, fmt::format("{} läuft auf den {}", name, label),
                      fmt::format("{} runs on the {}", name,
                                  profile.has_3d_vcache_asymmetry ? "3D V-Cache cores" : "P-cores"));
        }
    } else if (profile.has_hybrid_efficiency_classes) {
        log_line(state,
                 fmt::format("{} P-Kerne: Das Spiel wird nicht festgelegt, damit es auch E-Kerne nutzen kann.",
                             gaming_cores),
                 fmt::format("{} P-cores: the game is not pinned, so that it can use E-cores too.", gaming_cores));
    }

    // There is room for one raised game. While a former class is held it is not overwritten, as it
    // is the value that the rollback needs.
    if (!state.game_priority && identity) {
        bool recorded = false;
        // The callback gets the former class and journals it. As with pinning, recorded separates
        // a refusal by the journal from a class change that failed after the entry was written,
        // and only the second has an entry to take out.
        auto former = raise_game_priority(game_pid, [&](std::uint64_t before) -> Result<void> {
            auto written =
                watchdog_record_priority(watchdog, game_pid, static_cast<std::uint32_t>(before), *identity);
            if (written) recorded = true;
            return written;
        });
        if (former) {
            state.game_priority = std::pair{game_pid, *former};
            highlight(state, fmt::format("{}: Priorität „Höher als normal“", name),
                      fmt::format("{}: priority “Above normal”", name));
        } else if (recorded) {
            (void)watchdog_forget_priority(watchdog, game_pid);
        }
    }
    // Makes up for the graphics setting above when the snapshot had no path for the game.
    if (!has_row || !row->exe_path)
        if (const auto path = image_path_of(game_pid); !path.empty()) (void)set_gpu_preference_high(path);
    log_line(state,
             fmt::format("{} (#{}) auf Priorität „Höher als normal“ gesetzt, Energiesparmodus für den Prozess aus.",
                         name, game_pid),
             fmt::format("{} (#{}) set to priority “Above normal”, power saving off for the process.", name,
                         game_pid));
}

// Waits its turn for the engine's lock, so an activation under way finishes its steps first and
// later ones see the flag and do nothing. Called before the final rollback, it ensures that
// nothing new is frozen or pinned behind it. Nothing in this code clears the flag again.
void refuse_new_optimizations(OptimizerEngine& engine) {
    engine.locked([](TurboState& s) { s.shutting_down = true; });
}

BoostStatus apply_turbo_boost(OptimizerEngine& engine, const BoostConfig& config, LiveMonitorHandle& monitor,
                              WatchdogManager& watchdog, std::chrono::milliseconds settle) {
    // Preparation, without the engine's lock. The turbo also switches lasting Game
    // DVR values, which the Windows settings backup must hold before they change:
    // without it they stay as they are.
    const bool lasting_backed_up = ensure_windows_backup();
    // Both sets are empty because nothing has to be marked yet; the second snapshot passes the
    // real ones.
    const auto snapshot = take_live_snapshot(monitor, {}, {});
    const auto& rows = snapshot.processes;
    const auto ram_load = snapshot.system_ram_load_percent;
    const auto profile = cpu_profile();
    const auto bg_mask = cpu_mask(profile.recommended_bg_logical_cpus);
    const auto game_mask = cpu_mask(profile.recommended_game_logical_cpus);
    // A game named in the configuration wins. The search by snapshot runs only without one, and if
    // it finds nothing the steps simply have no game to tune.
    std::optional<std::uint32_t> game_pid = config.target_game_pid;
    if (!game_pid)
        if (auto found = games::find_game_process(rows, snapshot.foreground_fullscreen_detected,
                                                  snapshot.foreground_process_name))
            game_pid = found->first;
    // Timer and power plan must be read before the steps change them, as these values are shown as
    // the state from before.
    const auto timer_before = query_timer_resolution().current;
    std::optional<std::string> plan_before;
    if (auto plan = active_power_plan()) plan_before = plan->name;
    // After a completed preload the standby list keeps the game's files.
    const bool game_preloaded = engine.ram_engine() && engine.ram_engine()->has_preloaded();
    // One view of which processes are the program's own or the system's, for every step.
    const auto guard = ProcessGuard::live();

    // Filled under the lock and used after it, because the second snapshot is taken while the
    // engine is free for others.
    std::set<std::uint32_t> marked_suspended, marked_pinned;
    const bool ran = engine.locked([&](TurboState& s) {
        // Checked under the same lock that refuse_new_optimizations takes, so no activation can
        // slip in between the check and the first change.
        if (s.shutting_down) return false;
        s.ram_before_bytes = snapshot.system_ram_used_bytes;
        s.vram_before_bytes = snapshot.gpu_vram_used_bytes;
        s.timer_before_ms = timer_before;
        s.power_plan_before_label = plan_before;
        // Only figures and texts start afresh. The tables of frozen, pinned and demoted processes
        // are not cleared, as they may still hold original values from an earlier activation.
        s.standby_ram_purged = false;
        s.trimmed_process_count = 0;
        s.reclaimed_ram_bytes_estimate = 0;
        clear_highlights(s);
        clear_log(s);
        s.bg_offload_mask = bg_mask;
        JournalRefusals refusals;

        apply_turbo_power_plan(s, config.enable_ultimate_power_plan, profile.has_3d_vcache_asymmetry,
                               watchdog);

        // Game DVR off and the flip-model upgrade: lasting settings, not journaled,
        // which the Windows settings backup puts back.
        if (lasting_backed_up) {
            const bool dvr = reg_set_hkcu_dword(kGameConfigStoreKey, "GameDVR_Enabled", 0).has_value();
            (void)reg_set_hkcu_dword(kGameConfigStoreKey, "GameDVR_FSEBehaviorMode", 2);
            (void)reg_set_hkcu_dword(kGameConfigStoreKey, "GameDVR_HonorUserFSEBehaviorMode", 1);
            (void)reg_set_hkcu_dword(kGameConfigStoreKey, "GameDVR_DXGIHonorFSEWindowsCompatible", 1);
            // One of the two switches is enough for the highlight; the three values between them
            // are written without looking at the outcome.
            const bool capture = reg_set_hkcu_dword(kGameDvrKey, "AppCaptureEnabled", 0).has_value();
            if (dvr || capture) highlight(s, "Spielaufzeichnung (GameDVR) aus", "Game recording (GameDVR) off");
            if (audits::set_windowed_flip_upgrade(true))
                log_line(s, "Windows GameDVR Hintergrund-Aufnahme AUS + DXGI DirectFlip (Fensterspiele) aktiv.",
                         "Windows GameDVR background recording OFF + DXGI DirectFlip (windowed games) on.");
        } else {
            log_line(s,
                     std::string(kNoWindowsBackup) +
                         " (Spielaufzeichnung und Fenster-Optimierung bleiben, wie sie sind.)",
                     "No Windows settings backup could be made (game recording and the windowed-game "
                     "optimisation stay as they are).");
        }

        if (config.trim_working_sets) {
            // At 64 % nothing is trimmed, at 65 % it is. Below that there is enough memory, and
            // trimmed programs would only have to fetch their pages back.
            if (ram_load > 64) {
                for (const auto& row : rows) {
                    if (!row.reclaimable || guard.protects(row.pid)) continue;
                    // Counts only processes where trimming worked, so the number can be smaller
                    // than that of the candidates.
                    if (auto freed = trim_working_set(row.pid)) {
                        s.trimmed_process_count += 1;
                        s.reclaimed_ram_bytes_estimate =
                            saturating_add(s.reclaimed_ram_bytes_estimate, *freed);
                    }
                }
                const double mb = megabytes(s.reclaimed_ram_bytes_estimate);
                if (s.trimmed_process_count > 0)
                    highlight(s, fmt::format("+{:.0f} MB RAM freigemacht ({} Apps)", mb, s.trimmed_process_count),
                              fmt::format("+{:.0f} MB RAM freed ({} apps)", mb, s.trimmed_process_count));
                log_line(s,
                         fmt::format("RAM-Working-Set bei {} Hintergrund-Apps getrimmt ({:.0f} "
                                     "MB freigegeben bei {} % RAM-Last).",
                                     s.trimmed_process_count, mb, ram_load),
                         fmt::format("RAM working set of {} background apps trimmed ({:.0f} MB freed at {} % "
                                     "memory load).",
                                     s.trimmed_process_count, mb, ram_load));
            } else {
                log_line(s,
                         fmt::format("RAM-Last niedrig ({} %) — Working-Sets geschützt (verhindert "
                                     "Page-Fault-Ruckler & 1-%-Low-Drops).",
                                     ram_load),
                         fmt::format("Memory load low ({} %) — working sets kept (prevents page-fault "
                                     "stutter & 1 % low drops).",
                                     ram_load));
            }
        }

        // Needs all three conditions. The preload puts the game's files into the very cache that a
        // purge would empty, so a purge after it would undo its work.
        if (config.purge_standby_ram && !game_preloaded && ram_load >= 80) {
            // The call can fail or report that nothing was purged, and both leave the flag unset.
            if (auto purged = purge_standby_list(); purged && *purged) {
                s.standby_ram_purged = true;
                highlight(s, "Standby-RAM-Cache geleert (Hohe RAM-Last)", "Standby RAM cache purged (high memory load)");
                log_line(s, "Windows Standby-Memory-List bei hoher RAM-Last (>=80 %) geleert.",
                         "Windows standby memory list purged at high memory load (>=80 %).");
            }
        } else {
            log_line(s, "Standby-RAM bleibt erhalten: Das Spiel muss nichts nachladen.",
                     "Standby RAM kept: the game has nothing to load again.");
        }

        gpu_step(s, engine, config, rows);
        if (config.pin_bg_to_offload_cores) offload_step(s, watchdog, profile, bg_mask, game_pid, guard, refusals);
        // Comes after the offload step, which has left the game out by its pid, so the two never
        // handle the same process.
        if (game_pid) apply_game_process_tuning(s, *game_pid, rows, profile, game_mask, watchdog);
        if (config.suspend_selected_hogs) suspend_step(s, watchdog, config, rows, guard, refusals);
        if (config.enable_low_latency_timer) timer_step(s, watchdog);
        // Sums up the refusals of the offload and suspension steps in one line instead of one per
        // process.
        if (refusals.count > 0)
            log_line(s,
                     fmt::format("Journal-Hinweis: {} Änderungen ausgelassen, weil das "
                                 "Rollback-Journal nicht geschrieben werden konnte ({}).",
                                 refusals.count, refusals.last_error),
                     fmt::format("Journal note: {} changes skipped because the rollback journal could not be "
                                 "written ({}).",
                                 refusals.count, refusals.last_error));

        // Set even if single steps were skipped, since others may have changed something that a
        // rollback has to put back.
        s.active = true;
        s.activated_at_iso = timefmt::now_rfc3339();
        marked_suspended = s.suspended_pids;
        for (const auto& [pid, entry] : s.affinity_table)
            marked_pinned.insert(pid);
        return true;
    });
    // The program is ending: nothing was changed, so there is neither a wait nor a second
    // measurement.
    if (!ran) return engine.status();

    // Gives memory figures time to settle before the comparison. The lock is not held meanwhile,
    // so status requests are not blocked; a settle time of 0 skips the wait.
    if (settle.count() > 0) std::this_thread::sleep_for(settle);
    const auto after = take_live_snapshot(monitor, marked_suspended, marked_pinned);
    engine.locked([&](TurboState& s) {
        s.ram_after_bytes = after.system_ram_used_bytes;
        s.vram_after_bytes = after.gpu_vram_used_bytes;
        // The plan stands in the headline only when this turbo set it.
        const auto plan = s.active_power_plan_label ? *s.active_power_plan_label + " · " : std::string();
        s.summary_message = fmt::format("Turbo AKTIV · {}{} RAM-Trims ({:.0f} MB) · {} BG-Apps Offload", plan,
                                        s.trimmed_process_count, megabytes(s.reclaimed_ram_bytes_estimate),
                                        s.affinity_table.size());
        s.summary_message_en = fmt::format("Turbo ON · {}{} RAM trims ({:.0f} MB) · {} background apps offloaded",
                                           plan, s.trimmed_process_count,
                                           megabytes(s.reclaimed_ram_bytes_estimate), s.affinity_table.size());
    });
    return engine.status();
}

namespace {

// Decides what a rollback may do with a saved entry: put the value back for the same process, only
// drop the entry when the process is gone, and leave a reused pid alone, because the saved value
// belongs to another program.
enum class Target { same, gone, reused };

// Whether the process under pid is still the one the journal recorded.
Target target_of(const RollbackJournal& journal, std::uint32_t pid) {
    const auto live = platform::process_identity(pid);
    if (!live) return Target::gone;
    // Compares against the journal and not the state, as only the journal holds the identity from
    // the time of the change.
    return journal_process_matches(journal, pid, live) ? Target::same : Target::reused;
}

struct RollbackTally {
    std::size_t resumed = 0;
    std::size_t affinities = 0;
    // Counts changes that are still in force. At 0 the turbo is off; anything else keeps it on for
    // another attempt.
    std::size_t pending = 0;
    std::vector<WatchdogEvent> events;
    JournalDrops drops; // what the journal no longer needs to hold

    // Goes into the journal's events and does not raise pending: for this pid there is nothing
    // left to put back.
    void skipped_reused(std::uint32_t pid) {
        const auto now = timefmt::now_rfc3339_precise();
        events.push_back(
            {now, "WARN",
             fmt::format("PID {} gehört inzwischen zu einem anderen Prozess — nicht angetastet.", pid),
             fmt::format("Process id {} now belongs to another process; it was left alone.", pid)});
    }
};

void resume_all(TurboState& s, const RollbackJournal& journal, RollbackTally& tally) {
    // Runs over a copy because the loop erases from the set itself.
    for (const auto pid : std::set<std::uint32_t>(s.suspended_pids)) {
        const auto target = target_of(journal, pid);
        if (target == Target::same) {
            // A failed resume has two readings. If the process still exists it is still frozen and
            // its entry must stay; if it ended in the meantime the entry is dropped like that of a
            // process already gone.
            if (!resume_process(pid)) {
                // Still frozen: the entry stays for the next attempt and for the watchdog.
                if (platform::process_identity(pid)) {
                    ++tally.pending;
                    continue;
                }
            } else {
                ++tally.resumed;
            }
        } else if (target == Target::reused) {
            tally.skipped_reused(pid);
        }
        // Reached for processes that were resumed, have ended or whose pid was reused. State and
        // journal lose the entry together, so neither names a pid that the other has given up.
        s.suspended_pids.erase(pid);
        tally.drops.suspended.push_back(pid);
    }
}

void restore_priorities(TurboState& s, const RollbackJournal& journal, RollbackTally& tally) {
    if (s.game_priority) {
        const auto [pid, cls] = *s.game_priority;
        bool keep = false;
        // A class of 0 means that there is no former class to go back to, so the entry is cleared
        // without touching the process.
        if (cls != 0) {
            const auto target = target_of(journal, pid);
            if (target == Target::same)
                keep = !set_process_priority_class(pid, cls) && platform::process_identity(pid);
            if (target == Target::reused) tally.skipped_reused(pid);
        }
        // Keep is true only if setting the class failed and the process is still alive.
        if (keep) {
            ++tally.pending;
        } else {
            s.game_priority.reset();
            tally.drops.priorities.push_back(pid);
        }
    }
    // Background processes go through restore_process_priority, the counterpart of their demotion,
    // while the game above only gets its class back. The copy again allows erasing inside the
    // loop.
    for (const auto& [pid, cls] : std::map<std::uint32_t, std::uint32_t>(s.priority_table)) {
        const auto target = target_of(journal, pid);
        if (target == Target::same && !restore_process_priority(pid, cls) &&
            platform::process_identity(pid)) {
            ++tally.pending;
            continue;
        }
        if (target == Target::reused) tally.skipped_reused(pid);
        s.priority_table.erase(pid);
        tally.drops.priorities.push_back(pid);
    }
}

void restore_affinities(TurboState& s, const RollbackJournal& journal, RollbackTally& tally) {
    for (const auto& [pid, entry] : std::map<std::uint32_t, SavedAffinityEntry>(s.affinity_table)) {
        // A mask of 0 names no processor and cannot be set; such an entry is just dropped.
        if (entry.original_mask != 0) {
            const auto target = target_of(journal, pid);
            if (target == Target::same) {
                if (set_process_affinity(pid, entry.original_mask)) {
                    ++tally.affinities;
                } else if (platform::process_identity(pid)) {
                    // Still pinned and still alive, so the entry waits for the next attempt.
                    ++tally.pending;
                    continue;
                }
            } else if (target == Target::reused) {
                tally.skipped_reused(pid);
            }
        }
        s.affinity_table.erase(pid);
        tally.drops.affinities.push_back(pid);
    }
    // The mark stays only while the game's own entry is still waiting to be put back.
    if (!s.pinned_game_pid || !s.affinity_table.contains(*s.pinned_game_pid)) s.pinned_game_pid.reset();
}

// Puts back the two settings of the 3D V-Cache tuning that differ from the plan's
// own; true when the plan was made active again.
bool revert_vcache_tuning() {
    // Writes to whichever plan is active now, which is why the rollback calls this before it
    // switches back to the original plan; afterwards the values would land in the wrong one.
    const auto active = active_power_plan();
    if (!active) return false;
    constexpr const char* kProcessorGroup = "54533251-82be-4824-96c1-47b60b740d00";
    (void)platform::run_tool(powercfg_command(
        {"/setacvalueindex", active->guid, kProcessorGroup, "36687f9e-e3a5-4dbf-b1dc-15eb381c50ef", "33"}));
    (void)platform::run_tool(powercfg_command(
        {"/setacvalueindex", active->guid, kProcessorGroup, "06cadf0e-64ed-448a-8927-ce7bf90eb35d", "30"}));
    // Changed plan values take effect only when the plan is activated again. The result rests on
    // this last command alone.
    const auto run = platform::run_tool(powercfg_command({"/setactive", active->guid}));
    return run && run->exit_code == 0;
}

} // namespace

BoostStatus rollback_all_optimizations(OptimizerEngine& engine, WatchdogManager& watchdog) {
    engine.locked([&](TurboState& s) {
        // One copy of the journal serves the three restore functions, so all of them judge a pid
        // by the same identity. The journal itself is changed only once, near the end.
        const auto journal = watchdog.journal();
        RollbackTally tally;
        resume_all(s, journal, tally);
        restore_priorities(s, journal, tally);
        restore_affinities(s, journal, tally);
        s.tuned_game_pid.reset();

        // Starts as true when this run made no timer request, so a flag left in the journal is
        // cleared too. After a failed release it stays false and the flag remains.
        bool timer_released = !s.timer_boost_active;
        if (s.timer_boost_active) {
            if (set_timer_resolution(false)) {
                s.timer_boost_active = false;
                timer_released = true;
            } else {
                ++tally.pending;
            }
        }

        bool plan_ok = false;
        std::optional<std::string> restored_plan;
        // Has to come before the original plan is activated, as it works on the active plan.
        if (s.vcache_tuning_applied) {
            plan_ok = revert_vcache_tuning();
            s.vcache_tuning_applied = false;
        }
        if (s.original_power_plan_guid) {
            // Overwrites the result of the V-Cache step: with an original plan to return to, only
            // that switch decides whether the plan counts as restored. If it fails, the saved GUID
            // stays for the next attempt.
            plan_ok = set_active_power_plan(*s.original_power_plan_guid);
            if (plan_ok) {
                restored_plan = std::move(s.original_power_plan_guid);
                // Moving the text out does not empty the optional, so it is reset explicitly;
                // otherwise the next rollback would find an empty GUID to activate.
                s.original_power_plan_guid.reset();
            } else {
                ++tally.pending;
            }
        }
        s.bg_offload_mask = 0;

        // A GPU that keeps its boost counts as pending: its marker holds the values
        // for the next attempt and for the watchdog.
        std::optional<TwinText> gpu_left;
        if (const auto& gpu = engine.gpu_engine()) {
            // Reads the profile under the GPU engine's own lock and leaves that lock before the
            // boost is switched off. Nothing is sent to the card if no profile is active.
            const auto profile = gpu->locked([](GpuBoostState& g) { return g.active_profile; });
            if (profile != GpuBoostProfile::off) {
                const auto after = apply_gpu_hardware_boost(*gpu, GpuBoostProfile::off);
                if (after.active_profile != GpuBoostProfile::off) {
                    gpu_left = TwinText{after.last_error.value_or("GPU-Boost nicht zurückgesetzt."),
                                        after.last_error_en.value_or("GPU boost not put back.")};
                    ++tally.pending;
                }
            }
        }

        s.power_plan_before_label.reset();
        s.active_power_plan_label.reset();
        s.standby_ram_purged = false;
        clear_highlights(s);

        const auto now = timefmt::now_rfc3339_precise();
        // Adds exactly one closing event, behind those about reused pids collected earlier.
        if (tally.pending == 0) {
            tally.events.push_back({now, "OK",
                                    "Alle aktiven Optimierungen sauber zurückgesetzt — Rollback-Liste leer.",
                                    "All active optimizations were reverted."});
        } else {
            tally.events.push_back(
                {now, "WARN",
                 fmt::format("Rollback unvollständig: {} Änderungen konnten nicht zurückgesetzt werden "
                             "und bleiben im Journal.",
                             tally.pending),
                 fmt::format("Rollback incomplete: {} changes could not be reverted and stay in the "
                             "journal.",
                             tally.pending)});
        }
        // One write: what was put back (or belongs to a process that is gone) leaves the
        // journal, what failed stays for the next attempt and for the watchdog.
        (void)watchdog_update_journal(watchdog, [&](RollbackJournal& j) {
            // The drops also take out identities that no entry needs any more, while those of
            // pending changes remain for the next comparison.
            drop_from_journal(j, tally.drops);
            if (timer_released) j.timer_resolution_modified = false;
            // Only the plan that was put back leaves: an earlier run's original stays.
            if (restored_plan && j.original_power_plan_guid == restored_plan) j.original_power_plan_guid.reset();
            for (auto& e : tally.events)
                j.events.push_back(std::move(e));
            trim_watchdog_events(j.events);
        });

        // "Standard" also appears when there was no plan to put back, so the word does not by
        // itself mean a failure.
        const char* plan_word = plan_ok ? "OK" : "Standard";
        // The active flag follows the pending count alone. One process that stays frozen keeps the
        // turbo listed as on, even if all the rest was restored.
        if (tally.pending == 0) {
            s.active = false;
            s.activated_at_iso.reset();
            log_line(s,
                     fmt::format("Vollständiges Rollback abgeschlossen: {} Prozesse aufgetaut, {} "
                                 "CPU-Affinitäten & Energieplan ({}) wiederhergestellt.",
                                 tally.resumed, tally.affinities, plan_word),
                     fmt::format("Full rollback done: {} processes resumed, {} CPU affinities & power plan "
                                 "({}) restored.",
                                 tally.resumed, tally.affinities, plan_ok ? "OK" : "default"));
            s.summary_message = kRollbackDoneSummary;
            s.summary_message_en = "Normal state cleanly restored — 0 pending changes.";
        } else {
            // What could not be put back stays listed, so the turbo still counts as on
            // and the next switch-off tries again.
            log_line(
                s,
                fmt::format("Rollback unvollständig: {} Prozesse aufgetaut, {} CPU-Affinitäten "
                            "& Energieplan ({}) wiederhergestellt, {} Änderungen stehen noch aus.",
                            tally.resumed, tally.affinities, plan_word, tally.pending),
                fmt::format("Rollback incomplete: {} processes resumed, {} CPU affinities & power plan ({}) "
                            "restored, {} changes still pending.",
                            tally.resumed, tally.affinities, plan_ok ? "OK" : "default", tally.pending));
            if (gpu_left) log_line(s, "GPU: " + gpu_left->de, "GPU: " + gpu_left->en);
            s.summary_message = fmt::format(
                "Rollback unvollständig — {} ausstehende Änderungen (erneut „Turbo aus“ versuchen).",
                tally.pending);
            s.summary_message_en =
                fmt::format("Rollback incomplete — {} pending changes (try “Turbo off” again).", tally.pending);
        }
    });
    return engine.status();
}

// Covers only processes that the caller named by pid. Those the turbo finds itself pass the
// filters of the single steps.
Result<void> check_boost_targets(const BoostConfig& config) {
    // With no pid named there is nothing to check, and the process list is not read.
    if (!config.target_game_pid && (!config.custom_suspend_pids || config.custom_suspend_pids->empty()))
        return {};
    // One list serves all checks, so a long selection does not read it again for each pid and all
    // of them are judged at the same moment.
    auto table = platform::list_processes();
    if (!table) return fail(fmt::format("Prozessliste nicht lesbar: {}", table.error()));
    const auto own = platform::current_process_id();
    // The first refusal ends the check, and the text in front tells whether the game or the
    // selection was meant.
    if (config.target_game_pid)
        if (auto ok = check_process_may_be_changed(*config.target_game_pid, *table, own); !ok)
            return fail("Spielprozess: " + ok.error());
    if (config.custom_suspend_pids)
        for (auto pid : *config.custom_suspend_pids)
            if (auto ok = check_process_may_be_changed(pid, *table, own); !ok)
                return fail("Auswahl zum Pausieren: " + ok.error());
    return {};
}

Result<BoostStatus> activate_turbo_boost(OptimizerEngine& engine, const BoostConfig& config,
                                         shell::SettingsState& settings, LiveMonitorHandle& monitor,
                                         WatchdogManager& watchdog) {
    // Comes before the settings are stored, so a refused configuration is not saved either.
    if (auto ok = check_boost_targets(config); !ok) return fail("Turbo nicht gestartet — " + ok.error());
    {
        // The settings are changed and copied under their lock, and the copy is written to disk
        // after it is released, so others do not wait for the disk.
        shell::AppSettings copy;
        {
            std::lock_guard lock(settings.mutex);
            settings.settings.boost_config = config;
            copy = settings.settings;
        }
        (void)shell::save_settings(copy);
    }
    return apply_turbo_boost(engine, config, monitor, watchdog);
}

// Works without the turbo being active. Its figures add to the same counters as the turbo's own
// trims, which the next activation sets back to 0.
Result<std::uint64_t> trim_single_process(OptimizerEngine& engine, std::uint32_t pid) {
    if (auto ok = check_process_may_be_changed(pid); !ok) return fail(ok.error());
    auto freed = trim_working_set(pid);
    if (!freed) return fail(freed.error());
    // The trimming is done before the lock is taken; only the bookkeeping needs it.
    engine.locked([&](TurboState& s) {
        s.trimmed_process_count += 1;
        s.reclaimed_ram_bytes_estimate = saturating_add(s.reclaimed_ram_bytes_estimate, *freed);
        log_line(
            s, fmt::format("Einzel-Trim PID #{}: {:.1f} MB Working-Set freigegeben.", pid, megabytes(*freed)),
            fmt::format("Single trim PID #{}: {:.1f} MB of working set freed.", pid, megabytes(*freed)));
    });
    return *freed;
}

// True means frozen now, false means running again, and an error carries the reason. Everything
// happens under the engine's lock, so two quick calls for one pid cannot both take the same
// branch.
Result<bool> toggle_suspend_single_process(OptimizerEngine& engine, WatchdogManager& watchdog,
                                           std::uint32_t pid) {
    return engine.locked([&](TurboState& s) -> Result<bool> {
        // The way back comes before the shutdown check, so a frozen process can still be resumed
        // while the program is ending.
        if (s.suspended_pids.contains(pid)) {
            // The process that was frozen has ended and its id belongs to another. The entry is
            // removed on both sides, and the newcomer is not resumed.
            if (target_of(watchdog.journal(), pid) == Target::reused) {
                s.suspended_pids.erase(pid);
                (void)watchdog_unregister_pid(watchdog, pid);
                return fail(fmt::format(
                    "PID #{} gehört inzwischen zu einem anderen Prozess — nichts aufgetaut.", pid));
            }
            if (auto resumed = resume_process(pid); !resumed) return fail(resumed.error());
            // The entry goes only after the resume has worked. After a failure the process may
            // still be frozen, and state and journal must go on naming it.
            s.suspended_pids.erase(pid);
            (void)watchdog_unregister_pid(watchdog, pid);
            log_line(s, fmt::format("PID #{} wieder aufgetaut (Resume).", pid),
                     fmt::format("PID #{} resumed again.", pid));
            return false;
        }
        if (s.shutting_down) return fail("ZizirurIzudur wird beendet — es wird nichts mehr eingefroren.");
        if (auto ok = check_process_may_be_changed(pid); !ok) return fail(ok.error());
        const auto identity = platform::process_identity(pid);
        // Registered before it is frozen, as in the suspension step; if the journal refuses, the
        // process keeps running.
        if (auto written = watchdog_register_suspend(watchdog, pid, identity); !written)
            return fail(written.error());
        // The process was not frozen, so the registration from just before is taken back.
        if (auto suspended = suspend_process(pid); !suspended) {
            (void)watchdog_unregister_pid(watchdog, pid);
            return fail(suspended.error());
        }
        s.suspended_pids.insert(pid);
        // A single frozen process is enough to count as an active optimisation, so the status
        // shows that there is something to put back.
        s.active = true;
        log_line(s, fmt::format("PID #{} sauber eingefroren (Watchdog-geschützt).", pid),
                 fmt::format("PID #{} cleanly suspended (watchdog-protected).", pid));
        return true;
    });
}

} // namespace zz::optimizer
