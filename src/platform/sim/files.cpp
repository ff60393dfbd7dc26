/*
 * Plays the Windows file services on host files. An operation that stands for a Windows call can
 * be failed by a fault planned under that call's name; otherwise it works through POSIX or
 * std::filesystem, and errno values are turned into Windows error codes. The read-only attribute
 * lives in the host file's write bits, which rename does not look at, so writing and replacing ask
 * read_only_file first. Paths found in variables pass through host_path, while the access lists
 * are keyed by Windows paths and need windows_path_of.
 */
#include "platform/files.hpp"

#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/sim/files_internal.hpp"
#include "platform/sim/machine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zz::platform {

SystemDirectoryRaw system_directory_raw() {
    auto m = sim::snapshot();
    std::uint32_t fault = 0;
    if (m.faults.contains("GetSystemDirectoryW"))
        fault = sim::take_fault("GetSystemDirectoryW");
    // Length 0 stands for failure, whether from a fault or from a machine with no system directory
    // set.
    if (fault || m.system_directory.empty()) return {0, {}};
    // The length leaves out the terminator: 259 characters still fit a buffer of 260, while 260
    // gives 261 and no path.
    const auto len = static_cast<std::uint32_t>(m.system_directory.size());
    // Too long for the buffer: Windows reports the size it would need, terminator included.
    if (len >= 260) return {len + 1, {}};
    return {len, sim::host_path(m.system_directory)};
}

// Reports success only after fsync, so the bytes have been handed to the storage device and not
// just to the page cache. An existing file is emptied by the open, and a new one gets mode 0644
// less the umask.
Result<void> write_file_flushed(const std::filesystem::path& path, std::string_view bytes) {
    std::uint32_t fault = 0;
    fault = sim::take_fault("WriteFile");
    if (fault) return fail(os_error_text(fault));
    // Windows refuses to overwrite a read-only file, whoever asks.
    if (sim::read_only_file(path)) return fail(os_error_text(5));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(sim::windows_error_of_errno(errno)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept before close, which may set errno itself and hide the real cause.
            const int err = errno;
            ::close(fd);
            return fail(os_error_text(sim::windows_error_of_errno(err)));
        }
        // write may take fewer bytes than offered, so the loop goes on from where it stopped.
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(os_error_text(sim::windows_error_of_errno(err)));
    }
    ::close(fd);
    return {};
}

// An existing target is replaced in one step by rename. Its read-only state must be checked here
// because rename needs write permission on the folders, not on the target file.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::uint32_t fault = 0;
    fault = sim::take_fault("MoveFileExW");
    if (fault) return fail(os_error_text(fault));
    if (sim::read_only_file(to)) return fail(os_error_text(5));
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return fail(os_error_text(sim::windows_error_of_errno(errno)));
    return {};
}

} // namespace zz::platform

namespace zz::sim {

// ENOENT becomes 3 whether the file or a folder above it is absent, and an errno without a case of
// its own becomes 31.
std::uint32_t windows_error_of_errno(int err) {
    switch (err) {
    case ENOENT:
        return 3; // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
        return 5; // ERROR_ACCESS_DENIED
    case EEXIST:
        return 183; // ERROR_ALREADY_EXISTS
    case ENOTEMPTY:
        return 145; // ERROR_DIR_NOT_EMPTY
    case EBUSY:
        return 32; // ERROR_SHARING_VIOLATION
    case ENOSPC:
        return 112; // ERROR_DISK_FULL
    default:
        return 31; // ERROR_GEN_FAILURE
    }
}

// Looks at the path itself without following a link. A missing path and a folder both give false;
// mode 0444 gives true, and 0644 gives false because the owner's write bit is left.
bool read_only_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0;
}

} // namespace zz::sim

namespace zz::platform {
namespace {


Result<void> os_failure(std::uint32_t code) {
    return fail(os_error_text(code));
}

// Names match without regard to ASCII case, as on Windows. A variable that is set but empty comes
// back as an empty string, not as nullopt, so callers test for both.
std::optional<std::string> machine_variable(const sim::Machine& m, std::string_view name) {
    for (const auto& [n, v] : m.environment)
        if (text::iequals_ascii(n, name)) return v;
    return std::nullopt;
}

} // namespace

// Does not follow links, so a link whose target is gone still has attributes. A fault, an error
// and a missing path all give nullopt.
std::optional<PathAttributes> path_attributes(const std::filesystem::path& path) {
    if (sim::take_fault("GetFileAttributesW")) return std::nullopt;
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(st)) return std::nullopt;
    PathAttributes a;
    if (std::filesystem::is_symlink(st)) {
        // A junction carries the folder attribute whether or not its target is there.
        a.reparse_point = true;
        // This check does follow the link: a missing target is no regular file, so the link counts
        // as a directory. Only a link to a regular file does not.
        a.directory = !std::filesystem::is_regular_file(path, ec);
    } else {
        a.directory = std::filesystem::is_directory(st);
    }
    return a;
}

