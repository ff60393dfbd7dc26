/*
 * Turns each command into effect writes on the output device, an Equalizer APO configuration and a
 * stored state, then answers with a freshly probed status. The constructor loads state_ from the
 * JSON store; commands change it together with status_message_ under mutex_, and the helpers
 * ending in _locked expect that mutex to be held. status() takes the same mutex, which is not
 * recursive, so a command closes its locked block before it calls status(). Where a failed device
 * write is returned as an error, this happens before state_ changes, so the store still holds the
 * earlier choice.
 */
#include "audio/sound_studio.hpp"

#include "audio/audio_engine_tweaks.hpp"
#include "audio/equalizer_apo.hpp"
#include "audio/render_fx.hpp"
#include "core/strict_read.hpp"
#include "core/text.hpp"
#include "platform/file_read.hpp"
#include "platform/process_control.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace zz::audio {
namespace fs = std::filesystem;

namespace {

// An id that is not among the listed devices is returned as the name, so the messages still say
// which device was meant.
std::string device_name(const std::string& device_id) {
    for (const auto& d : list_render_devices())
        if (d.id == device_id) return d.name;
    return device_id;
}

// The finite test comes first because std::clamp hands NaN back unchanged. 15 dB becomes 12, -40
// becomes -12, and NaN or an infinity becomes 0, which is no change in level.
float limited(float db) { return std::isfinite(db) ? std::clamp(db, -12.0f, 12.0f) : 0.0f; }

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(text::sanitize_utf8(s))); }

TwinText profile_active(const std::string& name) {
    return {"EQ-Profil '" + name + "' ist aktiv.", "EQ profile '" + name + "' is active."};
}

std::int64_t unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The keys written here are the ones read_persisted_sound_state() lists; a field added to one side
// needs the other as well, or it is lost between runs.
void to_json(Json& j, const PersistedSoundState& s) {
    j = Json::object();
    j["active_mode"] = s.active_mode;
    j["selected_device_id"] = json::nullable(s.selected_device_id);
    j["eq_enabled"] = s.eq_enabled;
    j["active_profile_id"] = json::nullable(s.active_profile_id);
    j["auto_switch_enabled"] = s.auto_switch_enabled;
    j["profiles"] = s.profiles;
}

Result<PersistedSoundState> read_persisted_sound_state(const Json& j) {
    PersistedSoundState s;
    // A new PersistedSoundState already names a preset and holds the built-in profiles. Both are
    // cleared so that a default left by the struct is not taken for something the store said.
    s.active_profile_id.reset();
    s.profiles.clear();
    json::RecordReader r(j, "PersistedSoundState",
                         {"active_mode", "selected_device_id", "eq_enabled", "active_profile_id",
                          "auto_switch_enabled", "profiles"});
    r.optional(s.active_mode)
        .optional(s.selected_device_id)
        .required(s.eq_enabled)
        .optional(s.active_profile_id)
        .required(s.auto_switch_enabled)
        .required(s.profiles);
    return r.finish(std::move(s));
}

PersistedSoundState load_sound_studio_state(const fs::path& file) {
    auto bytes = files::read_file(file);
    // Each of the three early exits returns a default-built state: normal mode, equaliser on, the
    // extreme-steps preset active and the built-in profiles.
    if (!bytes) return {};
    auto parsed = json::parse_store(*bytes);
    if (!parsed) return {};
    auto state = read_persisted_sound_state(*parsed);
    if (!state) return {};
    // Compared by id only, so a built-in profile the user has edited keeps the stored values. One
    // that was deleted comes back with the next load.
    for (auto& builtin : default_eq_profiles())
        if (std::ranges::none_of(state->profiles, [&](const SoundEqProfile& p) { return p.id == builtin.id; }))
            state->profiles.push_back(std::move(builtin));
    return std::move(*state);
}

void to_json(Json& j, const SoundDeviceInfo& d) {
    j = Json::object();
    j["id"] = d.id;
    j["name"] = d.name;
    j["endpoint_label"] = d.endpoint_label;
    j["is_default"] = d.is_default;
    j["loudness_eq_enabled"] = d.loudness_eq_enabled;
    j["release_time"] = d.release_time;
    j["headphone_virtualization"] = d.headphone_virtualization;
    j["virtual_surround"] = d.virtual_surround;
    j["using_microsoft_sysfx"] = d.using_microsoft_sysfx;
    j["eq_apo_hooked"] = d.eq_apo_hooked;
    j["enhancements_enabled"] = d.enhancements_enabled;
    j["has_backup"] = d.has_backup;
    j["vendor_apo_label"] = d.vendor_apo_label;
}

