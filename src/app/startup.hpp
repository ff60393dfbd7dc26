#pragma once
// The desktop start-up's own pieces: the context thread, the journal and watchdog
// block, the shutdown flag, the started-minimized flag and the shared-state registry.
#include "core/result.hpp"
#include "core/state_registry.hpp"
#include "optimizer/watchdog.hpp"
#include "shell/dispatcher.hpp"
#include "shell/shutdown_flag.hpp"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::shell {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs build on a thread of its own with an 8 MiB stack and waits for it.
Result<void> run_on_context_thread(std::function<void()> build);

inline constexpr int kContextFailedExitCode = 101;

// Runs build on the context thread; an exception inside it prints one line saying
// that the context could not be created and ends the process with
// kContextFailedExitCode.
Result<void> run_context_build(const std::function<void()>& build);

// True when one argument is exactly "--minimized".
bool started_minimized(const std::vector<std::string>& args);

// Ends the process with the message on standard error and a non-zero code.
[[noreturn]] void fatal_error(std::string_view message);

struct StartupSpine {
    std::shared_ptr<StateRegistry> states;
    std::shared_ptr<optimizer::WatchdogManager> watchdog;
    std::shared_ptr<ShutdownFlag> shutdown_flag;
    bool started_minimized = false;
};

// The journal block (previous journal's note, fresh journal, watchdog child), the
// shutdown flag and the started-minimized flag, with the watchdog manager and the
// flag registered as shared states. The other states join the same registry.
StartupSpine start_spine(const std::vector<std::string>& args,
                         const std::optional<std::filesystem::path>& state_dir, std::uint32_t own_pid,
                         optimizer::WatchdogSpawner spawner = optimizer::spawn_watchdog);

// Removes, on a detached thread of its own, the firewall blocks an earlier run left.
void start_firewall_cleanup();

// The dispatcher over every subsystem's commands, UI commands posted through
// ui_poster, pool commands on a pool of its own.
std::shared_ptr<Dispatcher> make_dispatcher(std::shared_ptr<const StateRegistry> states, UiPoster ui_poster);

// One line per command, "name<TAB>ui|pool", in the table's order; with_args adds
// "<TAB>key1,key2", the argument keys in the command's order (shared states are
// not arguments), empty for a command without arguments.
std::string command_list_text(const CommandTable& table, bool with_args = false);

} // namespace zz::shell
