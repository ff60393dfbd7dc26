/*
 * Brings a colour profile to the gamma ramps, the NVIDIA vibrance and the colour matrix, and puts
 * back what was there before. The constructor captures the ramps, settles which vibrance level is
 * the display's own, starts the matrix worker and then loads the saved profiles. Public calls take
 * mutex_ and hand over to the _locked helpers, which expect it to be held; the mutex is not
 * recursive, so a helper must not call back into a public method. Results travel in a status line
 * with a German and an English text.
 */
#include "display/color_studio.hpp"

#include "core/text.hpp"
#include "display/display_clarity.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace zz::display {
namespace {

constexpr const char* kNeutral = "NEUTRAL · Desktop-Standard wiederhergestellt.";
constexpr const char* kNeutralEn = "NEUTRAL · desktop default restored.";
constexpr const char* kClosing = "ZizirurIzudur wird beendet — es wird kein Farbprofil mehr angewendet.";
constexpr const char* kClosingEn = "ZizirurIzudur is closing — no colour profile is applied any more.";

// The store's write errors; the detail is the system's.
constexpr ErrorFrame kSaveErrorFrames[] = {
    {"Die beschädigte Profildatei konnte nicht beiseitegelegt werden: ", "",
     "The damaged profile file could not be set aside: ", "", ErrorFrame::Detail::kept},
    {"Die Farbprofile konnten nicht gespeichert werden: ", "", "The colour profiles could not be saved: ", "",
     ErrorFrame::Detail::kept},
};

// Key for comparing game executables: " Game.EXE " and "game.exe" give the same key. Letters
// outside ASCII keep their case.
std::string folded(std::string_view s) {
    return text::ascii_lower(text::trim_unicode_space(s));
}

} // namespace

void to_json(Json& j, const ColorStudioStatus& s) {
    j = Json::object();
    j["profiles"] = s.profiles;
    j["active_profile_id"] = json::nullable(s.active_profile_id);
    j["auto_switch_enabled"] = s.auto_switch_enabled;
    j["reset_on_exit"] = s.reset_on_exit;
    j["auto_switched_for_game"] = json::nullable(s.auto_switched_for_game);
    j["nvapi_vibrance_available"] = s.nvapi_vibrance_available;
    j["matrix_5x5_available"] = s.matrix_5x5_available;
    j["current_nv_vibrance"] = s.current_nv_vibrance;
    j["default_nv_vibrance"] = s.default_nv_vibrance;
    j["gamma_lut_supported"] = s.gamma_lut_supported;
    serialize_monitor_list(j, s.monitors);
    j["status_message"] = s.status_message;
    // An empty twin means there is none, and the JSON says so with null.
    j["status_message_en"] = s.status_message_en.empty() ? Json(nullptr) : Json(s.status_message_en);
}

// The LUT slot differs from the other two: without a captured ramp it reads HDR, not a dash.
std::string color_studio_startup_line(bool nvapi, bool matrix, bool gamma) {
    return fmt::format("NVAPI {} · 5×5 GPU Matrix {} · 16-Bit LUT {}", nvapi ? "OK" : "—", matrix ? "OK" : "—",
                       gamma ? "OK" : "HDR");
}

// Says "not applied" only when all needed outputs failed. Gamma counts as needed for each profile,
// so needed runs from 1 to 3. If gamma and vibrance are needed and only vibrance fails, that is 1
// of 2, and the line still reads LIVE with "vibrance failed" at its end.
TwinText color_apply_line(const ColorProfile& p, const OutputOutcome& o) {
    std::vector<TwinText> failed;
    if (o.gamma_failed) failed.push_back({"Gamma fehlgeschlagen", "gamma failed"});
    if (o.vibrance_needed && o.vibrance_failed) failed.push_back({"Vibrance fehlgeschlagen", "vibrance failed"});
    if (o.matrix_needed && o.matrix_failed) failed.push_back({"Matrix fehlgeschlagen", "matrix failed"});
    const std::size_t needed = 1 + (o.vibrance_needed ? 1 : 0) + (o.matrix_needed ? 1 : 0);
    // The counts can be compared because a failure is listed only for an output that was also
    // counted as needed.
    if (failed.size() == needed) {
        TwinText line{"Farbprofil „" + p.name + "“ nicht angewendet — ",
                      "Colour profile “" + p.name + "” not applied — "};
        for (std::size_t i = 0; i < failed.size(); ++i) {
            line.de += (i ? " · " : "") + failed[i].de;
            line.en += (i ? " · " : "") + failed[i].en;
        }
        line.de += ".";
        line.en += ".";
        return line;
    }
    // The figures are the same in both languages, so only the quotation marks are passed in. A
    // black_equalizer of 0.25 prints as EQ 25%.
    const auto live = [&](std::string_view open, std::string_view close) {
        return fmt::format("LIVE: {}{}{} · VIB {}% · SAT {}% · γ {:.2f} · EQ {}%", open, p.name, close,
                           p.digital_vibrance, p.saturation, p.hardware_gamma,
                           static_cast<long long>(std::round(p.black_equalizer * 100.0f)));
    };
    TwinText line{live("„", "“"), live("“", "”")};
    for (const auto& f : failed) {
        line.de += " · " + f.de;
        line.en += " · " + f.en;
    }
    return line;
}

