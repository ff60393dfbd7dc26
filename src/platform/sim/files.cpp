#include "platform/files.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zz::platform {

SystemDirectoryRaw system_directory_raw() {
    auto m = sim::snapshot();
    std::uint32_t fault = 0;
    if (m.faults.contains("GetSystemDirectoryW")) sim::update([&](sim::Machine& mm) {
        fault = sim::take_fault(mm, "GetSystemDirectoryW");
    });
    if (fault || m.system_directory.empty()) return {0, {}};
    const auto len = static_cast<std::uint32_t>(m.system_directory.size());
    // Too long for the buffer: Windows reports the size it would need, terminator included.
    if (len >= 260) return {len + 1, {}};
    return {len, sim::host_path(m.system_directory)};
}

Result<void> write_file_flushed(const std::filesystem::path& path, std::string_view bytes) {
    std::uint32_t fault = 0;
    sim::update([&](sim::Machine& m) { fault = sim::take_fault(m, "WriteFile"); });
    if (fault) return fail(path.string() + ": " + os_error_text(fault));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(path.string() + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(path.string() + ": " + std::strerror(err));
    }
    ::close(fd);
    return {};
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::uint32_t fault = 0;
    sim::update([&](sim::Machine& m) { fault = sim::take_fault(m, "MoveFileExW"); });
    if (fault) return fail(to.string() + ": " + os_error_text(fault));
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(to.string() + ": " + std::strerror(errno));
    return {};
}

} // namespace zz::platform

namespace zz::platform {

bool file_metadata_readable(std::string_view windows_path) {
    std::error_code ec;
    return std::filesystem::exists(sim::host_path(windows_path), ec) && !ec;
}

} // namespace zz::platform
