#pragma once
// Display clarity: a computed gamma ramp that lifts the shadows, with contrast,
// brightness and a warm tint, on one, the primary or every monitor. It writes
// through the gamma owner, which keeps each monitor's original.
#include "core/json.hpp"
#include "core/result.hpp"
#include "display/gamma_owner.hpp"
#include "display/gamma_ramps.hpp"
#include "shell/types.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zz::display {

struct DisplayClarityStatus {
    shell::DisplayClarityConfig config;
    bool gamma_lut_supported = false;
    std::vector<MonitorInfo> monitors;
    std::vector<std::string> applied_monitors;
    bool flash_shield_running = false;
    bool flash_dim_currently_active = false;
    std::uint8_t last_screen_luma = 0;
    std::uint32_t flash_events_blocked = 0;
    std::string status_message;
};
void to_json(Json& j, const DisplayClarityStatus& s);

// The clarity curve on a base ramp, in single precision.
GammaRamp clarity_ramp(const GammaRamp& base, const shell::DisplayClarityConfig& config);

// The names a target text ("ALL", "PRIMARY", empty, or a device name, ignoring
// ASCII case) picks from the list; "\\.\DISPLAY1" when the list is empty.
std::vector<std::string> resolve_targets(const std::string& target, const std::vector<MonitorInfo>& monitors);

class DisplayClarityEngine {
  public:
    static constexpr std::string_view kStateKey = "clarity";

    // Lists the monitors and keeps their originals; writes nothing to them. The
    // saved configuration starts switched off.
    DisplayClarityEngine(std::optional<shell::DisplayClarityConfig> saved, std::shared_ptr<GammaRampOwner> owner);

    DisplayClarityStatus apply(const shell::DisplayClarityConfig& config);
    DisplayClarityStatus restore_original_gamma();
    // The clean shutdown's step: the original gamma back, and from now on nothing is
    // applied any more. The monitors that still show a ramp of this program.
    std::vector<std::string> restore_original_gamma_for_exit();
    DisplayClarityStatus status() const;
    shell::DisplayClarityConfig config() const;

  private:
    std::vector<std::string> restore_locked();
    DisplayClarityStatus status_locked() const;

    mutable std::mutex mutex_;
    std::shared_ptr<GammaRampOwner> owner_;
    std::vector<MonitorInfo> monitors_;
    std::vector<std::string> applied_monitors_;
    shell::DisplayClarityConfig config_;
    std::string status_message_;
    bool gamma_lut_supported_ = false;
    bool closed_ = false; // the program is ending: apply changes nothing

    std::shared_ptr<std::atomic<bool>> flash_shield_running_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> flash_dim_currently_active_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint8_t>> last_screen_luma_ = std::make_shared<std::atomic<std::uint8_t>>(0);
    std::shared_ptr<std::atomic<std::uint32_t>> flash_events_blocked_ =
        std::make_shared<std::atomic<std::uint32_t>>(0);
};

// The switch of the shortcut and the tray: inverts enabled, with a visible lift
// when the stored one would show nothing.
shell::DisplayClarityConfig toggled_clarity_config(shell::DisplayClarityConfig current);
// Ctrl+Alt+B: reads the engine's configuration, then applies it toggled; a switch-on
// that reached no monitor fails with the engine's reason.
std::function<Result<void>()> clarity_hotkey_toggle(std::shared_ptr<DisplayClarityEngine> engine);

} // namespace zz::display
