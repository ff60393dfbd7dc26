// The Windows backend against the real system calls (under wine in CI).
#include <windows.h>

#include "app/start_modes.hpp"
#include "core/text.hpp"
#include "platform/browser.hpp"
#include "platform/files.hpp"
#include "platform/launch.hpp"
#include "platform/process.hpp"
#include "platform/security.hpp"
#include "platform/sync.hpp"
#include "platform/tools.hpp"
#include "platform/whole_file.hpp"
#include "platform/win32/util.hpp"
#include "shell/win_utils.hpp"
#include "win32/child.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace zz;
using zz::testing::Child;

TEST(Win32Environment, WebView2VariablesAreRemovedNearMissesStay) {
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\evil");
    SetEnvironmentVariableW(L"webview2_additional_browser_arguments", L"--x");
    SetEnvironmentVariableW(L"WEBVIEW2", L"stays");
    SetEnvironmentVariableW(L"MY_WEBVIEW2_X", L"stays");
    auto block = platform::read_environment_block();
    ASSERT_TRUE(block) << block.error();
    EXPECT_EQ(shell::webview2_env_filter(*block).size(), 2u);
    ASSERT_TRUE(shell::remove_webview2_variables());
    EXPECT_FALSE(platform::get_environment_variable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"));
    EXPECT_FALSE(platform::get_environment_variable("webview2_additional_browser_arguments"));
    EXPECT_EQ(platform::get_environment_variable("WEBVIEW2"), "stays");
    EXPECT_EQ(platform::get_environment_variable("MY_WEBVIEW2_X"), "stays");
}

TEST(Win32Mutex, SecondRealProcessSeesTheNamedMutex) {
    const std::string name = "Local\\ZZ_TEST_MUTEX_" + std::to_string(GetCurrentProcessId());
    Child first({"--child=hold-mutex", name});
    ASSERT_TRUE(first.started());
    EXPECT_EQ(first.read_line(), "created");
    auto second = platform::create_named_mutex(name);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->already_existed);
    platform::close_handle(second->handle);
}

TEST(Win32Mutex, SingleInstanceMutexAndOlderWindowSearch) {
    Child first({"--child=hold-mutex", std::string(shell::kSingleInstanceMutex)});
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.read_line(), "created");
    // An earlier version's window, hidden, as a real top-level window.
    HWND older = CreateWindowExW(0, L"STATIC", L"Tindrel Core v11.4", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!older) GTEST_SKIP() << "no window station here";
    EXPECT_FALSE(IsWindowVisible(older));
    EXPECT_EQ(shell::start_desktop_mode(), 0);
    EXPECT_TRUE(IsWindowVisible(older));
    DestroyWindow(older);
    EXPECT_EQ(shell::show_older_instance_window(), std::nullopt);
}

TEST(Win32Helpers, ElevationAndSystem32) {
    // Wine reports every process as elevated; on Windows it depends on the token.
    auto raw = platform::query_token_elevation();
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(shell::is_elevated(), *raw);
    wchar_t sys[MAX_PATH];
    const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(shell::system32_dir(), std::filesystem::path(std::wstring(sys, n)));
    EXPECT_EQ(shell::system32_tool_path("schtasks.exe").wstring(), std::wstring(sys, n) + L"\\schtasks.exe");
}

TEST(Win32Browser, ANamedProgramNeverReceivesThePage) {
    // The page's secret travels on the browser's command line: a program named from
    // outside (here cmd.exe, which exists) is never taken, only the system's Edge.
    const auto cmd = text::path_utf8(shell::system32_tool_path("cmd.exe"));
    const auto chosen = platform::find_app_browser(cmd);
    if (chosen) {
        EXPECT_NE(text::ascii_lower(*chosen), text::ascii_lower(cmd));
        EXPECT_TRUE(text::ascii_lower(*chosen).ends_with("msedge.exe")) << *chosen;
    }
}

