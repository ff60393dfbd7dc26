#pragma once
// The colour studio: saved profiles, the one that is live, and the three outputs
// (gamma ramp, NVIDIA digital vibrance, fullscreen colour matrix) with what each
// monitor and display had before the studio touched it.
#include "core/twin_text.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/threads.hpp"
#include "display/color_output.hpp"
#include "display/color_profiles.hpp"
#include "display/gamma_owner.hpp"

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zz::display {

struct ColorStudioStatus {
    std::vector<ColorProfile> profiles;
    std::optional<std::string> active_profile_id;
    bool auto_switch_enabled = true;
    bool reset_on_exit = true;
    std::optional<std::string> auto_switched_for_game;
    bool nvapi_vibrance_available = false;
    bool matrix_5x5_available = false;
    std::int32_t current_nv_vibrance = 50;
    std::int32_t default_nv_vibrance = 50;
    bool gamma_lut_supported = false;
    std::vector<MonitorInfo> monitors;
    std::string status_message;
    std::string status_message_en; // its English twin; empty when it has none
};
void to_json(Json& j, const ColorStudioStatus& s);

// "NVAPI OK · 5×5 GPU Matrix — · 16-Bit LUT HDR" and the like.
std::string color_studio_startup_line(bool nvapi, bool matrix, bool gamma);
// The line after an apply: "LIVE: „…“ …" when every output the profile needs took it.
struct OutputOutcome {
    bool gamma_failed = false;
    bool vibrance_needed = false;
    bool vibrance_failed = false;
    bool matrix_needed = false;
    bool matrix_failed = false;
};
// With its English twin.
TwinText color_apply_line(const ColorProfile& p, const OutputOutcome& outcome);

struct ColorStudioTimings {
    std::chrono::milliseconds startup_wait{2000};  // for the worker's availability report
    std::chrono::milliseconds shutdown_wait{1000}; // for its shutdown reply and its end, together
};

class ColorProfileEngine {
  public:
    static constexpr std::string_view kStateKey = "colors";

    explicit ColorProfileEngine(std::shared_ptr<GammaRampOwner> owner, ColorStudioTimings timings = {});
    ~ColorProfileEngine();
    ColorProfileEngine(const ColorProfileEngine&) = delete;
    ColorProfileEngine& operator=(const ColorProfileEngine&) = delete;

    ColorStudioStatus status() const;
    ColorStudioStatus restore_neutral();

    ColorStudioStatus save_profile(const ColorProfile& profile, bool apply_now);
    ColorStudioStatus preview_profile(const ColorProfile& profile);
    Result<ColorStudioStatus> apply_saved_profile(const std::string& id);
    ColorStudioStatus delete_profile(const std::string& id);
    ColorStudioStatus set_auto_switch(bool enabled);
    ColorStudioStatus set_reset_on_exit(bool enabled);

    // The game watcher: the automatic switch, the game it switched for, the switch
    // to the game's first profile (true when one was applied), and the way back at
    // the game's end, only while the switch it made still stands.
    bool auto_switch_enabled() const;
    std::optional<std::string> auto_switched_for_game() const;
    bool switch_for_game(const std::string& exe);
    void restore_neutral_after_game();
    // The clean shutdown's step: neutral colours when the user asked for them at
    // exit, then no profile is applied any more and the colour-effect worker ends.
    // What still shows a change of this program (monitors, displays, the matrix, a
    // worker that did not end).
    std::vector<std::string> restore_neutral_on_exit();

  private:
    struct NvEntry {
        std::int32_t startup_percent = 50;
        std::int32_t default_percent = 50;
    };
    void apply_profile_locked(const ColorProfile& profile);
    // What could not be put back.
    std::vector<std::string> restore_neutral_locked();
    // Asks the worker to end and waits up to the shutdown wait; false when it did not end.
    bool stop_worker();
    // A status whose line says that the program is ending and nothing was applied.
    ColorStudioStatus refused_locked() const;
    void save_locked();
    void set_vibrance_locked(const std::vector<std::string>& names, std::int32_t percent, VibranceResult* result);
    ColorStudioStatus status_locked() const;
    void start_worker();

    mutable std::mutex mutex_;
    std::shared_ptr<GammaRampOwner> owner_;
    ColorStudioTimings timings_;
    std::unique_ptr<ColorMatrixSender> matrix_sender_;
    std::optional<threads::NamedThread> worker_;
    std::shared_future<void> worker_ended_;
    std::vector<ColorProfile> profiles_;
    std::vector<MonitorInfo> monitors_;
    std::string status_message_;
    std::string status_message_en_;
    std::optional<std::string> active_profile_id_;
    std::optional<std::string> auto_switched_for_game_;
    std::map<std::string, NvEntry> nv_displays_;
    VibranceStore vibrance_store_;
    std::int32_t current_nv_vibrance_ = 50;
    std::int32_t default_nv_vibrance_ = 50;
    bool auto_switch_enabled_ = true;
    bool reset_on_exit_ = true;
    bool nvapi_vibrance_available_ = false;
    bool matrix_5x5_available_ = false;
    bool gamma_lut_supported_ = false;
    bool store_damaged_ = false;
    bool closed_ = false; // the program is ending: no profile is applied any more
};

} // namespace zz::display
