#pragma once
// Frame generation's Windows services: the DXGI outputs, the Direct3D 11 device with
// the frame-generation programs and textures, the click-through overlay window with
// its presenter, the window capture, and the window queries that choose the game.
// Everything but the capture's arrival callback runs on the one worker thread.
#include "core/result.hpp"
#include "platform/display.hpp"
#include "platform/frame_signal.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zz::platform {

// A texture on the frame-generation device (opaque outside the backend).
struct FgTexture {
    std::shared_ptr<void> handle;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    explicit operator bool() const { return handle != nullptr; }
};

struct FgOutput {
    std::string device_name;
    ScreenRect desktop;
};

// The 24 floats of the programs' constant buffer.
using FgConstants = std::array<float, 24>;

// The full-size and level sizes of the texture set for a capture of w × h.
struct FgSetSizes {
    std::uint32_t width = 0, height = 0; // at least 64 each
    std::array<std::pair<std::uint32_t, std::uint32_t>, 3> levels{}; // 1/4, 1/8, 1/16
};
FgSetSizes fg_set_sizes(std::uint32_t w, std::uint32_t h);

class FgGpu {
  public:
    FgGpu();
    ~FgGpu();
    FgGpu(const FgGpu&) = delete;
    FgGpu& operator=(const FgGpu&) = delete;

    // The set-up, one step at a time so that a stop can come between them.
    void prepare_thread();             // DPI awareness, priority, 1 ms timer, COM
    Result<void> create_factory();     // "CreateDXGIFactory1: {}"
    std::vector<FgOutput> list_outputs();
    void choose_output(std::size_t index);
    std::optional<double> reported_refresh_hz(); // the display's current mode; none on failure
    Result<void> create_device();
    Result<void> create_programs();    // compiles every program and creates it
    Result<void> create_overlay(const ScreenRect& rect);
    Result<void> create_pipeline();    // sampler and constant buffer
    void create_timer();
    bool composition() const;
    bool tearing_supported() const;

    // The overlay.
    std::uintptr_t overlay_window() const;
    void pump_messages();
    void show_overlay();
    void hide_overlay();
    // Moves the overlay and resizes its swap chain (the frames then follow the size).
    Result<void> place_overlay(const ScreenRect& rect);

    // The texture set of two frames with their pyramids and the flow targets.
    bool has_texture_set() const;
    std::pair<std::uint32_t, std::uint32_t> texture_set_size() const;
    // A new set for a capture of w × h; the old one stays when creation fails.
    Result<void> create_texture_set(std::uint32_t w, std::uint32_t h);
    // Switches slot and copies the frame into the new slot's top-left corner.
    void copy_frame(const FgTexture& frame);
    // The pyramid of the frame just copied (built once; the flow reuses it).
    void build_current_pyramid(const FgConstants& base);
    void compute_optical_flow(const FgConstants& base);
    // Draws the output (synthesised or sharpened) into the back buffer and presents,
    // once more without flags when the first present fails.
    Result<void> render_output_frame(const FgConstants& constants, bool synthesize);

    // GPU timing of the passes: nothing when the queries could not be made.
    bool has_timer() const;
    void begin_timing();
    void end_timing();
    void collect_timings();
    // The measured milliseconds since the last take, and their count.
    std::pair<double, std::uint32_t> take_timings();

    // Waits until the device has done all work given to it (for measuring).
    void wait_idle();

    // A texture on the device filled with BGRA pixels (the test source).
    Result<FgTexture> upload_frame(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> bgra);

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// A source of frames for one window.
class FgFrameSource {
  public:
    virtual ~FgFrameSource() = default;
    virtual FrameSignal& signal() = 0;
    // The newest frame with its content size (each side at least 1), or none.
    struct Frame {
        FgTexture texture;
        std::uint32_t content_width = 1;
        std::uint32_t content_height = 1;
    };
    virtual std::optional<Frame> take_latest_frame() = 0;
    virtual std::uintptr_t window() const = 0;
};

// Windows Graphics Capture of a window, on the device's adapter.
Result<std::unique_ptr<FgFrameSource>> create_window_capture(FgGpu& gpu, std::uintptr_t window);

// The foreground window as the game choice reads it.
struct FgWindowInfo {
    std::uintptr_t handle = 0;
    std::uint32_t pid = 0;
    std::string class_name;
    bool minimized = false;
    std::optional<ScreenRect> client; // in screen coordinates
    std::optional<ScreenRect> window_rect;
};
std::optional<FgWindowInfo> fg_foreground_window();

// Where a window's client area lies inside its captured image.
struct FgWindowGeometry {
    std::optional<ScreenRect> frame; // DWM frame bounds, else the window rectangle
    std::optional<ScreenRect> client; // in screen coordinates
};
FgWindowGeometry fg_window_geometry(std::uintptr_t window);

} // namespace zz::platform
