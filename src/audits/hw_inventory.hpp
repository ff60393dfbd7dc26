#pragma once
// The memory modules and the graphics cards' PCIe links, read once per process with
// one hidden PowerShell run, and the memory channel a module's slot texts name.
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audits {

struct MemoryModuleEntry {
    std::string device_locator;
    std::string bank_label;
    std::uint32_t smbios_memory_type = 0; // 0 when the text is not a number
};

struct PcieLinkEntry {
    std::uint16_t vendor_id = 0;
    std::uint16_t device_id = 0;
    std::uint32_t current_link_width = 0;
    std::uint32_t max_link_width = 0;
};

struct HwInventory {
    std::vector<MemoryModuleEntry> memory_modules;
    std::vector<PcieLinkEntry> pcie_links;
};

// The script PowerShell runs (it begins with a line break).
extern const std::string_view kHwInventoryScript;
// A run longer than this fails, and only this probe.
inline constexpr std::uint32_t kHwInventoryTimeLimitSecs = 30;

// The lines the script prints, read as the inventory; malformed lines are skipped.
HwInventory parse_hw_inventory(std::string_view output);
// One run of the script; an error when PowerShell could not run, ran out of time or
// listed no memory module (every PC has one, so nothing was measured).
Result<HwInventory> query_hw_inventory();
// The process-wide inventory: the first success is kept for the life of the process;
// a failure is handed back and the next call tries again. Concurrent callers wait for
// the run in progress.
Result<HwInventory> hw_inventory();
// Forgets a kept inventory (tests).
void reset_hw_inventory();

// The 16-bit hexadecimal id after the marker ("VEN_" or "DEV_") in a device instance id.
std::optional<std::uint16_t> parse_pci_id(std::string_view instance_id, std::string_view marker);
// The memory channel of a module (an upper-case letter or digit), read from its slot texts.
std::optional<char32_t> ram_channel_check(const MemoryModuleEntry& module);

} // namespace zz::audits
