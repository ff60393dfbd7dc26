#pragma once
// Cutting a program off the network with two Windows Firewall rules (out and in),
// made and removed through netsh.exe. Blocks hold for one run of the program: the
// start-up and the clean shutdown remove every listed block.
#include "audits/network_state.hpp"
#include "core/result.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audits {

inline constexpr std::string_view kFirewallRulePrefix = "ZizirurIzudur Sperre";
inline constexpr std::chrono::milliseconds kNetshTimeLimit{30000};

// "ZizirurIzudur Sperre: <file name>"; the file name is empty for a path without one.
std::string firewall_rule_name(std::string_view path);

// netsh.exe from System32, hidden, with a time limit. Fails with the start error,
// or with its trimmed output when the exit code is not 0.
Result<std::string> run_netsh(const std::vector<std::string>& args);

// Refuses text that could change what netsh.exe reads: quotes, control characters.
Result<void> check_program_path_text(std::string_view path);
// The same, plus: an absolute path with a drive letter naming an existing file.
Result<void> check_program_path(std::string_view path);

// The block (both rules, then the list entry) or the unblock of one program.
Result<void> network_set_blocked_task(NetworkStore& store, const std::string& path, bool blocked);
// Deletes the program's rules; the list entry goes only when no rule of it is left.
Result<void> remove_firewall_block(NetworkStore& store, const std::string& path);
// Writes the list as one compact JSON array; a failed write is reported on stderr.
void save_network_blocks(const std::filesystem::path& blocks_path, const std::vector<std::string>& list);
// Removes every listed block. Without administrator rights nothing can be deleted,
// so the list is left for a later, elevated run.
void clear_firewall_blocks(NetworkStore& store);
void clear_firewall_blocks();
// The clean shutdown's step: from now on no program is blocked any more, and every
// listed block is removed. How many blocks this run could not remove (none without
// administrator rights: then this run could not have added one).
std::size_t clear_firewall_blocks_for_exit(NetworkStore& store);

} // namespace zz::audits
