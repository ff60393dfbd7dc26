#pragma once
// Which running executables are games.
#include <string_view>

namespace zz::games {

// The name, trimmed of white space and with ASCII letters folded to lower case, is
// one of the known game executables.
bool is_known_game_exe(std::string_view name);

} // namespace zz::games
