#include "platform/tools.hpp"

#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

namespace zz::platform {
namespace {

bool is_absolute_windows_or_host(const std::filesystem::path& p) {
    const auto s = text::path_utf8(p);
    return p.is_absolute() || (s.size() >= 3 && s[1] == ':' && (s[2] == '\\' || s[2] == '/'));
}

std::string file_name_of(const std::filesystem::path& p) {
    const auto s = text::path_utf8(p);
    auto cut = s.find_last_of("\\/");
    return text::ascii_lower(cut == std::string::npos ? s : s.substr(cut + 1));
}

std::string encode(const std::string& utf8, const std::string& encoding) {
    if (encoding != "utf-16le") return utf8;
    std::string out;
    for (char16_t u : text::utf8_to_utf16(utf8)) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

} // namespace

Result<ToolOutput> run_tool(const ToolCommand& command) {
    if (!is_absolute_windows_or_host(command.program))
        return fail(text::path_utf8(command.program) + ": " + os_error_text(2));
    std::string line;
    for (const auto& [k, v] : command.env)
        line += k + "=" + v + " ";
    line += build_windows_command_line(command.program, command.args);
    if (command.creation_flags & kCreateNoWindow) line += "  [CREATE_NO_WINDOW]";

    std::optional<sim::Tool> script;
    std::uint32_t fault = 0;
    sim::update([&](sim::Machine& m) {
        fault = sim::take_fault(m, "CreateProcessW");
        m.tool_log.push_back(line);
        const auto name = file_name_of(command.program);
        for (const auto& t : m.tools) {
            if (text::ascii_lower(t.program) != name) continue;
            if (t.match_args && t.args != command.args) continue;
            script = t;
            break;
        }
    });
    if (fault) return fail(text::path_utf8(command.program) + ": " + os_error_text(fault));
    if (!script) return fail(text::path_utf8(command.program) + ": " + os_error_text(2));
    if (script->start_error)
        return fail(text::path_utf8(command.program) + ": " + os_error_text(script->start_error));
    if (script->hang) {
        if (!command.time_limit) return fail("simulated tool never ends and no time limit was given");
        return fail(text::path_utf8(command.program) + ": Zeitlimit von " +
                    std::to_string(command.time_limit->count()) + " ms überschritten");
    }
    ToolOutput out;
    out.exit_code = script->exit_code;
    if (command.capture_output) {
        out.stdout_text = decode_tool_output(encode(script->stdout_text, script->encoding));
        out.stderr_text = decode_tool_output(encode(script->stderr_text, script->encoding));
    }
    return out;
}

} // namespace zz::platform
