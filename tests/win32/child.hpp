#pragma once
// A second copy of the Windows test binary in one of its child roles (main.cpp),
// kept running until ended.
#include <windows.h>

#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "platform/tools.hpp"
#include "platform/win32/util.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zz::testing {

// The own token's linked, not elevated twin as a primary token (wine reports every
// process as elevated; a process started with this one is not); null when there is none.
inline HANDLE limited_token() {
    HANDLE own = nullptr, primary = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &own)) return nullptr;
    TOKEN_LINKED_TOKEN linked{};
    DWORD n = 0;
    if (GetTokenInformation(own, TokenLinkedToken, &linked, sizeof(linked), &n)) {
        DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                         &primary);
        CloseHandle(linked.LinkedToken);
    }
    CloseHandle(own);
    return primary;
}

// Starts program not elevated, without a window and with the standard handles as
// they are (the way the program starts its watchdog).
inline std::optional<platform::ProcessHandle> start_not_elevated(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& args) {
    HANDLE token = limited_token();
    if (!token) return std::nullopt;
    std::wstring line = platform::win32::wide(platform::build_windows_command_line(program, args));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                         nullptr, nullptr, &si, &pi);
    CloseHandle(token);
    if (!ok) return std::nullopt;
    CloseHandle(pi.hThread);
    return platform::ProcessHandle(reinterpret_cast<std::uintptr_t>(pi.hProcess), pi.dwProcessId);
}

class Child {
  public:
    struct NotElevated {};
    // Started with the limited token: its state folder is the user data folder.
    Child(NotElevated, const std::vector<std::string>& args) : Child(args, limited_token()) {}
    explicit Child(const std::vector<std::string>& args, HANDLE token = nullptr)
        : Child(text::path_from_utf8(platform::current_executable_path()), args, token) {}
    // Another program (a copy of the test binary under another name, say), with an
    // environment block of its own when one is given.
    Child(const std::filesystem::path& program, const std::vector<std::string>& args, HANDLE token = nullptr,
          std::wstring environment = {}) {
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        HANDLE write_end = nullptr;
        CreatePipe(&read_, &write_end, &sa, 0);
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = write_end;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring line = platform::win32::wide(platform::build_windows_command_line(program, args));
        void* env = environment.empty() ? nullptr : environment.data();
        const DWORD flags = CREATE_NO_WINDOW | (env ? CREATE_UNICODE_ENVIRONMENT : 0);
        if (token) {
            started_ = CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, TRUE, flags, env,
                                            nullptr, &si, &pi_);
            CloseHandle(token);
        } else {
            started_ =
                CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, env, nullptr, &si, &pi_);
        }
        CloseHandle(write_end);
    }
    ~Child() {
        terminate();
        if (started_) {
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
        CloseHandle(read_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    std::string read_line() {
        std::string line;
        char c;
        DWORD n;
        while (ReadFile(read_, &c, 1, &n, nullptr) && n == 1 && c != '\n')
            if (c != '\r') line.push_back(c);
        return line;
    }
    // Reads what the child has written so far without waiting; the byte count.
    std::size_t drain() {
        std::size_t total = 0;
        char buf[4096];
        DWORD available = 0;
        while (PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            DWORD n = 0;
            if (!ReadFile(read_, buf, sizeof(buf) < available ? sizeof(buf) : available, &n, nullptr) ||
                n == 0)
                break;
            total += n;
        }
        return total;
    }
    bool started() const { return started_; }
    DWORD pid() const { return pi_.dwProcessId; }
    // Ends it hard, as a crash would, and waits until it is gone.
    void terminate() {
        if (!started_ || ended_) return;
        TerminateProcess(pi_.hProcess, 1);
        WaitForSingleObject(pi_.hProcess, 5000);
        ended_ = true;
    }

  private:
    HANDLE read_ = nullptr;
    PROCESS_INFORMATION pi_{};
    BOOL started_ = FALSE;
    bool ended_ = false;
};

} // namespace zz::testing
