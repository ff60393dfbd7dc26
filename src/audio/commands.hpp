/*
 * Declares the function that adds the audio commands to a command table.
 */
#pragma once
#include "shell/dispatcher.hpp"

namespace zz::audio {

void register_commands(shell::CommandTable& table);

} // namespace zz::audio
