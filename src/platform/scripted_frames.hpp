#pragma once
// A frame source that delivers synthetic pictures at a set rate and size: a thread
// signals each arrival, and the consumer's take paints the newest picture and uploads
// it into a texture on its own device.
#include "platform/framegen.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace zz::platform {

struct ScriptedFrames {
    double fps = 60;
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    // Paints frame number index (BGRA, width × height); empty: a moving test pattern.
    std::function<void(std::uint64_t index, std::span<std::uint8_t> bgra)> paint;
};

std::unique_ptr<FgFrameSource> make_scripted_source(FgGpu& gpu, std::uintptr_t window, ScriptedFrames script);

} // namespace zz::platform
