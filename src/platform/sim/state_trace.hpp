#pragma once
// Event-trace sessions and the present events that processes of the simulated
// machine deliver to a DXGI trace.
#include "core/json.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zz::sim {

// A scripted present stream of one process (matched by its file name, ignoring case):
// frames at fps (swinging by up to swing_fps over an 8-second wave), every
// stutter_every-th frame taking stutter_ms instead; with run_secs above 0, presents for
// run_secs and then pauses for pause_secs, over and over.
struct PresentStream {
    std::string process;
    double fps = 60;
    double swing_fps = 0;
    std::uint32_t stutter_every = 0;
    double stutter_ms = 0;
    double run_secs = 0;
    double pause_secs = 0;
    std::uint16_t event_id = 42;
};

struct TraceState {
    std::vector<std::string> sessions; // running sessions by name
    std::vector<std::string> enabled;  // "<session>|<provider>" of enabled providers
    std::vector<PresentStream> present_streams;
    std::vector<std::array<std::uint32_t, 2>> beeps; // frequency, length; the last 64
};

ZZ_JSON_LENIENT(PresentStream, process, fps, swing_fps, stutter_every, stutter_ms, run_secs, pause_secs,
                event_id)
ZZ_JSON_LENIENT(TraceState, sessions, enabled, present_streams, beeps)

// Where a stream stands: the time of its next present, in seconds after its start,
// and the number of that frame.
struct PresentCursor {
    double next_time = 0;
    std::uint64_t frame = 0;
};
// Appends the stream's presents up to the time to (seconds after its start), in order
// and at most limit of them, and moves the cursor past them.
void next_presents(const PresentStream& stream, PresentCursor& cursor, double to, std::vector<double>& out,
                   std::size_t limit);

} // namespace zz::sim
