#pragma once
// The simulated Windows machine: plain state kept under the simulation root (a full
// copy and a log of the changes to single processes since) and shared by every
// process of the program under a file lock.
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/sim/state_control.hpp"
#include "platform/sim/state_dialogs.hpp"
#include "platform/sim/state_disk.hpp"
#include "platform/sim/state_hardware.hpp"
#include "platform/sim/state_hotkeys.hpp"
#include "platform/sim/state_input.hpp"
#include "platform/sim/state_launch.hpp"
#include "platform/sim/state_network.hpp"
#include "platform/sim/state_power.hpp"
#include "platform/sim/state_script.hpp"
#include "platform/sim/state_security.hpp"
#include "platform/sim/state_trace.hpp"
#include "platform/sim/state_tray.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zz::sim {

struct Process {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string name;
    std::string path;
    std::uint32_t priority_class = 0x20; // NORMAL_PRIORITY_CLASS
    std::uint64_t affinity_mask = 0;     // 0: all processors
    bool suspended = false;
    std::uint64_t working_set_bytes = 0;
    std::uint64_t private_bytes = 0;
    std::uint32_t session_id = 1;
    std::vector<ProcessGpuUse> gpu; // what the GPU counters report for it
    // Its creation time as GetProcessTimes reports it (100 ns since 1601); a pid
    // reused by a later process gets a different one.
    std::uint64_t start_time = 0;
};

struct Window {
    std::uint64_t hwnd = 0;
    std::string title;
    std::string class_name;
    std::uint32_t pid = 0;
    bool visible = true;
    bool minimized = false;
    std::vector<int> show_log; // every ShowWindow command it received
    // Left, top, right, bottom.
    std::array<std::int32_t, 4> rect{0, 0, 0, 0};
    int large_icon = 0; // the icon resource it was given as its large icon
};

// A scripted result for an outside program, matched by file name (case-insensitive)
// and, when given, the exact argument list.
struct Tool {
    std::string program;
    std::vector<std::string> args;
    bool match_args = false;
    int exit_code = 0;
    std::string stdout_text;
    std::string stderr_text;
    std::string encoding = "utf-8"; // or "utf-16le", or the OEM code page it prints in ("cp850")
    bool hang = false;              // never ends by itself
    std::uint32_t start_error = 0;  // CreateProcess fails with this code
};

// "The next N calls of <operation> fail with <code>"; remaining < 0: every call.
struct Fault {
    std::uint32_t code = 5;
    int remaining = 1;
    int after = 0; // calls that still succeed before the first failure
};

struct Mutex {
    std::vector<std::uint32_t> owners; // host process ids holding a handle
};

struct Machine {
    std::string computer_name = "GAMING-PC";
    bool elevated = false;
    std::string system_directory = "C:\\Windows\\System32"; // empty: the call fails
    std::map<std::string, std::string> environment;         // the user's Windows variables
    std::vector<Process> processes;
    std::vector<Window> windows;
    std::uint64_t foreground_window = 0;
    Json registry = Json::object();
    std::vector<Tool> tools;
    std::vector<std::string> tool_log; // every command line run, with child-only variables
    std::map<std::string, Mutex> mutexes;
    std::map<std::string, Fault> faults;
    std::uint64_t next_handle = 0x1000;
    LaunchState launch;
    SecurityState security;
    HardwareState hardware;
    DiskState disk;
    ControlState control;
    DialogsState dialogs;
    TraceState trace;
    NetworkState network;
    HotkeyState hotkeys;
    InputState input;
    TrayState tray;
    ScriptState script; // game processes that start and end on a clock
    PowerState power;   // the plans of powercfg.exe, the boot entry of bcdedit.exe
    Json extra = Json::object(); // state of services that keep their own section
};

void to_json(Json& j, const Machine& m);
void from_json(const Json& j, Machine& m);

Machine default_machine();

// The simulation root: $ZZ_SIM_ROOT, else a per-user folder in the temporary folder.
std::filesystem::path root();
// Points this process (and children it starts) at another root.
void set_root(const std::filesystem::path& dir);
// Maps a Windows path ("C:\Users\...") to its real file under the root.
std::filesystem::path host_path(std::string_view windows_path);

// Replaces the machine state with m.
void reset(const Machine& m);
// A copy of the current state.
Machine snapshot();
// Runs f on the state under the lock without copying it (readers on hot paths).
void inspect(const std::function<void(const Machine&)>& f);
// Runs f on the state under the lock and writes the state back.
void update(const std::function<void(Machine&)>& f);

// Runs f on the process pid (nullptr when it does not run) and its control record
// (nullptr with it) under the lock, and writes back only those two records when f
// says it changed them: the cheap path of the calls that change one process. f must
// change nothing else. When the fault switch fault_operation is set, f does not run
// and the switch's code is returned instead of 0.
std::uint32_t update_process(std::uint32_t pid, std::string_view fault_operation,
                             const std::function<bool(const Machine&, Process*, ProcessControl*)>& f);

// Appends line to the tool log and then runs f on the state under the lock, writing
// back only the added line: the cheap path of starting an outside program. The fault
// switch fault_operation, when set, is taken (the line is logged all the same) and
// its code returned.
std::uint32_t append_tool_log(const std::string& line, std::string_view fault_operation,
                              const std::function<void(const Machine&)>& f);

// A process ends: it goes from the table with its windows, its sockets and its
// traffic.
void remove_process(Machine& m, std::uint32_t pid);

// The process handles this process holds open (they are its own, as on Windows).
std::size_t open_process_handles();

// Takes one use of a fault switch; returns its code when it fires.
std::uint32_t take_fault(Machine& m, std::string_view operation);
// The same on the stored state; writes the state only when such a switch is set, so
// that read-only calls stay cheap.
std::uint32_t take_fault(std::string_view operation);
// Reads the state like inspect, unless the fault switch of operation is set: then takes
// one use of it instead and returns its code (0: f ran).
std::uint32_t inspect_unless_fault(std::string_view operation, const std::function<void(const Machine&)>& f);

bool host_process_alive(std::uint32_t pid);

// The timer period in force: a request whose host process has ended no longer counts.
std::uint32_t timer_period_in_force(const Machine& m);
// Drops such a request and puts the period from before it back.
void lapse_ended_timer_request(Machine& m);

} // namespace zz::sim
