#include "audits/commands.hpp"

#include "audits/firewall.hpp"
#include "audits/ping.hpp"

namespace zz::audits {

using shell::arg;
using shell::CommandThread;

namespace {

// The network monitor: ping test, firewall blocks.
void register_network_commands(shell::CommandTable& table) {
    table.add(
        "run_ping_test", CommandThread::Pool,
        [](std::vector<PingTarget> targets) -> shell::CommandReply {
            auto results = run_ping_test_task(targets);
            if (!results) return fail(std::move(results.error()));
            return Json(*results);
        },
        arg<std::vector<PingTarget>>("targets"));
    table.add(
        "network_set_blocked", CommandThread::Pool,
        [](std::string path, bool blocked) -> shell::CommandReply {
            auto done = network_set_blocked_task(network_store(), path, blocked);
            if (!done) return fail(std::move(done.error()));
            return Json(nullptr);
        },
        arg<std::string>("path"), arg<bool>("blocked"));
}

} // namespace

void register_audits_commands(shell::CommandTable& table) {
    register_network_commands(table);
}

} // namespace zz::audits
