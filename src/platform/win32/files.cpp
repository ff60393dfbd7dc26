#include "platform/files.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

namespace zz::platform {
using namespace win32;

SystemDirectoryRaw system_directory_raw() {
    wchar_t buf[260];
    const UINT n = GetSystemDirectoryW(buf, 260);
    if (n == 0 || n >= 260) return {n, {}};
    return {n, std::filesystem::path(std::wstring(buf, n))};
}

Result<void> write_file_flushed(const std::filesystem::path& path, std::string_view bytes) {
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail(path_text(path) + ": " + os_error_text(GetLastError()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr))
            return fail(path_text(path) + ": " + os_error_text(GetLastError()));
        done += written;
    }
    if (!FlushFileBuffers(file.get())) return fail(path_text(path) + ": " + os_error_text(GetLastError()));
    return {};
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(path_text(to) + ": " + os_error_text(GetLastError()));
    return {};
}

} // namespace zz::platform

namespace zz::platform {

bool file_metadata_readable(std::string_view windows_path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetFileAttributesExW(win32::wide(windows_path).c_str(), GetFileExInfoStandard, &data) != FALSE;
}

} // namespace zz::platform
