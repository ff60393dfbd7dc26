#pragma once
// Starting a program with administrator rights through the elevation prompt.
#include "core/result.hpp"

#include <filesystem>

namespace zz::platform {

// ShellExecuteW with the verb "runas", no parent window, no parameters, no working
// folder and the normal show state. Fails when the start was refused (a result of
// 32 or less, the user declining the prompt included).
Result<void> shell_execute_runas(const std::filesystem::path& program);

} // namespace zz::platform
