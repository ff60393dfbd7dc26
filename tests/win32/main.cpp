// The Windows test binary: child roles for the tests that need a second real
// process, then GoogleTest.
#include <windows.h>

#include "audio/sound_decode_helper.hpp"
#include "core/text.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/process.hpp"
#include "platform/sync.hpp"
#include "platform/win32/util.hpp"
#include "win32/crash_kill.hpp"
#include "stand_in.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

// Child roles of a test file of their own; -1 when the role is not theirs.
int windows_backup_child(const std::string& role);
int voice_fx_child(const std::string& role);
int gpu_driver_child(const std::string& role);
int sound_studio_child(const std::string& role);
int one_click_child(const std::string& role);

namespace {

int child_main(int argc, char** argv) {
    const std::string role = argv[1] + std::strlen("--child=");
    if (role == "hold-mutex" && argc > 2) {
        auto m = zz::platform::create_named_mutex(argv[2]);
        std::printf("%s\n", m ? (m->already_existed ? "existed" : "created") : "failed");
        std::fflush(stdout);
        Sleep(60000); // ended by the test
        return 0;
    }
    if (role == "print-env" && argc > 2) {
        wchar_t buf[4096];
        std::wstring name(argv[2], argv[2] + std::strlen(argv[2]));
        DWORD n = GetEnvironmentVariableW(name.c_str(), buf, 4096);
        // UTF-8, as the tools the program reads print it; printf would use the code page.
        const std::string text = n ? zz::platform::win32::narrow(std::wstring(buf, n)) : "<unset>";
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (role == "journal-loop" && argc > 2) {
        // Rewrites the journal as fast as it can until it is terminated.
        // argv holds the system's code page; the own command line is Unicode.
        const auto journal_path = zz::text::path_from_utf8(zz::platform::command_line_args().at(2));
        zz::optimizer::RollbackJournal journal;
        journal.parent_pid = GetCurrentProcessId();
        for (std::uint32_t i = 0;; ++i) {
            journal.suspended_pids.push_back(i);
            journal.events.push_back(
                {"2024-01-01T00:00:00+00:00", "INFO", std::string(200, 'x'), std::nullopt});
            zz::optimizer::trim_watchdog_events(journal.events);
            if (journal.suspended_pids.size() > 500) journal.suspended_pids.clear();
            (void)zz::optimizer::save_rollback_journal(journal_path, journal);
            if (i == 0) {
                std::printf("writing\n");
                std::fflush(stdout);
            }
        }
    }
    if (role == "spawn-sleeper" || role == "spawn-sleeper-and-exit") {
        // A grandchild that inherits this process's output and outlives it.
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" --child=sleep";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        if (role == "spawn-sleeper-and-exit") return 0;
        Sleep(60000);
        return 0;
    }
    if (role == "journal-turbo") return zz::testing::journal_turbo_child(zz::platform::command_line_args());
    if (role == "journal-turbo-shutdown")
        return zz::testing::journal_turbo_child(zz::platform::command_line_args(), true);
    if (role == "sleep") {
        Sleep(60000);
        return 0;
    }
    if (role == "utf16") {
        DWORD written = 0;
        const wchar_t text[] = L"Gr\u00fc\u00dfe";
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof(text) - sizeof(wchar_t), &written, nullptr);
        return 7;
    }
    if (role == "foreground-window") {
        // A window over the whole primary monitor, brought to the front.
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"zz-foreground";
        RegisterClassW(&wc);
        HWND window = CreateWindowExW(0, wc.lpszClassName, L"Vordergrund", WS_POPUP | WS_VISIBLE, 0, 0,
                                      GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr,
                                      nullptr, wc.hInstance, nullptr);
        SetForegroundWindow(window);
        std::printf("%s\n", window ? "shown" : "failed");
        std::fflush(stdout);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        return 0;
    }
    if (role == "framegen-window") {
        // A game-sized window at (100, 100), client 640 × 360, brought to the front.
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"zz-framegen-game";
        RegisterClassW(&wc);
        HWND window = CreateWindowExW(0, wc.lpszClassName, L"Spiel", WS_POPUP | WS_VISIBLE, 100, 100, 640, 360,
                                      nullptr, nullptr, wc.hInstance, nullptr);
        SetForegroundWindow(window);
        std::printf("%s %llu\n", window ? "shown" : "failed",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
        std::fflush(stdout);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        return 0;
    }
    if (role == "count") {
        // Touches 64 MiB so that a trim has something to take, then writes a dot every
        // few milliseconds until it is ended.
        static char block[64 << 20];
        for (std::size_t i = 0; i < sizeof(block); i += 4096)
            block[i] = 1;
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) {
            std::fputc('.', stdout);
            std::fflush(stdout);
            Sleep(5);
        }
    }
    if (role == "load-by-name" && argc > 2) {
        // The program's own start-up restriction, then a library by its bare name:
        // prints what was loaded from where ("decoy", "system" or "absent").
        zz::platform::restrict_dll_search_to_system32();
        std::wstring name(argv[2], argv[2] + std::strlen(argv[2]));
        HMODULE module = LoadLibraryW(name.c_str());
        wchar_t decoy[MAX_PATH];
        const bool planted = GetEnvironmentVariableW(L"ZZ_DECOY_LOADED", decoy, MAX_PATH) > 0;
        std::printf("%s\n", planted ? "decoy" : module ? "system" : "absent");
        std::fflush(stdout);
        return 0;
    }
    if (const int rc = windows_backup_child(role); rc >= 0) return rc;
    if (const int rc = voice_fx_child(role); rc >= 0) return rc;
    if (const int rc = gpu_driver_child(role); rc >= 0) return rc;
    if (const int rc = sound_studio_child(role); rc >= 0) return rc;
    if (const int rc = one_click_child(role); rc >= 0) return rc;
    return 99;
}

} // namespace

int main(int argc, char** argv) {
    if (int code = 0; zz::testing::record_as_stand_in(code)) return code;
    // The soundboard's decode helper is this program in its decode mode.
    if (argc > 1 && std::strcmp(argv[1], "--decode-sounds") == 0)
        return zz::audio::run_decode_helper(zz::platform::command_line_args());
    if (argc > 1 && std::strncmp(argv[1], "--child=", 8) == 0) return child_main(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
