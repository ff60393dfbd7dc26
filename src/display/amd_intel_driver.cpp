/*
 * Reads, changes and puts back the registry values under the display class key that tune AMD and
 * Intel graphics drivers. The adapter list feeds both the audit, which writes nothing, and the
 * boost, which puts a value's first known state into a manifest and has that saved before it
 * writes the new value. The restore walks the same manifest, refuses entries that do not name a
 * value of the tweak set, and deletes the backup file once all entries are back. A missing key or
 * value is an ordinary case here, kept as an empty record that the restore answers with a
 * deletion.
 */
#include "display/amd_intel_driver.hpp"

#include "core/text.hpp"
#include "display/driver_backup.hpp"
#include "platform/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace zz::display {
namespace {

using platform::RegRoot;
using platform::RegView;

constexpr std::size_t kAdapterSlots = 16;
constexpr const char* kUmd = "UMD";
constexpr const char* kShaderCache = "ShaderCache";

struct DwordTweak {
    GpuDriverVendor vendor;
    const char* name;
    std::uint32_t value;
};
// The table drives the boost and is also the list of names the restore accepts, so dropping a row
// makes the restore refuse that value in backups already written. The audit repeats the names and
// wanted values it checks as literals; a changed value has to be changed there too.
constexpr std::array<DwordTweak, 6> kDwordTweaks = {{
    {GpuDriverVendor::amd, "EnableUlps", 0},
    {GpuDriverVendor::amd, "EnableUlps_NA", 0},
    {GpuDriverVendor::amd, "StutterMode", 0},
    {GpuDriverVendor::amd, "KMD_EnableInternalLargePage", 2},
    {GpuDriverVendor::intel, "Enable_AsyncFlips", 1},
    {GpuDriverVendor::intel, "Disable_OverlayDSQualityEnhancement", 1},
}};
// The audit recognizes this value by its first byte, 0x32, so the two must change together.
const std::vector<std::uint8_t> kForcedShaderCache = {0x32, 0x00};

std::string adapter_key(std::size_t index) {
    return fmt::format("{}\\{:04}", kDisplayClassKey, index);
}
std::string umd_key(const std::string& adapter) {
    return adapter + "\\" + kUmd;
}
// The bar separates key path and value name in the manifest, as in "...\0000|EnableUlps".
// restore_entry splits at the first bar, so the key part must not contain one.
std::string backup_key(const std::string& key, std::string_view name) {
    return key + "|" + std::string(name);
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Vendors are tried in the order AMD, Intel, NVIDIA, and the first match by PCI vendor id or by
// description wins. Both texts are lowered first, so the patterns must be lower case. With an
// empty device id the description decides alone: "Intel(R) UHD Graphics" is Intel, while "Intel(R)
// HD Graphics" matches no pattern and becomes other.
GpuDriverVendor classify(const std::string& description, const std::string& device_id) {
    const auto d = text::ascii_lower(description);
    const auto id = text::ascii_lower(device_id);
    if (contains(id, "ven_1002") || contains(d, "radeon") || contains(d, "amd ")) return GpuDriverVendor::amd;
    if (contains(id, "ven_8086") || contains(d, "intel(r) arc") || contains(d, "intel(r) iris") ||
        contains(d, "intel(r) uhd"))
        return GpuDriverVendor::intel;
    if (contains(id, "ven_10de") || contains(d, "nvidia") || contains(d, "geforce")) return GpuDriverVendor::nvidia;
    return GpuDriverVendor::other;
}

// The pointer leads into the given vector, so it holds only as long as that vector lives and is
// not changed; null means no adapter of this vendor.
const GpuDriverAdapter* first_of(const std::vector<GpuDriverAdapter>& adapters, GpuDriverVendor v) {
    const auto it = std::ranges::find(adapters, v, &GpuDriverAdapter::vendor);
    return it == adapters.end() ? nullptr : &*it;
}

bool dword_is(const std::string& key, std::string_view name, std::uint32_t want) {
    const auto v = driver_reg_read_dword(key, name);
    // The type flag is tested first because several wanted values are 0: a value that could not be
    // read as a DWORD must not pass for one that was set to 0.
    return v.is_dword && v.value == want;
}

// The value as it stands, for the backup: nothing read (it does not exist) is an
// empty record; a value that cannot be read at all is an error, and then it is not
// changed either.
Result<RegValueBackup> current_value(const std::string& key, std::string_view name) {
    auto open = platform::reg_open_key_read(RegRoot::local_machine, key, RegView::default_view);
    if (!open) {
        if (open.error() == platform::kRegNotFound) return RegValueBackup{};
        return fail(fmt::format("Konnte '{}' nicht lesen (Code {}).", name, open.error()));
    }
    auto typed = platform::reg_key_get_typed(*open, name);
    if (!typed) {
        if (typed.error() == platform::kRegNotFound) return RegValueBackup{};
        return fail(fmt::format("Konnte '{}' nicht lesen (Code {}).", name, typed.error()));
    }
    const std::vector<std::uint8_t> bytes(typed->bytes.begin(), typed->bytes.end());
    RegValueBackup b;
    // A DWORD is stored with its low byte first, so the bytes 02 00 00 00 give 2. One whose length
    // is not four bytes falls through to the last branch, which keeps type and raw bytes, so the
    // restore can write it back unchanged.
    if (typed->type == platform::kRegTypeDword && bytes.size() == 4)
        b.dword_val = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
                      std::uint32_t(bytes[3]) << 24;
    else if (typed->type == platform::kRegTypeBinary)
        b.binary_val = bytes;
    else {
        // Type and data are set together; restore_entry reads the data without a test once the
        // type is there.
        b.reg_type = typed->type;
        b.reg_data = bytes;
    }
    return b;
}

std::string as_bytes(const std::vector<std::uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// Opens an existing key for setting values: a key that is gone is not created again.
std::expected<platform::RegKey, std::uint32_t> open_for_set(std::string_view key) {
    // Opening for reading is just a probe, since reg_create_key would make a missing key. Its
    // error code is passed on as it is, which lets delete_value tell a key that does not exist
    // from one that cannot be opened.
    if (auto read = platform::reg_open_key_read(RegRoot::local_machine, key, RegView::default_view); !read)
        return std::unexpected(read.error());
    return platform::reg_create_key(RegRoot::local_machine, key, platform::kKeySetValue);
}

Result<void> write_typed(std::string_view key, std::string_view name, std::uint32_t type,
                         const std::vector<std::uint8_t>& bytes) {
    auto k = open_for_set(key);
    if (!k) return fail(fmt::format("Registry-Key '{}' konnte nicht geöffnet werden (Code {}).", key, k.error()));
    if (const auto rc = platform::reg_write_typed(*k, name, type, as_bytes(bytes)); rc != 0)
        return fail(fmt::format("Konnte '{}' nicht setzen (Code {}).", name, rc));
    return {};
}

// A key or value that is already gone counts as deleted. A restore that is repeated after a
// partial failure therefore does not stumble over the values it removed the first time.
Result<void> delete_value(std::string_view key, std::string_view name) {
    auto k = open_for_set(key);
    if (!k) {
        if (k.error() == platform::kRegNotFound) return {}; // no key, no value
        return fail(fmt::format("Registry-Key '{}' konnte nicht geöffnet werden (Code {}).", key, k.error()));
    }
    const auto rc = platform::reg_delete_value(*k, name);
    if (rc != 0 && rc != platform::kRegNotFound)
        return fail(fmt::format("Konnte '{}' nicht löschen (Code {}).", name, rc));
    return {};
}

std::optional<std::vector<std::uint8_t>> byte_array(const Json& j) {
    if (!j.is_array()) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (const auto& b : j) {
        // One element that is not a whole number from 0 to 255 rejects the whole array, so a value
        // is not restored with bytes missing or cut down. An empty array is valid and gives an
        // empty vector, which differs from nothing.
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return out;
}

std::optional<RegValueBackup> parse_entry(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    RegValueBackup b;
    // A member that is null counts as absent, because manifest_json writes null for an empty
    // dword_val or binary_val.
    const auto member = [&](const char* name) -> const Json* {
        return j.contains(name) && !j[name].is_null() ? &j[name] : nullptr;
    };
    if (const auto* v = member("dword_val")) {
        if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
        b.dword_val = v->get<std::uint32_t>();
    }
    if (const auto* v = member("binary_val")) {
        // The assignment is also the test: byte_array returns nothing for a malformed array, and
        // then the entry as a whole is refused.
        if (!(b.binary_val = byte_array(*v))) return std::nullopt;
    }
    if (const auto* v = member("reg_type")) {
        if (!v->is_number_unsigned() || v->get<std::uint64_t>() > platform::kRegTypeQword) return std::nullopt;
        b.reg_type = v->get<std::uint32_t>();
        const auto* data = member("reg_data");
        // A type without its data is refused. This keeps the rule that reg_type comes with
        // reg_data, on which restore_entry relies.
        if (!data || !(b.reg_data = byte_array(*data))) return std::nullopt;
    }
    return b;
}

// The tweak set's own keys and names: an adapter key (four digits) with one of the
// DWORD names, or its "UMD" key with "ShaderCache". The restore writes nothing else.
bool is_tweak_entry(const std::string& key, const std::string& name) {
    const std::string prefix = std::string(kDisplayClassKey) + "\\";
    // The length is checked first, so that the four characters taken as digits below exist.
    if (key.size() < prefix.size() + 4 || !text::starts_with_icase_ascii(key, prefix)) return false;
    const auto digits = key.substr(prefix.size(), 4);
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return false;
    // What follows the digits decides which names are allowed: nothing for the adapter key itself,
    // "\UMD" for its subkey. A key ending in "00001" leaves the rest "1" and is refused. Key paths
    // are compared without regard to ASCII case, as the registry treats them, but value names must
    // match exactly.
    const auto rest = key.substr(prefix.size() + 4);
    if (rest.empty())
        return std::ranges::any_of(kDwordTweaks, [&](const DwordTweak& t) { return name == t.name; });
    return text::iequals_ascii(rest, std::string("\\") + kUmd) && name == kShaderCache;
}

// The entry text comes from a file, so its key and name are checked against the tweak set before
// the registry is touched. The first form found in the record is written; a record with none of
// them means that the value did not exist before the boost, and it is deleted.
Result<void> restore_entry(const std::string& entry, const RegValueBackup& b) {
    const auto bar = entry.find('|');
    const auto key = entry.substr(0, bar);
    const auto name = bar == std::string::npos ? std::string() : entry.substr(bar + 1);
    if (bar == std::string::npos || !is_tweak_entry(key, name))
        return fail(fmt::format("'{}' gehört nicht zu den Treiberwerten und wurde nicht angefasst.", entry));
    if (b.dword_val) return driver_reg_write_dword(key, name, *b.dword_val);
    if (b.binary_val) return driver_reg_write_binary(key, name, *b.binary_val);
    if (b.reg_type) return write_typed(key, name, *b.reg_type, *b.reg_data);
    return delete_value(key, name);
}

struct LoadedBackup {
    DriverBackupState state = DriverBackupState::missing;
    AmdIntelBackupManifest manifest;
};
// A file that could be read but whose content does not parse is reported as damaged, just like one
// that read_driver_backup itself calls damaged. The manifest is filled only in the usable state
// and is empty otherwise.
LoadedBackup load_backup(const std::filesystem::path& path) {
    auto file = read_driver_backup(path);
    if (file.state != DriverBackupState::usable) return {file.state, {}};
    auto parsed = parse_amd_intel_backup(file.content);
    if (!parsed) return {DriverBackupState::damaged, {}};
    return {DriverBackupState::usable, std::move(*parsed)};
}

// One pass of the boost over the adapters. It keeps references to the manifest and the save
// function, so both must outlive it.
class ApplyRun {
  public:
    ApplyRun(AmdIntelBackupManifest& manifest, const KeepBackup& keep) : manifest_(manifest), keep_(keep) {}

    // The old value goes into the backup before the value is first changed.
    Result<void> keep(const std::string& key, std::string_view name, const RegValueBackup& old) {
        // An entry that is already there stays as it is. On a second boost the registry holds the
        // tuned values, and taking those over would lose the original ones. A new entry is saved
        // at once, and if that fails the caller does not write the value.
        if (!manifest_.entries.emplace(backup_key(key, name), old).second) return {};
        return keep_(manifest_);
    }
    Result<void> dword(const std::string& key, std::string_view name, std::uint32_t value) {
        // The lookup comes before the read, so a value that is already in the backup is written
        // without its present state being read again.
        if (!manifest_.entries.contains(backup_key(key, name))) {
            auto old = current_value(key, name);
            if (!old) return fail(old.error());
            if (auto kept = keep(key, name, *old); !kept) return kept;
        }
        return driver_reg_write_dword(key, name, value);
    }
    Result<void> shader_cache(const std::string& adapter) {
        const auto umd = umd_key(adapter);
        const auto now = driver_reg_read_shader_cache(umd);
        // Without an existing binary value that has at least one byte, nothing is written and
        // nothing is recorded, so the boost does not create this value.
        if (!now) return {};
        if (auto kept = keep(umd, kShaderCache, RegValueBackup{.binary_val = *now}); !kept) return kept;
        (void)driver_reg_write_binary(umd, kShaderCache, kForcedShaderCache);
        return {};
    }

  private:
    AmdIntelBackupManifest& manifest_;
    const KeepBackup& keep_;
};

// Adapters of other vendors appear in the list and in the audit, but the boost skips them.
bool is_tuned(const GpuDriverAdapter& a) {
    return a.vendor == GpuDriverVendor::amd || a.vendor == GpuDriverVendor::intel;
}

} // namespace

void to_json(Json& j, const AmdIntelDriverAudit& a) {
    j = Json{{"primary_vendor", a.primary_vendor},
             {"detected_gpu_name", a.detected_gpu_name},
             {"amd_detected", a.amd_detected},
             {"intel_detected", a.intel_detected},
             {"amd_ulps_disabled", a.amd_ulps_disabled},
             {"amd_stutter_mode_off", a.amd_stutter_mode_off},
             {"amd_large_pages_enabled", a.amd_large_pages_enabled},
             {"amd_shader_cache_forced", a.amd_shader_cache_forced},
             {"intel_async_flips_enabled", a.intel_async_flips_enabled},
             {"intel_overlay_overhead_off", a.intel_overlay_overhead_off},
             {"all_optimized", a.all_optimized},
             {"status_note", a.status_note}};
}

// An entry whose dword_val and binary_val are both null and that has no reg_type is meaningful: it
// records that the value did not exist. The type and data members are added just for values that
// fit neither of the two common forms.
Json manifest_json(const AmdIntelBackupManifest& m) {
    Json entries = Json::object();
    for (const auto& [key, b] : m.entries) {
        Json e{{"dword_val", json::nullable(b.dword_val)}, {"binary_val", json::nullable(b.binary_val)}};
        if (b.reg_type) {
            e["reg_type"] = *b.reg_type;
            e["reg_data"] = b.reg_data.value_or(std::vector<std::uint8_t>{});
        }
        entries[key] = std::move(e);
    }
    return Json{{"entries", entries}};
}

std::optional<AmdIntelBackupManifest> parse_amd_intel_backup(const Json& j) {
    // The manifest is also accepted when it is wrapped in an array of exactly one element.
    const Json& object = j.is_array() && j.size() == 1 ? j[0] : j;
    if (!object.is_object() || !object.contains("entries") || !object["entries"].is_object()) return std::nullopt;
    AmdIntelBackupManifest m;
    for (const auto& [key, value] : object["entries"].items()) {
        auto entry = parse_entry(value);
        // One bad entry rejects the whole backup. Skipping it would let the restore succeed
        // without that value and then delete the file that still held it.
        if (!entry) return std::nullopt;
        m.entries[key] = std::move(*entry);
    }
    return m;
}

std::optional<std::string> driver_reg_read_string(std::string_view key, std::string_view name) {
    auto v = platform::reg_get_sz_whole(RegRoot::local_machine, key, name);
    if (!v) return std::nullopt;
    auto text = text::utf16_to_utf8(*v);
    // The text ends at its first NUL, so a terminator or anything stored behind it does not reach
    // the description.
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

DriverDword driver_reg_read_dword(std::string_view key, std::string_view name) {
    auto v = platform::reg_get_dword_value(RegRoot::local_machine, key, name);
    if (!v) return {};
    return {true, *v};
}

std::optional<std::vector<std::uint8_t>> driver_reg_read_shader_cache(std::string_view key) {
    auto open = platform::reg_open_key_read(RegRoot::local_machine, key, RegView::default_view);
    if (!open) return std::nullopt;
    auto typed = platform::reg_key_get_typed(*open, kShaderCache);
    // An empty value is treated like a missing one, so a caller that gets a result can read its
    // first byte without a test, as the audit does.
    if (!typed || typed->type != platform::kRegTypeBinary || typed->bytes.empty()) return std::nullopt;
    return std::vector<std::uint8_t>(typed->bytes.begin(), typed->bytes.end());
}

Result<void> driver_reg_write_dword(std::string_view key, std::string_view name, std::uint32_t value) {
    auto k = open_for_set(key);
    if (!k)
        return fail(fmt::format("Registry-Key '{}' konnte nicht geöffnet werden (Admin nötig, Code {}).", key,
                                k.error()));
    if (const auto rc = platform::reg_write_dword(*k, name, value); rc != 0)
        return fail(fmt::format("Konnte '{}' nicht setzen (Code {}).", name, rc));
    return {};
}

Result<void> driver_reg_write_binary(std::string_view key, std::string_view name,
                                     const std::vector<std::uint8_t>& bytes) {
    auto k = open_for_set(key);
    if (!k) return fail(fmt::format("Registry-Key '{}' konnte nicht geöffnet werden (Code {}).", key, k.error()));
    if (const auto rc = platform::reg_write_binary(*k, name, as_bytes(bytes)); rc != 0)
        return fail(fmt::format("Konnte Binary '{}' nicht setzen (Code {}).", name, rc));
    return {};
}

std::vector<GpuDriverAdapter> list_gpu_driver_adapters() {
    std::vector<GpuDriverAdapter> out;
    // The numbers can have gaps, so a slot with neither text is skipped and the search goes on to
    // 0015. One of the two texts is enough for an adapter to be listed.
    for (std::size_t i = 0; i < kAdapterSlots; ++i) {
        const auto key = adapter_key(i);
        const auto desc = driver_reg_read_string(key, "DriverDesc");
        const auto device = driver_reg_read_string(key, "MatchingDeviceId");
        if (!desc && !device) continue;
        GpuDriverAdapter a{key, desc.value_or("Unknown GPU"), {}};
        a.vendor = classify(a.description, device.value_or(""));
        out.push_back(std::move(a));
    }
    return out;
}

// Looks at the first adapter of each vendor, whereas the boost goes through all tuned ones. The
// flags of a vendor that was not found are not set here.
AmdIntelDriverAudit amd_intel_driver_audit() {
    const auto adapters = list_gpu_driver_adapters();
    const auto* amd = first_of(adapters, GpuDriverVendor::amd);
    const auto* intel = first_of(adapters, GpuDriverVendor::intel);
    const auto* nvidia = first_of(adapters, GpuDriverVendor::nvidia);
    AmdIntelDriverAudit a;
    a.amd_detected = amd != nullptr;
    a.intel_detected = intel != nullptr;
    if (amd) {
        a.amd_ulps_disabled = dword_is(amd->class_key, "EnableUlps", 0);
        a.amd_stutter_mode_off = dword_is(amd->class_key, "StutterMode", 0);
        a.amd_large_pages_enabled = dword_is(amd->class_key, "KMD_EnableInternalLargePage", 2);
        const auto cache = driver_reg_read_shader_cache(umd_key(amd->class_key));
        a.amd_shader_cache_forced = cache && cache->front() == 0x32;
    }
    if (intel) {
        a.intel_async_flips_enabled = dword_is(intel->class_key, "Enable_AsyncFlips", 1);
        a.intel_overlay_overhead_off = dword_is(intel->class_key, "Disable_OverlayDSQualityEnhancement", 1);
    }
    const bool amd_good = a.amd_ulps_disabled && a.amd_stutter_mode_off && a.amd_large_pages_enabled;
    const bool intel_good = a.intel_async_flips_enabled && a.intel_overlay_overhead_off;
    // AMD comes before Intel and Intel before NVIDIA. With Intel and NVIDIA together the name
    // shown is therefore Intel's, while the vendor reads "NVIDIA+Hybrid" and the note names the
    // NVIDIA card.
    const auto* named = amd ? amd : intel ? intel : nvidia;
    a.detected_gpu_name = named ? named->description : "Standard Display Adapter";
    if (nvidia && !amd) {
        a.primary_vendor = intel ? "NVIDIA+Hybrid" : "NVIDIA";
        a.status_note = "NVIDIA GPU aktiv (" + nvidia->description +
                        ") — natives 10× NVAPI DRS-Modul übernimmt das Treiber-Tuning.";
        // NVIDIA's own settings are not judged here: next to an Intel adapter the Intel values
        // decide, and NVIDIA alone gives false.
        a.all_optimized = intel && intel_good;
    } else if (amd) {
        a.primary_vendor = "AMD";
        a.all_optimized = amd_good;
        a.status_note = amd_good ? "AMD-Treiber ist für Spiele eingestellt (" + amd->description +
                                       "): Stromsparmodi aus, Shader-Cache an."
                                 : "AMD Radeon erkannt (" + amd->description +
                                       ") — 1-Klick-Tuning deaktiviert ULPS/StutterMode & aktiviert 2MB Large Pages.";
    } else if (intel) {
        a.primary_vendor = "Intel";
        a.all_optimized = intel_good;
        a.status_note = intel_good ? "Intel-Treiber ist für Spiele eingestellt (" + intel->description + ")."
                                   : "Intel GPU erkannt (" + intel->description +
                                         ") — 1-Klick-Tuning aktiviert Async Flips & entfernt Overlay-Latenz.";
    } else {
        a.primary_vendor = "Generic";
        a.status_note = "Kein AMD/Intel-Gaming-Adapter gefunden — universelles OS/DX12-Tuning bleibt aktiv.";
    }
    return a;
}

Result<std::filesystem::path> amd_intel_backup_path() {
    return driver_backup_path(kAmdIntelBackupFileName);
}

// Stops at the first error without undoing earlier writes. The old values of those are in the
// backup by then, so a later restore can put them back.
Result<void> apply_amd_intel_tweaks(const std::vector<GpuDriverAdapter>& adapters, AmdIntelBackupManifest& backup,
                                    const KeepBackup& keep) {
    ApplyRun run(backup, keep);
    for (const auto& adapter : adapters) {
        if (!is_tuned(adapter)) continue;
        for (const auto& t : kDwordTweaks)
            if (t.vendor == adapter.vendor)
                if (auto done = run.dword(adapter.class_key, t.name, t.value); !done) return done;
        if (adapter.vendor == GpuDriverVendor::amd)
            if (auto done = run.shader_cache(adapter.class_key); !done) return done;
    }
    return {};
}

// Goes on after a failure, so one value that cannot be written does not hold up the others. An
// empty result means that all entries were restored.
std::vector<std::string> restore_amd_intel_entries(const AmdIntelBackupManifest& backup) {
    std::vector<std::string> failed;
    for (const auto& [entry, b] : backup.entries)
        if (auto done = restore_entry(entry, b); !done) failed.push_back(done.error());
    return failed;
}

Result<AmdIntelDriverAudit> apply_amd_intel_driver_boost_impl() {
    if (auto rights = require_driver_rights(); !rights) return fail(rights.error());
    const auto path = amd_intel_backup_path();
    if (!path) return fail(path.error());
    const auto adapters = list_gpu_driver_adapters();
    // Leaves before the backup is loaded, so a machine without an AMD or Intel adapter gets no
    // backup file and has none moved.
    if (std::ranges::none_of(adapters, is_tuned)) return amd_intel_driver_audit();

    auto loaded = load_backup(*path);
    // A damaged file is moved aside before the first save writes to the same path. The run then
    // starts with an empty manifest and records the values as they stand now; if the move fails,
    // no value is changed.
    if (loaded.state == DriverBackupState::damaged)
        if (auto aside = keep_driver_backup_aside(*path); !aside)
            return fail(fmt::format("Die Sicherung {} ist beschädigt und konnte nicht beiseitegelegt werden: {}",
                                    kAmdIntelBackupFileName, aside.error()));
    // Writes the complete manifest, not just the newest entry. It is called once for each new
    // entry, so the file covers a value by the time that value is changed.
    const KeepBackup keep = [&](const AmdIntelBackupManifest& m) {
        return write_driver_backup(*path, manifest_json(m));
    };
    if (auto done = apply_amd_intel_tweaks(adapters, loaded.manifest, keep); !done) return fail(done.error());
    return amd_intel_driver_audit();
}

Result<AmdIntelDriverAudit> restore_amd_intel_driver_defaults_impl() {
    if (auto rights = require_driver_rights(); !rights) return fail(rights.error());
    const auto path = amd_intel_backup_path();
    if (!path) return fail(path.error());
    const auto loaded = load_backup(*path);
    // Unlike the boost, the restore leaves a damaged file where it is and stops. A missing backup
    // is no error: nothing is written and the audit is returned.
    if (loaded.state == DriverBackupState::damaged)
        return fail(fmt::format("Die Sicherung {} ist beschädigt und bleibt liegen; es wurde nichts zurückgesetzt.",
                                kAmdIntelBackupFileName));
    if (loaded.state == DriverBackupState::usable) {
        const auto failed = restore_amd_intel_entries(loaded.manifest);
        if (!failed.empty())
            return fail(fmt::format("Nicht alle Treiberwerte wurden zurückgesetzt, die Sicherung bleibt: {}",
                                    fmt::join(failed, " ")));
        // The file goes only after all entries are back, so a partial restore can be repeated. It
        // must not stay after a full one: the next boost would find its entries and not record
        // values that changed in the meantime.
        if (auto deleted = delete_driver_backup(*path); !deleted) return fail(deleted.error());
    }
    return amd_intel_driver_audit();
}

} // namespace zz::display
