/*
 * Lists folders and reads files in chunks from the host's file system, with planned faults taken
 * under the names of the matching Windows calls. list_folder reports a failure as the system's
 * text, while read_file_chunks only says whether the file could be opened.
 */
#include "platform/bulk_read.hpp"

#include "platform/process.hpp"
#include "platform/sim/files_internal.hpp"
#include "platform/sim/machine.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zz::platform {

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& dir) {
    if (auto code = sim::take_fault("FindFirstFileExW")) return fail(os_error_text(code));
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // The host's errno is turned into a Windows code first, so callers see Windows wording.
    if (ec) return fail(os_error_text(sim::windows_error_of_errno(ec.value())));
    std::vector<FolderEntry> out;
    // An error while stepping ends the loop, and the entries gathered so far are still returned.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        const auto st = it->symlink_status(entry_ec);
        // An entry that cannot be examined, perhaps because it was just deleted, is left out
        // without failing the whole listing.
        if (entry_ec) continue;
        FolderEntry e;
        e.path = it->path();
        if (fs::is_symlink(st)) {
            // Like a junction, a link to a folder carries the folder attribute.
            e.reparse_point = true;
            // This check follows the link, unlike symlink_status above. A dangling link is still
            // listed, but not as a folder.
            e.directory = fs::is_directory(it->path(), entry_ec);
        } else {
            e.directory = fs::is_directory(st);
            if (!e.directory) {
                const auto size = it->file_size(entry_ec);
                if (entry_ec) continue;
                e.size = size;
            }
        }
        if (auto t = it->last_write_time(entry_ec); !entry_ec) e.last_write = t.time_since_epoch().count();
        out.push_back(std::move(e));
    }
    // NTFS lists a folder in name order.
    std::sort(out.begin(), out.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.path < b.path; });
    return out;
}

// True means only that the file was opened: a later read error, or on_chunk returning false to
// stop, gives true as well. For an empty file on_chunk is not called.
bool read_file_chunks(const std::filesystem::path& path, std::span<std::byte> buffer,
                      const std::function<bool(std::size_t)>& on_chunk) {
    if (sim::take_fault("CreateFileW")) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A read fault lets the first chunk through and fails the next read.
    const bool read_fails = sim::take_fault("ReadFile") != 0;
    for (bool first = true;; first = false) {
        if (read_fails && !first) break;
        const auto n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!on_chunk(static_cast<std::size_t>(n))) break;
    }
    ::close(fd);
    return true;
}

} // namespace zz::platform
