/*
 * Wraps two libraries that are loaded at run time, NVAPI for the display colour controls and
 * Magnification for a full-screen colour matrix, behind the interfaces the rest of the program
 * uses. Each open function returns null when its library cannot be had, so callers must check
 * before use. NVAPI functions are resolved one at a time through query() and then called through
 * the stored pointers, whereas the Magnification functions are all resolved before the object
 * exists.
 */
#include "platform/color_effects.hpp"

#include "platform/win32/nvapi_module.hpp"
#include "platform/win32/util.hpp"

#include <magnification.h>

namespace zz::platform {
namespace {

// Returned by call() for a function that query() has not resolved, so callers see it as an
// ordinary NVAPI status.
constexpr std::int32_t kNvapiNoImplementation = -3;
// Sizes the pointer table. It relies on count staying the last enumerator, because the others
// serve as indexes.
constexpr std::size_t kNvapiFunctionCount = static_cast<std::size_t>(NvapiFunction::count);

class Win32Nvapi final : public NvapiLibrary {
  public:
    using QueryInterface = win32::NvapiQueryInterface;
    explicit Win32Nvapi(QueryInterface query) : query_(query) {}

    // Must succeed for a function before its wrapper below can reach the library. A failed lookup
    // stores null, which the wrapper turns into a status code.
    bool query(NvapiFunction f) override {
        void* p = query_(nvapi_interface_id(f));
        functions_[static_cast<std::size_t>(f)] = p;
        return p != nullptr;
    }
    std::int32_t initialize() override { return call<int(__cdecl*)()>(NvapiFunction::initialize); }
    std::int32_t unload() override { return call<int(__cdecl*)()>(NvapiFunction::unload); }
    // The handle is overwritten on failure too, and is then zero unless the library wrote
    // something, so look at the status first.
    std::int32_t enum_nvidia_display_handle(std::uint32_t index, NvDisplayHandle& handle) override {
        void* h = nullptr;
        const auto rc = call<int(__cdecl*)(unsigned, void**)>(NvapiFunction::enum_nvidia_display_handle, index, &h);
        handle = reinterpret_cast<NvDisplayHandle>(h);
        return rc;
    }
    // The library receives a bare pointer without a length; the fixed array type is what
    // guarantees the 64 characters it may fill.
    std::int32_t get_associated_nvidia_display_name(NvDisplayHandle handle, std::array<char, 64>& name) override {
        return call<int(__cdecl*)(void*, char*)>(NvapiFunction::get_associated_nvidia_display_name,
                                                 reinterpret_cast<void*>(handle), name.data());
    }
    std::int32_t get_dvc_info_ex(NvDisplayHandle handle, std::uint32_t output_id, NvDvcInfoEx& info) override {
        return call<int(__cdecl*)(void*, unsigned, NvDvcInfoEx*)>(NvapiFunction::get_dvc_info_ex,
                                                                  reinterpret_cast<void*>(handle), output_id, &info);
    }
    std::int32_t set_dvc_level_ex(NvDisplayHandle handle, std::uint32_t output_id, NvDvcInfoEx& info) override {
        return call<int(__cdecl*)(void*, unsigned, NvDvcInfoEx*)>(NvapiFunction::set_dvc_level_ex,
                                                                  reinterpret_cast<void*>(handle), output_id, &info);
    }

  private:
    // Fn has to match the library function's real signature and calling convention, since the cast
    // from void* hides any mismatch from the compiler. Arguments are passed by value, so results
    // come back only through pointers.
    template <class Fn, class... Args> std::int32_t call(NvapiFunction f, Args... args) {
        void* p = functions_[static_cast<std::size_t>(f)];
        if (!p) return kNvapiNoImplementation;
        return reinterpret_cast<Fn>(p)(args...);
    }

    QueryInterface query_;
    // Starts out all null, so a call made before query() returns a status instead of jumping to a
    // random address.
    std::array<void*, kNvapiFunctionCount> functions_{};
};

class Win32Magnification final : public MagnificationLibrary {
  public:
    using Init = BOOL(WINAPI*)();
    using SetEffect = BOOL(WINAPI*)(MAGCOLOREFFECT*);
    // All three pointers must be non-null, as the methods call them unchecked;
    // magnification_open_library ensures that.
    Win32Magnification(Init init, Init uninit, SetEffect set) : init_(init), uninit_(uninit), set_(set) {}

    bool initialize() override { return init_() != FALSE; }
    bool uninitialize() override { return uninit_() != FALSE; }
    bool set_fullscreen_color_effect(const ColorEffectMatrix& matrix) override {
        // Stops the build if the two matrices ever differ in size, since the loop below relies on
        // 25 elements on both sides.
        static_assert(sizeof(MAGCOLOREFFECT) == sizeof(ColorEffectMatrix));
        MAGCOLOREFFECT effect{};
        // The flat matrix is stored row by row: element 7 goes to row 7 / 5 = 1, column 7 % 5 = 2.
        for (std::size_t i = 0; i < 25; ++i)
            effect.transform[i / 5][i % 5] = matrix[i];
        return set_(&effect) != FALSE;
    }

  private:
    Init init_;
    Init uninit_;
    SetEffect set_;
};

// Only System32: the process's default DLL folders include the program's own, and a
// copy planted there would otherwise be loaded.
HMODULE load_system32(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace

std::unique_ptr<NvapiLibrary> nvapi_open_library() {
    auto query = win32::nvapi_system32_query_interface();
    if (!query) return nullptr; // the module stays loaded, as after every use
    return std::make_unique<Win32Nvapi>(query);
}

// All or nothing: one missing export gives null. The module is never freed, because the returned
// object keeps pointers into it.
std::unique_ptr<MagnificationLibrary> magnification_open_library() {
    HMODULE module = load_system32(L"Magnification.dll");
    if (!module) return nullptr;
    const auto entry = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
    auto init = reinterpret_cast<Win32Magnification::Init>(entry("MagInitialize"));
    auto uninit = reinterpret_cast<Win32Magnification::Init>(entry("MagUninitialize"));
    auto set = reinterpret_cast<Win32Magnification::SetEffect>(entry("MagSetFullscreenColorEffect"));
    if (!init || !uninit || !set) return nullptr;
    return std::make_unique<Win32Magnification>(init, uninit, set);
}

} // namespace zz::platform
