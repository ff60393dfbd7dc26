/*
 * Locates the Windows system directory and builds commands that name its tools by full path. The
 * directory is queried once per process and reused by the later calls.
 */
#include "shell/win_utils.hpp"

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/security.hpp"

#include <mutex>

namespace zz::shell {
namespace {

// Appends each component of a relative Windows path with the system's separator.
std::filesystem::path join(std::filesystem::path dir, std::string_view tail) {
    std::size_t start = 0;
    while (start < tail.size()) {
        auto end = tail.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = tail.size();
        // Empty pieces are skipped, so leading or doubled separators add nothing: "\a//b" appends
        // a, then b.
        if (end > start) dir /= text::path_from_utf8(tail.substr(start, end - start));
        start = end + 1;
    }
    return dir;
}

} // namespace

bool is_elevated() {
    auto elevated = platform::query_token_elevation();
    // A failed query counts as not elevated.
    return elevated.value_or(false);
}

std::filesystem::path system32_from_raw(const platform::SystemDirectoryRaw& raw) {
    // Lengths from 1 to 259 with a path are accepted; everything else yields the fallback
    // directory.
    if (raw.returned_length == 0 || raw.returned_length >= 260 || raw.path.empty()) return kSystem32Fallback;
    return raw.path;
}

std::filesystem::path system32_dir() {
    static std::once_flag once;
    static std::filesystem::path dir;
    // Threads arriving together wait for the first one's query, after which dir is no longer
    // written.
    std::call_once(once, [] { dir = system32_from_raw(platform::system_directory_raw()); });
    return dir;
}

std::filesystem::path system32_tool_path(std::string_view file_name) {
    return join(system32_dir(), file_name);
}

platform::ToolCommand powershell_command() {
    platform::ToolCommand cmd;
    cmd.program = join(system32_dir(), "WindowsPowerShell\\v1.0\\powershell.exe");
    // Points the module search at the Modules folder beside the chosen powershell.exe.
    cmd.env.emplace_back("PSModulePath",
                         text::path_utf8(join(system32_dir(), "WindowsPowerShell\\v1.0\\Modules")));
    cmd.args = {"-NoProfile", "-NonInteractive"};
    return cmd;
}

platform::ToolCommand system32_tool(std::string_view file_name, std::vector<std::string> args) {
    platform::ToolCommand cmd;
    cmd.program = system32_tool_path(file_name);
    cmd.args = std::move(args);
    cmd.creation_flags = platform::kCreateNoWindow;
    return cmd;
}

} // namespace zz::shell
