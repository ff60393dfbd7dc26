/*
 * Declares the audits' registration function, which fills the shell's command table.
 */
#pragma once
#include "shell/dispatcher.hpp"

namespace zz::audits {

void register_audits_commands(shell::CommandTable& table);

} // namespace zz::audits
