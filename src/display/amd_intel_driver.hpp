#pragma once
// AMD and Intel display-driver tweaks: values in each adapter's registry key under
// the display-adapter class, with a backup of every value before its first change
// ("amd_intel_driver_backup.json" in the state folder) and a restore of exactly that.
// No state in memory between calls.
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::display {

inline constexpr const char* kDisplayClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
inline constexpr const char* kAmdIntelBackupFileName = "amd_intel_driver_backup.json";

enum class GpuDriverVendor { nvidia, amd, intel, other };

struct GpuDriverAdapter {
    std::string class_key; // under HKEY_LOCAL_MACHINE
    std::string description;
    GpuDriverVendor vendor = GpuDriverVendor::other;
};

struct AmdIntelDriverAudit {
    std::string primary_vendor;
    std::string detected_gpu_name;
    bool amd_detected = false;
    bool intel_detected = false;
    bool amd_ulps_disabled = false;
    bool amd_stutter_mode_off = false;
    bool amd_large_pages_enabled = false;
    bool amd_shader_cache_forced = false;
    bool intel_async_flips_enabled = false;
    bool intel_overlay_overhead_off = false;
    bool all_optimized = false;
    std::string status_note;
};
void to_json(Json& j, const AmdIntelDriverAudit& a);

// A value as it was before its first change. All empty: it did not exist. A value
// of another type than DWORD or binary keeps its type and bytes, so it comes back
// as it was.
struct RegValueBackup {
    std::optional<std::uint32_t> dword_val;
    std::optional<std::vector<std::uint8_t>> binary_val;
    std::optional<std::uint32_t> reg_type;
    std::optional<std::vector<std::uint8_t>> reg_data;
};
// Backup key: the registry key path, "|" and the value name.
struct AmdIntelBackupManifest {
    std::map<std::string, RegValueBackup> entries;
};
Json manifest_json(const AmdIntelBackupManifest& m);
// The object form, or a one-element array holding it; nothing when invalid.
std::optional<AmdIntelBackupManifest> parse_amd_intel_backup(const Json& j);

std::vector<GpuDriverAdapter> list_gpu_driver_adapters();
// Keeps the backup as it grows; an error stops the apply before the value changes.
using KeepBackup = std::function<Result<void>(const AmdIntelBackupManifest&)>;
// Writes the tweak set to every AMD and Intel adapter, each value recorded in the
// backup (and kept) before its first change; an entry already there is never
// replaced. The first failed DWORD write ends it with its error.
Result<void> apply_amd_intel_tweaks(const std::vector<GpuDriverAdapter>& adapters, AmdIntelBackupManifest& backup,
                                    const KeepBackup& keep);
// Puts back what the backup holds; an error text for every entry that did not come
// back (or is not one of the tweak set's own and was left alone).
std::vector<std::string> restore_amd_intel_entries(const AmdIntelBackupManifest& backup);
AmdIntelDriverAudit amd_intel_driver_audit();
Result<AmdIntelDriverAudit> apply_amd_intel_driver_boost_impl();
// The error lists every entry that did not come back; the backup then stays.
Result<AmdIntelDriverAudit> restore_amd_intel_driver_defaults_impl();
Result<std::filesystem::path> amd_intel_backup_path();

// The registry on HKEY_LOCAL_MACHINE, default view.
std::optional<std::string> driver_reg_read_string(std::string_view key, std::string_view name);
struct DriverDword {
    bool is_dword = false;
    std::uint32_t value = 0;
};
DriverDword driver_reg_read_dword(std::string_view key, std::string_view name);
std::optional<std::vector<std::uint8_t>> driver_reg_read_shader_cache(std::string_view key);
Result<void> driver_reg_write_dword(std::string_view key, std::string_view name, std::uint32_t value);
Result<void> driver_reg_write_binary(std::string_view key, std::string_view name,
                                     const std::vector<std::uint8_t>& bytes);

} // namespace zz::display
