/*
 * Maps each driver settings function to the 32-bit id that nvapi_QueryInterface looks it up by;
 * the switch names the cases, so the enum's order does not matter here.
 */
#include "platform/nvapi_drs.hpp"

namespace zz::platform {

std::uint32_t nvapi_drs_interface_id(NvapiDrsFunction f) {
    switch (f) {
    case NvapiDrsFunction::initialize: return 0x0150E828;
    case NvapiDrsFunction::unload: return 0xD22BDD7E;
    case NvapiDrsFunction::create_session: return 0x0694D52E;
    case NvapiDrsFunction::destroy_session: return 0xDAD9CFF8;
    case NvapiDrsFunction::load_settings: return 0x375DBD6B;
    case NvapiDrsFunction::save_settings: return 0xFCBC7E14;
    case NvapiDrsFunction::get_base_profile: return 0xDA8466A0;
    case NvapiDrsFunction::get_setting: return 0x73BF8338;
    case NvapiDrsFunction::set_setting: return 0x577DD202;
    case NvapiDrsFunction::delete_profile_setting: return 0xE4A26362;
    case NvapiDrsFunction::count: break;
    }
    // Reached for count and for values outside the enum, which have no id.
    return 0;
}

} // namespace zz::platform
