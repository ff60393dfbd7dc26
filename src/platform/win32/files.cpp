/*
 * Wraps Windows file system calls: writing, moving and renaming files, querying and setting
 * attributes, creating directories and junctions, and finding well-known folders. Actions return a
 * Result with the system's error text, while most queries give an empty value when there is no
 * answer. The functions share no state, and each makes its own system calls.
 */
#include "platform/files.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <knownfolders.h>
#include <shlobj.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

namespace zz::platform {
using namespace win32;

SystemDirectoryRaw system_directory_raw() {
    wchar_t buf[260];
    const UINT n = GetSystemDirectoryW(buf, 260);
    // On success the count excludes the terminator; 260 or more is the size that would have been
    // needed, so the buffer is not used. The raw count is returned in both cases.
    if (n == 0 || n >= 260) return {n, {}};
    return {n, std::filesystem::path(std::wstring(buf, n))};
}

// An existing file is emptied on opening, so a failure later on leaves it incomplete. No one else
// can open it while it is being written.
Result<void> write_file_flushed(const std::filesystem::path& path, std::string_view bytes) {
    Handle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail(os_error_text(GetLastError()));
    if (auto written = write_all(file.get(), bytes); !written) return written;
    // The flush makes Windows write its cached data to the disk before success is returned.
    if (!FlushFileBuffers(file.get())) return fail(os_error_text(GetLastError()));
    return {};
}

// An existing target is overwritten. Copying is not allowed as a fallback, so a move to another
// volume fails.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(os_error_text(GetLastError()));
    return {};
}

namespace {

Result<void> last_error() {
    return fail(os_error_text(GetLastError()));
}

// The mount-point form of REPARSE_DATA_BUFFER, which the user-mode headers leave out.
struct MountPointReparseHeader {
    DWORD reparse_tag;
    WORD reparse_data_length;
    WORD reserved;
    WORD substitute_name_offset;
    WORD substitute_name_length;
    WORD print_name_offset;
    WORD print_name_length;
};

} // namespace

// Describes the path itself: for a link these are the link's attributes, not those of its target.
std::optional<PathAttributes> path_attributes(const std::filesystem::path& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return PathAttributes{(attrs & FILE_ATTRIBUTE_DIRECTORY) != 0,
                          (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
}

// Without the reparse point flag the open follows links, so a link whose target is gone gives
// false. So does a path that can't be opened for another reason.
bool path_exists_following_links(const std::filesystem::path& path) {
    Handle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return static_cast<bool>(h);
}

std::optional<bool> file_read_only(const std::filesystem::path& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return (attrs & FILE_ATTRIBUTE_READONLY) != 0;
}

Result<void> set_file_read_only(const std::filesystem::path& path, bool read_only) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return last_error();
    // Only the read-only bit changes; the other attributes are carried over.
    DWORD wanted = read_only ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (wanted == attrs) return {};
    // No attribute left is written as the "normal" one, the only value that stands alone.
    if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(path.c_str(), wanted)) return last_error();
    return {};
}

// Unlike replace_file, this fails when the target already exists.
Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return last_error();
    return {};
}

Result<void> create_directory(const std::filesystem::path& path) {
    if (!CreateDirectoryW(path.c_str(), nullptr)) return last_error();
    return {};
}

// Builds the complete reparse data before touching the disk, so a target that can't be resolved or
// is too long leaves nothing behind.
Result<void> create_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) return last_error();
    full.resize(n);
    if (full.starts_with(L"\\\\?\\")) full.erase(0, 4);
    const std::wstring substitute = L"\\??\\" + full;
    // Both names are stored with terminators. For C:\data that is (11 + 1 + 7 + 1) * 2 = 40 bytes.
    const std::size_t names_bytes = (substitute.size() + 1 + full.size() + 1) * sizeof(wchar_t);
    // The length leaves out the first 8 bytes of the header, which hold the tag, the length and
    // the reserved field: 16 - 8 + 40 = 48, in a buffer of 56.
    const std::size_t data_length = sizeof(MountPointReparseHeader) - 8 + names_bytes;
    if (data_length > MAXIMUM_REPARSE_DATA_BUFFER_SIZE - 8)
        return fail(os_error_text(ERROR_FILENAME_EXCED_RANGE));

    std::vector<unsigned char> buffer(8 + data_length, 0);
    MountPointReparseHeader header{};
    header.reparse_tag = IO_REPARSE_TAG_MOUNT_POINT;
    header.reparse_data_length = static_cast<WORD>(data_length);
    header.substitute_name_offset = 0;
    // The lengths exclude the terminators but the offset of the second name counts the first one:
    // 22 bytes long, next name at 24, which is 14 long.
    header.substitute_name_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    header.print_name_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
    header.print_name_length = static_cast<WORD>(full.size() * sizeof(wchar_t));
    std::memcpy(buffer.data(), &header, sizeof(header));
    auto* names = buffer.data() + sizeof(header);
    std::memcpy(names, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(names + header.print_name_offset, full.c_str(), (full.size() + 1) * sizeof(wchar_t));

    // The junction is set on a new, empty directory; if link already exists the call fails here
    // and leaves it alone.
    if (!CreateDirectoryW(link.c_str(), nullptr)) return last_error();
    DWORD error = 0;
    {
        // The handle is opened without sharing and closes with this block, so it is gone before
        // the cleanup below tries to remove the directory.
        Handle dir(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        DWORD returned = 0;
        if (!dir)
            error = GetLastError();
        else if (!DeviceIoControl(dir.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr))
            error = GetLastError();
    }
    if (error) {
        // Leave no empty folder where the junction should be.
        RemoveDirectoryW(link.c_str());
        return fail(os_error_text(error));
    }
    return {};
}

std::optional<std::filesystem::path> environment_path(std::string_view name) {
    auto value = environment_value(wide(name));
    // An unset variable, an empty one and one with unpaired surrogates all give the same empty
    // answer.
    if (!value || value->empty() ||
        !text::is_well_formed_utf16(
            std::u16string_view(reinterpret_cast<const char16_t*>(value->data()), value->size())))
        return std::nullopt;
    return std::filesystem::path(std::move(*value));
}

std::filesystem::path temp_directory() {
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    // No guessed folder: a caller that gets none says so instead of writing elsewhere.
    if (n == 0 || n > MAX_PATH + 1) return {};
    return std::filesystem::path(std::wstring(buf, n));
}

std::optional<std::filesystem::path> known_folder_path(KnownFolder folder) {
    // The last branch takes every remaining value, so a new KnownFolder member would give the
    // local application data folder until it has a case here.
    const KNOWNFOLDERID& id = folder == KnownFolder::program_data        ? FOLDERID_ProgramData
                              : folder == KnownFolder::program_files     ? FOLDERID_ProgramFiles
                              : folder == KnownFolder::program_files_x86 ? FOLDERID_ProgramFilesX86
                                                                         : FOLDERID_LocalAppData;
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && raw) out = std::filesystem::path(raw);
    // The string is freed after out has copied it, whatever the call returned.
    if (raw) CoTaskMemFree(raw);
    return out;
}

} // namespace zz::platform

namespace zz::platform {

// Asks for attributes only and does not open the contents for reading, so true does not promise
// that the file can be read. A directory gives true as well.
bool file_metadata_readable(std::string_view windows_path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetFileAttributesExW(win32::wide(windows_path).c_str(), GetFileExInfoStandard, &data) != FALSE;
}

} // namespace zz::platform
