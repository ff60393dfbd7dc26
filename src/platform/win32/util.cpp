/*
 * Reads environment variables, writes whole buffers and starts child processes with an exact set
 * of inherited handles. create_process turns the arguments into one command line and, when handles
 * are given, has an InheritOnly build the attribute list that goes into the startup information.
 * Failed writes and starts come back as a Result with the system's error text.
 */
#include "platform/win32/util.hpp"

#include "platform/process.hpp"
#include "platform/tools.hpp"

#include <algorithm>

namespace zz::platform::win32 {

std::optional<std::wstring> environment_value(const std::wstring& name) {
    std::wstring buf(256, L'\0');
    for (;;) {
        // An empty value also returns 0 without setting an error, so an old error code must not
        // linger.
        SetLastError(0);
        const DWORD n = GetEnvironmentVariableW(name.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring(); // set, but empty
        }
        // On success n leaves out the end mark. A value of 300 units first answers 301; the second
        // call, with 301 units of room, answers 300.
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        // Too small: n is the size needed now, the end mark included. A value can
        // hold at most 32767 units, so this ends.
        buf.assign(n, L'\0');
    }
}

Result<void> write_all(HANDLE file, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit count, so larger buffers go out in pieces of at most 1 GiB. A
        // short write just moves done forward.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr))
            return fail(os_error_text(GetLastError()));
        if (written == 0) return fail(os_error_text(ERROR_WRITE_FAULT));
        done += written;
    }
    return {};
}

namespace {
// Keeps a failure from being stored as 0, which would read as "the list is ready".
DWORD last_error_or_invalid() {
    const DWORD e = GetLastError();
    return e ? e : ERROR_INVALID_PARAMETER;
}
} // namespace

InheritOnly::InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    // The exchange clears the flag, so one setting fails one start.
    if (fail_next_handle_list.exchange(false)) {
        error_ = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }
    if (handles_.empty()) {
        error_ = ERROR_INVALID_PARAMETER;
        return;
    }
    SIZE_T size = 0;
    // Expected to fail: this call only asks for the size.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    if (size == 0 || !InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
        error_ = last_error_or_invalid();
        return;
    }
    // Set before the update, so that the destructor also releases the list when the update fails.
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr))
        error_ = last_error_or_invalid();
}

InheritOnly::~InheritOnly() {
    if (initialized_) DeleteProcThreadAttributeList(list());
}

Result<PROCESS_INFORMATION> create_process(const std::filesystem::path& program,
                                           const std::vector<std::string>& args, DWORD flags,
                                           std::vector<HANDLE> inherited) {
    if (!program.is_absolute()) return fail(path_text(program) + ": " + os_error_text(ERROR_FILE_NOT_FOUND));
    // CreateProcessW may write into the command line, so it needs a buffer of its own.
    std::wstring line = wide(build_windows_command_line(program, args));
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    // Declared outside the block because the list must live until CreateProcessW has returned.
    std::optional<InheritOnly> only;
    if (!inherited.empty()) {
        only.emplace(std::move(inherited));
        if (only->error()) return fail(path_text(program) + ": " + os_error_text(only->error()));
        si.lpAttributeList = only->list();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, only.has_value(), flags, nullptr,
                        nullptr, &si.StartupInfo, &pi))
        return fail(path_text(program) + ": " + os_error_text(GetLastError()));
    return pi;
}

} // namespace zz::platform::win32
