/*
 * Binds command names to the optimizer's functions. An entry names the thread its handler runs on
 * and lists descriptors for the handler's parameters: shell::arg takes a named value from the
 * request, state a shared object such as an engine. The descriptors stand in the same order as the
 * parameters, so a change to one list needs the same change in the other. Handlers hold no logic
 * of their own: they call one function, turn a failed Result into an error reply and anything else
 * into JSON. register_commands fills the table, with three helpers for the larger groups.
 */
#include "optimizer/commands.hpp"

#include "core/text.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/hardware.hpp"
#include "optimizer/nt_ops.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/ram_boost.hpp"
#include "optimizer/system_boost.hpp"
#include "optimizer/turbo.hpp"
#include "optimizer/turbo_switches.hpp"
#include "optimizer/vram_monitor.hpp"
#include "optimizer/watchdog.hpp"
#include "optimizer/windows_backup.hpp"
#include "platform/dialogs.hpp"
#include "shell/settings.hpp"

namespace zz::optimizer {

using shell::CommandThread;
using shell::state;

namespace {

// The RAM boost: the audit, memory compression and the game preload.
void register_ram_boost_commands(shell::CommandTable& table) {
    // The audit has no failure path, so its value goes into the reply unchecked.
    table.add(
        "get_ram_hardware_audit", CommandThread::Pool,
        [](const std::shared_ptr<RamBoostEngine>& ram) -> shell::CommandReply {
            return Json(ram_hardware_audit(*ram));
        },
        state<RamBoostEngine>());
    // The audit in the reply comes from the same call that switches compression; on failure the
    // reply carries the error alone.
    table.add(
        "set_windows_memory_compression", CommandThread::Pool,
        [](bool enable, const std::shared_ptr<RamBoostEngine>& ram) -> shell::CommandReply {
            auto audit = set_memory_compression_and_audit(*ram, enable);
            if (!audit) return fail(audit.error());
            return Json(*audit);
        },
        shell::arg<bool>("enable"), state<RamBoostEngine>());
    // maxMb is optional and is passed on as it came: no default limit is filled in here, so an
    // empty value reaches preload_game_task as nullopt.
    table.add(
        "preload_game_to_ram", CommandThread::Pool,
        [](const std::string& game_name, const std::string& folder_path, std::optional<std::uint64_t> max_mb,
           const std::shared_ptr<RamBoostEngine>& ram) -> shell::CommandReply {
            auto result = preload_game_task(*ram, game_name, folder_path, max_mb);
            if (!result) return fail(result.error());
            return Json(*result);
        },
        shell::arg<std::string>("gameName"), shell::arg<std::string>("folderPath"),
        shell::arg<std::optional<std::uint64_t>>("maxMb"), state<RamBoostEngine>());
    // No folder chosen is a normal outcome and answers null rather than an error. A chosen path is
    // converted to UTF-8 because JSON text is UTF-8.
    table.add("pick_preload_game_folder", CommandThread::Pool, []() -> shell::CommandReply {
        auto chosen = pick_preload_folder_task();
        return chosen ? Json(text::path_utf8(*chosen)) : Json(nullptr);
    });
    // Reads the progress from the same RamBoostEngine that preload_game_to_ram works on. It is
    // registered for the Ui thread while the preload has the pool, so asking for progress does not
    // need a pool thread.
    table.add(
        "get_preload_progress", CommandThread::Ui,
        [](const std::shared_ptr<RamBoostEngine>& ram) -> shell::CommandReply {
            return ram->preload_progress();
        },
        state<RamBoostEngine>());
}

// Shared by the two tweak commands that return a Result with a SystemBoostAudit, so both report
// errors and success in the same form.
shell::CommandReply audit_reply(const Result<SystemBoostAudit>& audit) {
    if (!audit) return fail(audit.error());
    return Json(*audit);
}

// The lasting Windows tweaks, their backup and its restore.
void register_windows_tweak_commands(shell::CommandTable& table) {
    table.add("get_restore_status", CommandThread::Ui,
              []() -> shell::CommandReply { return Json(get_restore_status()); });
    // Runs on the pool, unlike the status query above; the reply is the restore's own result, or
    // its error when the task fails.
    table.add("restore_windows_settings", CommandThread::Pool, []() -> shell::CommandReply {
        auto result = restore_windows_settings_task();
        if (!result) return fail(result.error());
        return Json(*result);
    });
    table.add("apply_admin_max_power_boost", CommandThread::Ui,
              []() -> shell::CommandReply { return audit_reply(apply_admin_max_power_boost_impl()); });
    // The flag is passed through without inversion: true asks for the feature to be switched off.
    table.add(
        "toggle_dwm_mpo_fix", CommandThread::Ui,
        [](bool disable) -> shell::CommandReply { return audit_reply(toggle_dwm_mpo_fix_impl(disable)); },
        shell::arg<bool>("disable"));
}

// The turbo, its rollback, the single-process commands and the restart switches.
void register_turbo_commands(shell::CommandTable& table) {
    // The handler takes the monitor before the optimizer, but activate_turbo_boost wants the
    // optimizer first, so the two orders must not be mixed up. The settings are handed over as the
    // whole shared object; no lock is taken on them here.
    table.add(
        "activate_turbo_boost", CommandThread::Ui,
        [](const shell::BoostConfig& config, const std::shared_ptr<LiveMonitorHandle>& monitor,
           const std::shared_ptr<OptimizerEngine>& opt, const shell::SharedSettings& settings,
           const std::shared_ptr<WatchdogManager>& wd) -> shell::CommandReply {
            auto status = activate_turbo_boost(*opt, config, *settings, *monitor, *wd);
            if (!status) return fail(status.error());
            return respond_boost_status(*status);
        },
        shell::arg<shell::BoostConfig>("config"), state<LiveMonitorHandle>(), state<OptimizerEngine>(),
        state<shell::SettingsState>(), state<WatchdogManager>());
    // The rollback returns a status and not a Result, so this command has no error reply. It
    // answers through respond_boost_status like activate_turbo_boost and get_boost_status, which
    // lets a caller treat the three replies alike.
    table.add(
        "deactivate_turbo_boost", CommandThread::Ui,
        [](const std::shared_ptr<OptimizerEngine>& opt, const std::shared_ptr<WatchdogManager>& wd)
            -> shell::CommandReply { return respond_boost_status(rollback_all_optimizations(*opt, *wd)); },
        state<OptimizerEngine>(), state<WatchdogManager>());
    table.add(
        "trim_single_process", CommandThread::Ui,
        [](std::uint32_t pid, const std::shared_ptr<OptimizerEngine>& opt) -> shell::CommandReply {
            auto freed = trim_single_process(*opt, pid);
            if (!freed) return fail(freed.error());
            return Json(*freed);
        },
        shell::arg<std::uint32_t>("pid"), state<OptimizerEngine>());
    // Needs the watchdog as well as the optimizer, unlike trim_single_process. One command serves
    // both directions, so the caller reads from the reply which state the process ended up in.
    table.add(
        "toggle_suspend_single_process", CommandThread::Ui,
        [](std::uint32_t pid, const std::shared_ptr<OptimizerEngine>& opt,
           const std::shared_ptr<WatchdogManager>& wd) -> shell::CommandReply {
            auto suspended = toggle_suspend_single_process(*opt, *wd, pid);
            if (!suspended) return fail(suspended.error());
            return Json(*suspended);
        },
        shell::arg<std::uint32_t>("pid"), state<OptimizerEngine>(), state<WatchdogManager>());
    table.add("purge_standby_ram_now", CommandThread::Ui, []() -> shell::CommandReply {
        auto purged = purge_standby_list();
        if (!purged) return fail(purged.error());
        return Json(*purged);
    });
    // The request field is "disable" here but "enable" in toggle_hags_scheduling below, so the
    // same boolean means opposite things in the two commands.
    table.add(
        "toggle_vbs_gaming_boost", CommandThread::Ui,
        [](bool disable) -> shell::CommandReply {
            auto audit = toggle_vbs_gaming_boost(disable);
            if (!audit) return fail(audit.error());
            return Json(*audit);
        },
        shell::arg<bool>("disable"));
    table.add(
        "toggle_hags_scheduling", CommandThread::Ui,
        [](bool enable) -> shell::CommandReply {
            // This local hides the state<> descriptor inside the lambda only; a descriptor used in
            // the argument list outside it is not affected.
            auto state = toggle_hags_scheduling(enable);
            if (!state) return fail(state.error());
            return Json(*state);
        },
        shell::arg<bool>("enable"));
}

} // namespace

// Handlers keep nothing between calls; what must last lives in the shared state objects they are
// given.
void register_commands(shell::CommandTable& table) {
    register_ram_boost_commands(table);
    register_turbo_commands(table);
    table.add(
        "get_boost_status", CommandThread::Ui,
        [](const std::shared_ptr<OptimizerEngine>& opt) -> shell::CommandReply {
            return respond_boost_status(get_boost_status(*opt));
        },
        state<OptimizerEngine>());
    table.add(
        "get_gpu_hardware_boost_status", CommandThread::Ui,
        [](const std::shared_ptr<GpuHardwareBoostEngine>& gpu) -> shell::CommandReply {
            return Json(get_gpu_hardware_boost_status(*gpu));
        },
        state<GpuHardwareBoostEngine>());
    // Answers with a status even when the level was refused; the reason is then in its last_error
    // fields and not in an error reply. The settings and their path go along because an accepted
    // level is also stored as the user's choice.
    table.add(
        "set_gpu_hardware_profile", CommandThread::Ui,
        [](GpuBoostProfile profile, const std::shared_ptr<GpuHardwareBoostEngine>& gpu,
           const shell::SharedSettings& settings) -> shell::CommandReply {
            return Json(set_gpu_hardware_profile(*gpu, profile, *settings, shell::settings_path()));
        },
        shell::arg<GpuBoostProfile>("profile"), state<GpuHardwareBoostEngine>(),
        state<shell::SettingsState>());
    table.add("get_hardware_profile", CommandThread::Ui,
              []() -> shell::CommandReply { return Json(get_hardware_profile()); });
    // Takes both the monitor and the optimizer, since the telemetry is built from the two
    // together.
    table.add(
        "get_live_telemetry", CommandThread::Ui,
        [](const std::shared_ptr<LiveMonitorHandle>& monitor, const std::shared_ptr<OptimizerEngine>& opt)
            -> shell::CommandReply { return Json(get_live_telemetry(*monitor, *opt)); },
        state<LiveMonitorHandle>(), state<OptimizerEngine>());
    table.add("get_system_boost_audit", CommandThread::Ui,
              []() -> shell::CommandReply { return Json(system_boost_audit()); });
    table.add(
        "get_watchdog_status", CommandThread::Ui,
        [](const std::shared_ptr<WatchdogManager>& wd) -> shell::CommandReply {
            return to_json_value(wd->status());
        },
        state<WatchdogManager>());
    // Hands the whole manager to the check, while get_watchdog_status above only asks it for its
    // status.
    table.add(
        "verify_watchdog_heartbeat", CommandThread::Ui,
        [](const std::shared_ptr<WatchdogManager>& wd) -> shell::CommandReply {
            return to_json_value(verify_watchdog_heartbeat(*wd));
        },
        state<WatchdogManager>());
    // Adds the Windows tweaks and their restore to the same table.
    register_windows_tweak_commands(table);
}

} // namespace zz::optimizer
