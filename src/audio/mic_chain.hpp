#pragma once
// The voice plug-in in one microphone's capture path through Equalizer APO: the
// microphone list, the plug-in file, the effect values with their one-time backup and
// its restore, and the managed block of Equalizer APO's config.txt.
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audio {

inline constexpr const char* kEqualizerApoClsid = "{EACD2258-FCAC-4FF4-B36D-419E924A6D79}";
inline constexpr const char* kKstVoiceBlockBegin =
    "# >>> ZizirurIzudur Mikrofon (automatisch verwaltet, bitte nicht aendern)";
inline constexpr const char* kKstVoiceBlockEnd = "# <<< ZizirurIzudur Mikrofon";
inline constexpr const char* kFxSlot5 = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5";
inline constexpr const char* kFxSlot1 = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1";
inline constexpr const char* kFxModes5 = "{d3993a3f-99c2-4402-b5ec-a92a0367664b},5";
inline constexpr const char* kFxEnhancementsOff = "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5";

struct MicDeviceInfo {
    std::string id;
    std::string name;
    bool is_default = false;
};
void to_json(Json& j, const MicDeviceInfo& m);

struct MicBackupValue {
    std::string name;
    std::uint32_t type = 0;
    std::string data_b64;
};
struct MicBackup {
    std::string device_id;
    bool fx_key_existed = false;
    std::vector<MicBackupValue> values;
};
std::string mic_backup_json(const MicBackup& b);
Result<MicBackup> parse_mic_backup(std::string_view text);

std::string mic_fx_key(std::string_view device_id);
std::string mic_child_key(std::string_view device_id);

std::vector<MicDeviceInfo> list_capture_devices();
// The recency of a capture endpoint's role value (the capture list's weights).
std::uint64_t capture_recency_key(std::string_view bytes);

std::string plugin_file_name();
Result<std::filesystem::path> deploy_voice_fx_plugin();

std::filesystem::path mic_backup_path(std::string_view device_id);
// Written atomically and read back before anything is changed.
Result<void> backup_mic_fx(std::string_view device_id);
Result<void> write_mic_fx_properties(std::string_view device_id);

struct VoiceConfigTarget {
    std::string device_id;
    std::filesystem::path plugin_path;
};
Result<void> write_eapo_voice_config(const std::optional<VoiceConfigTarget>& target);
// config.txt without the managed block (a begin line without its end drops only the
// block's own lines after it), each kept line ending in CR LF.
std::string strip_voice_block(std::string_view config);
// The microphone the managed block of config.txt names, if there is one.
std::optional<std::string> managed_block_device();
// Microphones that have a backup file.
std::vector<std::string> backed_up_mics();

// The backup file is deleted only when every value went back.
Result<void> restore_mic_fx(std::string_view device_id);

// config.txt and kst_voice.txt as they are, to put back after a failed set-up.
struct VoiceConfigSnapshot {
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> config;
    std::optional<std::string> include;
};
VoiceConfigSnapshot snapshot_voice_config();
void restore_voice_config(const VoiceConfigSnapshot& s);

} // namespace zz::audio
