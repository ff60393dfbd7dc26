#pragma once
// Starting outside programs by absolute path, hidden, with their output captured.
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::platform {

// Process creation flag for a start without a console window.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

struct ToolCommand {
    std::filesystem::path program;                        // absolute path, never searched
    std::vector<std::string> args;                        // appended one by one, never joined
    std::vector<std::pair<std::string, std::string>> env; // child-only overrides
    std::uint32_t creation_flags = 0;
    std::optional<std::chrono::milliseconds> time_limit;
    bool capture_output = true;
};

struct ToolOutput {
    int exit_code = 0;
    std::string stdout_text; // decoded to UTF-8
    std::string stderr_text;
};

// Runs the command to completion (or until its time limit, which kills it and
// reports an error).
Result<ToolOutput> run_tool(const ToolCommand& command);

// Portable pieces both backends share.
// Quotes one argument the way CommandLineToArgvW reads it back.
std::string quote_windows_argument(std::string_view arg);
std::string build_windows_command_line(const std::filesystem::path& program,
                                       const std::vector<std::string>& args);
// Tools print UTF-8, the console's OEM code page (850 on a German Windows) or UTF-16LE
// (reg.exe and a few others): a byte-order mark or the zero pattern of UTF-16LE
// decides, then valid UTF-8 is taken as it is, and anything else goes through
// from_code_page (the backend's OEM code page decoder).
using CodePageDecoder = std::string (*)(std::string_view bytes);
std::string decode_tool_output(std::string_view bytes, CodePageDecoder from_code_page);
// The single-byte code pages tools print in, decoded to UTF-8 (850, 437 and 1252;
// any other number: bytes above 0x7F become U+FFFD).
std::string single_byte_to_utf8(std::string_view bytes, unsigned code_page);

} // namespace zz::platform
