#include "audits/commands.hpp"

#include "audits/latency.hpp"
#include "optimizer/optimizer.hpp"

namespace zz::audits {

using optimizer::OptimizerEngine;
using shell::arg;
using shell::CommandThread;
using shell::state;

void register_commands(shell::CommandTable& table) {
    table.add(
        "get_latency_audit", CommandThread::Ui,
        [](const std::shared_ptr<OptimizerEngine>& opt) -> shell::CommandReply {
            return Json(build_latency_audit(opt->timer_boost_active()));
        },
        state<OptimizerEngine>());
    table.add(
        "toggle_windowed_flip_upgrade", CommandThread::Ui,
        [](bool enable, const std::shared_ptr<OptimizerEngine>& opt) -> shell::CommandReply {
            if (auto switched = set_windowed_flip_upgrade(enable); !switched) return fail(switched.error());
            return Json(build_latency_audit(opt->timer_boost_active()));
        },
        arg<bool>("enable"), state<OptimizerEngine>());
}

} // namespace zz::audits