ColorProfileEngine::ColorProfileEngine(std::shared_ptr<GammaRampOwner> owner, ColorStudioTimings timings)
    : owner_(owner ? std::move(owner) : GammaRampOwner::create()), timings_(timings) {
    monitors_ = list_monitors();
    // One monitor with a captured ramp is enough.
    gamma_lut_supported_ = owner_->capture(monitors_) > 0;

    const auto levels = read_nv_display_levels();
    vibrance_store_ = load_vibrance_store();
    bool store_changed = false;
    // The store holds each display's own level and the one this program set last, so a run that
    // ended without a reset does not mistake its own setting for the user's. With original 50 and
    // applied 80, reading 80 now keeps 50 as the level to return to; reading 65 means a change
    // from elsewhere, and 65 becomes the new original.
    for (const auto& level : levels) {
        NvEntry entry{level.startup_percent, level.default_percent};
        auto it = vibrance_store_.find(level.display_name);
        if (it != vibrance_store_.end() && it->second.applied && *it->second.applied == level.startup_percent) {
            // Still the level this program set last: the display's own is the kept one.
            entry.startup_percent = it->second.original;
        } else if (it == vibrance_store_.end() || it->second.original != level.startup_percent ||
                   it->second.applied) {
            vibrance_store_[level.display_name] = {level.startup_percent, std::nullopt};
            store_changed = true;
        }
        nv_displays_.emplace(level.display_name, entry);
    }
    if (store_changed) save_vibrance_store(vibrance_store_);
    if (!levels.empty()) {
        nvapi_vibrance_available_ = true;
        // at() finds its entry, as the loop above made one for each level.
        current_nv_vibrance_ = nv_displays_.at(levels.front().display_name).startup_percent;
        default_nv_vibrance_ = levels.front().default_percent;
    }

    // Has to run before the startup line is built, which reports whether the matrix is available.
    start_worker();

    auto loaded = load_color_profiles();
    profiles_ = std::move(loaded.store.profiles);
    auto_switch_enabled_ = loaded.store.auto_switch_enabled;
    reset_on_exit_ = loaded.store.reset_on_exit;
    // Kept for the next save, which must know that the file on disk is damaged.
    store_damaged_ = loaded.damaged;
    status_message_ = color_studio_startup_line(nvapi_vibrance_available_, matrix_5x5_available_, gamma_lut_supported_);
    status_message_en_ = status_message_; // names and signs only
}

// Keeps the worker only if it reports success within startup_wait. If the thread does not start,
// does not answer in time or answers no, matrix_sender_ stays null and the engine runs on without
// a matrix.
void ColorProfileEngine::start_worker() {
    auto channel = std::make_shared<ColorMatrixChannel>();
    std::promise<bool> available;
    auto report = available.get_future();
    // Fulfilled as the thread's last act. A join cannot time out, so stop_worker waits on this and
    // joins only afterwards.
    auto ended = std::make_shared<std::promise<void>>();
    auto ended_future = ended->get_future().share();
    // The lambda holds its own shares of the channel and of ended, so a detached thread can go on
    // using them after this function has returned. The promise can only be moved; behind a
    // shared_ptr the lambda stays copyable.
    auto thread = threads::spawn("mag-color-matrix", threads::kDefaultStack,
                                 [available = std::make_shared<std::promise<bool>>(std::move(available)), channel,
                                  ended]() mutable {
                                     run_color_effect_worker(std::move(*available), channel);
                                     ended->set_value();
                                 });
    if (!thread) return;
    auto sender = std::make_unique<ColorMatrixSender>(channel);
    if (report.wait_for(timings_.startup_wait) != std::future_status::ready) {
        // A library that does not answer: the thread ends on its own once it can.
        thread->detach();
        return;
    }
    bool ok = false;
    // get() throws future_error when the worker dropped its promise without a value, which counts
    // as not available.
    try {
        ok = report.get();
    } catch (const std::future_error&) {
        ok = false;
    }
    if (!ok) {
        // The sender goes before the join, as in stop_worker, so that the thread is not waited for
        // while this side still holds one.
        sender.reset();
        thread->join();
        return;
    }
    matrix_sender_ = std::move(sender);
    worker_.emplace(std::move(*thread));
    worker_ended_ = ended_future;
    matrix_5x5_available_ = true;
}

