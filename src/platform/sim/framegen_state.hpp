#pragma once
// The simulated machine's frame-generation device and overlay: what tests set up
// (outputs, refresh rate, failing steps, the captured windows' frame rate) and what
// the worker did (presents, overlay visibility and place).
#include "platform/framegen.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zz::sim {

struct FramegenState {
    // Set up by tests. No outputs listed: the machine's monitors.
    std::optional<std::vector<platform::FgOutput>> outputs;
    std::optional<double> refresh_hz = 144.0; // what the display's current mode reports
    // A set-up step that fails with its text: "CreateDXGIFactory1", "D3D11CreateDevice",
    // "programs", "overlay", "pipeline".
    std::string failing_step;
    std::chrono::milliseconds step_delay{0}; // each set-up step takes this long
    int failing_presents = 0;                // the next presents fail, retry included
    double capture_fps = 60;                 // 0: the window capture is not available
    bool timer = true;

    // What the worker did.
    bool overlay_exists = false;
    bool overlay_visible = false;
    platform::ScreenRect overlay_rect;
    std::uint64_t presents = 0;
    std::uint64_t synthesized = 0;
    std::uint64_t flows = 0;
    std::uint64_t copies = 0;
    std::uint64_t sets_created = 0;
    std::vector<float> blends; // the latest presents' blend positions, at most 256
};

FramegenState framegen_state();
void update_framegen(const std::function<void(FramegenState&)>& f);
void reset_framegen();

} // namespace zz::sim
