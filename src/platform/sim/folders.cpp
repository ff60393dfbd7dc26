/*
 * Answers folder questions for the simulated machine: the final path is the host's canonical one,
 * which needs an existing path, and the Windows folder is derived from the system directory.
 */
#include "platform/folders.hpp"

#include "platform/process.hpp"
#include "platform/sim/files_internal.hpp"
#include "platform/sim/machine.hpp"

namespace zz::platform {

Result<std::filesystem::path> final_path(const std::filesystem::path& path) {
    if (auto code = sim::take_fault("GetFinalPathNameByHandleW")) return fail(os_error_text(code));
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return fail(os_error_text(sim::windows_error_of_errno(ec.value())));
    return canonical;
}

std::optional<std::filesystem::path> windows_directory() {
    std::string system;
    sim::inspect([&](const sim::Machine& m) { system = m.system_directory; });
    // C:\Windows\System32 is cut at its last backslash to C:\Windows; without a backslash, or with
    // nothing before it, there is no answer.
    const auto slash = system.rfind('\\');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    return sim::host_path(system.substr(0, slash));
}

} // namespace zz::platform
