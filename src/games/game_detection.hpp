#pragma once
// Which running executables are games: the name tables, and the choice of the game among
// the live processes. What the turbo, the live monitor, the RAM boost, the network monitor
// and the game watcher all know of games.
#include "optimizer/hardware.hpp"
#include "optimizer/live_snapshot.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::games {

// The name, trimmed of white space and with ASCII letters folded to lower case, is
// one of the known game executables.
bool is_known_game_exe(std::string_view name);
// The same lookup in the processes that are never a game (browsers, chat, overlays,
// launchers, the Windows shell, this program).
bool is_non_game_process(std::string_view name);
// False for the Windows shell's own processes; ASCII letters folded, nothing trimmed.
bool is_user_process(std::string_view name);

// Which running process is the game: a known game (the foreground one, or one with
// at least 32 MiB of video memory), else a full-screen foreground process with at
// least 250 MiB, else the heaviest ordinary process (400 MiB of video memory, 500 MiB
// of working set). The process id and the name as the snapshot spells it.
std::optional<std::pair<std::uint32_t, std::string>>
find_game_process(const std::vector<optimizer::LiveProcessInfo>& processes, bool fullscreen,
                  const std::optional<std::string>& foreground_name);

// When a discrete adapter exists but the game renders on an integrated one: the
// integrated adapter's name, then the discrete adapter's.
std::optional<std::pair<std::string, std::string>>
detect_game_on_igpu(const std::vector<optimizer::GpuAdapterInfo>& adapters,
                    const std::vector<optimizer::LiveProcessInfo>& processes, std::uint32_t game_pid);

} // namespace zz::games
