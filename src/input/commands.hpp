/*
 * Declares one function that receives the shell's command table by mutable reference.
 */
#pragma once
#include "shell/dispatcher.hpp"

namespace zz::input {

void register_commands(shell::CommandTable& table);

} // namespace zz::input
