/*
 * Starts programs that outlive the caller's interest in them and holds files open against change.
 * hold_file reads a file through the same handle that keeps it locked, so the bytes in a HeldFile
 * match the file as long as it lives. start_detached_holding passes a duplicate of that handle to
 * a child, which extends the lock to the child's lifetime even if the parent lets go first.
 */
#include "platform/launch.hpp"

#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "platform/win32/util.hpp"

#include <algorithm>

namespace zz::platform {
using namespace win32;

Result<std::uint32_t> start_detached(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) {
    auto pi = create_process(program, args, CREATE_NEW_PROCESS_GROUP);
    if (!pi) return fail(pi.error());
    // Closing the handles does not end the child. It also means the returned id can be reused by
    // Windows once the child has exited.
    CloseHandle(pi->hThread);
    CloseHandle(pi->hProcess);
    return static_cast<std::uint32_t>(pi->dwProcessId);
}

Result<std::uint32_t> start_detached_holding(const std::filesystem::path& program,
                                             const std::vector<std::string>& args, const HeldFile& held) {
    // An inheritable copy of the hold, given to the child alone.
    HANDLE copy = nullptr;
    // The original handle stays as it was; the duplicate is made inheritable by TRUE, and
    // DUPLICATE_SAME_ACCESS makes the access argument of 0 irrelevant.
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(held.native()), GetCurrentProcess(),
                         &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return fail(path_text(program) + ": " + os_error_text(GetLastError()));
    Handle inheritable(copy);
    auto pi = create_process(program, args, CREATE_NEW_PROCESS_GROUP, {inheritable.get()});
    if (!pi) return fail(pi.error());
    CloseHandle(pi->hThread);
    CloseHandle(pi->hProcess);
    return static_cast<std::uint32_t>(pi->dwProcessId);
}

HeldFile::~HeldFile() {
    if (handle_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<HeldFile> hold_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // Readers only: no writer, no rename and no delete while the handle lives.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail(path_text(path) + ": " + os_error_text(GetLastError()));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        return fail(path_text(path) + ": " + os_error_text(GetLastError()));
    // Checked before the allocation below, so max_bytes also bounds the memory used. A file of
    // exactly max_bytes is accepted.
    if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > max_bytes)
        return fail(path_text(path) + ": zu groß");
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        // ReadFile takes a 32-bit count, so reads are capped at 1 GiB: a 2.5 GiB file needs at
        // least three rounds.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + done, chunk, &got, nullptr))
            return fail(path_text(path) + ": " + os_error_text(GetLastError()));
        // Zero bytes means end of file; the loop stops and the resize below drops the unread tail.
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    // release() passes the open handle, and with it the lock, to the HeldFile, whose destructor
    // closes it.
    return HeldFile(reinterpret_cast<std::uintptr_t>(file.release()), std::move(bytes));
}

} // namespace zz::platform
