// The present trace against the real event-tracing calls. Wine has no event tracing
// that delivers anything, so there the trace must say that it cannot start and leave
// nothing running; on Windows with administrator rights it starts and stops cleanly.
#include <windows.h>

#include <evntrace.h>

#include "audits/present_events.hpp"
#include "platform/beep.hpp"

#include <gtest/gtest.h>

using namespace zz;

// The properties block the trace hands to the system holds the record and the name.
static_assert(sizeof(EVENT_TRACE_PROPERTIES) == 120);

namespace {

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool session_running() {
    auto& s = audits::dxgi_present_store();
    std::lock_guard lock(s.mutex);
    return s.tracker.session_running;
}

} // namespace

TEST(Win32PresentTrace, StartsOrSaysWhyNotAndStopsCleanly) {
    const auto started = audits::start_fps_etw_monitor();
    if (running_under_wine()) {
        ASSERT_FALSE(started) << "the trace claims to run where no event arrives";
        // Wine takes the session and the provider, but gives no handle to read it.
        EXPECT_EQ(started.error(), "Die FPS-Messung konnte die Sitzung nicht öffnen (OpenTraceW).");
        EXPECT_FALSE(audits::fps_etw_active());
        EXPECT_FALSE(session_running());
    } else if (started) {
        EXPECT_TRUE(audits::fps_etw_active());
        EXPECT_TRUE(session_running());
    }
    audits::stop_dxgi_etw_session();
    EXPECT_FALSE(audits::fps_etw_active());
    EXPECT_FALSE(session_running());
    // A second round behaves the same: the first left nothing behind.
    EXPECT_EQ(static_cast<bool>(audits::start_fps_etw_monitor()), static_cast<bool>(started));
    audits::stop_dxgi_etw_session();
}

TEST(Win32PresentTrace, BeepIsAccepted) {
    EXPECT_TRUE(platform::beep(880, 10));
}
