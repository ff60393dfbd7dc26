/*
 * Declares the function that adds the game commands to the command table.
 */
#pragma once
#include "shell/dispatcher.hpp"

namespace zz::games {

void register_commands(shell::CommandTable& table);

} // namespace zz::games
