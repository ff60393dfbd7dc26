#include "optimizer/commands.hpp"

#include "optimizer/watchdog.hpp"

namespace zz::optimizer {

using shell::CommandThread;
using shell::state;

void register_commands(shell::CommandTable& table) {
    table.add(
        "get_watchdog_status", CommandThread::Ui,
        [](const std::shared_ptr<WatchdogManager>& wd) -> shell::CommandReply {
            return to_json_value(wd->status());
        },
        state<WatchdogManager>());
    table.add(
        "verify_watchdog_heartbeat", CommandThread::Ui,
        [](const std::shared_ptr<WatchdogManager>& wd) -> shell::CommandReply {
            return to_json_value(verify_watchdog_heartbeat(*wd));
        },
        state<WatchdogManager>());
}

} // namespace zz::optimizer