TEST(Win32Tools, RunsASystem32ToolHiddenWithOutputCaptured) {
    auto out = platform::run_tool(shell::system32_tool("cmd.exe", {"/C", "echo", "zz-hallo"}));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 0);
    EXPECT_NE(out->stdout_text.find("zz-hallo"), std::string::npos) << out->stdout_text;

    auto reg = platform::run_tool(
        shell::system32_tool("reg.exe", {"query", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion",
                                         "/v", "CurrentVersion"}));
    ASSERT_TRUE(reg) << reg.error();
    EXPECT_NE(reg->stdout_text.find("CurrentVersion"), std::string::npos) << reg->stdout_text;
}

TEST(Win32Tools, Utf16OutputExitCodeTimeLimitAndMissingTool) {
    platform::ToolCommand utf16{.program = text::path_from_utf8(platform::current_executable_path()),
                                .args = {"--child=utf16"}};
    auto out = platform::run_tool(utf16);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 7);
    EXPECT_EQ(out->stdout_text, "Grüße");

    platform::ToolCommand slow{.program = text::path_from_utf8(platform::current_executable_path()),
                               .args = {"--child=sleep"}};
    slow.time_limit = std::chrono::milliseconds(300);
    auto timed = platform::run_tool(slow);
    ASSERT_FALSE(timed);
    EXPECT_NE(timed.error().find("Zeitlimit"), std::string::npos);

    auto missing = platform::run_tool(shell::system32_tool("does-not-exist-zz.exe", {}));
    EXPECT_FALSE(missing);
}

TEST(Win32Tools, PowerShellModulePathReachesTheChildOnly) {
    SetEnvironmentVariableW(L"PSModulePath", L"C:\\evil");
    auto cmd = shell::powershell_command();
    // The prepared environment, given to a child that prints it.
    platform::ToolCommand probe{.program = text::path_from_utf8(platform::current_executable_path()),
                                .args = {"--child=print-env", "PSModulePath"},
                                .env = cmd.env};
    auto out = platform::run_tool(probe);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_text, text::path_utf8(shell::system32_dir() / "WindowsPowerShell\\v1.0\\Modules"));
    EXPECT_EQ(platform::get_environment_variable("PSModulePath"), "C:\\evil");
}

TEST(Win32Files, AtomicWriteReplacesAnExistingFile) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const auto target =
        std::filesystem::path(tmp) / ("zz-atomic-" + std::to_string(GetCurrentProcessId()) + ".json");
    ASSERT_TRUE(files::write_file_atomic(target, "one"));
    ASSERT_TRUE(files::write_file_atomic(target, "two"));
    EXPECT_EQ(*files::read_file(target), "two");
    std::filesystem::remove(target);
}

