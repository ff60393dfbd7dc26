#include "optimizer/turbo_switches.hpp"

#include "optimizer/system_boost.hpp"
#include "optimizer/windows_backup.hpp"
#include "platform/registry.hpp"
#include "platform/tools.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace zz::optimizer {
namespace {

constexpr const char* kHvciKey =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity";
constexpr const char* kGraphicsDriversKey = "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers";

Result<void> set_hypervisor_launch(std::string_view type) {
    auto cmd = shell::system32_tool("bcdedit.exe", {"/set", "hypervisorlaunchtype", std::string(type)});
    cmd.time_limit = kBcdeditSwitchTimeLimit;
    const auto run = platform::run_tool(cmd);
    if (!run)
        return fail(fmt::format("bcdedit konnte den Hypervisor-Start nicht umstellen: {}", run.error()));
    if (run->exit_code != 0)
        return fail(
            fmt::format("bcdedit konnte den Hypervisor-Start nicht umstellen (Code {}).", run->exit_code));
    return {};
}

} // namespace

Result<SystemBoostAudit> toggle_vbs_gaming_boost(bool disable) {
    if (!shell::is_elevated()) return fail("VBS Gaming Boost requires Administrator privileges.");
    // The values it turns off are in the backup first, so switching back on (or the
    // restore) puts them back as they were.
    if (!ensure_windows_backup()) return fail(kNoWindowsBackup);
    if (disable) {
        if (auto written = reg_set_dword(kDeviceGuardKey, "EnableVirtualizationBasedSecurity", 0); !written)
            return fail(written.error());
        (void)reg_set_dword(kDeviceGuardKey, "RequirePlatformSecurityFeatures", 0);
        (void)reg_set_dword(kHvciKey, "Enabled", 0);
    } else {
        if (auto written = reg_set_dword(kDeviceGuardKey, "EnableVirtualizationBasedSecurity", 1); !written)
            return fail(written.error());
        // Memory Integrity and the platform requirement as they were before the switch.
        for (const auto& [key, name] : {std::pair{kDeviceGuardKey, "RequirePlatformSecurityFeatures"},
                                        std::pair{kHvciKey, "Enabled"}})
            if (auto back = put_back_from_windows_backup(std::string("HKLM\\") + key, name); !back)
                return fail("Speicher-Integrität nicht wiederhergestellt: " + back.error());
    }
    // The registry values are written; a boot entry that did not change is still a
    // failure the player must see, since the switch would not take effect.
    if (auto launched = set_hypervisor_launch(disable ? "off" : "auto"); !launched)
        return fail(launched.error());
    return system_boost_audit();
}

Result<bool> toggle_hags_scheduling(bool enable) {
    if (!ensure_windows_backup()) return fail(kNoWindowsBackup);
    auto key = platform::reg_create_key(platform::RegRoot::local_machine, kGraphicsDriversKey,
                                        platform::kKeySetValue);
    if (!key)
        return fail(
            fmt::format("GraphicsDrivers Registry-Key konnte nicht geöffnet werden (Admin nötig, Code {}).",
                        key.error()));
    if (const auto code = platform::reg_write_dword(*key, "HwSchMode", enable ? 2 : 1); code != 0)
        return fail(fmt::format("HwSchMode konnte nicht gesetzt werden (Code {}).", code));
    return enable;
}

} // namespace zz::optimizer
