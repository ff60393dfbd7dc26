/*
 * Deletes one file; a failure, including a missing file, returns the system's error text.
 */
#include "platform/file_delete.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

namespace zz::platform {

Result<void> delete_file(const std::filesystem::path& path) {
    if (!DeleteFileW(path.c_str())) return fail(os_error_text(GetLastError()));
    return {};
}

} // namespace zz::platform
