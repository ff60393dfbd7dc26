/*
 * Turns a clarity configuration into gamma ramps and puts them on the chosen monitors as one layer
 * of a shared GammaRampOwner. apply refreshes the monitor list, lets the owner capture originals,
 * resolves the target text to device names, takes the layer off monitors no longer targeted and
 * then sets clarity_ramp as the curve on the targets. mutex_ guards the configuration, the monitor
 * lists and the message, while the flash values are atomics. Once restore_original_gamma_for_exit
 * has run, apply returns early and writes nothing.
 */
#include "display/display_clarity.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <optional>
#include <cmath>
#include <fmt/format.h>

namespace zz::display {
namespace {

// These texts are also lookup keys: clarity_message_en compares the whole string, so a new fixed
// text needs its own English line there.
constexpr const char* kReady = "Hardware-Display-LUT bereit (0,00 ms FPS-Verlust, 0 % Injection).";
constexpr const char* kLimited = "Display-Gamma-LUT im aktuellen HDR/Treiber-Modus eingeschränkt.";
constexpr const char* kHdrHint =
    "Hinweis: Windows-HDR/ACM sperrt ggf. Hardware-Gamma-LUTs — bei SDR-Profilen sofort aktiv.";
constexpr const char* kOriginal = "Original-Monitor-Farbprofil aktiv (100 % Standard).";
constexpr const char* kRestored = "Original-Monitor-Gamma sauber wiederhergestellt.";
constexpr const char* kClosedText = "ZizirurIzudur wird beendet — die Anzeige bleibt im Original.";

std::uint16_t to_level(float y) {
    // Clamping before scaling keeps the cast in the 16-bit range when contrast or brightness
    // pushes y past 0 or 1; 1.2 becomes 65535 and 0.5 becomes 32768.
    const float v = std::round(std::clamp(y, 0.0f, 1.0f) * 65535.0f);
    return static_cast<std::uint16_t>(std::clamp(v, 0.0f, 65535.0f));
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::ranges::find(names, name) != names.end();
}

} // namespace

namespace {

// The English twin of a fixed status text; none for the others.
std::optional<std::string> clarity_message_en(std::string_view message) {
    if (message == kReady) return "Hardware display LUT ready (0.00 ms FPS loss, 0 % injection).";
    if (message == kLimited) return "Display gamma LUT limited in the current HDR/driver mode.";
    if (message == kHdrHint) return "Note: Windows HDR/ACM may lock hardware gamma LUTs — SDR profiles work at once.";
    if (message == kOriginal) return "Original monitor colour profile active (100 % standard).";
    if (message == kRestored) return "Original monitor gamma cleanly restored.";
    if (message == kClosedText) return "ZizirurIzudur is closing — the display stays as it was.";
    // The message of a successful apply carries a count and percentages, so it matches no constant
    // and ends here without a twin.
    return std::nullopt;
}

} // namespace

void to_json(Json& j, const DisplayClarityStatus& s) {
    j = Json::object();
    j["config"] = s.config;
    j["gamma_lut_supported"] = s.gamma_lut_supported;
    serialize_monitor_list(j, s.monitors);
    j["applied_monitors"] = s.applied_monitors;
    j["flash_shield_running"] = s.flash_shield_running;
    j["flash_dim_currently_active"] = s.flash_dim_currently_active;
    j["last_screen_luma"] = s.last_screen_luma;
    j["flash_events_blocked"] = s.flash_events_blocked;
    j["status_message"] = s.status_message;
    j["status_message_en"] = json::nullable(clarity_message_en(s.status_message));
}

GammaRamp clarity_ramp(const GammaRamp& base, const shell::DisplayClarityConfig& config) {
    const float s = std::clamp(config.shadow_lift, 0.0f, 1.0f);
    const float k = std::clamp(config.contrast, 0.85f, 1.35f);
    const float b = std::clamp(config.brightness, 0.7f, 1.25f);
    const float w = std::clamp(config.warm_eye_care, 0.0f, 0.6f);
    // One factor per channel, the first left at full level. At the largest w, 0.6, the second
    // drops to 0.916 and the third to 0.748, which gives the warm tint.
    const float gains[3] = {1.0f, 1.0f - 0.14f * w, 1.0f - 0.42f * w};
    // An exponent below 1 raises values between 0 and 1. It runs from 1 without lift down to 0.58
    // at full lift; a lift of 0.4 gives 0.832.
    const float e = 1.0f - 0.42f * s;
    GammaRamp out{};
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < 256; ++i) {
            float x = static_cast<float>(base[c * 256 + i]) / 65535.0f;
            // At a lift of 0, or for an entry at 0, the blend would give x back, so skipping it
            // loses nothing.
            if (s > 0.001f && x > 0.0f) {
                const float p = std::pow(x, e);
                // The weight of the lifted value fades from 1 at black to 0 at white, so
                // highlights stay put. With a lift of 0.4, x = 0.1 gives p ≈ 0.147 and q ≈ 0.863,
                // hence about 0.141.
                const float q = std::pow(1.0f - x, 1.4f);
                x = p * q + (1.0f - q) * x;
            }
            // Contrast turns around the middle grey 0.5, and brightness and tint scale the result
            // afterwards: 0.25 at contrast 1.2 becomes 0.2, then 0.22 at brightness 1.1. to_level
            // cuts off whatever leaves 0..1.
            out[c * 256 + i] = to_level(((x - 0.5f) * k + 0.5f) * b * gains[c]);
        }
    return out;
}

