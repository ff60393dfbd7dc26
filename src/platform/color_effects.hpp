#pragma once
// NVIDIA's display functions in nvapi64.dll (digital vibrance) and the Magnification
// API's fullscreen colour effect, both loaded at run time from System32 alone. The
// layer only opens the libraries, looks entry points up and calls them; the order of
// the calls and what a failure means are the caller's.
#include <array>
#include <cstdint>
#include <memory>

namespace zz::platform {

// The entry points reached through nvapi_QueryInterface, with their interface ids.
enum class NvapiFunction : std::uint8_t {
    initialize,                         // NvAPI_Initialize 0x0150E828
    unload,                             // NvAPI_Unload 0xD22BDD7E
    enum_nvidia_display_handle,         // 0x9ABDD40D
    get_associated_nvidia_display_name, // 0x22A78B05
    get_dvc_info_ex,                    // 0x0E45002D
    set_dvc_level_ex,                   // 0x4A82C2B1
    count
};
std::uint32_t nvapi_interface_id(NvapiFunction f);

// NV_DISPLAY_DVC_INFO_EX: five 32-bit fields in the driver's own units.
struct NvDvcInfoEx {
    std::uint32_t version = 0x00010014; // size 20, structure version 1
    std::int32_t current_level = 0;
    std::int32_t min_level = 0;
    std::int32_t max_level = 100;
    std::int32_t default_level = 50;
};
static_assert(sizeof(NvDvcInfoEx) == 20);

using NvDisplayHandle = std::uintptr_t;

// One opened nvapi64.dll; the module is never freed. Each call returns NVAPI's
// status (0: success); a function not queried (or queried as null) answers -3.
class NvapiLibrary {
  public:
    virtual ~NvapiLibrary() = default;
    // Asks nvapi_QueryInterface for the entry point; false when it answers null.
    virtual bool query(NvapiFunction f) = 0;
    virtual std::int32_t initialize() = 0;
    virtual std::int32_t unload() = 0;
    virtual std::int32_t enum_nvidia_display_handle(std::uint32_t index, NvDisplayHandle& handle) = 0;
    virtual std::int32_t get_associated_nvidia_display_name(NvDisplayHandle handle,
                                                            std::array<char, 64>& name) = 0;
    virtual std::int32_t get_dvc_info_ex(NvDisplayHandle handle, std::uint32_t output_id, NvDvcInfoEx& info) = 0;
    virtual std::int32_t set_dvc_level_ex(NvDisplayHandle handle, std::uint32_t output_id, NvDvcInfoEx& info) = 0;
};

// nvapi64.dll from System32 with its nvapi_QueryInterface; null when either is missing.
std::unique_ptr<NvapiLibrary> nvapi_open_library();

using ColorEffectMatrix = std::array<float, 25>; // MAGCOLOREFFECT, row-major 5×5

// Magnification.dll with MagInitialize, MagUninitialize and
// MagSetFullscreenColorEffect; each call answers whether it returned TRUE. Only one
// thread may use it.
class MagnificationLibrary {
  public:
    virtual ~MagnificationLibrary() = default;
    virtual bool initialize() = 0;
    virtual bool uninitialize() = 0;
    virtual bool set_fullscreen_color_effect(const ColorEffectMatrix& matrix) = 0;
};

// Magnification.dll from System32; null when it or one of the three entry points is missing.
std::unique_ptr<MagnificationLibrary> magnification_open_library();

} // namespace zz::platform
