#pragma once
// The effect values of one output device: written into its FxProperties key (with
// Equalizer APO hooked in front of the Microsoft effects when asked), kept in a
// one-time backup beside what else the sound studio changes (Equalizer APO's child
// key, ducking, the audio engine's priority), and put back from it.
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/twin_text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audio {

inline constexpr const char* kFxDisplayName = "{b725f130-47ef-101a-a5f1-02608c9eebac},10";
inline constexpr const char* kFxStreamEffect = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5";
inline constexpr const char* kFxModeEffect = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6";
inline constexpr const char* kFxLoudness = "{e0a941a0-88a2-4df5-8d6b-dd20bb06e8fb},4";
inline constexpr const char* kFxReleaseTime = "{9c00eeed-edce-4cd8-ae08-cb05e8ef57a0},3";
inline constexpr const char* kFxHeadphone = "{e0a941a0-88a2-4df5-8d6b-dd20bb06e8fb},3";
inline constexpr const char* kFxSurround = "{e0a941a0-88a2-4df5-8d6b-dd20bb06e8fb},2";
inline constexpr const char* kFxEnhancementsSwitch = "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5";
inline constexpr const char* kMsStreamEffect = "{62dc1a93-ae24-464c-a43e-452f824c4250}";
inline constexpr const char* kMsModeEffect = "{637c490d-eee3-4c0a-973f-371958802da2}";
inline constexpr const char* kEapoPreMixEffect = "{EACD2258-FCAC-4FF4-B36D-419E924A6D79}";
inline constexpr const char* kEapoPostMixEffect = "{EC1CC9CE-FAED-4822-828A-82A81A6F018F}";

struct FxRegValueBackup {
    std::string name;
    std::uint32_t reg_type = 0;
    std::string data_b64;
};

struct FxDeviceBackup {
    std::string device_id;
    std::string device_name;
    std::string captured_at_iso;
    std::vector<FxRegValueBackup> values;
    // Beyond the effect values: whether the FxProperties key was there at all, and
    // (when system_state_recorded) Equalizer APO's child key, the ducking value and
    // the audio engine's priority class as they were. Files without these members
    // hold only the effect values of an existing key.
    bool fx_key_existed = true;
    bool system_state_recorded = false;
    bool child_key_existed = false;
    std::vector<FxRegValueBackup> child_values;
    std::optional<FxRegValueBackup> ducking;
    std::optional<std::uint32_t> audiodg_priority_class;
};
std::string fx_device_backup_json(const FxDeviceBackup& b);
Result<FxDeviceBackup> parse_fx_device_backup(std::string_view text);
// Whether an elevated process may take over this file from the user-writable folder:
// it belongs to the device and holds only the values the effect write manages, with
// their types.
bool acceptable_device_backup(std::string_view text, std::string_view device_id);

std::string fx_properties_key(std::string_view device_id);
std::string eapo_child_key(std::string_view device_id);

// The 12-byte property blobs of the boolean and number effect values.
std::string fx_bool_blob(bool on);
std::string fx_number_blob(std::uint32_t value);

bool wmalfx_dll_available();

// Whether Equalizer APO was hooked, or the error text. A write that fails part-way
// puts back what this call had already changed before it answers.
Result<bool> backup_and_write_fx_properties(std::string_view device_id, std::string_view device_name, bool loudness,
                                            std::uint32_t release_time, bool headphone_virtualization,
                                            bool virtual_surround, bool hook_eapo);
// The success message with its English twin, or the error text.
Result<TwinText> put_back_fx_properties(std::string_view device_id);
// The same, its German message only.
Result<std::string> restore_fx_properties(std::string_view device_id);

} // namespace zz::audio