std::vector<std::string> resolve_targets(const std::string& target, const std::vector<MonitorInfo>& monitors) {
    // The result holds at least one name in every case, and the front() calls below rely on this
    // early return.
    if (monitors.empty()) return {"\\\\.\\DISPLAY1"};
    if (text::iequals_ascii(target, "ALL")) {
        std::vector<std::string> all;
        for (const auto& m : monitors)
            all.push_back(m.device_name);
        return all;
    }
    if (target.empty() || text::iequals_ascii(target, "PRIMARY")) {
        const auto it = std::ranges::find_if(monitors, &MonitorInfo::is_primary);
        return {(it != monitors.end() ? *it : monitors.front()).device_name};
    }
    const auto it = std::ranges::find_if(
        monitors, [&](const MonitorInfo& m) { return text::iequals_ascii(m.device_name, target); });
    // A name that is not in the list, such as that of an unplugged monitor, falls back to the
    // first listed one.
    return {(it != monitors.end() ? *it : monitors.front()).device_name};
}

DisplayClarityEngine::DisplayClarityEngine(std::optional<shell::DisplayClarityConfig> saved,
                                           std::shared_ptr<GammaRampOwner> owner)
    : owner_(owner ? std::move(owner) : GammaRampOwner::create()) {
    monitors_ = list_monitors();
    // Supported means that at least one listed monitor let its ramp be read; apply also sets the
    // flag once a write succeeds.
    gamma_lut_supported_ = owner_->capture(monitors_) > 0;
    config_ = saved.value_or(shell::DisplayClarityConfig{});
    // The saved curve values survive for the next switch-on, but both switches start off because
    // nothing has been written to a monitor yet.
    config_.enabled = false;
    config_.flashbang_shield = false;
    status_message_ = gamma_lut_supported_ ? kReady : kLimited;
}

DisplayClarityStatus DisplayClarityEngine::apply(const shell::DisplayClarityConfig& config) {
    {
        // The lock ends with this block because status() takes the same non-recursive mutex again;
        // calling it inside would deadlock.
        std::lock_guard lock(mutex_);
        if (closed_) {
            auto s = status_locked();
            s.status_message = kClosedText;
            return s;
        }
        // An empty enumeration keeps the previous list, so a failed listing does not redirect the
        // targets to the fallback name.
        if (auto fresh = list_monitors(); !fresh.empty()) monitors_ = std::move(fresh);
        // A monitor met for the first time, or recalibrated since, gets its original kept.
        owner_->capture(monitors_);
        const auto targets = resolve_targets(config.target_monitor, monitors_);
        // Monitors that drop out of the selection lose the layer first: with A and B applied and A
        // as the new target, B is cleared here and A gets its new curve below.
        for (const auto& name : applied_monitors_)
            if (!config.enabled || !contains(targets, name)) (void)owner_->clear_layer(RampLayer::clarity, name);
        config_ = config;
        if (config.enabled) {
            std::vector<std::string> written;
            for (const auto& name : targets) {
                // The owner keeps this curve and runs it again whenever it rewrites the monitor,
                // for instance after a colour change. The configuration is therefore captured by
                // value and does not follow later changes of config_.
                const bool ok = owner_->set_layer(RampLayer::clarity, name, [config](const GammaRamp& base) {
                    return clarity_ramp(base, config);
                });
                if (ok) written.push_back(name);
            }
            applied_monitors_ = std::move(written);
            if (!applied_monitors_.empty()) {
                gamma_lut_supported_ = true;
                status_message_ = fmt::format(
                    "Clarity-LUT aktiv auf {} Monitor(en) (Shadow-Lift {} %, Kontrast {:.2f}x — 0,00 ms GPU-Last).",
                    applied_monitors_.size(), static_cast<long long>(std::round(config.shadow_lift * 100.0f)),
                    config.contrast);
            } else {
                status_message_ = kHdrHint;
            }
        } else if (config.flashbang_shield) {
            applied_monitors_.clear();
        } else {
            // Clarity's own layer goes everywhere; a colour profile stays.
            owner_->clear_layer_everywhere(RampLayer::clarity);
            applied_monitors_.clear();
            status_message_ = kOriginal;
        }
    }
    flash_shield_running_->store(false);
    flash_dim_currently_active_->store(false);
    return status();
}

