#include "audio/commands.hpp"

#include "audio/soundboard.hpp"
#include "audio/voice_fx.hpp"

namespace zz::audio {

using shell::arg;
using shell::CommandThread;
using shell::state;

namespace {

shell::CommandReply status_reply(const Result<VoiceFxStatus>& s) {
    if (!s) return fail(s.error());
    return voice_fx_status_json(*s);
}

} // namespace

void register_commands(shell::CommandTable& table) {
    table.add(
        "get_voice_fx_status", CommandThread::Ui,
        [](const std::shared_ptr<VoiceFxEngine>& engine) -> shell::CommandReply {
            return voice_fx_status_json(engine->build_voice_fx_status());
        },
        state<VoiceFxEngine>());
    table.add(
        "set_voice_fx_settings", CommandThread::Ui,
        [](bool enabled, std::uint32_t preset, float pitch, float mix, float gain_db,
           const std::shared_ptr<VoiceFxEngine>& engine) -> shell::CommandReply {
            return voice_fx_status_json(engine->set_settings(enabled, preset, pitch, mix, gain_db));
        },
        arg<bool>("enabled"), arg<std::uint32_t>("preset"), arg<float>("pitch"), arg<float>("mix"),
        arg<float>("gainDb"), state<VoiceFxEngine>());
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

    // ---- soundboard ----
    table.add(
        "get_soundboard_status", CommandThread::Ui,
        [](const std::shared_ptr<Soundboard>& board) -> shell::CommandReply {
            return soundboard_status_json(board->build_soundboard_status());
        },
        state<Soundboard>());
    table.add(
        "soundboard_play", CommandThread::Ui,
        [](std::string id, const std::shared_ptr<Soundboard>& board) -> shell::CommandReply {
            if (auto played = board->play_sound(id, true); !played) return fail(played.error());
            return Json(nullptr);
        },
        arg<std::string>("id"), state<Soundboard>());
    table.add(
        "soundboard_stop_all", CommandThread::Ui,
        [](const std::shared_ptr<Soundboard>& board) -> shell::CommandReply {
            board->stop_all_sounds(true);
            return Json(nullptr);
        },
        state<Soundboard>());
    table.add(
        "soundboard_set_options", CommandThread::Ui,
        [](bool monitor, float monitor_volume, float board_volume,
           const std::shared_ptr<Soundboard>& board) -> shell::CommandReply {
            return soundboard_status_json(board->set_options(monitor, monitor_volume, board_volume));
        },
        arg<bool>("monitor"), arg<float>("monitorVolume"), arg<float>("boardVolume"), state<Soundboard>());
    table.add(
        "soundboard_update_sound", CommandThread::Ui,
        [](std::string id, std::optional<std::string> name, std::optional<float> volume,
           const std::shared_ptr<Soundboard>& board) -> shell::CommandReply {
            return soundboard_status_json(board->update_sound(id, std::move(name), volume));
        },
        arg<std::string>("id"), arg<std::optional<std::string>>("name"), arg<std::optional<float>>("volume"),
        state<Soundboard>());
    table.add(
        "soundboard_remove", CommandThread::Ui,
        [](std::string id, const std::shared_ptr<Soundboard>& board) -> shell::CommandReply {
            return soundboard_status_json(board->remove_sound(id));
        },
        arg<std::string>("id"), state<Soundboard>());
    table.add(
        "soundboard_add_files", CommandThread::Pool,
        [](const std::shared_ptr<Soundboard>& board) -> shell::CommandReply {
            auto added = board->add_files();
            if (!added) return Json(nullptr);
            return add_sounds_result_json(*added);
        },
        state<Soundboard>());
    table.add(
        "soundboard_set_hotkey", CommandThread::Pool,
        [](std::string target, std::optional<Hotkey> hotkey,
           const std::shared_ptr<Soundboard>& board) -> shell::CommandReply {
            auto st = board->set_hotkey(target, std::move(hotkey));
            if (!st) return fail(st.error());
            return soundboard_status_json(*st);
        },
        arg<std::string>("target"), arg<std::optional<Hotkey>>("hotkey"), state<Soundboard>());
}

} // namespace zz::audio
