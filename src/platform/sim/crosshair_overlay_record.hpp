#pragma once
// The simulated crosshair window, kept in the process that owns it: what it was
// asked to do, for the tests to read.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zz::sim {

struct CrosshairOverlayRecord {
    std::uint32_t windows_created = 0; // every window the process made, closed ones too
    std::uintptr_t handle = 0;         // the open window; 0 when none
    std::string dpi_awareness;         // what the thread asked for before creating it
    bool visible = false;
    bool timer_set = false;            // the topmost timer (77, 500 ms)
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t redraws = 0;         // drawings done on the window's thread
    std::uint32_t presents = 0;        // pictures handed to the window
    std::vector<std::uint8_t> bitmap;  // the last picture handed to it
};

CrosshairOverlayRecord crosshair_overlay_record();
// Waits until the record satisfies the test or the time is up; the last record read.
CrosshairOverlayRecord wait_crosshair_overlay(const std::function<bool(const CrosshairOverlayRecord&)>& test,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Forgets every window (between tests).
void reset_crosshair_overlay_record();

} // namespace zz::sim
