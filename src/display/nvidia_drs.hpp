#pragma once
// The NVIDIA driver's global settings for games: ten DWORD settings of the driver's
// base profile, read and written through NVAPI's driver settings functions. No state
// in memory: every operation loads NVAPI, opens a session and closes it again. What
// the settings were before the first apply is kept in "nvidia_driver_backup.json" in
// the state folder, and the restore brings exactly that back.
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/nvapi_drs.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zz::display {

struct NvidiaDriverAudit {
    bool nvapi_available = false;
    bool low_latency_ultra = false;
    bool max_prerendered_one = false;
    bool prefer_max_performance = false;
    bool cuda_p2_disabled = false;
    bool shader_cache_unlimited = false;
    bool texture_high_perf = false;
    bool all_optimized = false;
    std::string summary;
    std::string summary_en;
};
void to_json(Json& j, const NvidiaDriverAudit& a);

inline constexpr const char* kNoNvapiDriver = "Kein NVIDIA NVAPI64 Treiber gefunden.";
inline constexpr const char* kNvidiaBackupFileName = "nvidia_driver_backup.json";

// The loaded function set; the removal function is optional.
struct NvapiDrs {
    std::unique_ptr<platform::NvapiDrsLibrary> library;
    bool can_delete = false;
};
// Loads and initialises NVAPI with every required DRS entry point; nothing when it
// cannot. Every set returned must be unloaded once by its user.
std::optional<NvapiDrs> load_nvapi_drs();

// Writes one DWORD setting; the error "NVAPI SetSetting 0x<id> rc=<status>".
Result<void> set_drs_dword_setting(platform::NvapiDrsLibrary& nvapi, platform::NvDrsSession session,
                                   platform::NvDrsProfile profile, std::uint32_t id, std::uint32_t value);
struct DrsRead {
    std::int32_t status = 0; // 0: read
    std::uint32_t value = 0;
};
DrsRead get_drs_dword_setting(platform::NvapiDrsLibrary& nvapi, platform::NvDrsSession session,
                              platform::NvDrsProfile profile, std::uint32_t id);

NvidiaDriverAudit nvidia_driver_audit();
// Keeps the ten settings as they stand (once), writes the esports set and saves.
Result<NvidiaDriverAudit> apply_nvidia_esports_driver_impl();
// Puts back what the backup keeps (without one: removes the ten settings) and saves.
Result<NvidiaDriverAudit> restore_nvidia_driver_defaults_impl();
// The restore as the Windows settings restore runs it: a machine without an NVIDIA
// driver has nothing to restore.
Result<void> restore_nvidia_driver_if_present();

} // namespace zz::display