// Finds nothing left to stop after restore_neutral_on_exit. Neutral colours are not restored here.
ColorProfileEngine::~ColorProfileEngine() {
    (void)stop_worker();
}

// One deadline covers both waits: with the default 1000 ms, a reply after 700 ms leaves 300 ms for
// the thread to end. A later call returns true at once, since worker_ is empty by then whether it
// was joined or detached.
bool ColorProfileEngine::stop_worker() {
    const auto deadline = std::chrono::steady_clock::now() + timings_.shutdown_wait;
    if (matrix_sender_) {
        auto done = std::make_shared<std::promise<void>>();
        auto reply = done->get_future();
        // A request that was not taken gets no reply, so waiting for one would only use up the
        // time.
        if (matrix_sender_->send({ColorMatrixRequest::Kind::shutdown, {}, false, nullptr, done}))
            (void)reply.wait_until(deadline);
        matrix_sender_.reset();
    }
    if (!worker_) return true;
    const bool ended = worker_ended_.valid() && worker_ended_.wait_until(deadline) == std::future_status::ready;
    if (ended)
        worker_->join();
    else
        worker_->detach(); // stuck in the library: the process must still end
    worker_.reset();
    return ended;
}

// Sets the level and notes it in the vibrance store as this program's doing, which the constructor
// relies on at the next start. On failure the store stays as it was. result may be null.
void ColorProfileEngine::set_vibrance_locked(const std::vector<std::string>& names, std::int32_t percent,
                                             VibranceResult* result) {
    const auto done = set_digital_vibrance(names, percent);
    if (result) *result = done;
    if (!done.success || !done.percent) return;
    bool changed = false;
    for (const auto& [display, entry] : nv_displays_) {
        if (std::ranges::none_of(names, [&](const std::string& n) { return text::iequals_ascii(n, display); }))
            continue;
        // The constructor made a store entry for each display in nv_displays_, so the lookup does
        // not create one with a made-up original. An unchanged level causes no write.
        if (auto& kept = vibrance_store_[display]; kept.applied != done.percent) {
            kept.applied = done.percent;
            changed = true;
        }
    }
    if (changed) save_vibrance_store(vibrance_store_);
}

// Resets the monitors the profile does not cover, then sets gamma, vibrance and matrix. A failed
// output does not stop the next; it is noted in outcome and named in the status line. Callers
// check closed_ first and set active_profile_id_ themselves.
void ColorProfileEngine::apply_profile_locked(const ColorProfile& profile) {
    // An empty answer keeps the last known monitors, so the profile still has something to resolve
    // its target against.
    if (auto fresh = list_monitors(); !fresh.empty()) monitors_ = std::move(fresh);
    if (owner_->capture(monitors_) > 0) gamma_lut_supported_ = true;
    const auto targets = resolve_targets(profile.target_monitor, monitors_);
    const auto is_target = [&](const std::string& name) {
        return std::ranges::any_of(targets, [&](const std::string& t) { return text::iequals_ascii(t, name); });
    };

    // Without this, going from a profile for two monitors to one for a single monitor would leave
    // the old colours on the other.
    for (const auto& name : owner_->kept_monitors()) {
        if (is_target(name)) continue;
        (void)owner_->clear_layer(RampLayer::colour, name);
        if (const auto it = nv_displays_.find(name); it != nv_displays_.end())
            set_vibrance_locked({name}, it->second.startup_percent, nullptr);
    }

    OutputOutcome outcome;
    for (const auto& name : targets) {
        // The owner gets a function that builds the ramp from a base, not a finished ramp. It
        // holds the profile by value, so it stays valid if it is called after this method ends.
        const bool ok = owner_->set_layer(RampLayer::colour, name, [profile](const GammaRamp& base) {
            return profile_gamma_ramp(base, profile.hardware_gamma, profile.black_equalizer, profile.contrast,
                                      profile.exposure, profile.red_gain, profile.green_gain, profile.blue_gain);
        });
        // One refusing monitor marks gamma as failed, while the others still get their ramp.
        if (!ok) outcome.gamma_failed = true;
    }

    // Shares the vibrance between driver and matrix. The matrix part is matrix_boost, so the split
    // must come before the matrix is computed.
    const auto split = vibrance_split(profile.digital_vibrance, nvapi_vibrance_available_);
    if (nvapi_vibrance_available_ && split.driver_percent) {
        outcome.vibrance_needed = true;
        VibranceResult result;
        set_vibrance_locked(targets, *split.driver_percent, &result);
        if (result.success && result.percent)
            current_nv_vibrance_ = *result.percent;
        else
            outcome.vibrance_failed = true;
    }

    const auto matrix = profile_color_matrix(profile.saturation, profile.foliage_filter, profile.temperature,
                                             split.matrix_boost);
    // With a worker even a reset has to be sent, or the previous profile's matrix would stay.
    // Without one, a profile that only asks for a reset needs nothing, and the failed send goes
    // unreported.
    outcome.matrix_needed = matrix_sender_ != nullptr || !matrix.reset;
    outcome.matrix_failed = !send_color_matrix(matrix_sender_.get(), matrix.matrix, matrix.reset);
    auto line = color_apply_line(profile, outcome);
    status_message_ = std::move(line.de);
    status_message_en_ = std::move(line.en);
}

