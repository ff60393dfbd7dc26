#include "platform/win32/util.hpp"

#include "platform/process.hpp"
#include "platform/tools.hpp"

namespace zz::platform::win32 {

Result<PROCESS_INFORMATION> create_process(const std::filesystem::path& program,
                                           const std::vector<std::string>& args, DWORD flags) {
    if (!program.is_absolute()) return fail(path_text(program) + ": " + os_error_text(ERROR_FILE_NOT_FOUND));
    std::wstring line = wide(build_windows_command_line(program, args));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si,
                        &pi))
        return fail(path_text(program) + ": " + os_error_text(GetLastError()));
    return pi;
}

} // namespace zz::platform::win32
