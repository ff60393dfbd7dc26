// The main window's and the tray's Windows pieces against the real calls: the tray
// icon's hidden top-level window, the program icon, monitor areas and window placement,
// and the scheduled task's command line as schtasks receives it.
#include <windows.h>

#include <shellapi.h>

#include "app/autostart.hpp"
#include "app/tray_picture.hpp"
#include "platform/process.hpp"
#include "platform/shell_ui.hpp"
#include "platform/tools.hpp"
#include "platform/tray.hpp"
#include "platform/win32/util.hpp"
#include "stand_in.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace zz;

namespace {

HWND tray_window() {
    return FindWindowW(L"ZizirurIzudurTrayWindow", nullptr);
}

// Whether the shell knows our icon: only an icon that is there can be changed.
bool icon_present(HWND window) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = window;
    nid.uID = 1;
    nid.uFlags = NIF_TIP;
    wcscpy_s(nid.szTip, L"probe");
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

// A captioned top-level window of this process, as a browser's frame would be.
struct TestWindow {
    HWND hwnd = nullptr;
    TestWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"zz-frame";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"Rahmen", WS_OVERLAPPEDWINDOW, 10, 10, 400, 300, nullptr,
                               nullptr, wc.hInstance, nullptr);
    }
    ~TestWindow() {
        if (hwnd) DestroyWindow(hwnd);
    }
};

} // namespace

TEST(Win32Tray, TheIconIsAddedAnsweredAndRemoved) {
    std::atomic<int> left_ups{0};
    platform::TraySpec spec{
        "main-tray",
        "Kestova Studio (KST) v14.6.15",
        shell::tray_picture_png(),
        {{"tray_show", "Fenster öffnen / Open Window"}, {"", ""}, {"tray_exit", "Beenden"}}};
    platform::TrayHandlers handlers;
    handlers.on_icon = [&](platform::TrayIconEvent e) {
        if (e == platform::TrayIconEvent::left_up) ++left_ups;
    };
    auto tray = platform::TrayIcon::create(spec, handlers);
    ASSERT_TRUE(tray) << tray.error();
    const HWND window = tray_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(icon_present(window));
    // A left click on the icon reaches the handler through the window's messages.
    SendMessageW(window, WM_APP + 1, 1, WM_LBUTTONUP);
    EXPECT_EQ(left_ups, 1);
    tray->reset();
    EXPECT_EQ(tray_window(), nullptr);
    EXPECT_FALSE(icon_present(window));
}

// Only a top-level window hears the broadcasts: Explorer's restart gets the icon
// back, and the end of the session runs the clean shutdown before it returns.
TEST(Win32Tray, ExplorersRestartAndTheEndOfTheSessionReachTheIcon) {
    std::atomic<int> ended{0};
    platform::TraySpec spec{"main-tray", "Kestova Studio (KST)", shell::tray_picture_png(), {}};
    platform::TrayHandlers handlers;
    handlers.on_end_session = [&] { ++ended; };
    auto tray = platform::TrayIcon::create(spec, handlers);
    ASSERT_TRUE(tray) << tray.error();
    const HWND window = tray_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(icon_present(window));
    // Explorer forgets every icon when it starts anew.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = window;
    nid.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
    ASSERT_FALSE(icon_present(window));
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG, 5000,
                        &result);
    EXPECT_TRUE(icon_present(window));

    // A log-off: the handler has run when the window has answered.
    EXPECT_TRUE(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
    PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    for (int i = 0; i < 200 && ended == 0; ++i)
        Sleep(10);
    EXPECT_EQ(ended, 1);
    // A session that goes on after all runs nothing.
    SendMessageW(window, WM_ENDSESSION, FALSE, 0);
    EXPECT_EQ(ended, 1);
}

TEST(Win32Tray, APictureThatIsNoImageIsRefused) {
    platform::TraySpec spec{"main-tray", "x", "not a png", {}};
    auto tray = platform::TrayIcon::create(spec, {});
    ASSERT_FALSE(tray);
    EXPECT_NE(tray.error().find("Tray-Bild"), std::string::npos) << tray.error();
}

TEST(Win32MainWindow, IconMonitorAndPlacementAnswer) {
    ASSERT_TRUE(platform::load_program_icon()) << "resource 32512 is linked into the test binary";
    TestWindow w;
    ASSERT_NE(w.hwnd, nullptr);
    const auto handle = reinterpret_cast<platform::WindowHandle>(w.hwnd);
    EXPECT_EQ(platform::find_process_window(GetCurrentProcessId()), handle);
    EXPECT_TRUE(platform::set_program_icon(handle));
    EXPECT_NE(SendMessageW(w.hwnd, WM_GETICON, ICON_BIG, 0), 0);

    const auto primary = platform::primary_monitor_area();
    ASSERT_TRUE(primary);
    EXPECT_GT(primary->width, 0);
    EXPECT_GT(primary->height, 0);
    EXPECT_GE(primary->scale, 1.0);
    const auto own = platform::window_monitor_area(handle);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->width, primary->width);

    ASSERT_TRUE(platform::set_window_bounds(handle, 40, 30, 700, 500));
    RECT r{};
    GetWindowRect(w.hwnd, &r);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right - r.left, 700);
    EXPECT_EQ(r.bottom - r.top, 500);
}

TEST(Win32Autostart, SchtasksReceivesTheTaskDefinitionFileAsOneArgument) {
    const std::filesystem::path xml_file = L"C:\\Users\\Zizirur Izudur & Co\\Temp\\ZizirurIzudur_Autostart-1.xml";
    auto call = shell::autostart_task_command(xml_file);
    wchar_t sys[MAX_PATH];
    const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    EXPECT_EQ(call.program, std::filesystem::path(std::wstring(sys, n)) / L"schtasks.exe");
    // Wine always runs its own schtasks from System32, whatever file lies there: the
    // test binary stands in for it from a folder of its own and notes what it got.
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const auto dir = std::filesystem::path(temp) / L"zz-schtasks";
    std::filesystem::create_directories(dir);
    call.program = dir / L"schtasks.exe";
    ASSERT_TRUE(CopyFileW(zz::testing::own_path().c_str(), call.program.c_str(), FALSE));
    auto out = platform::run_tool(call);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 0);

    std::string line;
    {
        std::ifstream log(std::filesystem::path(call.program.wstring() + L".log"));
        ASSERT_TRUE(std::getline(log, line));
    }
    std::filesystem::remove_all(dir);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(platform::win32::wide(line).c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(platform::win32::narrow(argv[i]));
    LocalFree(argv);
    const std::vector<std::string> expected{
        "/Create", "/TN", "ZizirurIzudur_Autostart", "/XML", platform::win32::narrow(xml_file.wstring()), "/F"};
    EXPECT_EQ(args, expected) << line;
}
