/*
 * Raises the interrupt priority of graphics cards and USB 3 host controllers and switches off
 * power saving for USB root hubs and input devices, through registry values below the PCI and USB
 * device keys. Applying first collects a plan, adds the present value of each entry to a backup
 * file unless it is already there, and touches the registry once that file is written. Restoring
 * reads the file and puts the old values back, or deletes those that did not exist before. Both
 * need administrator rights and hold one mutex while they use the file. The audit changes nothing
 * and counts how many devices carry the tuned values.
 */
#include "input/usb_irq.hpp"

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "input/input_tuning.hpp"
#include "optimizer/windows_backup.hpp"
#include "platform/input_devices.hpp"
#include "platform/registry.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

namespace zz::input {

namespace fs = std::filesystem;
using platform::RegRoot;

namespace {

constexpr const char* kPciEnum = "SYSTEM\\CurrentControlSet\\Enum\\PCI";
constexpr const char* kUsbEnum = "SYSTEM\\CurrentControlSet\\Enum\\USB";
// The device class of display adapters, written in lower case because it is compared with the
// output of lower_text.
constexpr const char* kDisplayClassGuid = "{4d36e968-e325-11ce-bfc1-08002be10318}";
// This path and the next are appended directly to a device key, hence the leading backslash.
constexpr const char* kMsiKey = "\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties";
constexpr const char* kAffinityKey = "\\Device Parameters\\Interrupt Management\\Affinity Policy";
// Each of these is set to 0 for hubs and input devices alike. The audit looks at the first two,
// and on root hubs only.
constexpr const char* kPowerValues[] = {"EnhancedPowerManagementEnabled", "SelectiveSuspendEnabled",
                                        "SelectiveSuspendOn", "AllowIdleIrpInD3", "DeviceSelectiveSuspended"};

// Covers the whole sequence of loading the backup, changing the registry and writing the file, so
// that applying and restoring cannot interleave.
std::mutex& backup_mutex() {
    static std::mutex m;
    return m;
}

std::vector<std::string> subkeys(const std::string& path) {
    return platform::reg_enum_subkeys(RegRoot::local_machine, path, platform::RegView::default_view);
}

// A missing value reads as an empty text, which matches none of the names tested here. Names
// compared with the result must be written in lower case.
std::string lower_text(const std::string& path, const char* name) {
    return text::ascii_lower(
        platform::reg_read_string(RegRoot::local_machine, path, name, platform::RegView::default_view)
            .value_or(""));
}

bool contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

// A missing value, or one of another type, gives nothing. Compared with 3u or 0u that is false, so
// a device without the setting counts as untuned.
std::optional<std::uint32_t> dword(const std::string& key, const char* name) {
    return input_reg_get_dword(RegRoot::local_machine, key, name);
}

// Nothing without a state folder: applying then refuses, because it could not save the old values,
// and restoring has nothing to put back.
std::optional<fs::path> backup_path() {
    const auto dir = shell::state_dir();
    if (!dir) return std::nullopt;
    return *dir / kUsbIrqBackupFileName;
}

// Turns hexadecimal text in either case into bytes: "0a00" gives the two bytes 0A and 00. An odd
// length or a foreign character gives nothing; an empty text gives zero bytes, which is valid
// because a registry value may be empty.
std::optional<std::string> bytes_of(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// A null type marks a value that did not exist. One that existed with zero bytes has a type and an
// empty raw text, so the two cases stay apart when restoring.
Json backup_json(const std::vector<UsbIrqOriginal>& values) {
    Json list = Json::array();
    for (const auto& v : values)
        list.push_back(Json{{"key", v.key},
                            {"name", v.name},
                            {"type", json::nullable(v.type)},
                            {"raw", v.type ? Json(v.raw_hex) : Json(nullptr)}});
    return Json{{"values", std::move(list)}};
}

// The backup as it stands: empty when there is none; an error when a file exists
// that cannot be read (it is left as it is).
Result<std::vector<UsbIrqOriginal>> load_backup(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // existing backup and is not mistaken for "none yet".
    if (!fs::exists(fs::symlink_status(path, ec))) return std::vector<UsbIrqOriginal>{};
    const auto bytes = files::read_file(path);
    if (!bytes) return fail(bytes.error());
    return parse_usb_irq_backup(*bytes);
}

// A registry write that is still to be made: the key is relative to HKEY_LOCAL_MACHINE, and the
// value is written as a DWORD.
struct Planned {
    std::string key;
    std::string name;
    std::uint32_t value = 0;
};

// Registry keys and value names ignore case, so both are lowered before they serve as identity;
// otherwise the same value could be saved twice.
std::string key_id(const std::string& key, const std::string& name) {
    return text::ascii_lower(key) + "|" + text::ascii_lower(name);
}

} // namespace

// All or nothing: one malformed entry rejects the whole text. A partial list would be dangerous,
// because the callers write the list back and would drop the entries they did not see.
Result<std::vector<UsbIrqOriginal>> parse_usb_irq_backup(std::string_view text_in) {
    auto parsed = json::parse_strict(text_in);
    if (!parsed) return fail(parsed.error());
    const auto& j = *parsed;
    if (!j.is_object() || !j.contains("values") || !j["values"].is_array())
        return fail("missing field `values`");
    std::vector<UsbIrqOriginal> out;
    for (const auto& v : j["values"]) {
        if (!v.is_object() || !v.contains("key") || !v["key"].is_string() || !v.contains("name") ||
            !v["name"].is_string())
            return fail("a value needs `key` and `name`");
        UsbIrqOriginal o{v["key"].get<std::string>(), v["name"].get<std::string>(), std::nullopt, {}};
        // Without a type, or with null, the value did not exist before the change; raw is not
        // looked at then.
        if (v.contains("type") && !v["type"].is_null()) {
            // Registry types are 32-bit numbers. A negative, fractional or larger number is
            // refused before it is narrowed.
            if (!v["type"].is_number_unsigned() || v["type"].get<std::uint64_t>() > 0xFFFFFFFFu)
                return fail("invalid `type`");
            if (!v.contains("raw") || !v["raw"].is_string() || !bytes_of(v["raw"].get<std::string>()))
                return fail("invalid `raw`");
            o.type = v["type"].get<std::uint32_t>();
            o.raw_hex = v["raw"].get<std::string>();
        }
        out.push_back(std::move(o));
    }
    return out;
}

void to_json(Json& j, const UsbIrqAudit& a) {
    j = Json{{"gpu_count", a.gpu_count},
             {"gpu_high_prio_count", a.gpu_high_prio_count},
             {"xhci_count", a.xhci_count},
             {"xhci_high_prio_count", a.xhci_high_prio_count},
             {"usb_root_hub_count", a.usb_root_hub_count},
             {"usb_root_hub_zero_sleep_count", a.usb_root_hub_zero_sleep_count},
             {"all_optimized", a.all_optimized},
             {"is_elevated_admin", a.is_elevated_admin},
             {"summary", a.summary},
             {"summary_en", a.summary_en}};
}

// Walks the two levels below the PCI key, the device id and then the instance. Windows keeps these
// keys for hardware that is no longer plugged in, so such devices can appear in the lists as well.
PciDevices list_pci_gpu_and_usb() {
    PciDevices out;
    for (const auto& device : subkeys(kPciEnum))
        for (const auto& instance : subkeys(std::string(kPciEnum) + "\\" + device)) {
            const auto key = std::string(kPciEnum) + "\\" + device + "\\" + instance;
            const auto desc = lower_text(key, "DeviceDesc");
            const auto service = lower_text(key, "Service");
            // Holds both names of the device: the instance id for asking Windows about it, and the
            // key for the registry.
            PciDevice d{"PCI\\" + device + "\\" + instance, key};
            // Only the display function of a card counts: its HD-audio and USB-C
            // functions carry the vendor's name too.
            const bool display = lower_text(key, "ClassGUID") == kDisplayClassGuid || lower_text(key, "Class") == "display";
            // A display adapter counts when its driver service or its description matches one of
            // these names. Another adapter goes on to the USB test and normally ends in neither
            // list.
            if (display && (service == "nvlddmkm" || service == "amdkmdag" || service == "amdwddmg" ||
                            contains(desc, "nvidia") || contains(desc, "geforce") || contains(desc, "radeon")))
                out.gpus.push_back(std::move(d));
            else if (service == "usbxhci" || contains(desc, "xhci") || contains(desc, "usb 3"))
                out.xhcis.push_back(std::move(d));
        }
    return out;
}

// Returns the "Device Parameters" keys of root hubs only. The prefix test also takes names with a
// suffix, such as ROOT_HUB30.
std::vector<std::string> list_usb_devices() {
    std::vector<std::string> out;
    for (const auto& device : subkeys(kUsbEnum)) {
        if (!text::ascii_upper(device).starts_with("ROOT_HUB")) continue;
        for (const auto& instance : subkeys(std::string(kUsbEnum) + "\\" + device))
            out.push_back(std::string(kUsbEnum) + "\\" + device + "\\" + instance + "\\Device Parameters");
    }
    return out;
}

std::vector<std::string> classify_usb_devices() {
    std::vector<std::string> out;
    for (const auto& device : subkeys(kUsbEnum)) {
        const auto upper = text::ascii_upper(device);
        // Root hub keys do not start with VID_, so this list and the one from list_usb_devices do
        // not overlap.
        if (!upper.starts_with("VID_")) continue;
        // One of these vendor ids is enough by itself, whatever the device's class or driver.
        const bool vendor = contains(upper, "VID_054C") || contains(upper, "VID_045E") || contains(upper, "VID_046D") ||
                            contains(upper, "VID_1532") || contains(upper, "VID_31E3");
        for (const auto& instance : subkeys(std::string(kUsbEnum) + "\\" + device)) {
            const auto key = std::string(kUsbEnum) + "\\" + device + "\\" + instance;
            const auto service = lower_text(key, "Service");
            const auto cls = lower_text(key, "Class");
            const auto desc = lower_text(key, "DeviceDesc");
            // One sign is enough. Since usbccgp is among them, a composite device counts whatever
            // its interfaces do.
            const bool counts = service == "hidusb" || service == "xboxgip" || service == "xusb22" ||
                                service == "usbccgp" || cls == "hidclass" || cls == "keyboard" || cls == "mouse" ||
                                cls == "xboxcomposite" || vendor || contains(desc, "mouse") ||
                                contains(desc, "controller") || contains(desc, "gamepad") ||
                                contains(desc, "wireless receiver");
            if (counts) out.push_back(key + "\\Device Parameters");
        }
    }
    return out;
}

UsbIrqAudit build_usb_irq_audit() {
    UsbIrqAudit a;
    const auto pci = list_pci_gpu_and_usb();
    // 3 is the priority that apply_usb_irq_tweaks writes, so the two places must change together.
    auto high = [](const PciDevice& d) { return dword(d.key + kAffinityKey, "DevicePriority") == 3u; };
    a.gpu_count = pci.gpus.size();
    a.gpu_high_prio_count = static_cast<std::uint64_t>(std::ranges::count_if(pci.gpus, high));
    a.xhci_count = pci.xhcis.size();
    a.xhci_high_prio_count = static_cast<std::uint64_t>(std::ranges::count_if(pci.xhcis, high));
    const auto hubs = list_usb_devices();
    a.usb_root_hub_count = hubs.size();
    // A hub counts only when both values exist and are 0.
    a.usb_root_hub_zero_sleep_count = static_cast<std::uint64_t>(std::ranges::count_if(hubs, [](const std::string& k) {
        return dword(k, "EnhancedPowerManagementEnabled") == 0u && dword(k, "SelectiveSuspendEnabled") == 0u;
    }));
    const auto total = a.gpu_count + a.xhci_count + a.usb_root_hub_count;
    const auto tuned = a.gpu_high_prio_count + a.xhci_high_prio_count + a.usb_root_hub_zero_sleep_count;
    // Finding no device at all does not count as optimized. With 1 graphics card, 2 USB
    // controllers and 3 hubs, of which one hub is untuned, the summary reads 5/6 with 1 left. The
    // input devices from classify_usb_devices are tuned but not counted.
    a.all_optimized = total != 0 && tuned == total;
    a.summary = a.all_optimized
                    ? fmt::format("Alle {} Geräte (Grafikkarte und USB) sind eingestellt.", total)
                    : fmt::format("{}/{} Knoten optimiert — {} USB Root-Hubs & GPU/USB-Interrupts noch auf Standard.",
                                  tuned, total, total > tuned ? total - tuned : 0);
    a.summary_en =
        a.all_optimized
            ? fmt::format("All {} devices (graphics card and USB) are tuned.", total)
            : fmt::format("{}/{} nodes tuned — {} USB root hubs & GPU/USB interrupts still at their default.",
                          tuned, total, total > tuned ? total - tuned : 0);
    a.is_elevated_admin = shell::is_elevated();
    return a;
}

// Applying again is allowed: values already in the backup are written once more, and their saved
// originals stay as they were.
Result<UsbIrqAudit> apply_usb_irq_tweaks() {
    if (!shell::is_elevated()) return fail("Hardware USB/IRQ Tuning benötigt Administrator-Rechte.");
    std::vector<Planned> plan;
    const auto pci = list_pci_gpu_and_usb();
    for (const auto* list : {&pci.gpus, &pci.xhcis})
        for (const auto& d : *list) {
            // Message-signalled interrupts only where the device reports it can do them.
            const auto support = platform::pci_interrupt_support(d.instance_id);
            if (support && (*support & platform::kPciInterruptMsi)) plan.push_back({d.key + kMsiKey, "MSISupported", 1});
            plan.push_back({d.key + kAffinityKey, "DevicePriority", 3});
        }
    // Hubs and input devices get the same five power values, so 2 hubs and 3 input devices add 25
    // entries to the plan.
    auto hubs = list_usb_devices();
    for (const auto& k : classify_usb_devices())
        hubs.push_back(k);
    for (const auto& k : hubs)
        for (const char* name : kPowerValues)
            plan.push_back({k, name, 0});

    std::lock_guard lock(backup_mutex());
    const auto path = backup_path();
    if (!path) return fail(optimizer::kNoWindowsBackup);
    auto backup = load_backup(*path);
    if (!backup)
        return fail("Die Sicherung der USB- und Interrupt-Werte ist unlesbar — es wurde nichts geändert.");
    // The first original must win. On a second run the registry already holds the tuned values,
    // and saving those would lose what was there before.
    std::set<std::string> known;
    for (const auto& o : *backup)
        known.insert(key_id(o.key, o.name));
    const auto before = backup->size();
    std::vector<Planned> writable;
    for (const auto& p : plan) {
        if (known.contains(key_id(p.key, p.name))) {
            writable.push_back(p);
            continue;
        }
        // This reader expects the root in the path, while the plan and the backup keep keys
        // without it.
        const auto now = optimizer::read_reg_value("HKLM\\" + p.key, p.name);
        // What cannot be read cannot be put back: it stays as it is.
        if (now.presence == optimizer::RegPresence::unreadable) continue;
        // Begins as "did not exist"; a present value then adds its type and its raw bytes, so that
        // types other than DWORD can be restored too.
        UsbIrqOriginal o{p.key, p.name, std::nullopt, {}};
        if (now.presence == optimizer::RegPresence::present) {
            o.type = now.type;
            o.raw_hex = crypto::hex(now.bytes);
        }
        backup->push_back(std::move(o));
        // Added at once, so that an entry occurring twice in the plan is not saved twice.
        known.insert(key_id(p.key, p.name));
        writable.push_back(p);
    }
    // Written only when entries were added. If this fails, no registry value has been changed yet,
    // as the message says.
    if (backup->size() != before && !files::write_file_atomic(*path, json::dump_pretty(backup_json(*backup))))
        return fail("Die Sicherung der USB- und Interrupt-Werte konnte nicht geschrieben werden — es wurde "
                    "nichts geändert.");
    // The create call also makes missing subkeys, such as the affinity policy of a device that
    // never had one. A value that cannot be written is passed over, and the audit below reads back
    // what took effect.
    for (const auto& p : writable)
        if (auto key = platform::reg_create_key(RegRoot::local_machine, p.key, platform::kKeyWrite))
            (void)platform::reg_write_dword(*key, p.name, p.value);
    return build_usb_irq_audit();
}

// Tries each saved value, even after one has failed, so that a single locked key does not block
// the rest.
Result<UsbIrqAudit> restore_usb_irq_defaults() {
    if (!shell::is_elevated()) return fail("Benötigt Administrator-Rechte.");
    std::lock_guard lock(backup_mutex());
    const auto path = backup_path();
    // Without a folder there is nothing to put back, which is a success; a missing backup file
    // comes to the same result through an empty list.
    if (!path) return build_usb_irq_audit();
    auto backup = load_backup(*path);
    if (!backup) return fail("Die Sicherung der USB- und Interrupt-Werte ist unlesbar — nichts wurde zurückgesetzt.");
    std::vector<UsbIrqOriginal> left;
    for (const auto& o : *backup) {
        bool ok = false;
        if (auto key = platform::reg_create_key(RegRoot::local_machine, o.key, platform::kKeyWrite)) {
            if (o.type) {
                const auto bytes = bytes_of(o.raw_hex);
                // Written with the saved type and bytes, so the value returns exactly as it was
                // read.
                ok = bytes && platform::reg_write_typed(*key, o.name, *o.type, *bytes) == 0;
            } else {
                const auto rc = platform::reg_delete_value(*key, o.name);
                // A value that is already gone is what the restore wanted, so "not found" counts
                // as done.
                ok = rc == 0 || rc == platform::kRegNotFound;
            }
        }
        if (!ok) left.push_back(o);
    }
    std::error_code ec;
    if (left.empty()) {
        // With the file gone, the next run of apply_usb_irq_tweaks records fresh originals instead
        // of relying on old ones.
        fs::remove(*path, ec);
        return build_usb_irq_audit();
    }
    // What did not come back stays in the backup for another attempt.
    (void)files::write_file_atomic(*path, json::dump_pretty(backup_json(left)));
    return fail(fmt::format("{} USB-/Interrupt-Werte konnten nicht zurückgesetzt werden.", left.size()));
}

} // namespace zz::input
