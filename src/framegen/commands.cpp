/*
 * Offers the frame generation engine to the interface as three commands, each answering with the
 * engine's full status as JSON, so a change and its outcome arrive in one reply.
 */
#include "framegen/commands.hpp"

#include "framegen/gpu_framegen.hpp"

namespace zz::framegen {

using shell::arg;
using shell::CommandReply;
using shell::CommandThread;
using shell::state;

void register_commands(shell::CommandTable& table) {
    table.add(
        "get_gpu_framegen_status", CommandThread::Ui,
        [](const std::shared_ptr<GpuFrameGenEngine>& engine) -> CommandReply {
            return to_json_value(engine->status());
        },
        state<GpuFrameGenEngine>());
    table.add(
        "update_gpu_framegen", CommandThread::Ui,
        [](const GpuFrameGenConfig& config, const std::shared_ptr<GpuFrameGenEngine>& engine) -> CommandReply {
            return to_json_value(engine->update(config));
        },
        arg<GpuFrameGenConfig>("config"), state<GpuFrameGenEngine>());
    // The engine joins its worker before it answers, so the reply comes only when the worker has
    // ended.
    table.add(
        "stop_gpu_framegen", CommandThread::Ui,
        [](const std::shared_ptr<GpuFrameGenEngine>& engine) -> CommandReply {
            return to_json_value(engine->stop());
        },
        state<GpuFrameGenEngine>());
}

} // namespace zz::framegen
