#include "platform/elevation.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"

#include <string>

namespace zz::platform {

// The elevated start is recorded, not run; a fault switch plays the declined prompt.
Result<void> shell_execute_runas(const std::filesystem::path& program) {
    std::uint32_t fault = 0;
    sim::update([&](sim::Machine& m) {
        if ((fault = sim::take_fault(m, "ShellExecuteW"))) return;
        sim::StartedProgram started;
        started.pid = static_cast<std::uint32_t>(m.next_handle++);
        started.program = text::path_utf8(program);
        started.command_line = "\"" + started.program + "\"";
        started.verb = "runas";
        m.launch.started.push_back(started);
    });
    if (fault) return fail("ShellExecuteW: " + std::to_string(fault));
    return {};
}

} // namespace zz::platform
