/*
 * Gives access to NVIDIA driver settings through entry points that NVAPI hands out by numeric id.
 * Callers first run query for the functions they need, which fills a table of pointers; the other
 * methods call through that table. Session and profile handles cross the interface as integers and
 * are turned back into pointers here. Status codes are passed on unchanged.
 */
#include "platform/nvapi_drs.hpp"

#include "platform/win32/nvapi_module.hpp"

#include <windows.h>

namespace zz::platform {
namespace {

// NVAPI's own code for a function that is not implemented, so a missing entry point looks to
// callers like a refusal by the driver.
constexpr std::int32_t kNvapiNoImplementation = -3;
constexpr std::size_t kFunctionCount = static_cast<std::size_t>(NvapiDrsFunction::count);

class Win32NvapiDrs final : public NvapiDrsLibrary {
  public:
    explicit Win32NvapiDrs(win32::NvapiQueryInterface query) : query_(query) {}

    // The result is stored even when null. False therefore means that later calls of this function
    // return -3 until a new query finds it.
    bool query(NvapiDrsFunction f) override {
        void* p = query_(nvapi_drs_interface_id(f));
        functions_[static_cast<std::size_t>(f)] = p;
        return p != nullptr;
    }
    std::int32_t initialize() override { return call<int(__cdecl*)()>(NvapiDrsFunction::initialize); }
    std::int32_t unload() override { return call<int(__cdecl*)()>(NvapiDrsFunction::unload); }
    std::int32_t create_session(NvDrsSession& session) override {
        // The library writes into a local pointer, and the output is assigned whatever the status.
        // If the entry point is missing, the caller gets -3 and a session of 0.
        void* h = nullptr;
        const auto rc = call<int(__cdecl*)(void**)>(NvapiDrsFunction::create_session, &h);
        session = reinterpret_cast<NvDrsSession>(h);
        return rc;
    }
    std::int32_t destroy_session(NvDrsSession session) override {
        return call<int(__cdecl*)(void*)>(NvapiDrsFunction::destroy_session, as_handle(session));
    }
    std::int32_t load_settings(NvDrsSession session) override {
        return call<int(__cdecl*)(void*)>(NvapiDrsFunction::load_settings, as_handle(session));
    }
    std::int32_t save_settings(NvDrsSession session) override {
        return call<int(__cdecl*)(void*)>(NvapiDrsFunction::save_settings, as_handle(session));
    }
    std::int32_t get_base_profile(NvDrsSession session, NvDrsProfile& profile) override {
        void* h = nullptr;
        const auto rc =
            call<int(__cdecl*)(void*, void**)>(NvapiDrsFunction::get_base_profile, as_handle(session), &h);
        // Assigned on failure too, so check the status before using the profile.
        profile = reinterpret_cast<NvDrsProfile>(h);
        return rc;
    }
    std::int32_t get_setting(NvDrsSession session, NvDrsProfile profile, std::uint32_t id,
                             NvdrsSetting& setting) override {
        // The library works directly on the caller's structure, with no copy in between, so its
        // contents matter before the call and may change during it.
        return call<int(__cdecl*)(void*, void*, unsigned, NvdrsSetting*)>(
            NvapiDrsFunction::get_setting, as_handle(session), as_handle(profile), id, &setting);
    }
    std::int32_t set_setting(NvDrsSession session, NvDrsProfile profile, NvdrsSetting& setting) override {
        return call<int(__cdecl*)(void*, void*, NvdrsSetting*)>(NvapiDrsFunction::set_setting, as_handle(session),
                                                                as_handle(profile), &setting);
    }
    std::int32_t delete_profile_setting(NvDrsSession session, NvDrsProfile profile, std::uint32_t id) override {
        return call<int(__cdecl*)(void*, void*, unsigned)>(NvapiDrsFunction::delete_profile_setting,
                                                           as_handle(session), as_handle(profile), id);
    }

  private:
    static void* as_handle(std::uintptr_t h) { return reinterpret_cast<void*>(h); }
    // Fn has to match the real signature of f exactly. The pointer is untyped, so neither compiler
    // nor library would notice a mismatch, and the call would corrupt its arguments.
    template <class Fn, class... Args> std::int32_t call(NvapiDrsFunction f, Args... args) {
        void* p = functions_[static_cast<std::size_t>(f)];
        if (!p) return kNvapiNoImplementation;
        return reinterpret_cast<Fn>(p)(args...);
    }

    win32::NvapiQueryInterface query_;
    // Indexed by the enum value and initially all null, which makes a method called before its
    // query return the error code rather than jump through a bad pointer.
    std::array<void*, kFunctionCount> functions_{};
};

} // namespace

std::unique_ptr<NvapiDrsLibrary> nvapi_drs_open_library() {
    auto query = win32::nvapi_system32_query_interface();
    if (!query) return nullptr;
    // No entry point has been looked up yet; a non-null result shows just that the DLL and its
    // query export exist.
    return std::make_unique<Win32NvapiDrs>(query);
}

} // namespace zz::platform
