/*
 * Deletes one file with unlink, after a planned fault and the read-only attribute have had their
 * say; unlink itself ignores the file's own write bits, hence the earlier check.
 */
#include "platform/file_delete.hpp"

#include "platform/process.hpp"
#include "platform/sim/files_internal.hpp"
#include "platform/sim/machine.hpp"

#include <cerrno>
#include <unistd.h>

namespace zz::platform {

Result<void> delete_file(const std::filesystem::path& path) {
    if (auto code = sim::take_fault("DeleteFileW")) return fail(os_error_text(code));
    if (sim::read_only_file(path)) return fail(os_error_text(5));
    if (::unlink(path.c_str()) != 0) return fail(os_error_text(sim::windows_error_of_errno(errno)));
    return {};
}

} // namespace zz::platform
