#include "platform/trace.hpp"

#include "platform/beep.hpp"
#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <evntcons.h>
#include <evntrace.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zz::platform {
namespace {

// The properties record followed by room for the session name. The block is larger
// than the record needs, as older SDKs define a longer one.
constexpr std::size_t kPropertiesBase = 184;

struct Properties {
    std::vector<std::byte> block;
    EVENT_TRACE_PROPERTIES* get() { return reinterpret_cast<EVENT_TRACE_PROPERTIES*>(block.data()); }
};

Properties properties(std::size_t name_units, bool starting) {
    Properties p;
    const std::size_t size = std::max(kPropertiesBase, sizeof(EVENT_TRACE_PROPERTIES)) + 2 * name_units;
    p.block.assign(size, std::byte{0});
    auto* props = p.get();
    props->Wnode.BufferSize = static_cast<ULONG>(size);
    props->Wnode.Flags = WNODE_FLAG_TRACED_GUID;
    props->LoggerNameOffset = sizeof(EVENT_TRACE_PROPERTIES);
    if (starting) {
        // The performance counter: system time (2) has 100-ns units but moves only
        // with the system timer's tick, too coarse for frame times.
        props->Wnode.ClientContext = 1;
        props->LogFileMode = EVENT_TRACE_REAL_TIME_MODE;
    }
    return p;
}

// The consumer's callback travels in the log file's context, which every record
// carries back as its user context.
void WINAPI on_event_record(PEVENT_RECORD record) {
    if (!record) return;
    const auto callback = reinterpret_cast<TraceEventCallback>(record->UserContext);
    if (!callback) return;
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f{};
        return QueryPerformanceFrequency(&f) ? static_cast<std::int64_t>(f.QuadPart) : 0;
    }();
    const TraceEvent e{record->EventHeader.EventDescriptor.Id, record->EventHeader.ProcessId,
                       counter_ticks_to_100ns(record->EventHeader.TimeStamp.QuadPart, frequency), static_cast<const std::uint8_t*>(record->UserData),
                       record->UserDataLength};
    callback(&e);
}

} // namespace

std::uint32_t stop_trace_session(std::string_view session_name) {
    auto name = win32::wide(session_name);
    auto p = properties(name.size() + 1, false);
    return ControlTraceW(0, name.c_str(), p.get(), EVENT_TRACE_CONTROL_STOP);
}

Result<std::uint64_t> start_realtime_trace_session(std::string_view session_name) {
    auto name = win32::wide(session_name);
    auto p = properties(name.size() + 1, true);
    TRACEHANDLE session = 0;
    const ULONG status = StartTraceW(&session, name.c_str(), p.get());
    if (status != ERROR_SUCCESS) return fail(os_error_text(status));
    return static_cast<std::uint64_t>(session);
}

std::uint32_t enable_trace_provider(std::uint64_t session, const TraceGuid& provider, std::uint8_t level,
                                    std::uint64_t match_any_keyword, std::uint64_t match_all_keyword) {
    GUID guid;
    guid.Data1 = provider.data1;
    guid.Data2 = provider.data2;
    guid.Data3 = provider.data3;
    std::memcpy(guid.Data4, provider.data4.data(), 8);
    return EnableTraceEx2(static_cast<TRACEHANDLE>(session), &guid, EVENT_CONTROL_CODE_ENABLE_PROVIDER, level,
                          match_any_keyword, match_all_keyword, 0, nullptr);
}

std::uint64_t open_realtime_trace(std::string_view session_name, TraceEventCallback callback) {
    // OpenTraceW keeps no pointer to the name beyond the call, but wants it writable.
    auto name = win32::wide(session_name);
    EVENT_TRACE_LOGFILEW log{};
    log.LoggerName = name.data();
    // Raw stamps: the counter's ticks as the session took them, converted above.
    log.ProcessTraceMode =
        PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD | PROCESS_TRACE_MODE_RAW_TIMESTAMP;
    log.EventRecordCallback = on_event_record;
    log.Context = reinterpret_cast<PVOID>(callback);
    const TRACEHANDLE handle = OpenTraceW(&log);
    if (handle == INVALID_PROCESSTRACE_HANDLE) return kInvalidProcessTraceHandle;
    return static_cast<std::uint64_t>(handle);
}

std::uint32_t process_trace(std::uint64_t handle) {
    TRACEHANDLE h = static_cast<TRACEHANDLE>(handle);
    return ProcessTrace(&h, 1, nullptr, nullptr);
}

void close_trace(std::uint64_t handle) {
    CloseTrace(static_cast<TRACEHANDLE>(handle));
}

bool beep(std::uint32_t frequency_hz, std::uint32_t duration_ms) {
    return Beep(frequency_hz, duration_ms) != FALSE;
}

} // namespace zz::platform
