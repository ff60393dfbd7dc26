#include "audits/hw_inventory.hpp"

#include "core/text.hpp"
#include "platform/tools.hpp"
#include "shell/win_utils.hpp"

#include <chrono>
#include <limits>
#include <mutex>

namespace zz::audits {
namespace {

std::string_view trim(std::string_view s) {
    return text::trim_unicode_space(s);
}

// An optional "+", then only digits of the given base, the value within max.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, int base, std::uint64_t max) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0 || digit >= base) return std::nullopt;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (v > max) return std::nullopt;
    }
    return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    const auto v = parse_unsigned(s, 10, std::numeric_limits<std::uint32_t>::max());
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

bool ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// What "CHANNEL" in one text gives: a channel, nothing (and the other text is not
// tried), or no answer from this text.
enum class ChannelText { found, stop, other };
ChannelText channel_in(std::string_view raw, char32_t& out) {
    const auto upper = text::ascii_upper(raw);
    auto at = upper.find("CHANNEL");
    if (at == std::string::npos) return ChannelText::other;
    at += 7;
    while (at < upper.size() && (upper[at] == ' ' || upper[at] == '-' || upper[at] == '_'))
        ++at;
    if (at >= upper.size()) return ChannelText::stop;
    if (!ascii_alnum(upper[at])) return ChannelText::other;
    out = static_cast<char32_t>(upper[at]);
    return ChannelText::found;
}

std::mutex g_inventory_mutex;
std::optional<HwInventory> g_inventory;

} // namespace

const std::string_view kHwInventoryScript = R"ps(
Get-CimInstance Win32_PhysicalMemory | ForEach-Object { "RAM|$($_.DeviceLocator)|$($_.BankLabel)|$($_.SMBIOSMemoryType)" }
Get-PnpDevice -Class Display -PresentOnly -ErrorAction SilentlyContinue | Where-Object { $_.InstanceId -like 'PCI\*' } | ForEach-Object {
  $cur = Get-PnpDeviceProperty -InstanceId $_.InstanceId -KeyName 'DEVPKEY_PciDevice_CurrentLinkWidth' -ErrorAction SilentlyContinue
  $max = Get-PnpDeviceProperty -InstanceId $_.InstanceId -KeyName 'DEVPKEY_PciDevice_MaxLinkWidth' -ErrorAction SilentlyContinue
  "PCI|$($_.InstanceId)|$($cur.Data)|$($max.Data)"
})ps";

std::optional<std::uint16_t> parse_pci_id(std::string_view instance_id, std::string_view marker) {
    const auto upper = text::ascii_upper(instance_id);
    const auto at = upper.find(marker);
    if (at == std::string::npos || upper.size() - at - marker.size() < 4) return std::nullopt;
    const auto v = parse_unsigned(std::string_view(upper).substr(at + marker.size(), 4), 16, 0xFFFF);
    if (!v) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

std::optional<char32_t> ram_channel_check(const MemoryModuleEntry& module) {
    for (const auto* raw : {&module.bank_label, &module.device_locator}) {
        char32_t channel = 0;
        switch (channel_in(*raw, channel)) {
        case ChannelText::found: return channel;
        case ChannelText::stop: return std::nullopt;
        case ChannelText::other: break;
        }
    }
    const auto upper = text::ascii_upper(module.device_locator);
    if (upper.size() < 4 || !upper.starts_with("DIMM")) return std::nullopt;
    std::size_t at = 4;
    while (at < upper.size() && (upper[at] == '_' || upper[at] == ' ' || upper[at] == '-'))
        ++at;
    if (at + 1 >= upper.size()) return std::nullopt;
    if (upper[at] < 'A' || upper[at] > 'H' || upper[at + 1] < '0' || upper[at + 1] > '9') return std::nullopt;
    return static_cast<char32_t>(upper[at]);
}

HwInventory parse_hw_inventory(std::string_view output) {
    HwInventory inv;
    const auto decoded = text::sanitize_utf8(output);
    for (auto line : text::split(decoded, '\n')) {
        const auto parts = text::split(trim(line), '|');
        if (parts.size() != 4 || parts[0].size() != 3) continue;
        if (parts[0] == "RAM") {
            inv.memory_modules.push_back({std::string(trim(parts[1])), std::string(trim(parts[2])),
                                          parse_u32(trim(parts[3])).value_or(0)});
        } else if (parts[0] == "PCI") {
            const auto vendor = parse_pci_id(parts[1], "VEN_");
            const auto device = parse_pci_id(parts[1], "DEV_");
            const auto current = parse_u32(trim(parts[2]));
            const auto max = parse_u32(trim(parts[3]));
            if (vendor && device && current && max) inv.pcie_links.push_back({*vendor, *device, *current, *max});
        }
    }
    return inv;
}

Result<HwInventory> query_hw_inventory() {
    auto cmd = shell::powershell_command();
    cmd.args.emplace_back("-Command");
    cmd.args.emplace_back(kHwInventoryScript);
    cmd.creation_flags = platform::kCreateNoWindow;
    cmd.time_limit = std::chrono::seconds(kHwInventoryTimeLimitSecs);
    auto run = platform::run_tool(cmd);
    if (!run) return fail(std::move(run.error()));
    auto inv = parse_hw_inventory(run->stdout_text);
    if (inv.memory_modules.empty()) return fail(std::string("PowerShell meldete keine Speichermodule"));
    return inv;
}

Result<HwInventory> hw_inventory() {
    std::lock_guard lock(g_inventory_mutex);
    if (g_inventory) return *g_inventory;
    auto inv = query_hw_inventory();
    if (inv) g_inventory = *inv;
    return inv;
}

void reset_hw_inventory() {
    std::lock_guard lock(g_inventory_mutex);
    g_inventory.reset();
}

} // namespace zz::audits
