#include "optimizer/commands.hpp"

#include "core/text.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/hardware.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/ram_boost.hpp"
#include "optimizer/system_boost.hpp"
#include "optimizer/vram_monitor.hpp"
#include "optimizer/watchdog.hpp"
#include "optimizer/windows_backup.hpp"
#include "shell/settings.hpp"

namespace zz::optimizer {

using shell::CommandThread;
using shell::state;

namespace {

// The RAM boost: the audit, memory compression and the game preload.
void register_ram_boost_commands(shell::CommandTable& table) {
    table.add(
        "get_ram_hardware_audit", CommandThread::Pool,
        [](const std::shared_ptr<RamBoostEngine>& ram) -> shell::CommandReply {
            return Json(ram_hardware_audit(*ram));
        },
        state<RamBoostEngine>());
    table.add(
        "set_windows_memory_compression", CommandThread::Pool,
        [](bool enable, const std::shared_ptr<RamBoostEngine>& ram) -> shell::CommandReply {
            auto audit = set_memory_compression_and_audit(*ram, enable);
            if (!audit) return fail(audit.error());
            return Json(*audit);
        },
        shell::arg<bool>("enable"), state<RamBoostEngine>());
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
    table.add("pick_preload_game_folder", CommandThread::Pool, []() -> shell::CommandReply {
        auto chosen = pick_preload_folder_task();
        return chosen ? Json(text::path_utf8(*chosen)) : Json(nullptr);
    });
    table.add(
        "get_preload_progress", CommandThread::Ui,
        [](const std::shared_ptr<RamBoostEngine>& ram) -> shell::CommandReply {
            return ram->preload_progress();
        },
        state<RamBoostEngine>());
}

shell::CommandReply audit_reply(const Result<SystemBoostAudit>& audit) {
    if (!audit) return fail(audit.error());
    return Json(*audit);
}

// The lasting Windows tweaks, their backup and its restore.
void register_windows_tweak_commands(shell::CommandTable& table) {
    table.add("get_restore_status", CommandThread::Ui,
              []() -> shell::CommandReply { return Json(get_restore_status()); });
    table.add("restore_windows_settings", CommandThread::Pool, []() -> shell::CommandReply {
        auto result = restore_windows_settings_task();
        if (!result) return fail(result.error());
        return Json(*result);
    });
    table.add("apply_admin_max_power_boost", CommandThread::Ui,
              []() -> shell::CommandReply { return audit_reply(apply_admin_max_power_boost_impl()); });
    table.add(
        "toggle_dwm_mpo_fix", CommandThread::Ui,
        [](bool disable) -> shell::CommandReply { return audit_reply(toggle_dwm_mpo_fix_impl(disable)); },
        shell::arg<bool>("disable"));
}

} // namespace

void register_commands(shell::CommandTable& table) {
    register_ram_boost_commands(table);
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
    table.add(
        "verify_watchdog_heartbeat", CommandThread::Ui,
        [](const std::shared_ptr<WatchdogManager>& wd) -> shell::CommandReply {
            return to_json_value(verify_watchdog_heartbeat(*wd));
        },
        state<WatchdogManager>());
    register_windows_tweak_commands(table);
}

} // namespace zz::optimizer
