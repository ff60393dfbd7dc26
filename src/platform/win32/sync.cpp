/*
 * Creates or opens a named mutex without taking ownership, and closes handles.
 */
#include "platform/sync.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

namespace zz::platform {

Result<NamedMutex> create_named_mutex(std::string_view name) {
    const auto w = win32::wide(name);
    HANDLE h = CreateMutexW(nullptr, FALSE, w.c_str());
    // Taken even on success, when ERROR_ALREADY_EXISTS shows that the name was there before this
    // call.
    const DWORD last = GetLastError();
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return fail(os_error_text(last));
    return NamedMutex{reinterpret_cast<std::uintptr_t>(h), last == ERROR_ALREADY_EXISTS};
}

void close_handle(std::uintptr_t handle) {
    if (handle) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

} // namespace zz::platform
