#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::shell {

struct WatchdogArgs {
    std::optional<std::uint32_t> parent_pid;
    std::optional<std::string> state_file;
};

// Decimal, an optional leading '+', nothing else, at most 4294967295.
std::optional<std::uint32_t> parse_pid_argument(std::string_view text);
// "--parent-pid" and "--state-file" each take the next argument; the last
// occurrence decides; a flag without a value after it is ignored.
WatchdogArgs parse_watchdog_args(const std::vector<std::string>& args);

// Component by component: the separator's spelling and a trailing separator do not
// matter, the components' texts must be equal.
bool same_path_by_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The crash-recovery process: acts only on the program's own journal, waits for the
// application to end and replays the journal unless it was shut down cleanly.
// Always 0.
int run_watchdog_mode(const std::vector<std::string>& args);

} // namespace zz::shell
