/*
 * Stands in for the frame-generation device without doing graphics work. Set-up steps succeed or
 * fail as the shared FramegenState says, and the frame calls only move its counters. There is one
 * such state per process behind a mutex: tests prepare it and read it back, while FgGpu records
 * what was asked of it. What belongs to a single device, such as its texture set size and untaken
 * timings, stays in its Impl. Monitors and windows come from the simulated machine instead.
 */
#include "platform/framegen.hpp"

#include "platform/scripted_frames.hpp"
#include "platform/sim/framegen_state.hpp"
#include "platform/sim/machine.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

namespace zz::sim {
namespace {

// A local static is built on first use, so the order in which other files' globals are initialised
// does not matter. Take this lock before touching state().
std::mutex& state_mutex() {
    static std::mutex m;
    return m;
}
FramegenState& state() {
    static FramegenState s;
    return s;
}

} // namespace

// The copy is made under the lock, so a caller sees one consistent moment but no later changes.
FramegenState framegen_state() {
    std::lock_guard lock(state_mutex());
    return state();
}
// f runs with the lock held. It must not call framegen_state, update_framegen or reset_framegen,
// because the mutex is not recursive.
void update_framegen(const std::function<void(FramegenState&)>& f) {
    std::lock_guard lock(state_mutex());
    f(state());
}
// Goes back to the member defaults, not to zeros: the refresh rate is 144 again and the capture
// rate 60.
void reset_framegen() {
    std::lock_guard lock(state_mutex());
    state() = {};
}

} // namespace zz::sim

