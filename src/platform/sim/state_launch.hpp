#pragma once
// Programs started to run on their own (installers), recorded instead of run.
#include "core/json.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zz::sim {

struct StartedProgram {
    std::uint32_t pid = 0;
    std::string program;
    std::vector<std::string> args;
    std::string command_line;
    std::string program_sha256; // of the file when it was started; empty when it had none
    std::string held_sha256;    // of the file handed over held (start_detached_holding)
    std::string verb;           // "runas" for a start through the elevation prompt
};

struct LaunchState {
    std::vector<StartedProgram> started;
};

ZZ_JSON_LENIENT(StartedProgram, pid, program, args, command_line, program_sha256, held_sha256, verb)
ZZ_JSON_LENIENT(LaunchState, started)

} // namespace zz::sim
