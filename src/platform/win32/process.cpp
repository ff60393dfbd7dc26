/*
 * Gives the rest of the program the basics of its own process: its path, arguments, console,
 * environment, threads and readable system errors. Text crosses the boundary through wide and
 * narrow, while the environment block and the names to remove stay in UTF-16. Failures that carry
 * a message are built with os_error_text, which takes the code from GetLastError, so that code has
 * to be read before another system call replaces it.
 */
#include "platform/process.hpp"

#include "platform/win32/util.hpp"

#include <shellapi.h>

#include <cstdio>
#include <system_error>
#include <vector>


namespace zz::platform {
using namespace win32;

std::uint32_t current_process_id() {
    return GetCurrentProcessId();
}

std::string current_executable_path() {
    std::wstring buf(1024, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        // A cut-off path returns the full buffer size, so only a smaller count means that it
        // fitted. The buffer doubles from 1024 up to 32768 units, and after that the result is
        // empty.
        if (n < buf.size()) {
            buf.resize(n);
            return narrow(buf);
        }
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> command_line_args() {
    std::vector<std::string> args;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return args;
    for (int i = 0; i < argc; ++i)
        args.push_back(narrow(argv[i]));
    // The pointers and the strings form one block, so a single free releases them all, after the
    // copies are made.
    LocalFree(argv);
    return args;
}

namespace {

bool std_handle_usable(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

} // namespace

// Only streams that lead nowhere are reopened, so output redirected to a file or pipe stays there.
// Without a parent console to attach to, nothing changes.
void attach_parent_console() {
    const bool out = std_handle_usable(STD_OUTPUT_HANDLE);
    const bool err = std_handle_usable(STD_ERROR_HANDLE);
    if (out && err) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!out) (void)std::freopen("CONOUT$", "w", stdout);
    if (!err) (void)std::freopen("CONOUT$", "w", stderr);
}

bool restrict_dll_search_to_system32() {
    // Not the default folders: they include the program's own, where anyone who
    // can write beside the program could plant a system or vendor library.
    return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

Result<std::u16string> read_environment_block() {
    LPWCH block = GetEnvironmentStringsW();
    if (!block) return fail(os_error_text(GetLastError()));
    const wchar_t* p = block;
    while (*p)
        p += wcslen(p) + 1;
    // The loop stops on the empty string that ends the block, and the extra unit keeps that final
    // zero. For A=1 and B=2 the pointer has moved 8 units and 9 are copied.
    std::u16string out(reinterpret_cast<const char16_t*>(block), static_cast<std::size_t>(p - block) + 1);
    FreeEnvironmentStringsW(block);
    return out;
}

Result<void> remove_environment_variable(std::u16string_view name) {
    // The view need not end in a zero, so it is copied, unit for unit, into a string that does.
    std::wstring w(name.begin(), name.end());
    if (!SetEnvironmentVariableW(w.c_str(), nullptr)) return fail(os_error_text(GetLastError()));
    return {};
}

std::optional<std::string> get_environment_variable(std::string_view name) {
    auto value = environment_value(wide(name));
    if (!value) return std::nullopt;
    return narrow(*value);
}

Result<std::thread> start_thread(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        // The runtime makes the thread with CreateThread; its error is the system's.
        const DWORD code = GetLastError();
        // With no system code left behind, the text of the exception is used instead.
        return fail(code ? os_error_text(code) : std::string(e.what()));
    }
}

void set_current_thread_name(const std::string& name) {
    // Windows 10 1607 and later: looked up at run time, so that the program still
    // starts where the call is missing.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) set_description(GetCurrentThread(), wide(name).c_str());
}

// Turns a Win32 code into one line of text, always ending in the number, such as "(os error 5)".
// Windows allocates the message itself and writes its address into buf, which is why the address
// of buf is passed and LocalFree follows. Inserts are ignored because there are no arguments for
// placeholders like %1.
std::string os_error_text(std::uint32_t code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) {
        std::wstring w(buf, n);
        // System messages end in a line break, which would split the line before the number.
        while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' '))
            w.pop_back();
        text = narrow(w);
    }
    if (buf) LocalFree(buf);
    if (text.empty()) text = "Unbekannter Fehler.";
    return text + " (os error " + std::to_string(code) + ")";
}

} // namespace zz::platform
