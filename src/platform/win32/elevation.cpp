#include "platform/elevation.hpp"

#include "platform/win32/util.hpp"

#include <shellapi.h>

#include <string>

namespace zz::platform {

Result<void> shell_execute_runas(const std::filesystem::path& program) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"runas", program.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return fail("ShellExecuteW: " + std::to_string(result));
    return {};
}

} // namespace zz::platform