// Carries on past a failure, so one stubborn output does not keep the others from being put back.
std::vector<std::string> ColorProfileEngine::restore_neutral_locked() {
    std::vector<std::string> left;
    for (const auto& name : owner_->clear_layer_everywhere(RampLayer::colour))
        left.push_back("Farbprofil-Gamma auf " + name);
    if (nvapi_vibrance_available_) {
        for (const auto& [name, entry] : nv_displays_) {
            VibranceResult result;
            // Goes back to the display's own level, not the driver's default: one that stood at 60
            // with a default of 50 returns to 60.
            set_vibrance_locked({name}, entry.startup_percent, &result);
            if (!result.success) left.push_back("Digital Vibrance auf " + name);
        }
        if (!nv_displays_.empty()) current_nv_vibrance_ = nv_displays_.begin()->second.startup_percent;
    }
    if (matrix_sender_ && !send_color_matrix(matrix_sender_.get(), identity_color_matrix(), true))
        left.emplace_back("Farbmatrix");
    active_profile_id_.reset();
    auto_switched_for_game_.reset();
    status_message_ = kNeutral;
    status_message_en_ = kNeutralEn;
    return left;
}

// Changes only the returned copy; the engine keeps its last line.
ColorStudioStatus ColorProfileEngine::refused_locked() const {
    auto s = status_locked();
    s.status_message = kClosing;
    s.status_message_en = kClosingEn;
    return s;
}

// Success leaves the status line alone, so the text of an apply just before stays visible.
// store_damaged_ falls only on success, so the next save tries again.
void ColorProfileEngine::save_locked() {
    auto saved = save_color_profiles(profiles_, auto_switch_enabled_, reset_on_exit_, store_damaged_);
    if (saved) {
        store_damaged_ = false;
        return;
    }
    status_message_ = saved.error();
    // A message that fits none of the frames leaves the English twin empty.
    status_message_en_ = twin_error(status_message_, kSaveErrorFrames).value_or(std::string());
}

// Filled by position, so the order must follow the members of ColorStudioStatus. Two swapped
// neighbours of the same type would still compile.
ColorStudioStatus ColorProfileEngine::status_locked() const {
    return {profiles_,
            active_profile_id_,
            auto_switch_enabled_,
            reset_on_exit_,
            auto_switched_for_game_,
            nvapi_vibrance_available_,
            matrix_5x5_available_,
            current_nv_vibrance_,
            default_nv_vibrance_,
            gamma_lut_supported_,
            monitors_,
            status_message_,
            status_message_en_};
}

ColorStudioStatus ColorProfileEngine::status() const {
    std::lock_guard lock(mutex_);
    return status_locked();
}

ColorStudioStatus ColorProfileEngine::restore_neutral() {
    std::lock_guard lock(mutex_);
    restore_neutral_locked();
    return status_locked();
}

