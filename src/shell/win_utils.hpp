#pragma once
// The helpers every subsystem uses when it touches Windows itself.
#include "platform/files.hpp"
#include "platform/tools.hpp"

#include <filesystem>
#include <string_view>

namespace zz::shell {

inline constexpr const char* kSystem32Fallback = "C:\\Windows\\System32";

// True only when the own token reports elevation; every failure reads as false.
bool is_elevated();
// Computed once per process; falls back to "C:\Windows\System32".
std::filesystem::path system32_dir();
// The System32 folder joined with file_name (not checked for existence).
std::filesystem::path system32_tool_path(std::string_view file_name);
// Windows PowerShell by absolute path, its module path pinned to System32's, with
// "-NoProfile" and "-NonInteractive"; the caller appends its own arguments.
platform::ToolCommand powershell_command();

// The hidden start every caller uses for a System32 tool.
platform::ToolCommand system32_tool(std::string_view file_name, std::vector<std::string> args);

// The rule behind system32_dir, kept apart so the fall-back can be tested.
std::filesystem::path system32_from_raw(const platform::SystemDirectoryRaw& raw);

} // namespace zz::shell
