#include "platform/elevation.hpp"

#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

#include <spawn.h>

#include <string>
#include <vector>

extern char** environ;

namespace zz::platform {
namespace {

// The desktop program asks to run again elevated: on the simulated machine it really
// starts again (with the same simulation, variables and arguments), now elevated. Any
// other program, a test binary included, is only recorded.
bool is_own_desktop_program(const std::filesystem::path& program) {
    const auto own = current_executable_path();
    return !own.empty() && text::path_utf8(program) == own && program.filename() == "zizirur-izudur";
}

Result<void> start_again(const std::filesystem::path& program) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: it outlives this copy, which ends once it has started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const auto path = text::path_utf8(program);
    // With this start's own arguments ("--no-window" of a headless run stays headless).
    auto args = command_line_args();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (std::size_t i = 1; i < args.size(); ++i)
        argv.push_back(args[i].data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail("ShellExecuteW: " + std::to_string(rc));
    return {};
}

} // namespace

// The elevated start is recorded; a fault switch plays the declined prompt.
Result<void> shell_execute_runas(const std::filesystem::path& program) {
    std::uint32_t fault = 0;
    const bool again = is_own_desktop_program(program);
    sim::update([&](sim::Machine& m) {
        if ((fault = sim::take_fault(m, "ShellExecuteW"))) return;
        sim::StartedProgram started;
        started.pid = static_cast<std::uint32_t>(m.next_handle++);
        started.program = text::path_utf8(program);
        started.command_line = "\"" + started.program + "\"";
        started.verb = "runas";
        m.launch.started.push_back(started);
        if (again) m.elevated = true;
    });
    if (fault) return fail("ShellExecuteW: " + std::to_string(fault));
    if (!again) return {};
    auto started = start_again(program);
    if (!started) sim::update([](sim::Machine& m) { m.elevated = false; });
    return started;
}

} // namespace zz::platform
