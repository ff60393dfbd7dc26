/*
 * Declares the call that adds the texture commands to a table.
 */
#pragma once
#include "shell/dispatcher.hpp"

namespace zz::textures {

void register_commands(shell::CommandTable& table);

} // namespace zz::textures
