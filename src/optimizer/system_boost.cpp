#include "optimizer/system_boost.hpp"

#include "core/text.hpp"
#include "optimizer/power_plan.hpp"
#include "platform/registry.hpp"
#include "platform/tools.hpp"
#include "shell/win_utils.hpp"

#include <chrono>

namespace zz::optimizer {
namespace {

using platform::RegRoot;
using platform::RegView;

constexpr std::chrono::milliseconds kBcdeditTimeLimit{15000};

std::optional<std::uint32_t> read_four_bytes(RegRoot root, std::string_view key_path,
                                             std::string_view value) {
    auto key = platform::reg_open_key_read(root, key_path, RegView::default_view);
    if (!key) return std::nullopt;
    auto bytes = platform::reg_key_get_raw(*key, value, 4);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>((*bytes)[static_cast<std::size_t>(i)]);
    return v;
}

// The UTF-16 text of a raw value up to its first NUL; only reads of more than six
// bytes count.
std::optional<std::string> address_text(const platform::RegReadKey& key, std::string_view value) {
    auto bytes = platform::reg_key_get_raw(key, value, 256);
    if (!bytes || bytes->size() <= 6) return std::nullopt;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
        const auto u = static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]) |
                                             (static_cast<unsigned char>((*bytes)[i + 1]) << 8));
        if (u == u'\0') break;
        units.push_back(u);
    }
    return text::utf16_to_utf8(units);
}

bool is_address(const std::optional<std::string>& t) {
    return t && t->find('.') != std::string::npos && *t != "0.0.0.0";
}

bool tcp_ack_tuned() {
    const auto interfaces = tcpip_interfaces_with_ip();
    if (interfaces.empty()) return false;
    for (const auto& path : interfaces)
        if (reg_get_dword(path, "TCPNoDelay") != 1u || reg_get_dword(path, "TcpAckFrequency") != 1u)
            return false;
    return true;
}

bool mmcss_tuned() {
    const auto responsiveness = reg_get_dword(kMultimediaProfileKey, "SystemResponsiveness");
    const auto gpu_priority = reg_get_dword(kMultimediaGamesKey, "GPU Priority");
    const auto priority = reg_get_dword(kMultimediaGamesKey, "Priority");
    return responsiveness && gpu_priority && priority && *responsiveness <= 10 && *gpu_priority >= 8 &&
           *priority >= 6;
}

// The registry switch decides; elevated, the boot entry's hypervisor launch type
// can still keep VBS running.
bool vbs_off(bool elevated) {
    if (reg_get_dword(kDeviceGuardKey, "EnableVirtualizationBasedSecurity") != 0u) return false;
    if (!elevated) return true;
    auto cmd = shell::system32_tool("bcdedit.exe", {"/enum", "{current}"});
    cmd.time_limit = kBcdeditTimeLimit;
    const auto run = platform::run_tool(cmd);
    if (!run) return true;
    std::string_view rest;
    const auto lowered = text::ascii_lower(run->stdout_text);
    rest = lowered;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.find("hypervisorlaunchtype") != std::string_view::npos)
            return line.find("off") != std::string_view::npos;
    }
    return true;
}

} // namespace

void to_json(Json& j, const SystemBoostAudit& a) {
    j = Json{{"active_power_plan_name", a.active_power_plan_name},
             {"active_power_plan_guid", a.active_power_plan_guid},
             {"ultimate_plan_available", a.ultimate_plan_available},
             {"mmcss_optimized", a.mmcss_optimized},
             {"network_throttling_disabled", a.network_throttling_disabled},
             {"tcp_nagle_disabled", a.tcp_nagle_disabled},
             {"win32_priority_optimized", a.win32_priority_optimized},
             {"mpo_disabled", a.mpo_disabled},
             {"vbs_disabled", a.vbs_disabled},
             {"transparency_disabled", a.transparency_disabled},
             {"is_elevated_admin", a.is_elevated_admin}};
}

std::optional<std::uint32_t> reg_get_dword(std::string_view key_path, std::string_view value) {
    return read_four_bytes(RegRoot::local_machine, key_path, value);
}

std::vector<std::string> tcpip_interfaces_with_ip() {
    std::vector<std::string> out;
    auto root =
        platform::reg_open_key_read(RegRoot::local_machine, kTcpipInterfacesKey, RegView::default_view);
    if (!root) return out;
    for (const auto& name : platform::reg_key_enum_subkeys(*root, 256)) {
        const auto path = std::string(kTcpipInterfacesKey) + "\\" + text::utf16_to_utf8(name);
        auto key = platform::reg_open_key_read(RegRoot::local_machine, path, RegView::default_view);
        if (!key) continue;
        if (is_address(address_text(*key, "DhcpIPAddress")) || is_address(address_text(*key, "IPAddress")))
            out.push_back(path);
    }
    return out;
}

SystemBoostAudit system_boost_audit() {
    SystemBoostAudit a;
    if (auto active = active_power_plan()) {
        a.active_power_plan_name = active->name;
        a.active_power_plan_guid = active->guid;
    }
    for (const auto& plan : list_power_plans()) {
        if (plan.guid == kHighPerformanceGuid ||
            text::ascii_lower(plan.name).find("ultimat") != std::string::npos) {
            a.ultimate_plan_available = true;
            break;
        }
    }
    a.mmcss_optimized = mmcss_tuned();
    a.network_throttling_disabled =
        reg_get_dword(kMultimediaProfileKey, "NetworkThrottlingIndex") == 0xFFFFFFFFu;
    a.tcp_nagle_disabled = tcp_ack_tuned();
    const auto separation = reg_get_dword(kPriorityControlKey, "Win32PrioritySeparation");
    a.win32_priority_optimized = separation == 38u || separation == 40u;
    a.mpo_disabled = reg_get_dword(kDwmKey, "OverlayTestMode") == 5u;
    a.is_elevated_admin = shell::is_elevated();
    a.vbs_disabled = vbs_off(a.is_elevated_admin);
    a.transparency_disabled =
        read_four_bytes(RegRoot::current_user, kPersonalizeKey, "EnableTransparency") == 0u;
    return a;
}

} // namespace zz::optimizer