std::vector<std::string> DisplayClarityEngine::restore_locked() {
    shell::DisplayClarityConfig defaults;
    // The target choice outlives the reset, while the switches and curve values go back to their
    // defaults. The caller must hold mutex_.
    defaults.target_monitor = config_.target_monitor;
    config_ = defaults;
    auto left = owner_->clear_layer_everywhere(RampLayer::clarity);
    applied_monitors_.clear();
    status_message_ = kRestored;
    return left;
}

DisplayClarityStatus DisplayClarityEngine::restore_original_gamma() {
    flash_shield_running_->store(false);
    flash_dim_currently_active_->store(false);
    {
        std::lock_guard lock(mutex_);
        (void)restore_locked();
    }
    return status();
}

std::vector<std::string> DisplayClarityEngine::restore_original_gamma_for_exit() {
    flash_shield_running_->store(false);
    flash_dim_currently_active_->store(false);
    std::lock_guard lock(mutex_);
    // Set under the same lock as the restore, so an apply waiting for the mutex finds the engine
    // closed and cannot write a ramp after the original is back.
    closed_ = true;
    return restore_locked();
}

// Needs mutex_ held by the caller; apply uses it directly for its closed answer because it already
// has the lock.
DisplayClarityStatus DisplayClarityEngine::status_locked() const {
    DisplayClarityStatus s;
    s.config = config_;
    s.gamma_lut_supported = gamma_lut_supported_;
    s.monitors = monitors_;
    s.applied_monitors = applied_monitors_;
    s.status_message = status_message_;
    s.flash_shield_running = flash_shield_running_->load();
    s.flash_dim_currently_active = flash_dim_currently_active_->load();
    s.last_screen_luma = last_screen_luma_->load();
    s.flash_events_blocked = flash_events_blocked_->load();
    return s;
}

DisplayClarityStatus DisplayClarityEngine::status() const {
    std::lock_guard lock(mutex_);
    return status_locked();
}

shell::DisplayClarityConfig DisplayClarityEngine::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

shell::DisplayClarityConfig toggled_clarity_config(shell::DisplayClarityConfig current) {
    current.enabled = !current.enabled;
    // A lift under 0.05 with a contrast within 0.02 of 1 would be hardly visible, so switching on
    // sets 0.4 and 1.12. A stored contrast of 1.1 is kept as it is, even without lift.
    if (current.enabled && current.shadow_lift < 0.05f && std::abs(current.contrast - 1.0f) <= 0.02f) {
        current.shadow_lift = 0.4f;
        current.contrast = 1.12f;
    }
    return current;
}

std::function<Result<void>()> clarity_hotkey_toggle(std::shared_ptr<DisplayClarityEngine> engine) {
    return [engine = std::move(engine)]() -> Result<void> {
        const auto before = engine->config();
        const auto next = toggled_clarity_config(before);
        const auto status = engine->apply(next);
        if (next.enabled && status.applied_monitors.empty()) {
            // Nothing switched: the shortcut leaves clarity as it was, so the next press switches it on.
            (void)engine->apply(before);
            // The reason comes from the first apply, since the second one has replaced the
            // engine's message by now.
            return fail(status.status_message);
        }
        return {};
    };
}

} // namespace zz::display
