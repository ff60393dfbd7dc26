/*
 * Waits for a parent process to end. The arguments are searched for its id and a state file path;
 * if either is missing, the run ends at once without waiting. The exit code is 0 in both cases.
 */
#include "shell/watchdog_mode.hpp"

#include "platform/spawn.hpp"

#include <charconv>

namespace zz::shell {

// Accepts one leading plus: "+42" gives 42, while "42x", "++1" and anything above 4294967295 give
// nothing.
std::optional<std::uint32_t> parse_pid_argument(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

WatchdogArgs parse_watchdog_args(const std::vector<std::string>& args) {
    WatchdogArgs out;
    // The last argument has no value after it, so it is not examined as an option.
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
        if (args[k] == "--parent-pid")
            out.parent_pid = parse_pid_argument(args[k + 1]);
        else if (args[k] == "--state-file")
            out.state_file = args[k + 1];
    }
    return out;
}

int run_watchdog_mode(const std::vector<std::string>& args) {
    const auto parsed = parse_watchdog_args(args);
    if (!parsed.parent_pid || !parsed.state_file) return 0;
    // One blocking wait on the parent; a parent that has already ended is not waited for.
    platform::wait_for_process_exit(*parsed.parent_pid);
    return 0;
}

} // namespace zz::shell
