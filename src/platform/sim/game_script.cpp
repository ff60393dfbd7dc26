/*
 * Starts and ends scripted processes on the simulated machine when their time comes.
 * play_game_script drives it: it first installs the demo if the environment variable asks for a
 * new run, then looks for a due event, and only then opens an update in which
 * apply_due_script_events changes the machine and reschedules or drops the events. Times are
 * milliseconds on the script clock, which is either the wall clock or a value held in the
 * machine's script. Nothing happens between calls, so late events are caught up on the next one.
 */
#include "platform/sim/game_script.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace zz::sim {
namespace {

// The Unix epoch counted in 100 ns steps since 1601, the form of a Windows FILETIME; one
// millisecond is 10,000 steps.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

constexpr std::uint32_t kDemoPid = 7300;
// Counted from the demo's beginning, the game starts at 20 s, ends at 80 s and starts again at 110
// s, so it is away for 30 s in each loop.
constexpr std::uint64_t kDemoFirstStartMs = 20'000;
constexpr std::uint64_t kDemoRunMs = 60'000;
constexpr std::uint64_t kDemoLoopMs = 90'000;

std::uint64_t wall_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The last time at or before now at which the event fell due.
std::uint64_t last_due(const ScriptEvent& e, std::uint64_t now_ms) {
    if (!e.repeat_ms) return e.at_ms;
    // With at_ms 1000, repeat_ms 500 and now 2300, two whole repeats have passed and the result is
    // 2000. now_ms must not be before at_ms or the unsigned difference wraps; the caller filters
    // for that.
    return e.at_ms + (now_ms - e.at_ms) / e.repeat_ms * e.repeat_ms;
}

bool runs(const Machine& m, std::uint32_t pid) {
    return std::ranges::any_of(m.processes, [&](const Process& p) { return p.pid == pid; });
}

void start(Machine& m, const ScriptedProcess& s, std::uint64_t at_ms) {
    if (s.pid == 0 || runs(m, s.pid)) return; // an id names one process at a time
    Process p;
    p.pid = s.pid;
    p.parent_pid = s.parent_pid;
    p.name = s.name;
    p.path = s.path;
    p.working_set_bytes = s.working_set_bytes;
    p.private_bytes = s.working_set_bytes / 4 * 3;
    p.gpu = s.gpu;
    // Uses the time the event fell due, not the time it was applied, so a late call still gives
    // the scheduled start.
    p.start_time = kUnixEpochAsFileTime + at_ms * 10'000;
    m.processes.push_back(std::move(p));
    // A window handle already on the machine is left as it is, and then the foreground does not
    // change either.
    if (s.window && std::ranges::none_of(m.windows, [&](const Window& w) { return w.hwnd == s.window; })) {
        Window w;
        w.hwnd = s.window;
        w.title = s.window_title;
        w.class_name = s.window_class;
        w.pid = s.pid;
        w.rect = s.window_rect;
        m.windows.push_back(std::move(w));
        if (s.foreground) m.foreground_window = s.window;
    }
    auto& net = m.network;
    // Whatever is still listed under this id goes first, so a repeated start does not double the
    // sockets and traffic.
    std::erase_if(net.tcp, [&](const TcpSocket& t) { return t.pid == s.pid; });
    std::erase_if(net.udp, [&](const UdpSocket& u) { return u.pid == s.pid; });
    std::erase_if(net.traffic, [&](const TrafficFlow& f) { return f.pid == s.pid; });
    net.tcp.insert(net.tcp.end(), s.tcp.begin(), s.tcp.end());
    net.udp.insert(net.udp.end(), s.udp.begin(), s.udp.end());
    net.traffic.insert(net.traffic.end(), s.traffic.begin(), s.traffic.end());
}

void end(Machine& m, const ScriptedProcess& s) {
    const auto it = std::ranges::find(m.processes, s.pid, &Process::pid);
    if (it == m.processes.end()) return;
    // A later process that got the game's id is not the game.
    if (!s.name.empty() && !text::iequals_ascii(it->name, s.name)) return;
    remove_process(m, s.pid);
}

std::uint64_t next_due(const ScriptState& s) {
    // Without events this stays at the largest value, which the clock does not reach, so nothing
    // is due.
    std::uint64_t next = UINT64_MAX;
    for (const auto& e : s.events)
        next = std::min(next, e.at_ms);
    return next;
}

// The value of ZZ_SIM_DEMO_GAME, empty when the demo is off.
std::string demo_run_wanted() {
    const char* v = std::getenv("ZZ_SIM_DEMO_GAME");
    return v ? v : "";
}

// Puts the demo on the machine the first time this program sees a value of the
// variable; its children inherit the value and leave the script running.
void put_demo_on_machine() {
    static std::mutex mutex;
    static std::string seen;
    auto run = demo_run_wanted();
    {
        // Held just for the comparison and the note, so one caller per new value goes on and the
        // lock is free before the machine is accessed.
        std::lock_guard lock(mutex);
        if (run == seen) return;
        seen = run;
    }
    // Comes after the note, so switching the demo off is remembered and a later value counts as
    // new.
    if (run.empty()) return;
    bool playing = false;
    inspect([&](const Machine& m) { playing = m.script.demo_run == run; });
    if (playing) return;
    update([&](Machine& m) {
        // Asked again inside the update, since another program may have installed the same run
        // after the look above; replacing it would restart its schedule.
        if (m.script.demo_run != run) m.script = demo_game_script(script_clock_ms(m), run);
    });
}

// What the demo starts: the default machine's game as it runs there.
ScriptedProcess demo_game() {
    // Taken from a fresh default machine, not the current one, where the game may have ended
    // already. If an entry is not found, its fields keep their defaults.
    const auto m = default_machine();
    ScriptedProcess s;
    s.pid = kDemoPid;
    if (const auto p = std::ranges::find(m.processes, kDemoPid, &Process::pid); p != m.processes.end()) {
        s.parent_pid = p->parent_pid;
        s.name = p->name;
        s.path = p->path;
        s.working_set_bytes = p->working_set_bytes;
        s.gpu = p->gpu;
    }
    if (const auto w = std::ranges::find(m.windows, kDemoPid, &Window::pid); w != m.windows.end()) {
        s.window = w->hwnd;
        s.window_title = w->title;
        s.window_class = w->class_name;
        s.window_rect = w->rect;
        s.foreground = m.foreground_window == w->hwnd;
    }
    std::ranges::copy_if(m.network.tcp, std::back_inserter(s.tcp), [](auto& t) { return t.pid == kDemoPid; });
    std::ranges::copy_if(m.network.udp, std::back_inserter(s.udp), [](auto& u) { return u.pid == kDemoPid; });
    std::ranges::copy_if(m.network.traffic, std::back_inserter(s.traffic),
                         [](auto& f) { return f.pid == kDemoPid; });
    return s;
}

} // namespace

