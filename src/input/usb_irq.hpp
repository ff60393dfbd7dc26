#pragma once
// The hardware side of input latency: message-signalled interrupts and a high
// interrupt priority for graphics cards and USB host controllers, no USB power
// saving for root hubs and USB input devices; the audit that counts what is tuned,
// and the restore that puts back what was there before the first change (kept in
// "usb_irq_backup.json" in the state folder).
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz::input {

inline constexpr const char* kUsbIrqBackupFileName = "usb_irq_backup.json";

struct UsbIrqAudit {
    std::uint64_t gpu_count = 0;
    std::uint64_t gpu_high_prio_count = 0;
    std::uint64_t xhci_count = 0;
    std::uint64_t xhci_high_prio_count = 0;
    std::uint64_t usb_root_hub_count = 0;
    std::uint64_t usb_root_hub_zero_sleep_count = 0;
    bool all_optimized = false;
    bool is_elevated_admin = false;
    std::string summary;
    std::string summary_en;
};
void to_json(Json& j, const UsbIrqAudit& a);

// A PCI device of the enumeration: its instance id ("PCI\<device>\<instance>") and
// its key below HKEY_LOCAL_MACHINE.
struct PciDevice {
    std::string instance_id;
    std::string key;
};
struct PciDevices {
    std::vector<PciDevice> gpus;  // display-class devices of the three graphics vendors
    std::vector<PciDevice> xhcis; // USB host controllers
};
PciDevices list_pci_gpu_and_usb();
// The "Device Parameters" keys of the USB root hubs.
std::vector<std::string> list_usb_devices();
// The "Device Parameters" keys of the USB input devices.
std::vector<std::string> classify_usb_devices();

// Never fails; reads only.
UsbIrqAudit build_usb_irq_audit();
// Administrator rights needed; every value's original is in the backup before it is
// written.
Result<UsbIrqAudit> apply_usb_irq_tweaks();
// Writes back (or deletes) exactly what the backup holds, then removes the backup.
Result<UsbIrqAudit> restore_usb_irq_defaults();

// One value as it was before the first change: its type and bytes, or absent.
struct UsbIrqOriginal {
    std::string key; // below HKEY_LOCAL_MACHINE
    std::string name;
    std::optional<std::uint32_t> type;
    std::string raw_hex; // the bytes when it existed
    bool operator==(const UsbIrqOriginal&) const = default;
};
Result<std::vector<UsbIrqOriginal>> parse_usb_irq_backup(std::string_view text);

} // namespace zz::input