// Optional fields go through json::nullable, so their keys are present even without a value. Both
// languages of the message are sent, and the receiver picks one.
void to_json(Json& j, const SoundStudioStatus& s) {
    j = Json::object();
    j["active_mode"] = s.active_mode;
    j["devices"] = s.devices;
    j["selected_device_id"] = json::nullable(s.selected_device_id);
    j["wmalfx_dll_available"] = s.wmalfx_dll_available;
    j["ducking_disabled"] = s.ducking_disabled;
    j["audiodg_boosted"] = s.audiodg_boosted;
    j["audiodg_pid"] = json::nullable(s.audiodg_pid);
    j["eq_apo_installed"] = s.eq_apo_installed;
    j["eq_apo_config_dir"] = json::nullable(s.eq_apo_config_dir);
    j["eq_enabled"] = s.eq_enabled;
    j["active_profile_id"] = json::nullable(s.active_profile_id);
    j["auto_switch_enabled"] = s.auto_switch_enabled;
    j["auto_switched_for_game"] = json::nullable(s.auto_switched_for_game);
    j["profiles"] = s.profiles;
    j["game_audio_configs"] = s.game_audio_configs;
    j["is_elevated_admin"] = s.is_elevated_admin;
    j["status_message"] = s.status_message;
    j["status_message_en"] = s.status_message_en;
}

SoundStudioEngine::SoundStudioEngine(Options options) : options_(std::move(options)) {
    // No lock is needed here, since no other thread can know the object before its constructor is
    // done.
    state_ = load_sound_studio_state(store_path());
}

fs::path SoundStudioEngine::store_path() const {
    return options_.store.empty() ? shell::user_data_dir() / "sound_studio_v1.json" : options_.store;
}

// The caller holds mutex_ and has set its own message first, because a failed save is appended to
// it: "A" becomes "A · Einstellungen konnten ...", and an empty message gets no separator. state_
// keeps the change even when the write fails.
void SoundStudioEngine::save_locked() {
    if (auto w = files::write_file_atomic(store_path(), json::dump_pretty(Json(state_))); !w) {
        status_message_.de += (status_message_.de.empty() ? "" : " · ") +
                              std::string("Einstellungen konnten nicht gespeichert werden: ") + w.error();
        status_message_.en += (status_message_.en.empty() ? "" : " · ") +
                              std::string("The settings could not be saved: ") + w.error();
    }
}

void SoundStudioEngine::set_message(TwinText message) {
    // Takes the mutex itself, so it must not be called from a block that already holds mutex_.
    std::lock_guard lock(mutex_);
    status_message_ = std::move(message);
}

// Returns a copy. No active id and an id that is no longer in the list both give nullopt, which
// callers hand on to write_eq_apo_config() as "no profile".
std::optional<SoundEqProfile> SoundStudioEngine::active_profile_locked() const {
    if (!state_.active_profile_id) return std::nullopt;
    for (const auto& p : state_.profiles)
        if (p.id == *state_.active_profile_id) return p;
    return std::nullopt;
}

