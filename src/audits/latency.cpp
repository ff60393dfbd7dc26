#include "audits/latency.hpp"

#include "audits/registry_values.hpp"
#include "core/text.hpp"
#include "optimizer/hardware.hpp"
#include "optimizer/nt_ops.hpp"
#include "optimizer/vram_monitor.hpp"
#include "platform/registry.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

namespace zz::audits {
namespace {

using platform::RegRoot;

constexpr const char* kPciEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\PCI";

std::optional<bool> gpu_msi_mode(const std::vector<optimizer::GpuAdapterInfo>& adapters) {
    if (adapters.empty()) return std::nullopt;
    const auto pattern =
        fmt::format("VEN_{:04X}&DEV_{:04X}", adapters.front().vendor_id, adapters.front().device_id);
    const auto devices = platform::reg_enum_subkeys(RegRoot::local_machine, kPciEnumKey, 256);
    if (!devices) return std::nullopt;
    for (const auto& device16 : *devices) {
        const auto device = text::utf16_to_utf8(device16);
        if (text::ascii_upper(device).find(pattern) == std::string::npos) continue;
        const auto device_key = fmt::format("{}\\{}", kPciEnumKey, device);
        const auto instances = platform::reg_enum_subkeys(RegRoot::local_machine, device_key, 256);
        if (!instances) continue;
        for (const auto& instance16 : *instances) {
            const auto key = fmt::format(
                "{}\\{}\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties",
                device_key, text::utf16_to_utf8(instance16));
            if (const auto [read, value] = reg_query_dword(RegRoot::local_machine, key, "MSISupported"); read)
                return value == 1;
        }
    }
    return std::nullopt;
}

} // namespace

void to_json(Json& j, const LatencyAudit& a) {
    j = Json::object();
    j["timer_min_ms"] = a.timer_min_ms;
    j["timer_max_ms"] = a.timer_max_ms;
    j["timer_current_ms"] = a.timer_current_ms;
    j["timer_boost_active"] = a.timer_boost_active;
    j["windowed_flip_upgrade_enabled"] = a.windowed_flip_upgrade_enabled;
    j["hags_enabled"] = a.hags_enabled;
    j["game_mode_enabled"] = a.game_mode_enabled;
    j["gpu_msi_mode_enabled"] = json::nullable(a.gpu_msi_mode_enabled);
    j["display_refresh_hz"] = a.display_refresh_hz;
    j["dwm_composition_interval_ms"] = a.dwm_composition_interval_ms;
    j["is_elevated_admin"] = a.is_elevated_admin;
    j["recommendations"] = a.recommendations;
    j["recommendations_en"] = a.recommendations_en;
}

namespace {

// Each advice line with its English twin.
std::vector<std::pair<std::string, std::string>> latency_advice(const LatencyAudit& a) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!a.windowed_flip_upgrade_enabled)
        out.emplace_back(
            "DXGI Flip-Model-Upgrade (Optimierungen für Fensterspiele) ist AUS — per 1 Klick aktivieren "
            "für -15 bis -35 ms weniger DWM-Input-Lag in Borderless-Spielen.",
            "DXGI flip model upgrade (optimisations for windowed games) is OFF — switch it on with one click "
            "for 15 to 35 ms less DWM input lag in borderless games.");
    if (a.timer_current_ms > 2.0)
        out.emplace_back(
            fmt::format("System-Timer liegt aktuell bei {:.2f} ms — Turbo-Boost schaltet sauber auf 0,50 "
                        "ms für präzisere Frame-Timings.",
                        a.timer_current_ms),
            fmt::format("The system timer is at {:.2f} ms now — the turbo boost switches it cleanly to 0.50 ms "
                        "for more precise frame timing.",
                        a.timer_current_ms));
    if (!a.hags_enabled)
        out.emplace_back(
            "Hardware-Accelerated GPU Scheduling (HAGS) ist deaktiviert — in den "
            "Windows-Grafikeinstellungen aktivieren für niedrigere Render-Queue-Latenz & Frame-Gen.",
            "Hardware-accelerated GPU scheduling (HAGS) is off — switch it on in the Windows graphics "
            "settings for lower render queue latency & frame generation.");
    if (!a.game_mode_enabled)
        out.emplace_back("Windows Game Mode ist deaktiviert — Aktivieren schützt Gaming-Sessions vor "
                         "Windows-Update-Störungen.",
                         "Windows Game Mode is off — switching it on keeps Windows Update from disturbing "
                         "game sessions.");
    if (a.gpu_msi_mode_enabled == false)
        out.emplace_back(
            "GPU läuft nicht im PCIe MSI-Interrupt-Modus — Aktivierung reduziert Interrupt-Latenz-Spikes.",
            "The GPU does not run in PCIe MSI interrupt mode — switching it on reduces interrupt latency "
            "spikes.");
    if (out.empty())
        out.emplace_back("Alle Windows-Grundeinstellungen für Spiele sind gesetzt.",
                         "Every basic Windows setting for games is set.");
    return out;
}

} // namespace

std::vector<std::string> latency_recommendations(const LatencyAudit& a) {
    std::vector<std::string> out;
    for (auto& [de, en] : latency_advice(a))
        out.push_back(std::move(de));
    return out;
}

std::vector<std::string> latency_recommendations_en(const LatencyAudit& a) {
    std::vector<std::string> out;
    for (auto& [de, en] : latency_advice(a))
        out.push_back(std::move(en));
    return out;
}

LatencyAudit build_latency_audit(bool timer_boost_active) {
    LatencyAudit a;
    const auto timer = optimizer::query_timer_resolution();
    a.timer_min_ms = timer.maximum;
    a.timer_max_ms = timer.minimum;
    a.timer_current_ms = timer.current;
    a.timer_boost_active = timer_boost_active;
    a.windowed_flip_upgrade_enabled = windowed_flip_upgrade_enabled();
    const auto [hags_read, hags] = reg_query_dword(
        RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers", "HwSchMode");
    a.hags_enabled = hags_read && hags == 2;
    const auto [game_mode_read, game_mode] =
        reg_query_dword(RegRoot::current_user, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled");
    a.game_mode_enabled = !game_mode_read || game_mode != 0;
    a.gpu_msi_mode_enabled = gpu_msi_mode(optimizer::list_gpu_adapters());
    const auto dwm = optimizer::dwm_composition_timing();
    a.display_refresh_hz = dwm.refresh_hz;
    a.dwm_composition_interval_ms = dwm.frame_interval_ms;
    a.is_elevated_admin = shell::is_elevated();
    a.recommendations = latency_recommendations(a);
    a.recommendations_en = latency_recommendations_en(a);
    return a;
}

} // namespace zz::audits
