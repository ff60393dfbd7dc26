#include "app/watchdog_mode.hpp"

#include "core/text.hpp"
#include "optimizer/watchdog.hpp"
#include "optimizer/watchdog_replay.hpp"
#include "platform/spawn.hpp"
#include "shell/data_dirs.hpp"

#include <charconv>

namespace zz::shell {
namespace {

std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        auto piece = text::path_utf8(part);
        // A trailing or doubled separator gives an empty element; the root's
        // separator is one element in either spelling.
        if (piece.empty()) continue;
        if (piece == "\\") piece = "/";
        out.push_back(std::move(piece));
    }
    return out;
}

} // namespace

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
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
        if (args[k] == "--parent-pid")
            out.parent_pid = parse_pid_argument(args[k + 1]);
        else if (args[k] == "--state-file")
            out.state_file = args[k + 1];
    }
    return out;
}

bool same_path_by_components(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a) == components(b);
}

int run_watchdog_mode(const std::vector<std::string>& args) {
    const auto parsed = parse_watchdog_args(args);
    if (!parsed.parent_pid || !parsed.state_file) return 0;
    // Only the program's own journal: a file named on the command line is never
    // acted on otherwise.
    const auto own_state_dir = state_dir();
    const auto journal = optimizer::rollback_journal_path(own_state_dir);
    const auto given = text::path_from_utf8(*parsed.state_file);
    if (!journal || !same_path_by_components(given, *journal)) return 0;
    // One blocking wait on the parent; a parent that has already ended is not waited for.
    platform::wait_for_process_exit(*parsed.parent_pid);
    // The same file as the one named; read and written by its own spelling.
    (void)optimizer::replay_journal_file(*journal, *parsed.parent_pid, own_state_dir);
    return 0;
}

} // namespace zz::shell
