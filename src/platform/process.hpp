#pragma once
// The own process: identity, command line, environment, DLL search, thread names.
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::platform {

std::uint32_t current_process_id();

// The own executable's full path; empty when it cannot be found.
std::string current_executable_path();

// The process's arguments as UTF-8 texts, element 0 being the program.
std::vector<std::string> command_line_args();

// Restricts the loading of libraries by name to System32 (never the program's own
// folder); false when refused.
bool restrict_dll_search_to_system32();

// The process environment block: "NAME=value" entries, each ended by a zero unit.
Result<std::u16string> read_environment_block();
Result<void> remove_environment_variable(std::u16string_view name);
std::optional<std::string> get_environment_variable(std::string_view name);

void set_current_thread_name(const std::string& name);
// Starts a thread (CreateThread); the system's error when it cannot be made, so
// that its caller can leave nothing half started.
Result<std::thread> start_thread(std::function<void()> body);

// A program without a console of its own (the Windows build) writes what it prints
// to the console it was started from, when there is one; output already sent
// elsewhere (a pipe, a file) stays there.
void attach_parent_console();

// "<text> (os error N)" as the system words it.
std::string os_error_text(std::uint32_t code);

} // namespace zz::platform
