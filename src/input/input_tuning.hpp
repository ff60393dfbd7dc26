#pragma once
// The Windows input path for games: mouse acceleration off with flat curves, the
// pointer speed at 10 of 20, the fastest keyboard repeat, no menu delay, USB
// selective suspend and Game DVR off, larger class-driver queues; and the audit that
// scores how well it is tuned. Every change is kept in the Windows settings backup
// before it is made.
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/registry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::input {

inline constexpr const char* kMouseQueueKey = "SYSTEM\\CurrentControlSet\\Services\\mouclass\\Parameters";
inline constexpr const char* kKeyboardQueueKey = "SYSTEM\\CurrentControlSet\\Services\\kbdclass\\Parameters";
inline constexpr const char* kGameDvrKey = "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
inline constexpr const char* kGameConfigStoreKey = "System\\GameConfigStore";
inline constexpr const char* kQueuesNeedAdmin =
    "Für Mouse/Keyboard Queue-Optimierung bitte als Administrator starten.";

// One XInput pad.
struct ConnectedController {
    std::uint32_t slot_index = 0;
    std::string name;
    std::string backend = "XInput";
    bool connected = true;
    float left_stick_x = 0, left_stick_y = 0, right_stick_x = 0, right_stick_y = 0;
    float left_trigger = 0, right_trigger = 0;
};
void to_json(Json& j, const ConnectedController& c);

struct InputTuningAudit {
    std::optional<bool> mouse_accel_disabled; // unknown when Windows could not be asked
    std::optional<std::uint32_t> mouse_speed_1_to_20;
    bool mouse_speed_optimal_6_of_11 = false;
    std::optional<std::uint32_t> mouse_queue_size;
    std::optional<std::uint32_t> keyboard_queue_size;
    std::optional<bool> usb_selective_suspend_ac_disabled;
    std::optional<bool> usb_selective_suspend_dc_disabled;
    bool game_dvr_disabled = false;
    bool is_elevated_admin = false;
    std::vector<ConnectedController> connected_controllers;
    std::uint64_t hid_game_device_count = 0;
    std::uint8_t score_pct = 0;
    std::vector<std::string> recommendations;
    std::vector<std::string> recommendations_en; // the same lines in English
};
void to_json(Json& j, const InputTuningAudit& a);

// A REG_DWORD of exactly 4 bytes; nothing for a missing key or value, another type
// or another size.
std::optional<std::uint32_t> input_reg_get_dword(platform::RegRoot root, std::string_view path,
                                                 std::string_view name);
Result<void> input_reg_set_dword(platform::RegRoot root, std::string_view path, std::string_view name,
                                 std::uint32_t value);
// Under HKEY_CURRENT_USER "Control Panel\Mouse".
Result<void> input_reg_set_binary(std::string_view name, std::string_view bytes);
// Under HKEY_CURRENT_USER.
Result<void> input_reg_set_string(std::string_view path, std::string_view name, std::string_view text);

// "AppCaptureEnabled", then "GameDVR_Enabled": 0 to switch Game DVR off, 1 on.
Result<void> set_game_dvr(bool disable);
// The mouse and keyboard class-driver queues at 24; administrator rights needed.
Result<void> optimize_input_queues();
// The rights check of it alone.
Result<void> optimize_input_queues_allowed();
// The flat 16.16 acceleration curves.
std::string smooth_mouse_x_curve();
std::string smooth_mouse_y_curve();

// Score and recommendations from the readings (the rest of the audit as read).
void score_input_audit(InputTuningAudit& audit);
InputTuningAudit build_input_tuning_audit();
// Every fix in its order (with administrator rights also the queues and the USB and
// interrupt tuning), then the audit.
Result<InputTuningAudit> apply_input_fixes();
// The Windows settings backup exists before a tweak changes anything; the tweak's
// error otherwise.
Result<void> require_windows_backup();

} // namespace zz::input
