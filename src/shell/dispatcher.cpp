/*
 * Finds a page command by name, runs it on the UI thread or the worker pool and hands its result
 * to the invocation's reply function. Dispatcher looks the name up in CommandTable and wraps the
 * call in a job, which passes the shutdown check before run_command executes the body. Failures,
 * refusals and exceptions all become error replies.
 */
#include "shell/dispatcher.hpp"

#include "shell/shutdown_flag.hpp"

#include <stdexcept>

namespace zz::shell {

std::string_view thread_label(CommandThread thread) {
    return thread == CommandThread::Ui ? "ui" : "pool";
}

std::string missing_key_error(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_error(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

std::string invalid_args_error(std::string_view command, std::string_view key,
                               std::string_view reader_message) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reader_message);
}

std::string state_missing_error(std::string_view command, std::string_view key) {
    return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) + "`";
}

std::string not_found_error(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

std::string command_aborted_error(std::string_view command, std::string_view what) {
    return "Befehl " + std::string(command) + " wurde abgebrochen: " + std::string(what);
}

// The pointer leads into the command vector, so a later insert may invalidate it; the dispatcher
// holds the table as const.
const Command* CommandTable::find(std::string_view name) const {
    auto it = index_.find(std::string(name));
    return it == index_.end() ? nullptr : &commands_[it->second];
}

void CommandTable::insert(Command command) {
    // The duplicate check comes before any change, so a refused command leaves the table as it
    // was.
    if (index_.contains(command.name)) throw std::logic_error("command registered twice: " + command.name);
    // The size before the push is the position the command will get: the third command is stored
    // under 2. This must also precede the move, which empties the name.
    index_.emplace(command.name, commands_.size());
    commands_.push_back(std::move(command));
}

// No exception leaves this function, so the caller can finish its shutdown accounting and send the
// reply.
CommandReply run_command(const Command& command, const Invocation& invocation, const StateRegistry& states) {
    try {
        return command.run(CallContext{command.name, invocation.arguments, states});
    } catch (const std::exception& e) {
        return fail(command_aborted_error(command.name, e.what()));
    } catch (...) {
        return fail(command_aborted_error(command.name, "unbekannter Fehler"));
    }
}

namespace {

// Once the exit has begun no command changes anything any more: the clean shutdown
// is putting the machine back. A pool command that started before counts as running
// until it returns, so the shutdown can wait for it.
CommandReply run_unless_shutting_down(const Command& command, const Invocation& invocation,
                                      const StateRegistry& states) {
    // Without a registered flag there is no shutdown to respect, and the command runs unguarded.
    const auto flag = states.get<ShutdownFlag>();
    if (!flag) return run_command(command, invocation, states);
    // A UI command only tests the flag; it is not counted as running.
    if (command.thread == CommandThread::Ui) {
        if (flag->set.load()) return fail(std::string(kShuttingDownRefusal));
        return run_command(command, invocation, states);
    }
    // Test and registration are one call here. A refused command was not counted and must not
    // reach command_ended, while an accepted one must reach it exactly once.
    if (!flag->command_started(command.name)) return fail(std::string(kShuttingDownRefusal));
    auto reply = run_command(command, invocation, states);
    flag->command_ended(command.name);
    return reply;
}

} // namespace

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<const StateRegistry> states,
                       UiPoster ui_poster, std::shared_ptr<threads::WorkerPool> pool)
    : table_(std::move(table)), states_(std::move(states)), ui_poster_(std::move(ui_poster)),
      pool_(std::move(pool)) {}

// On false the invocation is untouched, so the caller can still answer it. On true it has been
// moved into the job and must not be used again. The job captures the table too, because the
// command is a plain pointer into it.
bool Dispatcher::dispatch_command(Invocation& invocation) {
    const Command* command = table_->find(invocation.command);
    if (!command) return false;
    // The job owns the invocation; the table and the states outlive every job.
    auto job = [command, table = table_, states = states_,
                inv = std::make_shared<Invocation>(std::move(invocation))] {
        // By the time the reply is sent, a pool command no longer counts as running.
        auto reply = run_unless_shutting_down(*command, *inv, *states);
        if (inv->reply) inv->reply(std::move(reply));
    };
    if (command->thread == CommandThread::Ui)
        ui_poster_(std::move(job));
    else
        pool_->submit(std::move(job));
    return true;
}

void Dispatcher::invoke(Invocation invocation) {
    if (dispatch_command(invocation)) return;
    if (invocation.reply) invocation.reply(fail(not_found_error(invocation.command)));
}

// The handler shares ownership, so the dispatcher lives as long as any copy of the handler.
InvokeHandler invoke_handler(std::shared_ptr<Dispatcher> dispatcher) {
    return [dispatcher = std::move(dispatcher)](Invocation invocation) {
        dispatcher->invoke(std::move(invocation));
    };
}

} // namespace zz::shell
