#include "platform/launch.hpp"

#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "platform/win32/util.hpp"

namespace zz::platform {
using namespace win32;

Result<std::uint32_t> start_detached(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) {
    const auto program_text = path_text(program);
    if (!program.is_absolute()) return fail(program_text + ": " + os_error_text(ERROR_FILE_NOT_FOUND));
    std::wstring line = wide(build_windows_command_line(program, args));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &si, &pi))
        return fail(program_text + ": " + os_error_text(GetLastError()));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<std::uint32_t>(pi.dwProcessId);
}

Result<std::filesystem::path> user_temp_directory() {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH)
        return fail("GetTempPathW: " + os_error_text(n == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW));
    return std::filesystem::path(std::wstring(buf, n));
}

} // namespace zz::platform
