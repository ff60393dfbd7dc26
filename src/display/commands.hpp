/*
 * Declares the call that adds the display commands to a command table.
 */
#pragma once
#include "shell/dispatcher.hpp"

namespace zz::display {

void register_commands(shell::CommandTable& table);

} // namespace zz::display
