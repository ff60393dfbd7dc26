#pragma once
// A script of game processes that start and end on the machine's clock, so that a
// test or the demo of `./x run` can watch a game come and go.
#include "core/json.hpp"
#include "platform/sim/state_hardware.hpp"
#include "platform/sim/state_network.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zz::sim {

// A process the script starts, with what makes it look like a game: its video memory,
// its window (in front, when foreground) and its connections.
struct ScriptedProcess {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string name;
    std::string path;
    std::uint64_t working_set_bytes = 0;
    std::vector<ProcessGpuUse> gpu;
    std::uint64_t window = 0; // its window's handle; 0: no window
    std::string window_title;
    std::string window_class;
    std::array<std::int32_t, 4> window_rect{0, 0, 0, 0};
    bool foreground = false;
    std::vector<TcpSocket> tcp;
    std::vector<UdpSocket> udp;
    std::vector<TrafficFlow> traffic;
};

// action "start": the process starts, unless a process with its id already runs;
// "end": the process with that id ends as TerminateProcess ends it (its windows,
// sockets and traffic go too), when it runs and, with a name given, is that program.
struct ScriptEvent {
    std::uint64_t at_ms = 0; // on the script's clock
    std::string action;
    ScriptedProcess process;
    std::uint64_t repeat_ms = 0; // 0: once; otherwise due again this long after
};

struct ScriptState {
    std::vector<ScriptEvent> events; // those still to come
    // Tests hold the clock and move it by hand; otherwise the script runs on the wall
    // clock, in milliseconds since 1970.
    bool clock_held = false;
    std::uint64_t clock_ms = 0;
    std::string demo_run; // the `./x run` whose demo game the script plays; empty: none
};

ZZ_JSON_LENIENT(ScriptedProcess, pid, parent_pid, name, path, working_set_bytes, gpu, window, window_title,
                window_class, window_rect, foreground, tcp, udp, traffic)
ZZ_JSON_LENIENT(ScriptEvent, at_ms, action, process, repeat_ms)
ZZ_JSON_LENIENT(ScriptState, events, clock_held, clock_ms, demo_run)

// The hook of the process reads: only reads the state unless an event is due. With
// ZZ_SIM_DEMO_GAME set (by `./x run`), the first call of a program puts the demo
// game's script on the machine, once per value of the variable.
bool play_game_script();

} // namespace zz::sim