namespace zz::platform {

struct FgGpu::Impl {
    // overlay notes that this object put the overlay up; the destructor depends on it.
    bool factory = false, device = false, overlay = false, pipeline = false;
    std::vector<FgOutput> outputs;
    std::size_t chosen = 0;
    std::optional<FgSetSizes> set;
    // Flow chains computed since take_timings last ran.
    std::uint32_t pending_timings = 0;
};

namespace {

Result<void> setup_step(std::string_view name, std::string_view text) {
    const auto s = sim::framegen_state();
    // Sleeps on a copy of the state, so the lock is free meanwhile and tests can still read or
    // change it. A step that is going to fail takes the delay as well.
    if (s.step_delay.count() > 0) std::this_thread::sleep_for(s.step_delay);
    if (s.failing_step == name) return fail(std::string(text));
    return {};
}

ScreenRect rect_of(const std::array<std::int32_t, 4>& r) {
    return {r[0], r[1], r[2], r[3]};
}

} // namespace

FgGpu::FgGpu() : impl_(std::make_unique<Impl>()) {}
FgGpu::~FgGpu() {
    // A device that never got its overlay leaves the shared flags alone, as they may describe
    // another device's overlay.
    if (impl_->overlay) sim::update_framegen([](sim::FramegenState& s) {
        s.overlay_exists = false;
        s.overlay_visible = false;
    });
}

void FgGpu::prepare_thread() {}

Result<void> FgGpu::create_factory() {
    auto done = setup_step("CreateDXGIFactory1", "CreateDXGIFactory1: Nicht unterstützt.");
    impl_->factory = done.has_value();
    return done;
}

std::vector<FgOutput> FgGpu::list_outputs() {
    const auto s = sim::framegen_state();
    // A list set by a test wins even when it is empty, which plays a machine without outputs; only
    // an unset one falls back to the monitors.
    if (s.outputs) return impl_->outputs = *s.outputs;
    std::vector<FgOutput> out;
    sim::inspect([&](const sim::Machine& m) {
        for (const auto& mon : m.hardware.monitors)
            out.push_back({mon.device_name, rect_of(mon.rect)});
    });
    return impl_->outputs = out;
}

void FgGpu::choose_output(std::size_t index) { impl_->chosen = index; }
std::optional<double> FgGpu::reported_refresh_hz() { return sim::framegen_state().refresh_hz; }

Result<void> FgGpu::create_device() {
    auto done = setup_step("D3D11CreateDevice", "D3D11CreateDevice fehlgeschlagen: Nicht unterstützt.");
    impl_->device = done.has_value();
    return done;
}
Result<void> FgGpu::create_programs() { return setup_step("programs", "error X3000: syntax error"); }

Result<void> FgGpu::create_overlay(const ScreenRect& rect) {
    // A failed step returns before anything is recorded, so the destructor has nothing to clear.
    if (auto done = setup_step("overlay", "Overlay-Fenster fehlgeschlagen: Zugriff verweigert."); !done)
        return done;
    impl_->overlay = true;
    sim::update_framegen([&](sim::FramegenState& s) {
        s.overlay_exists = true;
        // The overlay starts hidden and appears with show_overlay.
        s.overlay_visible = false;
        s.overlay_rect = rect;
    });
    return {};
}
Result<void> FgGpu::create_pipeline() { return setup_step("pipeline", "Ungültiger Parameter."); }
void FgGpu::create_timer() {}
bool FgGpu::composition() const { return false; }
bool FgGpu::tearing_supported() const { return true; }

std::uintptr_t FgGpu::overlay_window() const { return 0xF6000; }
void FgGpu::pump_messages() {}
void FgGpu::show_overlay() {
    sim::update_framegen([](sim::FramegenState& s) { s.overlay_visible = true; });
}
void FgGpu::hide_overlay() {
    sim::update_framegen([](sim::FramegenState& s) { s.overlay_visible = false; });
}
// Moves the overlay without changing whether it is visible.
Result<void> FgGpu::place_overlay(const ScreenRect& rect) {
    sim::update_framegen([&](sim::FramegenState& s) { s.overlay_rect = rect; });
    return {};
}

bool FgGpu::has_texture_set() const { return impl_->set.has_value(); }
// Before the first create_texture_set the size is 0 by 0.
std::pair<std::uint32_t, std::uint32_t> FgGpu::texture_set_size() const {
    if (!impl_->set) return {0, 0};
    return {impl_->set->width, impl_->set->height};
}
// A new set takes the place of the old one, and the counter grows even if the size is the same, so
// tests can see needless rebuilding.
Result<void> FgGpu::create_texture_set(std::uint32_t w, std::uint32_t h) {
    impl_->set = fg_set_sizes(w, h);
    sim::update_framegen([](sim::FramegenState& s) { ++s.sets_created; });
    return {};
}
void FgGpu::copy_frame(const FgTexture&) {
    sim::update_framegen([](sim::FramegenState& s) { ++s.copies; });
}
void FgGpu::compute_optical_flow(const FgConstants&) {
    ++impl_->pending_timings;
    sim::update_framegen([](sim::FramegenState& s) { ++s.flows; });
}
void FgGpu::build_current_pyramid(const FgConstants&) {}
void FgGpu::wait_idle() {}

// Planned failures are used up one per call: with failing_presents at 2, two calls fail and the
// third is counted. A failed call adds neither to presents nor to blends.
Result<void> FgGpu::render_output_frame(const FgConstants& constants, bool synthesize) {
    bool failed = false;
    sim::update_framegen([&](sim::FramegenState& s) {
        if (s.failing_presents > 0) {
            --s.failing_presents;
            failed = true;
            // Leaves only the lambda; failed carries the outcome out to the return value below.
            return;
        }
        ++s.presents;
        if (synthesize) ++s.synthesized;
        // Makes room first, so the list never grows past 256 and the oldest entry goes.
        if (s.blends.size() >= 256) s.blends.erase(s.blends.begin());
        s.blends.push_back(constants[2]);
    });
    if (failed) return fail(std::string("DXGI_ERROR_DEVICE_REMOVED"));
    return {};
}

bool FgGpu::has_timer() const { return sim::framegen_state().timer; }
void FgGpu::begin_timing() {}
void FgGpu::end_timing() {}
void FgGpu::collect_timings() {}
std::pair<double, std::uint32_t> FgGpu::take_timings() {
    // The simulated device takes 1.5 ms per flow chain.
    const auto n = std::exchange(impl_->pending_timings, 0);
    return {1.5 * n, n};
}

// The pixels are ignored; the texture carries a placeholder object, so its handle is not null,
// along with the given size.
Result<FgTexture> FgGpu::upload_frame(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t>) {
    return FgTexture{std::make_shared<int>(0), w, h};
}

Result<std::unique_ptr<FgFrameSource>> create_window_capture(FgGpu& gpu, std::uintptr_t window) {
    const auto fps = sim::framegen_state().capture_fps;
    // A rate of zero or below plays a system without window capture.
    if (fps <= 0)
        return fail(std::string("CreateDirect3D11DeviceFromDXGIDevice: Klasse nicht registriert (0x80040154)"));
    ScriptedFrames script;
    script.fps = fps;
    sim::inspect([&](const sim::Machine& m) {
        for (const auto& w : m.windows)
            if (w.hwnd == window) {
                // Right minus left, so 100 to 1380 gives 1280; an empty or reversed rectangle
                // still gives 1. A window that isn't found leaves the script's default size.
                script.width = std::uint32_t(std::max(w.rect[2] - w.rect[0], 1));
                script.height = std::uint32_t(std::max(w.rect[3] - w.rect[1], 1));
            }
    });
    // The simulated device keeps no pixels, so nothing is painted.
    script.paint = [](std::uint64_t, std::span<std::uint8_t>) {};
    return make_scripted_source(gpu, window, std::move(script));
}

// Gives nullopt when no window is in front, and also when the foreground handle matches no listed
// window.
std::optional<FgWindowInfo> fg_foreground_window() {
    std::optional<FgWindowInfo> out;
    sim::inspect([&](const sim::Machine& m) {
        if (m.foreground_window == 0) return;
        for (const auto& w : m.windows) {
            if (w.hwnd != m.foreground_window) continue;
            FgWindowInfo info;
            info.handle = std::uintptr_t(w.hwnd);
            info.pid = w.pid;
            info.class_name = w.class_name;
            info.minimized = w.minimized;
            // Simulated windows have no border, so the client area and the whole window are the
            // same rectangle.
            info.client = rect_of(w.rect);
            info.window_rect = rect_of(w.rect);
            out = info;
        }
    });
    return out;
}

// An unknown window gives a default-constructed geometry, not an error.
FgWindowGeometry fg_window_geometry(std::uintptr_t window) {
    FgWindowGeometry g;
    sim::inspect([&](const sim::Machine& m) {
        for (const auto& w : m.windows)
            if (w.hwnd == window) g.frame = g.client = rect_of(w.rect);
    });
    return g;
}

} // namespace zz::platform
