#pragma once
#include "shell/dispatcher.hpp"

namespace zz::shell {

// The shell's own commands.
void register_commands(CommandTable& table);

} // namespace zz::shell
