/*
 * Lists a folder and reads files in chunks with few system calls. The listing takes attributes,
 * sizes and times straight from the directory enumeration, without opening the entries, and the
 * reader reuses one buffer supplied by the caller.
 */
#include "platform/bulk_read.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <algorithm>

namespace zz::platform {

namespace {

// Search handles need FindClose, not CloseHandle, hence a holder of their own.
struct FindHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~FindHandle() {
        if (h != INVALID_HANDLE_VALUE) FindClose(h);
    }
};

} // namespace

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& dir) {
    const auto pattern = dir / L"*";
    WIN32_FIND_DATAW data{};
    FindHandle find;
    // FindExInfoBasic leaves out the short 8.3 names, and the large fetch asks for bigger batches
    // per query.
    find.h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
    if (find.h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // An empty folder still has "." and ".."; "nothing found" is an empty list.
        if (err == ERROR_FILE_NOT_FOUND) return std::vector<FolderEntry>{};
        return fail(os_error_text(err));
    }
    std::vector<FolderEntry> out;
    do {
        const std::wstring_view name(data.cFileName);
        // In a do-while loop, continue jumps to the condition, so the search still advances.
        if (name == L"." || name == L"..") continue;
        FolderEntry e;
        e.path = dir / std::wstring(name);
        e.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        e.reparse_point = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // Two 32-bit halves form one count of 100-ns units since 1601: high 1 and low 5 give
        // 4294967301.
        e.last_write = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
            data.ftLastWriteTime.dwLowDateTime);
        if (!e.directory) e.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        out.push_back(std::move(e));
    } while (FindNextFileW(find.h, &data));
    return out;
}

// False means that the file could not be opened; a stop requested by on_chunk still returns true.
bool read_file_chunks(const std::filesystem::path& path, std::span<std::byte> buffer,
                      const std::function<bool(std::size_t)>& on_chunk) {
    win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    // ReadFile takes a 32-bit length. Without the cap a 4 GiB buffer would be cut to 0 and nothing
    // would be read.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 0x7fffffff));
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), chunk, &got, nullptr) || got == 0) break;
        // Each read starts at the front of the buffer again, so on_chunk must finish with the
        // bytes before it returns.
        if (!on_chunk(got)) break;
    }
    return true;
}

} // namespace zz::platform
