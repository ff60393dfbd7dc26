/*
 * Reads a regular file whole into memory under a size limit and reports a refusal as missing, not
 * regular, too large or failed. The two path helpers hand straight over to the simulation's path
 * mapping.
 */
#include "platform/file_read.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/state_security.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zz::platform {

std::filesystem::path local_path(std::string_view windows_path) {
    return sim::host_path(windows_path);
}

std::string windows_path_text(const std::filesystem::path& local) {
    return sim::windows_path_of(local);
}

std::expected<std::string, FileReadRefusal> read_regular_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes) {
    if (sim::take_fault("CreateFileW")) return std::unexpected(FileReadRefusal::failed);
    // O_NOFOLLOW makes a symlink in the last place fail with ELOOP, and O_NONBLOCK keeps a FIFO
    // from blocking the open until a writer comes. The type and size are then taken from the open
    // descriptor, so they belong to the file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(errno == ENOENT  ? FileReadRefusal::missing
                               : errno == ELOOP ? FileReadRefusal::not_regular
                                                : FileReadRefusal::failed);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(FileReadRefusal::failed);
    if (!S_ISREG(st.st_mode)) return std::unexpected(FileReadRefusal::not_regular);
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(FileReadRefusal::too_large);
    // One byte more than reported: for 10 bytes the buffer has 11, so a file that grew since fstat
    // fills it and, at a limit of 10, is refused below.
    std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const auto n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(FileReadRefusal::failed);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    if (out.size() > max_bytes) return std::unexpected(FileReadRefusal::too_large);
    return out;
}

} // namespace zz::platform