PersistedSoundState SoundStudioEngine::persisted() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// Combines three sources: probes of the system, the stored choices and the last message. The
// stored state is only read; a device that has vanished is replaced in the answer, not in state_.
SoundStudioStatus SoundStudioEngine::status() const {
    SoundStudioStatus s;
    // The probes run before the lock: registry walks, a process walk and file reads.
    s.devices = list_render_devices();
    s.audiodg_pid = find_audiodg_pid();
    if (s.audiodg_pid)
        if (auto p = platform::open_process(*s.audiodg_pid, platform::kProcessQueryLimitedInformation))
            s.audiodg_boosted = platform::get_priority_class(*p) == kHighPriorityClass;
    const auto config_dir = equalizer_apo_config_dir();
    const bool installed = equalizer_apo_installed();
    if (config_dir) s.eq_apo_config_dir = platform::windows_path_text(*config_dir);
    s.ducking_disabled = ducking_preference() == 3u;
    s.game_audio_configs = game_audio_config_statuses();
    s.wmalfx_dll_available = wmalfx_dll_available();
    s.is_elevated_admin = shell::is_elevated();

    std::lock_guard lock(mutex_);
    // Points into s.devices, so that vector must not grow or shrink from here on. The stored
    // device wins if it is still listed, otherwise the first one stands in; with an empty list the
    // pointer stays null.
    const SoundDeviceInfo* effective = nullptr;
    for (const auto& d : s.devices)
        if (state_.selected_device_id && d.id == *state_.selected_device_id) effective = &d;
    if (!effective && !s.devices.empty()) effective = &s.devices.front();
    if (effective) {
        s.selected_device_id = effective->id;
        // The mode is derived from the device's live settings, not from the stored one, so a
        // change made outside the program shows up. Loudness on with either virtualisation flag
        // gives "spatial_3d", loudness alone "extreme_steps". With loudness off only headphone
        // virtualisation counts: virtual surround alone still reads as "normal".
        if (effective->loudness_eq_enabled)
            s.active_mode =
                effective->headphone_virtualization || effective->virtual_surround ? "spatial_3d" : "extreme_steps";
        else
            s.active_mode = effective->headphone_virtualization ? "spatial_3d" : "normal";
    } else {
        // Without any device there is nothing to derive the mode from, so the stored one is
        // reported.
        s.active_mode = state_.active_mode;
    }
    s.eq_enabled = state_.eq_enabled;
    s.active_profile_id = state_.active_profile_id;
    s.auto_switch_enabled = state_.auto_switch_enabled;
    s.auto_switched_for_game = auto_switched_for_game_;
    s.profiles = state_.profiles;
    s.status_message = status_message_.de;
    s.status_message_en = status_message_.en;
    // An installation whose configuration folder was not found is reported as not installed.
    s.eq_apo_installed = installed && config_dir.has_value();
    return s;
}

