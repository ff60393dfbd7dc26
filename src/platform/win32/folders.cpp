/*
 * Resolves a path through links to its real location in plain DOS form, and finds the Windows
 * directory, with failures handed back as values.
 */
#include "platform/folders.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

namespace zz::platform {

Result<std::filesystem::path> final_path(const std::filesystem::path& path) {
    win32::Handle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return fail(os_error_text(GetLastError()));
    std::wstring buf(1024, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return fail(os_error_text(GetLastError()));
        // On success n excludes the terminator, so it is below the buffer size. Otherwise n is the
        // size needed, and the loop asks again with a larger buffer.
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.assign(n + 1, L'\0');
    }
    // \\?\UNC\srv\share becomes \\srv\share, and \\?\C:\x becomes C:\x. UNC goes first because the
    // shorter prefix matches it too.
    if (buf.starts_with(L"\\\\?\\UNC\\"))
        buf = L"\\\\" + buf.substr(8);
    else if (buf.starts_with(L"\\\\?\\"))
        buf.erase(0, 4);
    return std::filesystem::path(buf);
}

std::optional<std::filesystem::path> windows_directory() {
    wchar_t buf[MAX_PATH + 1];
    const UINT n = GetWindowsDirectoryW(buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    return std::filesystem::path(std::wstring(buf, n));
}

} // namespace zz::platform
