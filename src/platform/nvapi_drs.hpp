#pragma once
// NVIDIA's driver settings (DRS) functions in nvapi64.dll: a settings session, the
// base profile and its DWORD settings. The library is the one the display functions
// use (loaded from System32 alone); this interface only looks up other entry points
// through nvapi_QueryInterface. The order of the calls and what a status means are
// the caller's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zz::platform {

enum class NvapiDrsFunction : std::uint8_t {
    initialize,             // NvAPI_Initialize 0x0150E828
    unload,                 // NvAPI_Unload 0xD22BDD7E
    create_session,         // NvAPI_DRS_CreateSession 0x0694D52E
    destroy_session,        // NvAPI_DRS_DestroySession 0xDAD9CFF8
    load_settings,          // NvAPI_DRS_LoadSettings 0x375DBD6B
    save_settings,          // NvAPI_DRS_SaveSettings 0xFCBC7E14
    get_base_profile,       // NvAPI_DRS_GetBaseProfile 0xDA8466A0
    get_setting,            // NvAPI_DRS_GetSetting 0x73BF8338
    set_setting,            // NvAPI_DRS_SetSetting 0x577DD202
    delete_profile_setting, // NvAPI_DRS_DeleteProfileSetting 0xE4A26362
    count
};
std::uint32_t nvapi_drs_interface_id(NvapiDrsFunction f);

// NVDRS_SETTING, version 1, laid out as the driver reads it: the name and both value
// unions are fixed-size arrays (a unicode string is 2048 UTF-16 units, a binary
// value a length and 4096 bytes).
struct NvdrsSetting {
    std::uint32_t version = 0x00013020; // NVDRS_SETTING_VER: size 0x3020, version 1
    std::array<std::uint16_t, 2048> setting_name{};
    std::uint32_t setting_id = 0;
    std::uint32_t setting_type = 0; // NVDRS_DWORD_TYPE
    std::uint32_t setting_location = 0;
    std::uint32_t is_current_predefined = 0;
    std::uint32_t is_predefined_valid = 0;
    std::array<std::uint8_t, 4100> predefined_value{};
    std::uint32_t u32CurrentValue = 0; // the first word of the current value's union
    std::array<std::uint8_t, 4096> current_value_rest{};
};
static_assert(sizeof(NvdrsSetting) == (0x00013020 & 0xFFFF));
static_assert(offsetof(NvdrsSetting, u32CurrentValue) == 8220);
static_assert(offsetof(NvdrsSetting, setting_id) == 4100);

using NvDrsSession = std::uintptr_t;
using NvDrsProfile = std::uintptr_t;

// nvapi64.dll's DRS entry points. Each call returns NVAPI's status (0: success); a
// function not queried (or queried as null) answers -3.
class NvapiDrsLibrary {
  public:
    virtual ~NvapiDrsLibrary() = default;
    // Asks nvapi_QueryInterface for the entry point; false when it answers null.
    virtual bool query(NvapiDrsFunction f) = 0;
    virtual std::int32_t initialize() = 0;
    virtual std::int32_t unload() = 0;
    virtual std::int32_t create_session(NvDrsSession& session) = 0;
    virtual std::int32_t destroy_session(NvDrsSession session) = 0;
    virtual std::int32_t load_settings(NvDrsSession session) = 0;
    virtual std::int32_t save_settings(NvDrsSession session) = 0;
    virtual std::int32_t get_base_profile(NvDrsSession session, NvDrsProfile& profile) = 0;
    virtual std::int32_t get_setting(NvDrsSession session, NvDrsProfile profile, std::uint32_t id,
                                     NvdrsSetting& setting) = 0;
    virtual std::int32_t set_setting(NvDrsSession session, NvDrsProfile profile, NvdrsSetting& setting) = 0;
    virtual std::int32_t delete_profile_setting(NvDrsSession session, NvDrsProfile profile,
                                                std::uint32_t id) = 0;
};

// nvapi64.dll from System32 with its nvapi_QueryInterface; null when either is missing.
std::unique_ptr<NvapiDrsLibrary> nvapi_drs_open_library();

} // namespace zz::platform
