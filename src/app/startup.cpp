/*
 * Supplies the parts of the desktop start: a large-stack thread for building the application
 * context, the objects that must exist early, and the command dispatcher. start_spine puts the
 * watchdog and the shutdown flag both into its result and into the registry, so later code reaches
 * the same objects either way, and that registry can then be given to make_dispatcher. Failures
 * that leave no way to go on end the process here instead of being returned.
 */
#include "app/startup.hpp"

#include "audits/firewall.hpp"
#include "audits/network_workers.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace zz::shell {

Result<void> run_on_context_thread(std::function<void()> build) {
    auto thread = threads::spawn("app-context", kContextThreadStack, std::move(build));
    if (!thread) return fail("unable to create thread with 8MiB stack");
    // The join makes the call synchronous, which is what lets run_context_build pass a lambda that
    // captures build by reference.
    thread->join();
    return {};
}

Result<void> run_context_build(const std::function<void()>& build) {
    return run_on_context_thread([&build] {
        try {
            build();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Creating the generated application context failed: %s\n", e.what());
            std::fflush(stderr);
            // _Exit skips static destructors and atexit handlers, so no teardown starts while the
            // calling thread still waits in the join. It need not flush streams, hence the fflush
            // before it.
            std::_Exit(kContextFailedExitCode);
        } catch (...) {
            std::fputs("Creating the generated application context failed.\n", stderr);
            std::fflush(stderr);
            std::_Exit(kContextFailedExitCode);
        }
    });
}

bool started_minimized(const std::vector<std::string>& args) {
    return std::ranges::find(args, std::string_view("--minimized")) != args.end();
}

void fatal_error(std::string_view message) {
    // A string_view need not end in a null, so its length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::exit(101);
}

StartupSpine start_spine(const std::vector<std::string>& args,
                         const std::optional<std::filesystem::path>& state_dir, std::uint32_t own_pid,
                         optimizer::WatchdogSpawner spawner) {
    StartupSpine spine;
    spine.watchdog = optimizer::start_watchdog_manager(state_dir, own_pid, std::move(spawner));
    spine.shutdown_flag = std::make_shared<ShutdownFlag>();
    spine.started_minimized = started_minimized(args);
    spine.states = std::make_shared<StateRegistry>();
    spine.states->manage(spine.watchdog);
    spine.states->manage(spine.shutdown_flag);
    return spine;
}

void start_firewall_cleanup() {
    auto thread = threads::spawn("", threads::kDefaultStack, [] {
        // The kernel network trace of a run that crashed would keep running.
        audits::stop_net_etw_session();
        audits::clear_firewall_blocks();
    });
    // A process that cannot start one thread here will not run its engines either.
    if (!thread) fatal_error("failed to spawn thread");
    thread->detach();
}

std::shared_ptr<Dispatcher> make_dispatcher(std::shared_ptr<const StateRegistry> states, UiPoster ui_poster) {
    return std::make_shared<Dispatcher>(
        std::make_shared<const CommandTable>(build_command_table()), std::move(states), std::move(ui_poster),
        std::make_shared<threads::WorkerPool>(kCommandPoolWorkers, "zz-command"));
}

std::string command_list_text(const CommandTable& table, bool with_args) {
    std::string out;
    for (const auto& c : table.commands()) {
        out += c.name;
        out += '\t';
        out += thread_label(c.thread);
        if (with_args) {
            out += '\t';
            bool first = true;
            for (const auto& p : c.params) {
                // Skipped before the comma is decided: a state followed by the keys a and b gives
                // "a,b", without a leading comma.
                if (p.is_state) continue;
                if (!first) out += ',';
                out += p.key;
                first = false;
            }
        }
        out += '\n';
    }
    return out;
}

} // namespace zz::shell
