#include "platform/elevation.hpp"

#include "platform/win32/util.hpp"

#include <objbase.h>
#include <shellapi.h>

#include <string>

namespace zz::platform {

Result<void> shell_execute_runas(const std::filesystem::path& program) {
    // The shell's verbs may be carried out by COM handlers: the calling thread needs COM.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"runas", program.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) CoUninitialize();
    if (result <= 32) return fail("ShellExecuteW: " + std::to_string(result));
    return {};
}

} // namespace zz::platform