Result<SoundStudioStatus> SoundStudioEngine::apply_mode(const std::string& device_id, const std::string& mode) {
    // Unknown names are refused before the first write. Everything after the "normal" branch
    // relies on this, as it only tells "spatial_3d" from the rest.
    if (mode != "normal" && mode != "spatial_3d" && mode != "extreme_steps")
        return fail("Unbekannter Audio-Modus: " + mode);
    const auto name = device_name(device_id);
    // The normal mode switches the equaliser off first, then brings the device back, and returns
    // from inside the branch.
    if (mode == "normal") {
        (void)write_eq_apo_config(std::nullopt, false);
        std::error_code ec;
        TwinText message;
        // Without a backup there are no earlier values to put back, so the effects are written as
        // switched off instead. With one, the device gets its saved values, and the message comes
        // from the restore.
        if (!fs::exists(fx_device_backup_path(device_id), ec)) {
            auto w = backup_and_write_fx_properties(device_id, name, false, 4, false, false, false);
            if (!w) return fail(w.error());
            message = {"Normal-Modus (Original-Sound) auf '" + name + "' aktiv.",
                       "Normal mode (original sound) is on for '" + name + "'."};
        } else {
            auto r = put_back_fx_properties(device_id);
            if (!r) return fail(r.error());
            message = *r;
        }
        {
            // All fields change within one lock, so no reader sees the new mode with the old
            // profile. The message is set before save_locked(), which may append to it.
            std::lock_guard lock(mutex_);
            state_.active_mode = "normal";
            state_.selected_device_id = device_id;
            state_.eq_enabled = false;
            state_.active_profile_id = "preset_flat_studio";
            status_message_ = std::move(message);
            save_locked();
        }
        return status();
    }
    const bool spatial = mode == "spatial_3d";
    const std::string profile_id = spatial ? "preset_spatial_3d" : "preset_extreme_steps";
    // The effect write comes first: when it fails, the mode, the device, the profile,
    // ducking and the audio engine stay as they were.
    auto hooked = spatial ? backup_and_write_fx_properties(device_id, name, true, 3, true, true, true)
                          : backup_and_write_fx_properties(device_id, name, true, 2, false, false, true);
    // hooked carries two answers: whether the write worked at all, and, as its bool, whether the
    // message further down may promise the equaliser.
    if (!hooked) return fail(hooked.error());
    (void)disable_audio_ducking();
    std::optional<SoundEqProfile> profile;
    {
        std::lock_guard lock(mutex_);
        state_.active_mode = mode;
        state_.selected_device_id = device_id;
        state_.eq_enabled = true;
        state_.active_profile_id = profile_id;
        // The profile is copied out of the list, so a preset the user has edited is applied with
        // those edits. If it was deleted, the built-in version is fetched below.
        for (const auto& p : state_.profiles)
            if (p.id == profile_id) profile = p;
        // Emptied before the save, so what stands here afterwards is nothing but a possible save
        // error, which the last block joins to the final message.
        status_message_ = {};
        save_locked();
    }
    if (!profile) profile = default_eq_profile(profile_id);
    (void)write_eq_apo_config(profile, true);
    // The pause, 250 ms unless the options say otherwise, runs without mutex_, so status() and
    // other commands are not held up by it.
    std::this_thread::sleep_for(options_.boost_wait);
    (void)boost_audiodg_priority();
    TwinText message;
    if (spatial)
        message =
            *hooked
                ? TwinText{"3D-Ortung ist an auf '" + name +
                               "': virtueller Raumklang, EQ und Lautstärkeausgleich.",
                           "3D positioning is on for '" + name +
                               "': virtual surround, EQ and loudness equalisation."}
                : TwinText{
                      "3D-Ortung ist an auf '" + name + "': virtueller Raumklang und Lautstärkeausgleich.",
                      "3D positioning is on for '" + name + "': virtual surround and loudness equalisation."};
    else
        message = *hooked ? TwinText{"Schritte hervorheben ist an auf '" + name +
                                         "': weniger Bass, mehr Höhen, Lautstärkeausgleich.",
                                     "Footstep boost is on for '" + name +
                                         "': less bass, more treble, loudness equalisation."}
                          : TwinText{"Schritte hervorheben ist an auf '" + name +
                                         "': Lautstärkeausgleich, automatisches Leiserstellen aus.",
                                     "Footstep boost is on for '" + name +
                                         "': loudness equalisation, automatic volume lowering off."};
    {
        std::lock_guard lock(mutex_);
        // A failed save of the step before is told after the message.
        auto join = [](std::string first, const std::string& then) {
            // "A" and an empty second text give "A"; "A" and "B" give "A · B".
            return then.empty() ? first : first + " · " + then;
        };
        status_message_ = {join(std::move(message.de), status_message_.de),
                           join(std::move(message.en), status_message_.en)};
    }
    return status();
}

// Changes loudness equalisation alone: the stored mode, equaliser switch and profile stay as they
// are. The mode in the answer may still change, because status() derives it from the device.
Result<SoundStudioStatus> SoundStudioEngine::apply_loudness(const std::string& device_id, bool enabled,
                                                            std::uint32_t release_time) {
    const auto name = device_name(device_id);
    auto hooked = backup_and_write_fx_properties(device_id, name, enabled, release_time, false, false, enabled);
    if (!hooked) return fail(hooked.error());
    // Clamped for the message text: a release time of 9 is told as 7, and 0 as 2.
    const auto r = std::clamp<std::uint32_t>(release_time, 2, 7);
    TwinText message =
        enabled ? TwinText{"Lautstärkeausgleich (Release " + std::to_string(r) + ")" +
                               (*hooked ? " + 10-Band EQ" : "") + " auf '" + name + "' eingeschaltet.",
                           "Loudness equalisation (release " + std::to_string(r) + ")" +
                               (*hooked ? " + 10-band EQ" : "") + " switched on for '" + name + "'."}
                : TwinText{"Loudness Equalization auf '" + name + "' deaktiviert.",
                           "Loudness equalisation switched off for '" + name + "'."};
    {
        std::lock_guard lock(mutex_);
        state_.selected_device_id = device_id;
        status_message_ = std::move(message);
        save_locked();
    }
    return status();
}

Result<SoundStudioStatus> SoundStudioEngine::apply_zero_latency_engine() {
    // Only a ducking failure ends the command. If the priority boost fails afterwards, ducking is
    // already off, so the reason becomes part of the message instead of an error.
    if (auto d = disable_audio_ducking(); !d) return fail(d.error());
    auto pid = boost_audiodg_priority();
    const std::string detail =
        pid ? "audiodg.exe (PID " + std::to_string(*pid) + ") auf HIGH + EcoQoS AUS." : pid.error();
    // The boost reports its error as one German text, so the English message needs the mapped
    // counterpart.
    const std::string detail_en = pid ? "audiodg.exe (PID " + std::to_string(*pid) + ") at HIGH + EcoQoS OFF."
                                      : audiodg_boost_error_en(pid.error());
    set_message({"Discord Ducking AUS · " + detail, "Discord ducking OFF · " + detail_en});
    return status();
}