std::uint64_t script_clock_ms(const Machine& m) {
    return m.script.clock_held ? m.script.clock_ms : wall_clock_ms();
}

bool apply_due_script_events(Machine& m, std::uint64_t now_ms) {
    auto& events = m.script.events;
    std::vector<std::pair<std::uint64_t, std::size_t>> due; // when, which
    // Repeats missed since the last call fold into the latest one, so an event is applied at most
    // once per call.
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].at_ms <= now_ms) due.emplace_back(last_due(events[i], now_ms), i);
    if (due.empty()) return false;
    // Order decides the outcome. If the demo is first looked at 120 s in, its end was last due at
    // 80 s and its start at 110 s, so the game is left running. Events due at the same moment keep
    // their order in the list.
    std::ranges::stable_sort(due, {}, &std::pair<std::uint64_t, std::size_t>::first);
    for (const auto& [when, i] : due) {
        const auto& e = events[i];
        if (e.action == "start") start(m, e.process, when);
        else if (e.action == "end") end(m, e.process);
    }
    for (const auto& [when, i] : due)
        events[i].at_ms = events[i].repeat_ms ? when + events[i].repeat_ms : UINT64_MAX;
    // Must come last, as due holds positions in this list and erasing would shift them.
    std::erase_if(events, [](const ScriptEvent& e) { return e.at_ms == UINT64_MAX; });
    return true;
}

ScriptState demo_game_script(std::uint64_t now_ms, std::string run) {
    ScriptState s;
    s.demo_run = std::move(run);
    const auto game = demo_game();
    // The immediate end clears away a game that is already running, so the first scheduled start
    // is not skipped because its id is taken.
    s.events = {
        {.at_ms = now_ms, .action = "end", .process = game, .repeat_ms = 0},
        {.at_ms = now_ms + kDemoFirstStartMs, .action = "start", .process = game, .repeat_ms = kDemoLoopMs},
        {.at_ms = now_ms + kDemoFirstStartMs + kDemoRunMs, .action = "end", .process = game,
         .repeat_ms = kDemoLoopMs},
    };
    return s;
}

bool play_game_script() {
    put_demo_on_machine();
    bool due = false;
    // A read-only look first, so the frequent case of nothing due needs no update.
    inspect([&](const Machine& m) { due = next_due(m.script) <= script_clock_ms(m); });
    if (!due) return false;
    bool applied = false;
    // Checks against the clock again, so the result is false if the events were applied by someone
    // else in between.
    update([&](Machine& m) { applied = apply_due_script_events(m, script_clock_ms(m)); });
    return applied;
}

} // namespace zz::sim
