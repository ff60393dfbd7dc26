#pragma once
// The command dispatcher: the page's named commands, matched exactly, their
// arguments read by key, their shared states looked up by type, run on the UI
// thread or on the worker pool.
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/state_registry.hpp"
#include "core/strict_read.hpp"
#include "platform/threads.hpp"
#include "shell/invoke.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace zz::shell {

enum class CommandThread { Ui, Pool };
std::string_view thread_label(CommandThread thread); // "ui" or "pool"

inline constexpr std::size_t kCommandPoolWorkers = 16;

// What a command reads, in its order: an argument (key and type) or a shared state.
struct CommandParam {
    std::string key;
    std::string type;
    bool is_state = false;
};

// One invocation's view of its arguments and the shared states.
struct CallContext {
    std::string_view command;
    const std::variant<Json, std::string>& arguments;
    const StateRegistry& states;
};

// The first read that fails stops the command; its text is the reply.
std::string missing_key_error(std::string_view command, std::string_view key);
std::string bytes_payload_error(std::string_view command, std::string_view key);
std::string invalid_args_error(std::string_view command, std::string_view key,
                               std::string_view reader_message);
std::string state_missing_error(std::string_view command, std::string_view key);
std::string not_found_error(std::string_view command);
std::string command_aborted_error(std::string_view command, std::string_view what);

// An argument read by its camelCase key.
template <class T> struct Arg {
    std::string_view key;
    using Value = T;
};
template <class T> constexpr Arg<T> arg(std::string_view key) {
    return {key};
}

// A shared state, looked up by its type; its key labels it in error replies.
template <class T> struct StateOf { using Value = std::shared_ptr<T>; };
template <class T> constexpr StateOf<T> state() {
    return {};
}

namespace detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

template <class T> Result<T> read_param(const CallContext& c, const Arg<T>& a) {
    if (std::holds_alternative<std::string>(c.arguments)) return fail(bytes_payload_error(c.command, a.key));
    const Json& args = std::get<Json>(c.arguments);
    const Json* value = nullptr;
    if (args.is_object())
        if (auto it = args.find(std::string(a.key)); it != args.end()) value = &*it;
    if (!value) {
        if constexpr (is_optional<T>::value)
            return T{};
        else
            return fail(missing_key_error(c.command, a.key));
    }
    auto read = json::Read<T>::from(*value);
    if (!read) return fail(invalid_args_error(c.command, a.key, read.error()));
    return read;
}

template <class T> Result<std::shared_ptr<T>> read_param(const CallContext& c, const StateOf<T>&) {
    auto s = c.states.get<T>();
    if (!s) return fail(state_missing_error(c.command, StateKey<T>::value));
    return s;
}

template <class T> CommandParam describe(const Arg<T>& a) {
    return {std::string(a.key), json::Read<T>::name(), false};
}
template <class T> CommandParam describe(const StateOf<T>&) {
    return {std::string(StateKey<T>::value), "state", true};
}
} // namespace detail

struct Command {
    std::string name;
    CommandThread thread = CommandThread::Ui;
    std::vector<CommandParam> params;
    // Reads the parameters in order and runs the body; the first failed read is the reply.
    std::function<CommandReply(const CallContext&)> run;
};

class CommandTable {
  public:
    // body takes the parameters' values in order (a state as its shared handle) and
    // returns the reply. A name added twice is a programming error.
    template <class Body, class... Params>
    void add(std::string name, CommandThread thread, Body body, Params... params) {
        Command c;
        c.name = std::move(name);
        c.thread = thread;
        c.params = {detail::describe(params)...};
        c.run = [body = std::move(body), ... params = params](const CallContext& ctx) -> CommandReply {
            std::tuple<std::optional<typename Params::Value>...> values;
            std::optional<std::string> error;
            auto read_one = [&]<std::size_t I>(const auto& p) {
                if (error) return;
                auto r = detail::read_param(ctx, p);
                if (!r)
                    error = std::move(r.error());
                else
                    std::get<I>(values).emplace(std::move(*r));
            };
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                (read_one.template operator()<I>(params), ...);
            }
            (std::index_sequence_for<Params...>{});
            if (error) return fail(std::move(*error));
            return std::apply([&](auto&... v) -> CommandReply { return body(std::move(*v)...); }, values);
        };
        insert(std::move(c));
    }

    // Exact, case-sensitive match; null when there is no such command.
    const Command* find(std::string_view name) const;
    const std::vector<Command>& commands() const { return commands_; }

  private:
    void insert(Command command);
    std::vector<Command> commands_;
    std::unordered_map<std::string, std::size_t> index_;
};

// Every subsystem's commands, in the subsystems' order.
CommandTable build_command_table();

class Dispatcher {
  public:
    Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<const StateRegistry> states,
               UiPoster ui_poster, std::shared_ptr<threads::WorkerPool> pool);

    // True when the name is a command; it is then answered now or later. False: the
    // invocation is dropped unanswered.
    bool dispatch_command(Invocation& invocation);
    // The handler the bridge calls: unknown names are answered "Command X not found".
    void invoke(Invocation invocation);

  private:
    std::shared_ptr<const CommandTable> table_;
    std::shared_ptr<const StateRegistry> states_;
    UiPoster ui_poster_;
    std::shared_ptr<threads::WorkerPool> pool_;
};

// The handler given to the bridge.
InvokeHandler invoke_handler(std::shared_ptr<Dispatcher> dispatcher);

// Runs the command's reads and body; any exception becomes the error reply.
CommandReply run_command(const Command& command, const Invocation& invocation, const StateRegistry& states);

} // namespace zz::shell