// Replaces the profile with the same id or appends a new one. Saving the live profile applies it
// even without apply_now, so the screen follows the edit. Once closed_ is set it is saved but not
// applied.
ColorStudioStatus ColorProfileEngine::save_profile(const ColorProfile& given, bool apply_now) {
    const auto profile = sanitize_color_profile(given);
    std::lock_guard lock(mutex_);
    if (auto it = std::ranges::find(profiles_, profile.id, &ColorProfile::id); it != profiles_.end())
        *it = profile;
    else
        profiles_.push_back(profile);
    const bool apply = (apply_now || active_profile_id_ == profile.id) && !closed_;
    if (apply) {
        apply_profile_locked(profile);
        active_profile_id_ = profile.id;
        // A choice by hand ends the automatic switch, so the end of the game leaves this profile
        // in place.
        auto_switched_for_game_.reset();
    }
    save_locked(); // after the apply, so that a failed write stays the last word
    return status_locked();
}

// Applies without storing. The active id moves only to a profile in the list, and the game mark
// stays, so the end of the game still resets a preview.
ColorStudioStatus ColorProfileEngine::preview_profile(const ColorProfile& given) {
    const auto profile = sanitize_color_profile(given);
    std::lock_guard lock(mutex_);
    if (closed_) return refused_locked();
    apply_profile_locked(profile);
    if (std::ranges::find(profiles_, profile.id, &ColorProfile::id) != profiles_.end())
        active_profile_id_ = profile.id;
    return status_locked();
}

// An unknown id and a closing program both come back as errors, while preview_profile answers the
// latter with a status.
Result<ColorStudioStatus> ColorProfileEngine::apply_saved_profile(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find(profiles_, id, &ColorProfile::id);
    if (it == profiles_.end()) return fail("Farb-Profil '" + id + "' nicht gefunden.");
    if (closed_) return fail(std::string(kClosing));
    apply_profile_locked(clone_color_profile(*it));
    active_profile_id_ = id;
    auto_switched_for_game_.reset();
    return status_locked();
}

ColorStudioStatus ColorProfileEngine::delete_profile(const std::string& id) {
    bool was_active = false;
    {
        std::lock_guard lock(mutex_);
        was_active = active_profile_id_ == id;
        std::erase_if(profiles_, [&](const ColorProfile& p) { return p.id == id; });
        save_locked();
        if (!was_active) return status_locked();
    }
    // restore_neutral takes mutex_ itself, so the block above has to release it first.
    return restore_neutral();
}

// Turning this off does not undo a switch already made; that one lasts until the game ends or
// another profile is chosen.
ColorStudioStatus ColorProfileEngine::set_auto_switch(bool enabled) {
    std::lock_guard lock(mutex_);
    auto_switch_enabled_ = enabled;
    save_locked();
    return status_locked();
}

ColorStudioStatus ColorProfileEngine::set_reset_on_exit(bool enabled) {
    std::lock_guard lock(mutex_);
    reset_on_exit_ = enabled;
    save_locked();
    return status_locked();
}

bool ColorProfileEngine::auto_switch_enabled() const {
    std::lock_guard lock(mutex_);
    return auto_switch_enabled_;
}

std::optional<std::string> ColorProfileEngine::auto_switched_for_game() const {
    std::lock_guard lock(mutex_);
    return auto_switched_for_game_;
}

// List order decides when several profiles name the same game.
bool ColorProfileEngine::switch_for_game(const std::string& exe) {
    std::lock_guard lock(mutex_);
    if (!auto_switch_enabled_ || closed_) return false;
    const auto wanted = folded(exe);
    for (const auto& p : profiles_) {
        if (!p.game_exe || folded(*p.game_exe) != wanted) continue;
        apply_profile_locked(clone_color_profile(p));
        active_profile_id_ = p.id;
        // Marks the switch as automatic, which restore_neutral_after_game looks for. The name is
        // kept as given, not folded.
        auto_switched_for_game_ = exe;
        return true;
    }
    return false;
}

void ColorProfileEngine::restore_neutral_after_game() {
    bool still = false;
    {
        std::lock_guard lock(mutex_);
        still = auto_switched_for_game_.has_value();
    }
    if (still) (void)restore_neutral();
}

std::vector<std::string> ColorProfileEngine::restore_neutral_on_exit() {
    std::lock_guard lock(mutex_);
    // Set under the lock and before anything else, so a call still waiting for mutex_ finds it set
    // and applies nothing.
    closed_ = true;
    std::vector<std::string> left;
    // Comes before stop_worker, because the neutral matrix has to go through the worker.
    if (reset_on_exit_) left = restore_neutral_locked();
    if (!stop_worker()) left.emplace_back("Thread „mag-color-matrix“ nicht beendet");
    return left;
}

} // namespace zz::display
