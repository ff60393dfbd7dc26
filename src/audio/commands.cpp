/*
 * Registers the voice-effect and sound-studio commands in the shell's command table, each with its
 * name, the thread it runs on, a handler and the sources of the handler's arguments. The handlers
 * pass their arguments to the shared VoiceFxEngine or SoundStudioEngine and turn the returned
 * status or error into a reply; a few open a Windows page or a website instead and need no engine.
 * Data thus runs from the JSON arguments through one engine call back to JSON, and the commands
 * keep no state between calls.
 */
#include "audio/commands.hpp"

#include "audio/voice_fx.hpp"
#include "audio/sound_studio.hpp"
#include "platform/launch.hpp"
#include "platform/shell_ui.hpp"
#include "shell/win_utils.hpp"

namespace zz::audio {

using shell::arg;
using shell::CommandThread;
using shell::state;

namespace {

// The reply is either the engine's error text or the complete status, so a caller gets the new
// state along with the change and need not ask for it separately.
shell::CommandReply status_reply(const Result<VoiceFxStatus>& s) {
    if (!s) return fail(s.error());
    return voice_fx_status_json(*s);
}

} // namespace

namespace {

// The sound studio's commands. Those whose effect write restarts Windows Audio (and
// the Equalizer APO installation) run on the pool.
using Studio = std::shared_ptr<SoundStudioEngine>;

shell::CommandReply studio_reply(const Result<SoundStudioStatus>& s) {
    if (!s) return fail(s.error());
    return Json(*s);
}

// The given text replaces the error inside r, whose detail is dropped. Success has nothing to
// report and answers with JSON null.
shell::CommandReply opened(const Result<void>& r, const std::string& error) {
    if (!r) return fail(error);
    return Json(nullptr);
}

constexpr const char* kEqualizerApoPage = "https://sourceforge.net/projects/equalizerapo/";

void register_sound_studio_commands(shell::CommandTable& table) {
    table.add(
        "get_sound_studio_status", CommandThread::Ui,
        [](const Studio& engine) -> shell::CommandReply { return Json(engine->status()); },
        state<SoundStudioEngine>());
    // The sources after the handler belong to its parameters by position: "deviceId" fills
    // device_id, "mode" fills mode, and state hands in the engine last. Two sources of the same
    // type that change places still compile, but exchange their values.
    table.add(
        "apply_sound_mode", CommandThread::Pool,
        [](std::string device_id, std::string mode, const Studio& engine) -> shell::CommandReply {
            return studio_reply(engine->apply_mode(device_id, mode));
        },
        arg<std::string>("deviceId"), arg<std::string>("mode"), state<SoundStudioEngine>());
    table.add(
        "apply_sound_loudness_eq", CommandThread::Pool,
        [](std::string device_id, bool enabled, std::uint32_t release_time, const Studio& engine)
            -> shell::CommandReply { return studio_reply(engine->apply_loudness(device_id, enabled, release_time)); },
        arg<std::string>("deviceId"), arg<bool>("enabled"), arg<std::uint32_t>("releaseTime"),
        state<SoundStudioEngine>());
    // This command is the mode "extreme_steps" under a name of its own and so takes the same path
    // through the engine as apply_sound_mode.
    table.add(
        "apply_sound_footstep_overdrive", CommandThread::Pool,
        [](std::string device_id, std::uint32_t, const Studio& engine) -> shell::CommandReply {
            return studio_reply(engine->apply_mode(device_id, "extreme_steps"));
        },
        arg<std::string>("deviceId"), arg<std::uint32_t>("releaseTime"), state<SoundStudioEngine>());
    table.add(
        "apply_sound_zero_latency_engine", CommandThread::Ui,
        [](const Studio& engine) -> shell::CommandReply { return studio_reply(engine->apply_zero_latency_engine()); },
        state<SoundStudioEngine>());
    table.add(
        "install_sound_pro_eq_engine", CommandThread::Pool,
        [](std::string device_id, const Studio& engine) -> shell::CommandReply {
            return studio_reply(engine->install_pro_eq_engine(device_id));
        },
        arg<std::string>("deviceId"), state<SoundStudioEngine>());
    // The engine's answer goes to JSON directly, without studio_reply: this command has no error
    // branch, just like the status query and the equaliser options.
    table.add(
        "select_sound_device", CommandThread::Ui,
        [](std::string device_id, const Studio& engine) -> shell::CommandReply {
            return Json(engine->select_device(device_id));
        },
        arg<std::string>("deviceId"), state<SoundStudioEngine>());
    table.add(
        "restore_sound_device_defaults", CommandThread::Pool,
        [](std::string device_id, const Studio& engine) -> shell::CommandReply {
            return studio_reply(engine->restore_device_defaults(device_id));
        },
        arg<std::string>("deviceId"), state<SoundStudioEngine>());
    // The profile arrives as one JSON object and is read by read_sound_eq_profile, through the
    // Read specialisation in eq_profiles.hpp. The handler owns its copy and can therefore move it
    // on.
    table.add(
        "save_sound_eq_profile", CommandThread::Ui,
        [](SoundEqProfile profile, const Studio& engine) -> shell::CommandReply {
            return studio_reply(engine->save_profile(std::move(profile)));
        },
        arg<SoundEqProfile>("profile"), state<SoundStudioEngine>());
    table.add(
        "apply_sound_eq_profile", CommandThread::Ui,
        [](std::string id, const Studio& engine) -> shell::CommandReply {
            return studio_reply(engine->apply_profile(id));
        },
        arg<std::string>("profileId"), state<SoundStudioEngine>());
    table.add(
        "delete_sound_eq_profile", CommandThread::Ui,
        [](std::string id, const Studio& engine) -> shell::CommandReply {
            return studio_reply(engine->delete_profile(id));
        },
        arg<std::string>("profileId"), state<SoundStudioEngine>());
    // An option the caller leaves out is passed on as an empty optional, which lets the engine
    // tell "not given" from false.
    table.add(
        "set_sound_eq_options", CommandThread::Ui,
        [](std::optional<bool> eq_enabled, std::optional<bool> auto_switch, const Studio& engine)
            -> shell::CommandReply { return Json(engine->set_eq_options(eq_enabled, auto_switch)); },
        arg<std::optional<bool>>("eqEnabled"), arg<std::optional<bool>>("autoSwitchEnabled"),
        state<SoundStudioEngine>());
    table.add(
        "apply_sound_game_audio_config", CommandThread::Ui,
        [](std::string game_id, const Studio& engine) -> shell::CommandReply {
            return studio_reply(engine->apply_game_audio_config(game_id));
        },
        arg<std::string>("gameId"), state<SoundStudioEngine>());
    table.add(
        "restore_sound_game_audio_config", CommandThread::Ui,
        [](std::string game_id, const Studio& engine) -> shell::CommandReply {
            return studio_reply(engine->restore_game_audio_config(game_id));
        },
        arg<std::string>("gameId"), state<SoundStudioEngine>());
    // "ms-settings:" is a URI scheme of Windows, not a program, so the page is opened through the
    // shell and not started as a process.
    table.add("open_windows_sound_settings", CommandThread::Ui, []() -> shell::CommandReply {
        return opened(platform::shell_open("ms-settings:sound"), "Konnte 'ms-settings:sound' nicht öffnen.");
    });
    table.add("open_classic_sound_control_panel", CommandThread::Ui, []() -> shell::CommandReply {
        // The arguments name the classic sound applet and its page 0, the playback tab. Here the
        // error text keeps the system's detail, which is why opened() is not used.
        auto started = platform::start_detached(shell::system32_tool_path("control.exe"), {"mmsys.cpl,,0"});
        if (!started) return fail("mmsys.cpl Fehler: " + started.error());
        return Json(nullptr);
    });
    table.add("open_equalizer_apo_download", CommandThread::Ui, []() -> shell::CommandReply {
        return opened(platform::shell_open(kEqualizerApoPage),
                      std::string("Konnte '") + kEqualizerApoPage + "' nicht öffnen.");
    });
}

} // namespace

// Adds the voice-effect commands first and then the sound studio's. Both engines must be reachable
// as shell state when a command runs, since state<...>() supplies them to the handlers.
void register_commands(shell::CommandTable& table) {
    table.add(
        "get_voice_fx_status", CommandThread::Ui,
        [](const std::shared_ptr<VoiceFxEngine>& engine) -> shell::CommandReply {
            return voice_fx_status_json(engine->build_voice_fx_status());
        },
        state<VoiceFxEngine>());
    // The engine's settings call yields a status and no error here, so it goes straight to JSON.
    table.add(
        "set_voice_fx_settings", CommandThread::Ui,
        [](bool enabled, std::uint32_t preset, float pitch, float mix, float gain_db,
           const std::shared_ptr<VoiceFxEngine>& engine) -> shell::CommandReply {
            return voice_fx_status_json(engine->set_settings(enabled, preset, pitch, mix, gain_db));
        },
        arg<bool>("enabled"), arg<std::uint32_t>("preset"), arg<float>("pitch"), arg<float>("mix"),
        arg<float>("gainDb"), state<VoiceFxEngine>());
    // Setting up and removing the microphone run on the pool, away from the UI thread, and can
    // fail; both therefore answer through status_reply.
    table.add(
        "setup_voice_fx_mic", CommandThread::Pool,
        [](std::string device_id, const std::shared_ptr<VoiceFxEngine>& engine) -> shell::CommandReply {
            return status_reply(engine->setup_mic(device_id));
        },
        arg<std::string>("deviceId"), state<VoiceFxEngine>());
    table.add(
        "remove_voice_fx_mic", CommandThread::Pool,
        [](const std::shared_ptr<VoiceFxEngine>& engine) -> shell::CommandReply {
            return status_reply(engine->remove_mic());
        },
        state<VoiceFxEngine>());
    register_sound_studio_commands(table);
}

} // namespace zz::audio
