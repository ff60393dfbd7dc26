#include "platform/sim/machine.hpp"

namespace zz::sim {
namespace {

Process proc(std::uint32_t pid, std::uint32_t parent, std::string name, std::string path, std::uint64_t ws_mib,
             std::uint32_t priority = 0x20) {
    Process p;
    p.pid = pid;
    p.parent_pid = parent;
    p.name = std::move(name);
    p.path = std::move(path);
    p.priority_class = priority;
    p.working_set_bytes = ws_mib * 1024 * 1024;
    p.private_bytes = ws_mib * 1024 * 1024 * 3 / 4;
    p.session_id = (pid == 4 || pid < 1000) ? 0 : 1;
    return p;
}

Window win(std::uint64_t hwnd, std::string title, std::string cls, std::uint32_t pid) {
    Window w;
    w.hwnd = hwnd;
    w.title = std::move(title);
    w.class_name = std::move(cls);
    w.pid = pid;
    return w;
}

} // namespace

// A typical gaming PC: Windows 11, a game running, common background programs.
Machine default_machine() {
    Machine m;
    m.computer_name = "GAMING-PC";
    m.elevated = true;
    m.system_directory = "C:\\Windows\\System32";
    m.environment = {
        {"ALLUSERSPROFILE", "C:\\ProgramData"},
        {"APPDATA", "C:\\Users\\Spieler\\AppData\\Roaming"},
        {"COMPUTERNAME", "GAMING-PC"},
        {"LOCALAPPDATA", "C:\\Users\\Spieler\\AppData\\Local"},
        {"ProgramData", "C:\\ProgramData"},
        {"ProgramFiles", "C:\\Program Files"},
        {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
        {"SystemRoot", "C:\\Windows"},
        {"TEMP", "C:\\Users\\Spieler\\AppData\\Local\\Temp"},
        {"TMP", "C:\\Users\\Spieler\\AppData\\Local\\Temp"},
        {"USERNAME", "Spieler"},
        {"USERPROFILE", "C:\\Users\\Spieler"},
        {"windir", "C:\\Windows"},
    };
    const std::string sys = "C:\\Windows\\System32\\";
    m.processes = {
        proc(4, 0, "System", "", 1),
        proc(128, 4, "Registry", "", 60),
        proc(612, 4, "smss.exe", sys + "smss.exe", 1),
        proc(884, 612, "csrss.exe", sys + "csrss.exe", 6),
        proc(1020, 884, "wininit.exe", sys + "wininit.exe", 7),
        proc(1140, 1020, "services.exe", sys + "services.exe", 12),
        proc(1196, 1020, "lsass.exe", sys + "lsass.exe", 24),
        proc(1388, 1140, "svchost.exe", sys + "svchost.exe", 32),
        proc(1544, 1140, "MsMpEng.exe", "C:\\ProgramData\\Microsoft\\Windows Defender\\Platform\\MsMpEng.exe", 310),
        proc(1720, 1140, "audiodg.exe", sys + "audiodg.exe", 28),
        proc(1804, 1140, "nvcontainer.exe", "C:\\Program Files\\NVIDIA Corporation\\NvContainer\\nvcontainer.exe", 45),
        proc(2100, 1020, "dwm.exe", sys + "dwm.exe", 140, 0x80),
        proc(4312, 4200, "explorer.exe", "C:\\Windows\\explorer.exe", 180),
        proc(5120, 4312, "steam.exe", "C:\\Program Files (x86)\\Steam\\steam.exe", 260),
        proc(5188, 5120, "steamwebhelper.exe", "C:\\Program Files (x86)\\Steam\\bin\\cef\\cef.win7x64\\steamwebhelper.exe", 390),
        proc(5604, 4312, "Discord.exe", "C:\\Users\\Spieler\\AppData\\Local\\Discord\\app-1.0.9175\\Discord.exe", 420),
        proc(6010, 4312, "chrome.exe", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", 610),
        proc(6044, 6010, "chrome.exe", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", 350),
        proc(6078, 6010, "chrome.exe", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", 220),
        proc(6400, 4312, "Spotify.exe", "C:\\Users\\Spieler\\AppData\\Roaming\\Spotify\\Spotify.exe", 240),
        proc(6720, 4312, "OneDrive.exe", "C:\\Users\\Spieler\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe", 95),
        proc(7300, 5120, "cs2.exe", "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Counter-Strike Global Offensive\\game\\bin\\win64\\cs2.exe", 5400),
    };
    m.windows = {
        win(0x10010, "Program Manager", "Progman", 4312),
        win(0x20020, "Steam", "SDL_app", 5120),
        win(0x20044, "#allgemein | Discord", "Chrome_WidgetWin_1", 5604),
        win(0x20066, "Spotify Premium", "Chrome_WidgetWin_1", 6400),
        win(0x30030, "Counter-Strike 2", "SDL_app", 7300),
    };
    m.foreground_window = 0x30030;
    m.registry = Json{
        {"HKEY_CURRENT_USER\\System\\GameConfigStore", {{"GameDVR_Enabled", {{"type", "REG_DWORD"}, {"data", 1}}}}},
        {"HKEY_CURRENT_USER\\Control Panel\\Mouse",
         {{"MouseSpeed", {{"type", "REG_SZ"}, {"data", "1"}}},
          {"MouseThreshold1", {{"type", "REG_SZ"}, {"data", "6"}}},
          {"MouseThreshold2", {{"type", "REG_SZ"}, {"data", "10"}}}}},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile",
         {{"SystemResponsiveness", {{"type", "REG_DWORD"}, {"data", 20}}},
          {"NetworkThrottlingIndex", {{"type", "REG_DWORD"}, {"data", 10}}}}},
        {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\PriorityControl",
         {{"Win32PrioritySeparation", {{"type", "REG_DWORD"}, {"data", 2}}}}},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
         {{"ProductName", {{"type", "REG_SZ"}, {"data", "Windows 10 Pro"}}},
          {"CurrentBuild", {{"type", "REG_SZ"}, {"data", "22631"}}},
          {"DisplayVersion", {{"type", "REG_SZ"}, {"data", "23H2"}}}}},
    };
    return m;
}

} // namespace zz::sim