bool path_exists_following_links(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The attribute is the file's write permission: none for anybody is read-only.
std::optional<bool> file_read_only(const std::filesystem::path& path) {
    if (sim::take_fault("GetFileAttributesW")) return std::nullopt;
    // Unlike read_only_file this also answers for folders, and it keeps a path that can't be
    // examined (nullopt) apart from one that is writable (false).
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return (st.st_mode & 0222) == 0;
}

Result<void> set_file_read_only(const std::filesystem::path& path, bool read_only) {
    if (auto code = sim::take_fault("SetFileAttributesW")) return os_failure(code);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return os_failure(sim::windows_error_of_errno(errno));
    // Setting clears the write bits for everybody, clearing gives back the owner's alone: 0664
    // becomes 0444 and then 0644.
    const mode_t mode = read_only ? (st.st_mode & ~mode_t{0222}) : (st.st_mode | 0200);
    // st_mode also holds the file type; the mask leaves just the permission and special bits for
    // chmod.
    if (::chmod(path.c_str(), mode & 07777) != 0) return os_failure(sim::windows_error_of_errno(errno));
    return {};
}

Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto code = sim::take_fault("MoveFileExW")) return os_failure(code);
    std::error_code ec;
    // rename would replace an existing file without a word, so a taken name is refused with 183
    // first. symlink_status makes a dangling link count as taken too.
    if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return os_failure(183);
    if (std::rename(from.c_str(), to.c_str()) != 0) return os_failure(sim::windows_error_of_errno(errno));
    // The access lists travel with the folder.
    const auto old_key = sim::windows_path_of(from);
    const auto new_key = sim::windows_path_of(to);
    sim::update([&](sim::Machine& m) {
        // Moved entries wait in a map of their own, so that the walk can't meet a key it has just
        // renamed.
        std::map<std::string, sim::FileAcl> moved;
        for (auto it = m.security.files.begin(); it != m.security.files.end();) {
            const auto& key = it->first;
            // The added backslash keeps neighbours out: moving C:\A to C:\B turns C:\A\x into
            // C:\B\x but leaves C:\AB alone.
            if (key == old_key || key.starts_with(old_key + "\\")) {
                moved[new_key + key.substr(old_key.size())] = it->second;
                it = m.security.files.erase(it);
            } else {
                ++it;
            }
        }
        m.security.files.merge(moved);
    });
    return {};
}

Result<void> create_directory(const std::filesystem::path& path) {
    if (auto code = sim::take_fault("CreateDirectoryW")) return os_failure(code);
    if (::mkdir(path.c_str(), 0755) != 0) return os_failure(sim::windows_error_of_errno(errno));
    return {};
}

// A symlink plays the junction. Its target need not exist, and symlink takes the target first, the
// reverse of this function's parameters.
Result<void> create_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    if (auto code = sim::take_fault("FSCTL_SET_REPARSE_POINT")) return os_failure(code);
    if (::symlink(target.c_str(), link.c_str()) != 0) return os_failure(sim::windows_error_of_errno(errno));
    return {};
}

std::optional<std::filesystem::path> environment_path(std::string_view name) {
    auto value = get_environment_variable(name);
    if (!value) return std::nullopt;
    return sim::host_path(*value);
}

std::filesystem::path temp_directory() {
    const auto m = sim::snapshot();
    auto dir = sim::host_path("C:\\Windows\\Temp");
    // The first of these that is set and not empty wins; with none of them the Windows folder
    // above stays.
    for (const char* name : {"TMP", "TEMP", "USERPROFILE"})
        if (auto v = machine_variable(m, name); v && !v->empty()) {
            dir = sim::host_path(*v);
            break;
        }
    // On Windows the folder exists; under a fresh simulation root it may not yet.
    std::error_code ec;
    // A failure to create the folder is not reported; the path is returned all the same and the
    // caller's first use of it fails.
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::optional<std::filesystem::path> known_folder_path(KnownFolder folder) {
    if (sim::take_fault("SHGetKnownFolderPath")) return std::nullopt;
    const auto m = sim::snapshot();
    const char* name = folder == KnownFolder::program_data        ? "ProgramData"
                       : folder == KnownFolder::program_files     ? "ProgramFiles"
                       : folder == KnownFolder::program_files_x86 ? "ProgramFiles(x86)"
                                                                  : "LOCALAPPDATA";
    // Read from the machine's own variables; an unset or empty one means the folder is unknown.
    auto v = machine_variable(m, name);
    if (!v || v->empty()) return std::nullopt;
    // A known folder exists on every installation.
    auto dir = sim::host_path(*v);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

bool file_metadata_readable(std::string_view windows_path) {
    std::error_code ec;
    return std::filesystem::exists(sim::host_path(windows_path), ec) && !ec;
}

} // namespace zz::platform
