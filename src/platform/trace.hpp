#pragma once
// Event tracing for Windows: real-time sessions, providers and their consumers.
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace zz::platform {

struct TraceGuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
};

// The fields of an event record's header that consumers here read.
struct TraceEvent {
    std::uint16_t event_id = 0;
    std::uint32_t process_id = 0;
    std::int64_t timestamp = 0; // 100-ns units of the session's clock
    // The event's own data, valid during the callback only.
    const std::uint8_t* user_data = nullptr;
    std::uint16_t user_data_length = 0;
};
// Called on the consuming thread for every event; null for a null record.
using TraceEventCallback = void (*)(const TraceEvent* event);

inline constexpr std::uint64_t kInvalidProcessTraceHandle = ~std::uint64_t{0};

// ControlTraceW(EVENT_TRACE_CONTROL_STOP) by session name; the status code.
std::uint32_t stop_trace_session(std::string_view session_name);
// StartTraceW: a real-time session without a log file, on the system-time clock; the
// session handle or the status code's text.
Result<std::uint64_t> start_realtime_trace_session(std::string_view session_name);
// EnableTraceEx2(EVENT_CONTROL_CODE_ENABLE_PROVIDER) with no enable parameters; the
// status code.
std::uint32_t enable_trace_provider(std::uint64_t session, const TraceGuid& provider, std::uint8_t level,
                                    std::uint64_t match_any_keyword, std::uint64_t match_all_keyword);
// OpenTraceW on the real-time session in event-record mode; the invalid handle on
// failure. Each consumer has its own callback, so several traces can run at once.
std::uint64_t open_realtime_trace(std::string_view session_name, TraceEventCallback callback);
// ProcessTrace on one handle without time limits: blocks, delivering events, until the
// session stops; the status code.
std::uint32_t process_trace(std::uint64_t handle);
void close_trace(std::uint64_t handle);

// Performance-counter ticks in 100-ns units (the sessions' clock is the counter:
// system time only moves with the system timer's tick, 15.6 ms and 0.5 ms at best).
std::int64_t counter_ticks_to_100ns(std::int64_t ticks, std::int64_t frequency);

} // namespace zz::platform
