/*
 * Loads nvapi64.dll and finds the export that hands out its other functions by id; each call
 * repeats the load.
 */
#include "platform/win32/nvapi_module.hpp"

#include <windows.h>

namespace zz::platform::win32 {

NvapiQueryInterface nvapi_system32_query_interface() {
    HMODULE module = LoadLibraryExW(L"nvapi64.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return nullptr;
    return reinterpret_cast<NvapiQueryInterface>(
        reinterpret_cast<void*>(GetProcAddress(module, "nvapi_QueryInterface")));
}

} // namespace zz::platform::win32
