/*
 * Audits the Windows input settings, scores them and applies a fixed set of changes.
 * build_input_tuning_audit collects the readings into one struct and hands it to
 * score_input_audit, which derives the points and the advice from them. apply_input_fixes insists
 * on a backup, writes the settings in order, and returns a newly built audit, so its caller sees
 * what holds afterwards and not what was requested. Where a reading is optional, empty means
 * unknown.
 */
#include "input/input_tuning.hpp"

#include "core/text.hpp"
#include "input/input_settings.hpp"
#include "input/usb_irq.hpp"
#include "optimizer/windows_backup.hpp"
#include "platform/input_devices.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <array>

namespace zz::input {

using platform::RegRoot;

namespace {

constexpr const char* kMouseKey = "Control Panel\\Mouse";

// Writes each point as eight bytes, lowest first, whatever the byte order of the machine, so five
// points give 40 bytes. 0xCCCC0 becomes C0 CC 0C followed by five zero bytes.
std::string little_endian_curve(const std::array<std::uint64_t, 5>& points) {
    std::string out;
    for (auto v : points)
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// The negative side of a 16-bit value reaches one step further, so each side has its own divisor:
// -32768 gives exactly -1 and 32767 exactly 1.
float thumb(std::int16_t s) { return s < 0 ? static_cast<float>(s) / 32768.0f : static_cast<float>(s) / 32767.0f; }

// Takes a snapshot of the pads. A library that cannot be loaded gives an empty list, just as no
// pads would.
std::vector<ConnectedController> xinput_pads() {
    std::vector<ConnectedController> out;
    const auto xinput = platform::XInputLibrary::load();
    if (!xinput) return out;
    // XInput has four slots, and an empty one is skipped, so a list position is not a slot: pads
    // in slots 0 and 2 give two entries, named #1 and #3.
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        const auto s = xinput->get_state(slot);
        if (!s) continue;
        ConnectedController c;
        c.slot_index = slot;
        c.name = fmt::format("XInput Controller #{}", slot + 1);
        // Sticks are scaled to -1..1 and triggers to 0..1, with no dead zone applied, so a resting
        // stick may read slightly off zero.
        c.left_stick_x = thumb(s->thumb_lx);
        c.left_stick_y = thumb(s->thumb_ly);
        c.right_stick_x = thumb(s->thumb_rx);
        c.right_stick_y = thumb(s->thumb_ry);
        c.left_trigger = static_cast<float>(s->left_trigger) / 255.0f;
        c.right_trigger = static_cast<float>(s->right_trigger) / 255.0f;
        out.push_back(std::move(c));
    }
    return out;
}

// Counts joysticks (4), game pads (5) and multi-axis controllers (8) on the generic desktop page.
// One pad may show up here and in XInput too, so the two counts must not be added. A failed
// listing also gives 0.
std::uint64_t hid_game_devices() {
    const auto list = platform::raw_input_hid_devices();
    if (!list) return 0;
    std::uint64_t n = 0;
    for (const auto& d : *list)
        if (d.usage_page == 1 && (d.usage == 4 || d.usage == 5 || d.usage == 8)) ++n;
    return n;
}

} // namespace

void to_json(Json& j, const ConnectedController& c) {
    j = Json{{"slot_index", c.slot_index},
             {"name", c.name},
             {"backend", c.backend},
             {"connected", c.connected},
             {"left_stick_x", json::float_value(c.left_stick_x)},
             {"left_stick_y", json::float_value(c.left_stick_y)},
             {"right_stick_x", json::float_value(c.right_stick_x)},
             {"right_stick_y", json::float_value(c.right_stick_y)},
             {"left_trigger", json::float_value(c.left_trigger)},
             {"right_trigger", json::float_value(c.right_trigger)}};
}

// Optional readings pass through json::nullable, whereas game_dvr_disabled is a plain bool and
// cannot express unknown.
void to_json(Json& j, const InputTuningAudit& a) {
    j = Json{{"mouse_accel_disabled", json::nullable(a.mouse_accel_disabled)},
             {"mouse_speed_1_to_20", json::nullable(a.mouse_speed_1_to_20)},
             {"mouse_speed_optimal_6_of_11", a.mouse_speed_optimal_6_of_11},
             {"mouse_queue_size", json::nullable(a.mouse_queue_size)},
             {"keyboard_queue_size", json::nullable(a.keyboard_queue_size)},
             {"usb_selective_suspend_ac_disabled", json::nullable(a.usb_selective_suspend_ac_disabled)},
             {"usb_selective_suspend_dc_disabled", json::nullable(a.usb_selective_suspend_dc_disabled)},
             {"game_dvr_disabled", a.game_dvr_disabled},
             {"is_elevated_admin", a.is_elevated_admin},
             {"connected_controllers", a.connected_controllers},
             {"hid_game_device_count", a.hid_game_device_count},
             {"score_pct", a.score_pct},
             {"recommendations", a.recommendations},
             {"recommendations_en", a.recommendations_en}};
}

// A missing key, a missing value, another type and a wrong size all come back as empty, so the
// caller cannot tell them apart.
std::optional<std::uint32_t> input_reg_get_dword(RegRoot root, std::string_view path, std::string_view name) {
    const auto key = platform::reg_open_key_read(root, path, platform::RegView::default_view);
    if (!key) return std::nullopt;
    const auto v = platform::reg_key_get_typed(*key, name);
    if (!v || v->type != platform::kRegTypeDword || v->bytes.size() != 4) return std::nullopt;
    std::uint32_t out = 0;
    // The bytes are stored lowest first, so the loop starts at the last: 18 00 00 00 gives 24. The
    // unsigned cast keeps a byte of 0x80 or more from being sign-extended over the upper bits.
    for (int i = 3; i >= 0; --i)
        out = (out << 8) | static_cast<unsigned char>(v->bytes[static_cast<std::size_t>(i)]);
    return out;
}

namespace {

// The common path of the three setters below: it opens the key, lets the callable write, and
// treats any nonzero return as failure. The key lives only for this call, so the callable must not
// keep it.
template <class Write>
Result<void> write_value(RegRoot root, std::string_view path, std::string_view name, Write write) {
    auto key = platform::reg_create_key(root, path, platform::kKeyWrite);
    if (!key) return fail(fmt::format("Registry-Schlüssel konnte nicht geöffnet werden: {}", path));
    if (write(*key) != 0) return fail(fmt::format("Registry-Wert '{}' konnte nicht geschrieben werden.", name));
    return {};
}

} // namespace

Result<void> input_reg_set_dword(RegRoot root, std::string_view path, std::string_view name, std::uint32_t value) {
    return write_value(root, path, name,
                       [&](const platform::RegKey& k) { return platform::reg_write_dword(k, name, value); });
}

// Always writes to the user's mouse key. The view carries its length, so the zero bytes inside a
// curve do not cut it short.
Result<void> input_reg_set_binary(std::string_view name, std::string_view bytes) {
    return write_value(RegRoot::current_user, kMouseKey, name,
                       [&](const platform::RegKey& k) { return platform::reg_write_binary(k, name, bytes); });
}

Result<void> input_reg_set_string(std::string_view path, std::string_view name, std::string_view text) {
    return write_value(RegRoot::current_user, path, name,
                       [&](const platform::RegKey& k) { return platform::reg_write_sz(k, name, text); });
}

// Both curves rise in equal steps, 0xCCCC0 for x and 0x380000 for y, so the points lie on one
// straight line through zero and the ratio of y to x stays constant.
std::string smooth_mouse_x_curve() { return little_endian_curve({0x0, 0xCCCC0, 0x199980, 0x266640, 0x333300}); }
std::string smooth_mouse_y_curve() { return little_endian_curve({0x0, 0x380000, 0x700000, 0xA80000, 0xE00000}); }

// Both values are needed, as the audit counts recording as disabled only when each is 0. If the
// first write fails, the second is not tried.
Result<void> set_game_dvr(bool disable) {
    const std::uint32_t v = disable ? 0 : 1;
    if (auto r = input_reg_set_dword(RegRoot::current_user, kGameDvrKey, "AppCaptureEnabled", v); !r) return r;
    return input_reg_set_dword(RegRoot::current_user, kGameConfigStoreKey, "GameDVR_Enabled", v);
}

// Kept apart from the writing so that the elevation rule can be checked without changing anything.
Result<void> optimize_input_queues_allowed() {
    if (!shell::is_elevated()) return fail(kQueuesNeedAdmin);
    return {};
}

// These values lie under the local machine root, hence the elevation check before the first write.
// The audit reads the same two values back.
Result<void> optimize_input_queues() {
    if (auto allowed = optimize_input_queues_allowed(); !allowed) return allowed;
    if (auto r = input_reg_set_dword(RegRoot::local_machine, kMouseQueueKey, "MouseDataQueueSize", 24); !r) return r;
    return input_reg_set_dword(RegRoot::local_machine, kKeyboardQueueKey, "KeyboardDataQueueSize", 24);
}

void score_input_audit(InputTuningAudit& a) {
    // Only what was read scores: an unknown state earns nothing and asks for nothing.
    unsigned score = 0;
    // An empty optional equals neither true nor false, so an unknown state fails this test and the
    // matching advice test below. The weights add up to 100: with suspend unknown and the rest as
    // wanted, the score is 75 and no USB advice appears.
    if (a.mouse_accel_disabled == true) score += 30;
    if (a.mouse_speed_1_to_20 == 10u) score += 20;
    // Only mains counts; the battery state is reported but neither scored nor advised on.
    if (a.usb_selective_suspend_ac_disabled == true) score += 25;
    if (a.game_dvr_disabled) score += 25;
    a.score_pct = static_cast<std::uint8_t>(score);
    // Clearing first lets the same audit be scored again without doubling its advice.
    a.recommendations.clear();
    a.recommendations_en.clear();
    // Adds both languages together, so the same index in the two lists is the same advice.
    auto advise = [&](std::string de, std::string en) {
        a.recommendations.push_back(std::move(de));
        a.recommendations_en.push_back(std::move(en));
    };
    if (a.mouse_accel_disabled == false)
        advise(
            "Windows-Mausbeschleunigung (Zeigerbeschleunigung verbessern) ist AKTIV — per "
            "1-Klick deaktivieren für 100 % konsistentes Aim.",
            "Windows mouse acceleration (Enhance pointer precision) is ON — switch it off in one click for "
            "100 % consistent aim.");
    // The value test must come first, as dereferencing an empty optional is undefined.
    if (a.mouse_speed_1_to_20 && *a.mouse_speed_1_to_20 != 10)
        advise(
            fmt::format("Windows-Mausgeschwindigkeit steht auf {}/20 statt 10/20 (6/11) — auf "
                        "exaktes 1:1 (6/11) stellen, damit Windows keine Pixel überspringt.",
                        *a.mouse_speed_1_to_20),
            fmt::format("Windows pointer speed is at {}/20 instead of 10/20 (6/11) — set it to an exact 1:1 "
                        "(6/11) so that Windows skips no pixels.",
                        *a.mouse_speed_1_to_20));
    if (a.usb_selective_suspend_ac_disabled == false)
        advise("USB Selective Suspend ist im Energieplan AKTIV — deaktivieren, damit "
               "Gaming-Maus & Controller-USB-Ports niemals in den Schlafmodus fallen.",
               "USB selective suspend is ON in the power plan — switch it off so that the USB ports of your "
               "gaming "
               "mouse and controller never fall asleep.");
    if (!a.game_dvr_disabled)
        advise(
            "Windows GameDVR / Hintergrund-Aufzeichnung ist aktiv — per 1-Klick "
            "ausschalten gegen Frame-Pacing-Spikes & Input-Lag.",
            "Windows Game DVR / background recording is on — switch it off in one click against frame pacing "
            "spikes and input lag.");
}

// Scoring comes last because it depends on the fields filled before it. Queue sizes, elevation and
// controllers are reported without affecting the score. The suspend query starts a powercfg
// process, so a call is not cheap.
InputTuningAudit build_input_tuning_audit() {
    InputTuningAudit a;
    if (const auto p = get_mouse_params()) a.mouse_accel_disabled = p->acceleration == 0;
    a.mouse_speed_1_to_20 = get_mouse_speed();
    a.mouse_speed_optimal_6_of_11 = a.mouse_speed_1_to_20 == 10u;
    a.mouse_queue_size = input_reg_get_dword(RegRoot::local_machine, kMouseQueueKey, "MouseDataQueueSize");
    a.keyboard_queue_size = input_reg_get_dword(RegRoot::local_machine, kKeyboardQueueKey, "KeyboardDataQueueSize");
    const auto suspend = query_usb_selective_suspend();
    a.usb_selective_suspend_ac_disabled = suspend.ac_disabled;
    a.usb_selective_suspend_dc_disabled = suspend.dc_disabled;
    // An absent value is an empty optional, which does not equal 0, so both values must exist and
    // be 0 to count as disabled.
    a.game_dvr_disabled = input_reg_get_dword(RegRoot::current_user, kGameDvrKey, "AppCaptureEnabled") == 0u &&
                          input_reg_get_dword(RegRoot::current_user, kGameConfigStoreKey, "GameDVR_Enabled") == 0u;
    a.is_elevated_admin = shell::is_elevated();
    a.connected_controllers = xinput_pads();
    a.hid_game_device_count = hid_game_devices();
    score_input_audit(a);
    return a;
}

Result<void> require_windows_backup() {
    if (!optimizer::ensure_windows_backup()) return fail(optimizer::kNoWindowsBackup);
    return {};
}

// The backup comes before any change, so a failure there leaves the settings untouched. A later
// failure ends the call but does not undo earlier writes. The USB suspend, queue and IRQ steps are
// best effort: their results are dropped and cannot fail the call.
Result<InputTuningAudit> apply_input_fixes() {
    if (auto b = require_windows_backup(); !b) return fail(b.error());
    if (auto r = set_mouse_acceleration(true); !r) return fail(r.error());
    const std::pair<const char*, const char*> texts[] = {
        {"MouseSpeed", "0"}, {"MouseThreshold1", "0"}, {"MouseThreshold2", "0"}};
    // written holds the first failure: once it is set, the remaining registry writes are skipped
    // and its error is the one returned.
    Result<void> written = input_reg_set_binary("SmoothMouseXCurve", smooth_mouse_x_curve());
    if (written) written = input_reg_set_binary("SmoothMouseYCurve", smooth_mouse_y_curve());
    for (const auto& [name, value] : texts)
        if (written) written = input_reg_set_string(kMouseKey, name, value);
    // Delay 0 is the shortest and speed 31 the fastest that Windows offers; like the mouse values,
    // they are stored as text.
    if (written) written = input_reg_set_string("Control Panel\\Keyboard", "KeyboardDelay", "0");
    if (written) written = input_reg_set_string("Control Panel\\Keyboard", "KeyboardSpeed", "31");
    if (written) written = input_reg_set_string("Control Panel\\Desktop", "MenuShowDelay", "0");
    if (!written) return fail(written.error());
    // 10 is the one speed that earns points in the audit.
    if (auto r = set_mouse_speed(10); !r) return fail(r.error());
    (void)disable_usb_selective_suspend();
    if (auto r = set_game_dvr(true); !r) return fail(r.error());
    // Without elevation these steps are left out and the call still succeeds with the per-user
    // changes.
    if (shell::is_elevated()) {
        (void)optimize_input_queues();
        (void)apply_usb_irq_tweaks();
    }
    return build_input_tuning_audit();
}

} // namespace zz::input
