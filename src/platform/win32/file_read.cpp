/*
 * Converts paths to and from UTF-8 text and reads a whole file under a size limit. The reader
 * opens the path once and makes its checks on that handle, so what was checked is also what is
 * read.
 */
#include "platform/file_read.hpp"
#include "platform/win32/util.hpp"

namespace zz::platform {
using namespace win32;

std::filesystem::path local_path(std::string_view windows_path) {
    return text::path_from_utf8(windows_path);
}

std::string windows_path_text(const std::filesystem::path& local) {
    return text::path_utf8(local);
}

std::expected<std::string, FileReadRefusal> read_regular_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes) {
    // Opening the reparse point itself keeps a link from being followed, and backup semantics lets
    // a directory open, so that both can be refused as not_regular below. The full sharing flags
    // allow others to keep writing, renaming or deleting the file.
    Handle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr));
    if (!h) {
        const DWORD err = GetLastError();
        return std::unexpected(err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND
                                   ? FileReadRefusal::missing
                                   : FileReadRefusal::failed);
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // Pipes, consoles and other devices are refused before a size is asked for or a read could
    // block.
    if (GetFileType(h.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof(tag)))
        return std::unexpected(FileReadRefusal::failed);
    if (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(FileReadRefusal::not_regular);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.get(), &size)) return std::unexpected(FileReadRefusal::failed);
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes)
        return std::unexpected(FileReadRefusal::too_large);
    // The file may grow while it is read: never more than one byte past the limit.
    std::string out(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
    std::size_t got = 0;
    // For a 10-byte file the buffer holds 11: one read gives 10 and the next gives 0, which ends
    // the loop. If the file has grown meanwhile, the extra byte is filled and reading stops there.
    while (got < out.size()) {
        DWORD n = 0;
        // Requests are capped at 1 MiB, which also keeps the count within a DWORD.
        const auto want = static_cast<DWORD>(std::min<std::size_t>(out.size() - got, 1 << 20));
        if (!ReadFile(h.get(), out.data() + got, want, &n, nullptr))
            return std::unexpected(FileReadRefusal::failed);
        if (n == 0) break;
        got += n;
    }
    out.resize(got);
    // The extra byte shows growth past the limit: with a limit of 10, 11 bytes read are refused.
    if (out.size() > max_bytes) return std::unexpected(FileReadRefusal::too_large);
    return out;
}

} // namespace zz::platform