TEST(Win32Tools, TimeLimitEndsWhatTheToolStartedToo) {
    platform::ToolCommand tool{.program = text::path_from_utf8(platform::current_executable_path()),
                               .args = {"--child=spawn-sleeper"}};
    tool.time_limit = std::chrono::milliseconds(1500);
    const auto start = std::chrono::steady_clock::now();
    auto r = platform::run_tool(tool);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Zeitlimit"), std::string::npos);
    // Without ending the grandchild the readers would wait for its 60 s.
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(Win32Tools, TimeLimitHoldsWhenTheToolEndsButWhatItStartedKeepsTheOutputOpen) {
    // The tool itself ends at once; its grandchild holds the output pipes for 60 s.
    platform::ToolCommand tool{.program = text::path_from_utf8(platform::current_executable_path()),
                               .args = {"--child=spawn-sleeper-and-exit"}};
    tool.time_limit = std::chrono::milliseconds(1000);
    const auto start = std::chrono::steady_clock::now();
    auto r = platform::run_tool(tool);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << "reported success after "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_NE(r.error().find("Zeitlimit von 1000 ms"), std::string::npos) << r.error();
    EXPECT_LT(took, std::chrono::seconds(6));
}

TEST(Win32Tools, NoStartWhenTheHandleListCannotBeBuilt) {
    platform::ToolCommand probe{.program = text::path_from_utf8(platform::current_executable_path()),
                                .args = {"--child=print-env", "PATH"}};
    platform::win32::fail_next_handle_list = true;
    auto refused = platform::run_tool(probe);
    platform::win32::fail_next_handle_list = false;
    EXPECT_FALSE(refused) << "started, inheriting every inheritable handle";

    // The detached start that hands over a held file follows the same rule.
    const auto path = platform::temp_directory() / ("zz-list-" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(files::write_file_atomic(path, "x"));
    {
        auto held = platform::hold_file(path, 16);
        ASSERT_TRUE(held) << held.error();
        platform::win32::fail_next_handle_list = true;
        auto started = platform::start_detached_holding(
            text::path_from_utf8(platform::current_executable_path()), {"--child=utf16"}, *held);
        platform::win32::fail_next_handle_list = false;
        EXPECT_FALSE(started);
    }
    std::filesystem::remove(path);
    EXPECT_TRUE(platform::run_tool(probe)); // the switch holds for one start only
}

TEST(Win32Environment, AValueThatGrowsBetweenSizeAndReadIsReadWhole) {
    const std::string small = "k";
    const std::string large(3000, 'L');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (bool flip = false; !stop; flip = !flip)
            SetEnvironmentVariableW(L"ZZ_GROWING", flip ? L"k" : std::wstring(3000, L'L').c_str());
    });
    int wrong = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        const auto v = platform::get_environment_variable("ZZ_GROWING");
        if (v && *v != small && *v != large) ++wrong;
    }
    stop = true;
    writer.join();
    SetEnvironmentVariableW(L"ZZ_GROWING", nullptr);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(platform::get_environment_variable("ZZ_GROWING"), std::nullopt);
    SetEnvironmentVariableW(L"ZZ_EMPTY", L"");
    EXPECT_EQ(platform::get_environment_variable("ZZ_EMPTY"), "");
    SetEnvironmentVariableW(L"ZZ_EMPTY", nullptr);
}

TEST(Win32Files, AWriteThatMovesNoByteIsAnErrorNotAnEndlessLoop) {
    // A pipe in no-wait mode whose buffer is full accepts a write of 0 bytes.
    const std::wstring name = L"\\\\.\\pipe\\zz-nowait-" + std::to_wstring(GetCurrentProcessId());
    platform::win32::Handle server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                                    PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 64, 64, 0, nullptr));
    ASSERT_TRUE(server) << GetLastError();
    platform::win32::Handle client(
        CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client) << GetLastError();
    std::atomic<bool> done{false};
    Result<void> written;
    std::thread t([&] {
        written = platform::win32::write_all(server.get(), std::string(1 << 20, 'x'));
        done = true;
    });
    for (int i = 0; i < 100 && !done; ++i)
        Sleep(50);
    if (!done) {
        // Let the loop end so that the test can report instead of hang.
        std::string sink(1 << 20, '\0');
        DWORD n = 0;
        while (!done && ReadFile(client.get(), sink.data(), static_cast<DWORD>(sink.size()), &n, nullptr))
            ;
    }
    t.join();
    EXPECT_FALSE(written);
}

TEST(Launch, AnInstallerKeepsTheHoldAfterTheStarterLetsGo) {
    const auto path = platform::temp_directory() / ("zz-handover-" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(files::write_file_atomic(path, "verified package"));
    std::uint32_t pid = 0;
    {
        auto held = platform::hold_file(path, 1 << 20);
        ASSERT_TRUE(held) << held.error();
        auto started = platform::start_detached_holding(
            text::path_from_utf8(platform::current_executable_path()), {"--child=sleep"}, *held);
        ASSERT_TRUE(started) << started.error();
        pid = *started;
    } // this process lets go of the file here
    HANDLE installer = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(installer, nullptr);
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "the package could be changed while the installer runs";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(files::read_file(path).value_or(""), "verified package"); // readers are welcome
    TerminateProcess(installer, 0);
    WaitForSingleObject(installer, 5000);
    CloseHandle(installer);
    EXPECT_TRUE(DeleteFileW(path.c_str())) << "released when the installer ends";
}