Result<SoundStudioStatus> SoundStudioEngine::install_pro_eq_engine(const std::string& device_id) {
    // An installer given in the options replaces the built-in one, which lets a caller run this
    // command without the real installation.
    auto installed = options_.install_equalizer_apo ? options_.install_equalizer_apo() : install_equalizer_apo();
    if (!installed) return fail(installed.error());
    std::string mode;
    {
        std::lock_guard lock(mutex_);
        // A stored "normal" becomes "extreme_steps": applying the normal mode would switch off the
        // equaliser that was just installed. The mode is copied under the lock and used after it,
        // since apply_mode() locks mutex_ itself.
        mode = state_.active_mode == "spatial_3d" ? "spatial_3d" : "extreme_steps";
    }
    return apply_mode(device_id, mode);
}

SoundStudioStatus SoundStudioEngine::select_device(const std::string& device_id) {
    {
        std::lock_guard lock(mutex_);
        // Only the choice is stored; no effect is written to the device. An id that is not listed
        // is kept too, and status() then answers with the first device.
        state_.selected_device_id = device_id;
        save_locked();
    }
    return status();
}

Result<SoundStudioStatus> SoundStudioEngine::restore_device_defaults(const std::string& device_id) {
    (void)write_eq_apo_config(std::nullopt, false);
    // Unlike the normal mode, this goes to the backup without asking whether there is one, and it
    // leaves the selected device and the active profile as they are. On failure the stored mode is
    // unchanged.
    auto message = put_back_fx_properties(device_id);
    if (!message) return fail(message.error());
    {
        std::lock_guard lock(mutex_);
        state_.active_mode = "normal";
        state_.eq_enabled = false;
        status_message_ = std::move(*message);
        save_locked();
    }
    return status();
}

// Creates or replaces a profile and makes it the active one. The equaliser switch is left alone:
// with it off the profile is stored and chosen but not switched on.
Result<SoundStudioStatus> SoundStudioEngine::save_profile(SoundEqProfile profile) {
    // The name is written into Equalizer APO's include file: no line breaks or other
    // control characters reach it, nor the store.
    profile.name = trimmed(without_control_chars(profile.name));
    // Tested after cleaning, so a name of nothing but spaces or control characters is refused as
    // well.
    if (profile.name.empty()) return fail(std::string("Profilname darf nicht leer sein."));
    profile.preamp_db = limited(profile.preamp_db);
    for (auto& b : profile.bands_db)
        b = limited(b);
    {
        std::lock_guard lock(mutex_);
        // A blank id or "__new__" asks for a new profile. The id is chosen and the profile
        // inserted under one lock, so no other save can take the id in between.
        if (trimmed(profile.id).empty() || profile.id == "__new__") {
            // Two saves within one millisecond still get two profiles.
            auto ms = unix_ms();
            const auto taken = [&](const std::string& id) {
                return std::ranges::any_of(state_.profiles, [&](const SoundEqProfile& p) { return p.id == id; });
            };
            // If custom_1000 and custom_1001 exist and the clock says 1000, the loop stops at
            // 1002.
            while (taken("custom_" + std::to_string(ms)))
                ++ms;
            profile.id = "custom_" + std::to_string(ms);
        }
        // A known id is replaced in place, which keeps the order of the list. An unknown,
        // non-blank id is appended under the id it came with.
        auto it = std::ranges::find_if(state_.profiles, [&](const SoundEqProfile& p) { return p.id == profile.id; });
        if (it != state_.profiles.end())
            *it = profile;
        else
            state_.profiles.push_back(profile);
        state_.active_profile_id = profile.id;
        // A true result lets the message say "active"; a failed write or a false one only says
        // "saved". The profile is stored in either case.
        const auto written = write_eq_apo_config(profile, state_.eq_enabled);
        status_message_ = written && *written ? profile_active(profile.name)
                                              : TwinText{"EQ-Profil '" + profile.name + "' gespeichert.",
                                                         "EQ profile '" + profile.name + "' saved."};
        save_locked();
    }
    return status();
}

