#pragma once
// The audio endpoints in the registry: the helpers for their effect values, the
// device-id check, the list of output devices and the folder of the effect backups.
// Shared by the voice changer's microphone chain and the sound studio.
#include "core/result.hpp"
#include "platform/registry_values.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audio {

inline constexpr const char* kRenderKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
inline constexpr const char* kCaptureKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";
inline constexpr const char* kChildApoKey = "SOFTWARE\\EqualizerAPO\\Child APOs";
inline constexpr const char* kNameValueA = "{b3f8fa53-0004-438e-9003-51a46e139bfc},6";
inline constexpr const char* kNameValueB = "{a45c254e-df1c-4efd-8020-67d146a850e0},2";

struct FxRegValue {
    std::uint32_t type = 0;
    std::string bytes;
};

// Registry helpers on an open key.
std::optional<FxRegValue> fx_reg_query_value(const platform::RegKey& key, std::string_view name);
std::optional<std::uint32_t> fx_reg_get_dword(const platform::RegKey& key, std::string_view name);
std::optional<std::string> fx_reg_get_string(const platform::RegKey& key, std::string_view name);
// Little-endian UTF-16 up to the first NUL, lossy, trimmed.
std::string fx_reg_string_from_bytes(std::string_view bytes);
Result<platform::RegKey> fx_reg_create_hklm_key(std::string_view path);
std::string fx_reg_sz_bytes(std::string_view text);
std::string fx_reg_multi_sz_bytes(const std::vector<std::string>& texts);
Result<void> fx_reg_set_value(const platform::RegKey& key, std::string_view name, std::uint32_t type,
                              std::string_view bytes);
void fx_reg_delete_value(const platform::RegKey& key, std::string_view name);
// RegOpenKeyExW under HKEY_LOCAL_MACHINE.
std::optional<platform::RegKey> open_hklm_key(std::string_view path, std::uint32_t access);

// A braced GUID-like endpoint key name: 10 to 64 bytes of hexadecimal digits, "-",
// "{" and "}", beginning with "{" and ending with "}".
bool is_endpoint_key_name(std::string_view id);
// Text equality without regard to ASCII letter case, for effect ids of 38 characters.
bool is_effect_id(const std::optional<std::string>& value, std::string_view id);

// The SYSTEMTIME of a role value as one sort key (the render list's weights).
std::uint64_t render_recency_key(std::string_view bytes);

struct SoundDeviceInfo {
    std::string id;
    std::string name;
    std::string endpoint_label;
    bool is_default = false;
    bool loudness_eq_enabled = false;
    std::uint32_t release_time = 4;
    bool headphone_virtualization = false;
    bool virtual_surround = false;
    bool using_microsoft_sysfx = false;
    bool eq_apo_hooked = false;
    bool enhancements_enabled = true;
    bool has_backup = false;
    std::string vendor_apo_label;
};
// The active output devices, the most recently used first.
std::vector<SoundDeviceInfo> list_render_devices();

// A file of that name in the folder of the audio effect backups ("audio_fx_backups"
// of the state folder), created on the way; a valid file of the earlier place (the
// user data folder) is moved there once an elevated process asks for it.
// accept decides whether a file of the earlier place may be taken over.
bool is_valid_legacy_backup(std::string_view text);
std::filesystem::path audio_fx_backup_dir(std::string_view file_name,
                                          const std::function<bool(std::string_view)>& accept = is_valid_legacy_backup);
std::filesystem::path fx_device_backup_path(std::string_view device_id);

} // namespace zz::audio
