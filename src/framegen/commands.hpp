#pragma once
#include "shell/dispatcher.hpp"

namespace zz::framegen {

// get_gpu_framegen_status, update_gpu_framegen, stop_gpu_framegen.
void register_commands(shell::CommandTable& table);

} // namespace zz::framegen