Result<SoundStudioStatus> SoundStudioEngine::apply_profile(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::ranges::find_if(state_.profiles, [&](const SoundEqProfile& p) { return p.id == id; });
        if (it == state_.profiles.end()) return fail(std::string("EQ-Profil nicht gefunden."));
        const auto profile = *it;
        state_.active_profile_id = id;
        // Choosing a profile also switches the equaliser on, unlike save_profile(), which passes
        // the current switch on.
        state_.eq_enabled = true;
        const auto written = write_eq_apo_config(profile, true);
        status_message_ = written && *written ? profile_active(profile.name)
                                              : TwinText{"EQ-Profil '" + profile.name + "' gewählt.",
                                                         "EQ profile '" + profile.name + "' chosen."};
        save_locked();
    }
    return status();
}

Result<SoundStudioStatus> SoundStudioEngine::delete_profile(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the removal, so a list with a single profile is refused whatever id was
        // given.
        if (state_.profiles.size() < 2) return fail(std::string("Mindestens ein EQ-Profil muss vorhanden bleiben."));
        std::erase_if(state_.profiles, [&](const SoundEqProfile& p) { return p.id == id; });
        // The active id must not point at a removed profile. With a and b in the list and a
        // active, deleting a makes b active; an empty list leaves none.
        if (state_.active_profile_id == id)
            state_.active_profile_id =
                state_.profiles.empty() ? std::nullopt : std::optional<std::string>(state_.profiles.front().id);
        (void)write_eq_apo_config(active_profile_locked(), state_.eq_enabled);
        status_message_ = {"EQ-Profil entfernt.", "EQ profile removed."};
        save_locked();
    }
    return status();
}

// An option given as nullopt keeps its value. The configuration is written again even if only the
// automatic switch changed, with whichever profile is active.
SoundStudioStatus SoundStudioEngine::set_eq_options(std::optional<bool> eq_enabled,
                                                    std::optional<bool> auto_switch_enabled) {
    {
        std::lock_guard lock(mutex_);
        if (eq_enabled) state_.eq_enabled = *eq_enabled;
        if (auto_switch_enabled) state_.auto_switch_enabled = *auto_switch_enabled;
        (void)write_eq_apo_config(active_profile_locked(), state_.eq_enabled);
        save_locked();
    }
    return status();
}

void SoundStudioEngine::auto_switch_eq_profile_for_game(const std::optional<std::string>& game_exe) {
    // Held for the whole switch: this runs on the watcher's thread, while commands may be changing
    // the same profile list.
    std::lock_guard lock(mutex_);
    if (!state_.auto_switch_enabled) return;
    if (!game_exe) {
        // The end of a session only clears the game's name; the profile chosen for the game stays
        // active.
        auto_switched_for_game_.reset();
        return;
    }
    const auto wanted = text::unicode_lower(text::sanitize_utf8(*game_exe));
    for (const auto& p : state_.profiles) {
        // Names are compared in lower case, so "Game.EXE" matches "game.exe". The first match in
        // list order wins, and profiles without a game are passed over.
        if (!p.game_exe || text::unicode_lower(text::sanitize_utf8(*p.game_exe)) != wanted) continue;
        // Changed in memory only. The equaliser switch is respected: if it is off, the profile is
        // selected without being switched on.
        state_.active_profile_id = p.id;
        auto_switched_for_game_ = *game_exe;
        (void)write_eq_apo_config(p, state_.eq_enabled);
        return;
    }
}

Result<SoundStudioStatus> SoundStudioEngine::apply_game_audio_config(const std::string& game_id) {
    // The namespace is needed: a plain call would find this member function of the same name, not
    // the free one. On failure the previous message stays.
    auto message = audio::apply_game_audio_config(game_id);
    if (!message) return fail(message.error());
    set_message(std::move(*message));
    return status();
}

Result<SoundStudioStatus> SoundStudioEngine::restore_game_audio_config(const std::string& game_id) {
    // Qualified for the same reason as in apply_game_audio_config() above.
    auto message = audio::restore_game_audio_config(game_id);
    if (!message) return fail(message.error());
    set_message(std::move(*message));
    return status();
}

} // namespace zz::audio
