/*
 * Declares the function that adds the optimizer's commands to a command table.
 */
#pragma once
#include "shell/dispatcher.hpp"

namespace zz::optimizer {

void register_commands(shell::CommandTable& table);

} // namespace zz::optimizer
