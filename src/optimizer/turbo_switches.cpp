#include "optimizer/turbo_switches.hpp"

#include "optimizer/system_boost.hpp"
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
    if (auto written =
            reg_set_dword(kDeviceGuardKey, "EnableVirtualizationBasedSecurity", disable ? 0 : 1);
        !written)
        return fail(written.error());
    if (disable) {
        (void)reg_set_dword(kDeviceGuardKey, "RequirePlatformSecurityFeatures", 0);
        (void)reg_set_dword(kHvciKey, "Enabled", 0);
    }
    // The registry values are written; a boot entry that did not change is still a
    // failure the player must see, since the switch would not take effect.
    if (auto launched = set_hypervisor_launch(disable ? "off" : "auto"); !launched)
        return fail(launched.error());
    return system_boost_audit();
}

Result<bool> toggle_hags_scheduling(bool enable) {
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
