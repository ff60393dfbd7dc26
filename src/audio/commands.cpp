#include "audio/commands.hpp"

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
}

} // namespace zz::audio
