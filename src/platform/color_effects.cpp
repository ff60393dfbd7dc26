/*
 * Maps each NVAPI function to the interface id it is looked up by.
 */
#include "platform/color_effects.hpp"

namespace zz::platform {

std::uint32_t nvapi_interface_id(NvapiFunction f) {
    switch (f) {
    case NvapiFunction::initialize: return 0x0150E828;
    case NvapiFunction::unload: return 0xD22BDD7E;
    case NvapiFunction::enum_nvidia_display_handle: return 0x9ABDD40D;
    case NvapiFunction::get_associated_nvidia_display_name: return 0x22A78B05;
    case NvapiFunction::get_dvc_info_ex: return 0x0E45002D;
    case NvapiFunction::set_dvc_level_ex: return 0x4A82C2B1;
    case NvapiFunction::count: break;
    }
    // Reached by count and by values outside the enum, so 0 means no id.
    return 0;
}

} // namespace zz::platform
