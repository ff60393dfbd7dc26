/*
 * Builds one complete simulated gaming PC as plain data: processes, windows, hardware readings,
 * registry, sound devices, network, power plans and the answers of command-line tools.
 * default_machine fills a Machine group by group with the small helpers above it, then hands it to
 * the other add_default functions for games, memory, probes and input devices. The groups refer to
 * each other by process id, adapter LUID, display name, GUID and network address, and nothing here
 * checks those links, so a value changed in one table has to be changed in the others. The
 * registry is assigned as a whole, so additions to it must come later.
 */
#include "platform/sim/default_input.hpp"
#include "platform/sim/default_ram.hpp"
#include "platform/sim/state_probes.hpp"
#include "platform/sim/machine.hpp"

#include <array>

namespace zz::sim {
namespace {

// Takes the working set in MiB. The default priority 0x20 is Windows' normal class; dwm.exe below
// passes 0x80, the high one.
Process proc(std::uint32_t pid, std::uint32_t parent, std::string name, std::string path,
             std::uint64_t ws_mib, std::uint32_t priority = 0x20) {
    Process p;
    p.pid = pid;
    p.parent_pid = parent;
    p.name = std::move(name);
    p.path = std::move(path);
    p.priority_class = priority;
    p.working_set_bytes = ws_mib * 1024 * 1024;
    // Private memory is derived as three quarters of the working set: the game's 5400 MiB give
    // 4050 MiB. Multiplying before dividing keeps small sizes exact.
    p.private_bytes = ws_mib * 1024 * 1024 * 3 / 4;
    // The session follows from the pid alone: 884 gives session 0, 4312 gives session 1. A new
    // process's pid therefore also picks its session.
    p.session_id = (pid == 4 || pid < 1000) ? 0 : 1;
    return p;
}

// Leaves the rectangle at its default; default_machine sets it afterwards by position in the list.
Window win(std::uint64_t hwnd, std::string title, std::string cls, std::uint32_t pid) {
    Window w;
    w.hwnd = hwnd;
    w.title = std::move(title);
    w.class_name = std::move(cls);
    w.pid = pid;
    return w;
}

// Consecutive numbers from first on: range(6, 2) gives 6 and 7, and a count of 0 gives an empty
// list.
std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < count; ++i)
        out.push_back(first + i);
    return out;
}

constexpr std::uint64_t kMiB = 1024 * 1024;
// These two GUIDs serve as powercfg arguments below and are also written out inside its German
// output, so both places must agree.
constexpr const char* kUsbSubgroup = "2a737441-1930-4402-8d77-b2bebba308a3";
constexpr const char* kUsbSuspend = "48e6b7a6-50f5-4782-a5d4-53bb8f07e226";
// The last eight digits repeat luid_low of the two adapters in gaming_pc_hardware. That match is
// what ties a process's GPU use to a card.
constexpr const char* kDiscreteLuid = "0x00000000_0x0000D2F5";
constexpr const char* kIntegratedLuid = "0x00000000_0x0000E1A0";

// Memory comes in MiB and is stored in bytes; the 3D engine load passes through unchanged.
ProcessGpuUse gpu_use(std::string luid, std::uint64_t dedicated_mib, std::uint64_t shared_mib,
                      double engine_3d) {
    return ProcessGpuUse{std::move(luid), dedicated_mib * kMiB, shared_mib * kMiB, engine_3d};
}

// An 8-core Ryzen with stacked cache, an RTX 4070 beside the processor's own graphics,
// 32 GiB, a 165 Hz monitor and NVIDIA's driver.
HardwareState gaming_pc_hardware() {
    HardwareState h;
    // Two logical processors per core, numbered in pairs: core 0 gets 0 and 1, core 3 gets 6 and
    // 7, core 7 gets 14 and 15.
    for (std::uint32_t core = 0; core < 8; ++core)
        h.cpu.cores.push_back({0, range(core * 2, 2)});
    // One level 3 cache of 96 MiB shared by the 16 logical processors that the loop above hands
    // out; adding cores means widening this range as well.
    h.cpu.caches.push_back({3, 0, 96 * 1024 * 1024, range(0, 16)});
    // The 41 is the percentage in use and fits the two sizes after it: 32 GiB less 19 GiB
    // available leaves 13 GiB, or 40.6 percent. Changing one of them calls for changing the
    // others.
    h.memory = {41, 32ull * 1024 * kMiB, 19ull * 1024 * kMiB, 37ull * 1024 * kMiB, 21ull * 1024 * kMiB};
    Adapter rtx;
    rtx.description = "NVIDIA GeForce RTX 4070";
    rtx.vendor_id = 0x10DE;
    rtx.device_id = 0x2786;
    rtx.luid_low = 0xD2F5;
    rtx.dedicated_video = 12282 * kMiB;
    rtx.shared_system = 16 * 1024 * kMiB;
    // The budget is lower than the card's 12282 MiB, so free memory comes out differently
    // depending on which of the two is taken as the total.
    rtx.local_budget = 11500 * kMiB;
    // The dedicated amounts that default_machine gives its processes on this card add up to 6700
    // MiB, which stays below this figure. Raising one of them by more than 200 MiB would break
    // that.
    rtx.local_usage = 6900 * kMiB;
    rtx.non_local_budget = 15 * 1024 * kMiB;
    rtx.non_local_usage = 310 * kMiB;
    Adapter igpu;
    igpu.description = "AMD Radeon(TM) Graphics";
    igpu.vendor_id = 0x1002;
    igpu.device_id = 0x164E;
    igpu.luid_low = 0xE1A0;
    igpu.dedicated_video = 512 * kMiB;
    igpu.shared_system = 16 * 1024 * kMiB;
    igpu.local_budget = 480 * kMiB;
    igpu.local_usage = 90 * kMiB;
    igpu.non_local_budget = 15 * 1024 * kMiB;
    // Windows' software renderer. Flag 2 is DXGI's mark for a software adapter, and no dedicated
    // memory is set, so a choice by flag or by video memory passes over it.
    Adapter basic;
    basic.description = "Microsoft Basic Render Driver";
    basic.vendor_id = 0x1414;
    basic.device_id = 0x8C;
    basic.luid_low = 0xF00D;
    basic.shared_system = 16 * 1024 * kMiB;
    basic.flags = 2;
    h.adapters = {rtx, igpu, basic};
    h.counters.available = {"\\GPU Process Memory(*)\\Dedicated Usage",
                            "\\GPU Process Memory(*)\\Shared Usage",
                            "\\GPU Adapter Memory(*)\\Dedicated Usage",
                            "\\GPU Adapter Memory(*)\\Shared Usage",
                            "\\GPU Engine(*engtype_3D)\\Utilization Percentage",
                            "\\Processor Information(_Total)\\% Performance Limit"};
    auto& n = h.nvml;
    n.installed = true;
    n.name = "NVIDIA GeForce RTX 4070";
    // Power is in milliwatts: 148.35 W drawn of a 200 W limit. The limit equals the default, so
    // the card counts as untouched, and it can move between 100 W and 220 W.
    n.power_usage_mw = 148'350;
    n.power_limit_mw = 200'000;
    n.power_default_limit_mw = 200'000;
    n.power_min_limit_mw = 100'000;
    n.power_max_limit_mw = 220'000;
    n.temperature_c = 64;
    n.graphics_clock_mhz = 2715;
    n.graphics_max_clock_mhz = 3105;
    n.memory_clock_mhz = 10501;
    n.memory_max_clock_mhz = 10501;
    n.pstate = 0;
    n.gpu_util_pct = 87;
    n.memory_util_pct = 41;
    // Larger than the card's 12282 MiB, as with Resizable BAR switched on; without it this window
    // is usually just 256 MiB.
    n.bar1_total_bytes = 16ull * 1024 * kMiB;
    n.graphics_offset_min_mhz = -1000;
    n.graphics_offset_max_mhz = 1000;
    n.memory_offset_min_mhz = -1000;
    n.memory_offset_max_mhz = 1500;
    // The refresh rate is a fraction: 165000 / 1000 is 165 Hz.
    h.dwm_refresh_numerator = 165000;
    h.dwm_refresh_denominator = 1000;
    h.timer = {156250, 5000, 10000};
    // The second rectangle ends 48 pixels above the first, 1392 against 1440, as a work area over
    // a taskbar does. desktop_displays works from the first one.
    h.monitors = {{"\\\\.\\DISPLAY1", {0, 0, 2560, 1440}, true, {0, 0, 2560, 1392}, 1.25}};
    // The NVIDIA driver's digital vibrance (0..63, at its default) and the Magnification API.
    h.nvapi.installed = true;
    // The name must equal the monitor's above, since it is what links the vibrance level to that
    // screen.
    h.nvapi.displays = {{.name = "\\\\.\\DISPLAY1", .min_level = 0, .max_level = 63}};
    // The driver's base profile as a fresh driver leaves it: low latency off, the
    // power mode on "optimal", the shader cache at its default size.
    h.nvapi.drs.base_profile = {{0x0005F543, 0}, {0x1057EB71, 5}, {0x0019BB68, 0x1000}};
    h.magnification.installed = true;
    return h;
}

} // namespace

// A typical gaming PC: Windows 11, a game running, common background programs.
Machine default_machine() {
    // Starts from the Machine's own defaults; what isn't set below keeps them.
    Machine m;
    m.computer_name = "GAMING-PC";
    m.elevated = true;
    m.system_directory = "C:\\Windows\\System32";
    // COMPUTERNAME repeats m.computer_name, and the user's folder is spelt out again in process
    // paths, game settings and seed files. Nothing derives one from the other, so a rename has to
    // reach them all.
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
    // The second number is the parent's pid. Explorer's parent 4200 isn't in the list, as on a
    // real PC where that process has already ended, so a walk up the tree must cope with a missing
    // parent. System and Registry have no path. The cs2.exe path lies in the install folder that
    // add_default_games enters for Counter-Strike 2.
    m.processes = {
        proc(4, 0, "System", "", 1),
        proc(128, 4, "Registry", "", 60),
        proc(612, 4, "smss.exe", sys + "smss.exe", 1),
        proc(884, 612, "csrss.exe", sys + "csrss.exe", 6),
        proc(1020, 884, "wininit.exe", sys + "wininit.exe", 7),
        proc(1140, 1020, "services.exe", sys + "services.exe", 12),
        proc(1196, 1020, "lsass.exe", sys + "lsass.exe", 24),
        proc(1388, 1140, "svchost.exe", sys + "svchost.exe", 32),
        proc(1544, 1140, "MsMpEng.exe", "C:\\ProgramData\\Microsoft\\Windows Defender\\Platform\\MsMpEng.exe",
             310),
        proc(1720, 1140, "audiodg.exe", sys + "audiodg.exe", 28),
        proc(1804, 1140, "nvcontainer.exe",
             "C:\\Program Files\\NVIDIA Corporation\\NvContainer\\nvcontainer.exe", 45),
        proc(2100, 1020, "dwm.exe", sys + "dwm.exe", 140, 0x80),
        proc(4312, 4200, "explorer.exe", "C:\\Windows\\explorer.exe", 180),
        proc(5120, 4312, "steam.exe", "C:\\Program Files (x86)\\Steam\\steam.exe", 260),
        proc(5188, 5120, "steamwebhelper.exe",
             "C:\\Program Files (x86)\\Steam\\bin\\cef\\cef.win7x64\\steamwebhelper.exe", 390),
        proc(5604, 4312, "Discord.exe",
             "C:\\Users\\Spieler\\AppData\\Local\\Discord\\app-1.0.9175\\Discord.exe", 420),
        proc(6010, 4312, "chrome.exe", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", 610),
        proc(6044, 6010, "chrome.exe", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", 350),
        proc(6078, 6010, "chrome.exe", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", 220),
        proc(6400, 4312, "Spotify.exe", "C:\\Users\\Spieler\\AppData\\Roaming\\Spotify\\Spotify.exe", 240),
        proc(6720, 4312, "OneDrive.exe",
             "C:\\Users\\Spieler\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe", 95),
        proc(7300, 5120, "cs2.exe",
             "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Counter-Strike Global "
             "Offensive\\game\\bin\\win64\\cs2.exe",
             5400),
    };
    // Replaces the process's list instead of adding to it, so use on two adapters has to come in
    // one call. A pid that isn't in the list is passed over silently.
    auto uses = [&](std::uint32_t pid, std::vector<ProcessGpuUse> gpu) {
        for (auto& p : m.processes)
            if (p.pid == pid) p.gpu = gpu;
    };
    // The desktop window manager is the one process here with use on both adapters, so its totals
    // need summing over two entries.
    uses(2100, {gpu_use(kDiscreteLuid, 420, 180, 4.5), gpu_use(kIntegratedLuid, 30, 12, 0)});
    uses(4312, {gpu_use(kDiscreteLuid, 96, 40, 0.4)});
    uses(5188, {gpu_use(kDiscreteLuid, 180, 60, 0.8)});
    uses(5604, {gpu_use(kDiscreteLuid, 210, 75, 1.2)});
    uses(6010, {gpu_use(kDiscreteLuid, 380, 150, 2.5)});
    uses(6400, {gpu_use(kDiscreteLuid, 64, 20, 0.2)});
    // No dedicated memory but 3 MiB shared: an entry in the list doesn't mean that video memory is
    // taken.
    uses(6720, {gpu_use(kDiscreteLuid, 0, 3, 0)});
    uses(7300, {gpu_use(kDiscreteLuid, 5350, 240, 91)});
    m.hardware = gaming_pc_hardware();
    // The game presents at about 144 fps with a hitch now and then and a short pause
    // (a loading screen) every half minute; the launcher's window draws at 60.
    m.trace.present_streams = {
        {.process = "cs2.exe",
         .fps = 144,
         .swing_fps = 18,
         .stutter_every = 150,
         .stutter_ms = 31,
         .run_secs = 30,
         .pause_secs = 1.5},
        {.process = "steamwebhelper.exe", .fps = 60},
    };
    // The pids must be those of processes above, since they lead from a window to its program. The
    // Steam window belongs to steam.exe, though the launcher's frames in the trace come from
    // steamwebhelper.exe.
    m.windows = {
        win(0x10010, "Program Manager", "Progman", 4312),
        win(0x20020, "Steam", "SDL_app", 5120),
        win(0x20044, "#allgemein | Discord", "Chrome_WidgetWin_1", 5604),
        win(0x20066, "Spotify Premium", "Chrome_WidgetWin_1", 6400),
        win(0x30030, "Counter-Strike 2", "SDL_app", 7300),
    };
    // Rectangles go by index, so a window inserted above shifts them. The desktop and the game
    // both cover the whole 2560 by 1440 monitor, so size alone doesn't tell a full-screen game
    // from the desktop.
    m.windows[0].rect = {0, 0, 2560, 1440};
    m.windows[1].rect = {300, 200, 1500, 1000};
    m.windows[2].rect = {200, 150, 1480, 870};
    m.windows[3].rect = {400, 300, 1400, 1000};
    m.windows[4].rect = {0, 0, 2560, 1440};
    // The handle of the Counter-Strike 2 window above, written out a second time.
    m.foreground_window = 0x30030;
    // A flat object: the full key path is the name, and subkeys are entries of their own. Binary
    // data is hex text, a multi-string is an array, and a key without values needs Json::object(),
    // because empty braces would give null. Some entries need care from a reader: the processor's
    // name ends in blanks, ProductName says Windows 10 although build 22631 is Windows 11, one
    // network interface has no usable address, and one subkey of the network class is no adapter.
    m.registry = Json{
        {"HKEY_CURRENT_USER\\System\\GameConfigStore",
         {{"GameDVR_Enabled", {{"type", "REG_DWORD"}, {"data", 1}}}}},
        {"HKEY_CURRENT_USER\\Control Panel\\Mouse",
         {{"MouseSpeed", {{"type", "REG_SZ"}, {"data", "1"}}},
          {"MouseThreshold1", {{"type", "REG_SZ"}, {"data", "6"}}},
          {"MouseThreshold2", {{"type", "REG_SZ"}, {"data", "10"}}},
          {"SmoothMouseXCurve",
           {{"type", "REG_BINARY"},
            {"data", "0000000000000000156e000000000000004001000000000029dc0300000000000000280000000000"}}},
          {"SmoothMouseYCurve",
           {{"type", "REG_BINARY"},
            {"data", "0000000000000000fd11010000000000002404000000000000fc12000000000000c0bb0100000000"}}}}},
        {"HKEY_CURRENT_USER\\Control Panel\\Keyboard",
         {{"KeyboardDelay", {{"type", "REG_SZ"}, {"data", "1"}}},
          {"KeyboardSpeed", {{"type", "REG_SZ"}, {"data", "31"}}}}},
        {"HKEY_CURRENT_USER\\Control Panel\\Desktop",
         {{"MenuShowDelay", {{"type", "REG_SZ"}, {"data", "400"}}}}},
        {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR",
         {{"AppCaptureEnabled", {{"type", "REG_DWORD"}, {"data", 1}}}}},
        {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\mouclass\\Parameters",
         {{"MouseDataQueueSize", {{"type", "REG_DWORD"}, {"data", 100}}}}},
        {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\kbdclass\\Parameters",
         {{"KeyboardDataQueueSize", {{"type", "REG_DWORD"}, {"data", 100}}}}},
        // The display adapter class: the RTX card and the processor's Radeon graphics
        // with its driver's power saving on and a shader cache value.
        {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-"
         "08002be10318}\\0000",
         {{"DriverDesc", {{"type", "REG_SZ"}, {"data", "NVIDIA GeForce RTX 4070"}}},
          {"MatchingDeviceId", {{"type", "REG_SZ"}, {"data", "pci\\ven_10de&dev_2786"}}}}},
        {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-"
         "08002be10318}\\0001",
         {{"DriverDesc", {{"type", "REG_SZ"}, {"data", "AMD Radeon(TM) Graphics"}}},
          {"MatchingDeviceId", {{"type", "REG_SZ"}, {"data", "pci\\ven_1002&dev_164e"}}},
          {"EnableUlps", {{"type", "REG_DWORD"}, {"data", 1}}}}},
        {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-"
         "08002be10318}\\0001\\UMD",
         {{"ShaderCache", {{"type", "REG_BINARY"}, {"data", "3100"}}}}},
        // The network adapter class: the onboard Ethernet chip, and a key that is no adapter.
        {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-"
         "08002be10318}\\0001",
         {{"DriverDesc", {{"type", "REG_SZ"}, {"data", "Realtek PCIe 2.5GbE Family Controller"}}},
          {"Characteristics", {{"type", "REG_DWORD"}, {"data", 0x84}}},
          {"*InterruptModeration", {{"type", "REG_SZ"}, {"data", "1"}}},
          {"*RSS", {{"type", "REG_SZ"}, {"data", "1"}}},
          {"*FlowControl", {{"type", "REG_SZ"}, {"data", "3"}}},
          {"EEE", {{"type", "REG_SZ"}, {"data", "1"}}}}},
        {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-"
         "08002be10318}\\Properties",
         Json::object()},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile",
         {{"SystemResponsiveness", {{"type", "REG_DWORD"}, {"data", 20}}},
          {"NetworkThrottlingIndex", {{"type", "REG_DWORD"}, {"data", 10}}}}},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows "
         "NT\\CurrentVersion\\Multimedia\\SystemProfile\\Tasks\\Games",
         {{"GPU Priority", {{"type", "REG_DWORD"}, {"data", 8}}},
          {"Priority", {{"type", "REG_DWORD"}, {"data", 2}}},
          {"Scheduling Category", {{"type", "REG_SZ"}, {"data", "Medium"}}},
          {"SFIO Priority", {{"type", "REG_SZ"}, {"data", "Normal"}}}}},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Dwm",
         {{"OverlayTestMode", {{"type", "REG_DWORD"}, {"data", 5}}}}},
        {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceGuard",
         {{"EnableVirtualizationBasedSecurity", {{"type", "REG_DWORD"}, {"data", 1}}}}},
        {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
         {{"EnableTransparency", {{"type", "REG_DWORD"}, {"data", 1}}}}},
        {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\"
         "{2f6b1c3e-8d4a-4e5b-9c7d-1a2b3c4d5e6f}",
         {{"DhcpIPAddress", {{"type", "REG_SZ"}, {"data", "192.168.178.24"}}},
          {"TCPNoDelay", {{"type", "REG_DWORD"}, {"data", 1}}}}},
        {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\"
         "{7c1e9a20-3b5d-4f6e-8a9b-0c1d2e3f4a5b}",
         {{"DhcpIPAddress", {{"type", "REG_SZ"}, {"data", "0.0.0.0"}}},
          {"IPAddress", {{"type", "REG_MULTI_SZ"}, {"data", Json::array()}}}}},
        {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\PriorityControl",
         {{"Win32PrioritySeparation", {{"type", "REG_DWORD"}, {"data", 2}}}}},
        {"HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
         {{"ProcessorNameString",
           {{"type", "REG_SZ"}, {"data", "AMD Ryzen 7 7800X3D 8-Core Processor           "}}},
          {"VendorIdentifier", {{"type", "REG_SZ"}, {"data", "AuthenticAMD"}}}}},
        {"HKEY_CURRENT_USER\\Software\\Microsoft\\DirectX\\UserGpuPreferences",
         {{"DirectXUserGlobalSettings",
           {{"type", "REG_SZ"}, {"data", "VRROptimizeEnable=0;SwapEffectUpgradeEnable=1;"}}}}},
        {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_10DE&DEV_2786&SUBSYS_51161462&REV_"
         "A1\\4&"
         "2b8fc3a1&0&0008\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties",
         {{"MSISupported", {{"type", "REG_DWORD"}, {"data", 1}}}}},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
         {{"ProductName", {{"type", "REG_SZ"}, {"data", "Windows 10 Pro"}}},
          {"CurrentBuild", {{"type", "REG_SZ"}, {"data", "22631"}}},
          {"DisplayVersion", {{"type", "REG_SZ"}, {"data", "23H2"}}}}},
    };
    // Two microphones: a headset, used last, and a webcam's.
    const std::string capture = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture\\";
    // Endpoint id and display name. The order matters: the first entry is the one that gets the
    // last-used mark after the loop.
    const std::pair<const char*, const char*> mics[] = {
        {"{7d1c5a3e-2b44-4f0e-9a61-0c3d8e5f1a21}", "Headset-Mikrofon"},
        {"{c2e8f4b1-6a07-4d93-8b5e-91f0a2d3c4e5}", "Webcam-Mikrofon"}};
    for (const auto& [id, name] : mics) {
        // Assigns the whole key, so values set on it earlier would be lost. State 1 is Windows'
        // value for an active device.
        m.registry[capture + id] = Json{{"DeviceState", {{"type", "REG_DWORD"}, {"data", 1}}}};
        m.registry[capture + id + "\\Properties"] =
            Json{{"{b3f8fa53-0004-438e-9003-51a46e139bfc},6", {{"type", "REG_SZ"}, {"data", name}}},
                 {"{a45c254e-df1c-4efd-8020-67d146a850e0},2", {{"type", "REG_SZ"}, {"data", "USB Audio"}}}};
    }
    // Adds one value to a key the loop has made, so it has to follow the loop. The webcam's
    // microphone gets no such value, which is what tells the two apart.
    m.registry[capture + mics[0].first]["Role:2"] = {{"type", "REG_BINARY"}, {"data", "ea070c00060019000f00000000000000"}};
    // Two output devices: headphones with the Windows enhancements, used last, and
    // the monitor's speakers without an effect key; Windows Audio restarts on request.
    const std::string render = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";
    // Id, display name and the label of the sound hardware behind it. The outer array takes a
    // second pair of braces because std::array wraps a plain array.
    const std::array<std::array<const char*, 3>, 2> outputs = {{
        {"{5b2f1c9d-3e47-4a8b-9c61-7d0e2f4a8b13}", "Kopfhörer", "Realtek(R) Audio"},
        {"{e1a7c3d5-0b29-4f68-8d14-3a9c6e7f2b50}", "LG ULTRAGEAR", "NVIDIA High Definition Audio"}}};
    for (const auto& [id, name, label] : outputs) {
        // Builds the same two keys per device as the microphone loop, but with the hardware label
        // taken from the table.
        m.registry[render + id] = Json{{"DeviceState", {{"type", "REG_DWORD"}, {"data", 1}}}};
        m.registry[render + id + "\\Properties"] =
            Json{{"{b3f8fa53-0004-438e-9003-51a46e139bfc},6", {{"type", "REG_SZ"}, {"data", name}}},
                 {"{a45c254e-df1c-4efd-8020-67d146a850e0},2", {{"type", "REG_SZ"}, {"data", label}}}};
    }
    // As with the microphones, this comes after the loop, which would otherwise overwrite it.
    m.registry[render + outputs[0][0]]["Role:0"] = {{"type", "REG_BINARY"}, {"data", "ea070c00060019000f00000000000000"}};
    // A sibling of the Properties key, written for the headphones alone. The monitor's speakers
    // lack the key altogether, which is a different case from a key without values.
    m.registry[render + outputs[0][0] + "\\FxProperties"] =
        Json{{"{b725f130-47ef-101a-a5f1-02608c9eebac},10", {{"type", "REG_SZ"}, {"data", "Realtek Audio Effects"}}},
             {"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5",
              {{"type", "REG_SZ"}, {"data", "{62dc1a93-ae24-464c-a43e-452f824c4250}"}}}};
    m.registry["HKEY_CURRENT_USER\\Software\\Microsoft\\Multimedia\\Audio"] =
        Json{{"UserDuckingPreference", {{"type", "REG_DWORD"}, {"data", 1}}}};
    // The text is just the two letters a Windows program file begins with: enough for the file to
    // exist with a plausible start, but there is no code in it.
    m.disk.seed_files.push_back({"C:\\Windows\\System32\\WMALFXGFXDSP.dll", "MZ", ""});
    // Echo answers: the DNS resolver on the internet, the router at home and a game
    // server with the odd loss and a jittery line.
    auto answers = [](std::initializer_list<int> ms) {
        PingHost host;
        // A negative time stands for a lost echo: -1 becomes an unanswered entry with time 0, and
        // 31 an answered one with 31 ms. The flag decides, since 0 ms is also a valid answer.
        for (int t : ms)
            host.answers.push_back(t < 0 ? PingAnswer{0, 0, false}
                                         : PingAnswer{0, static_cast<std::uint32_t>(t), true});
        return host;
    };
    m.network.ping_hosts["1.1.1.1"] = answers({14, 15, 14, 17, 14, 16, 14, 15, 21, 14, 15, 14});
    m.network.ping_hosts["8.8.8.8"] = answers({18, 19, 18, 18, 24, 18, 19, 18, 18, 20, 18});
    // The same address as default_gateway below; if they differ, the router has no echo answers.
    m.network.ping_hosts["192.168.178.1"] = answers({1, 1, 2, 1, 1, 1, 3, 1, 1});
    // The game server that cs2.exe is connected to below. Two of its 13 echoes are lost, about 15
    // percent, and the answered ones range from 29 to 52 ms.
    m.network.ping_hosts["155.133.248.34"] = answers({31, 38, -1, 29, 44, 33, 30, 52, 31, -1, 35, 30, 41});
    // Answered in under a millisecond: 0 isn't negative, so this doesn't count as a loss.
    m.network.ping_hosts["127.0.0.1"] = answers({0});
    // The sockets of the running programs, the router, the traffic the kernel trace
    // reports and the names a reverse lookup finds.
    const std::string lan = "192.168.178.24";
    // Listening sockets leave out the remote end and get the all-zero address and port 0. The
    // local address of the outgoing connections is the one the registry gives the first network
    // interface.
    auto tcp = [&](std::uint32_t pid, std::string state, std::string local, std::uint16_t lport,
                   std::string remote = "0.0.0.0", std::uint16_t rport = 0) {
        m.network.tcp.push_back({pid, std::move(state), std::move(local), lport, std::move(remote), rport});
    };
    tcp(4, "listen", "0.0.0.0", 445);
    tcp(1388, "listen", "0.0.0.0", 135);
    tcp(1388, "established", lan, 49702, "20.190.159.0", 443);
    tcp(5120, "listen", "0.0.0.0", 27036);
    tcp(5120, "established", lan, 49810, "162.254.196.67", 27019);
    // Both ends are on this PC, so this connection isn't traffic to the outside.
    tcp(5120, "established", "127.0.0.1", 49811, "127.0.0.1", 27060);
    // An incoming connection: its local port is the one steam.exe listens on above.
    tcp(5120, "established", lan, 27036, "192.168.178.31", 50122); // the Steam Link in the living room
    // Two connections to one remote address and port, differing just in the local port, so the
    // remote end alone can't serve as a key.
    tcp(5188, "established", lan, 49901, "23.50.226.81", 443);
    tcp(5188, "established", lan, 49902, "23.50.226.81", 443);
    tcp(5604, "established", lan, 50210, "162.159.135.234", 443);
    tcp(6010, "established", lan, 50311, "142.250.185.78", 443);
    // Needs the same local IPv6 address that flow fills in below, or the connection and its
    // traffic wouldn't match.
    tcp(6010, "established", "2a02:8108:1a40:2b00::24", 50312, "2a00:1450:4001:82b::200e", 443);
    tcp(6010, "time_wait", lan, 50313, "142.250.185.99", 443);
    tcp(6400, "established", lan, 50420, "35.186.224.25", 4070);
    tcp(6720, "established", lan, 50530, "13.107.42.12", 443);
    tcp(7300, "established", lan, 50640, "155.133.248.34", 27015);
    // Port 5353 is held by both svchost.exe and chrome.exe, and 27036 is also open for TCP, so a
    // socket's owner can't be found from the port number alone.
    for (const auto& [pid, port] : std::vector<std::pair<std::uint32_t, std::uint16_t>>{
             {1388, 5353}, {1388, 1900}, {5120, 27036}, {5604, 50001}, {6010, 5353}, {7300, 27005}})
        m.network.udp.push_back({pid, "0.0.0.0", port});
    m.network.default_gateway = "192.168.178.1";
    // Describes one connection's traffic with its rates up and down. Pid, ports and remote address
    // have to repeat a socket above to be matched with it.
    auto flow = [&](std::uint32_t pid, bool udp, std::uint16_t lport, std::string remote, std::uint16_t rport,
                    double up, double down) {
        // A colon marks an IPv6 remote and picks the matching local address. The search in remote
        // comes before the move out of it, which holds because a braced list is evaluated from
        // left to right.
        m.network.traffic.push_back({pid, udp, remote.find(':') == std::string::npos ? lan : "2a02:8108:1a40:2b00::24",
                                     lport, std::move(remote), rport, up, down});
    };
    // The game's traffic runs over its UDP port 27005, while its TCP connection to the same server
    // has no flow of its own.
    flow(7300, true, 27005, "155.133.248.34", 27015, 14000, 52000);
    flow(6010, false, 50311, "142.250.185.78", 443, 4200, 380000);
    flow(6010, false, 50312, "2a00:1450:4001:82b::200e", 443, 900, 26000);
    // A UDP socket above carries no remote end, so the peer of Discord's port 50001 is known from
    // this flow alone. It has no reverse name below either.
    flow(5604, true, 50001, "66.22.196.10", 50004, 9000, 15000);
    // The one flow that sends more than it receives, so a ranking by upload puts OneDrive first
    // and one by download puts Chrome first.
    flow(6720, false, 50530, "13.107.42.12", 443, 125000, 3000);
    flow(6400, false, 50420, "35.186.224.25", 4070, 800, 41000);
    flow(5120, false, 49810, "162.254.196.67", 27019, 300, 2100);
    // Names end in a dot, the full form DNS uses, which a display has to strip. Several remote
    // addresses above have no entry, so a lookup can come back empty.
    m.network.reverse_names = {
        {"155.133.248.34", "fra.valve.net."},
        {"142.250.185.78", "fra16s52-in-f14.1e100.net."},
        {"2a00:1450:4001:82b::200e", "fra24s06-in-x0e.1e100.net."},
        {"23.50.226.81", "a23-50-226-81.deploy.static.akamaitechnologies.com."},
        {"35.186.224.25", "25.224.186.35.bc.googleusercontent.com."},
        {"20.190.159.0", "login.live.com."},
    };
    // powercfg.exe of a German Windows with its three plans; bcdedit.exe of the same boot entry.
    m.power.plans = {{"381b4222-f694-41f0-9685-ff5bb260df2e", "Ausbalanciert", {}},
                     {"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", "Höchstleistung", {}},
                     {"a1841308-3541-4fab-bc81-f71556f20b4a", "Energiesparmodus", {}}};
    // Must be the GUID of one of the three plans. It is also the scheme named in the powercfg
    // output below.
    m.power.active = "381b4222-f694-41f0-9685-ff5bb260df2e";
    // Neither id occurs among the plans above, so a plan given one of them stays distinct.
    m.power.duplicate_guids = {"3ff9831b-6f80-4830-8178-736cd4229e7b", "c5e7a4b1-9d2f-4e63-8a17-0b6f2d4c9e35"};
    m.power.boot_entry_answers = true;
    m.power.boot_entry = {{"hypervisorlaunchtype", "Auto"}};
    // Program, arguments and canned output. The query's text is German, so a reader has to go by
    // GUIDs and hexadecimal numbers, not by the wording. It lists 000 as off and 001 as on, and
    // both current indexes are 0x00000001: USB selective suspend is on for mains and for battery.
    m.tools = {
        Tool{"powercfg.exe",
             {"/query", "SCHEME_CURRENT", kUsbSubgroup, kUsbSuspend},
             true,
             0,
             "GUID des Energieschemas: 381b4222-f694-41f0-9685-ff5bb260df2e  (Ausbalanciert)\r\n"
             "  GUID des Untergeordneten Elements: 2a737441-1930-4402-8d77-b2bebba308a3  "
             "(USB-Einstellungen)\r\n"
             "    GUID der Energieeinstellung: 48e6b7a6-50f5-4782-a5d4-53bb8f07e226  (Einstellung für "
             "selektives USB-Energiesparen)\r\n"
             "      GUID der möglichen Einstellung: 000\r\n"
             "      Beschreibung der möglichen Einstellung: Deaktiviert\r\n"
             "      GUID der möglichen Einstellung: 001\r\n"
             "      Beschreibung der möglichen Einstellung: Aktiviert\r\n"
             "    Index der aktuellen Wechselstromeinstellung: 0x00000001\r\n"
             "    Index der aktuellen Gleichstromeinstellung: 0x00000001\r\n"},
        Tool{"powercfg.exe", {"/setactive", "SCHEME_CURRENT"}, true, 0, ""},
        Tool{"net.exe", {}, false, 0, "Der Befehl wurde erfolgreich ausgeführt.\r\n"},
    };
    // Two verbs times two indexes make four entries, one for each way of switching USB suspend off
    // or on for mains or battery. They print nothing and return 0.
    for (const char* verb : {"/setacvalueindex", "/setdcvalueindex"})
        for (const char* index : {"0", "1"})
            m.tools.push_back(Tool{
                "powercfg.exe", {verb, "SCHEME_CURRENT", kUsbSubgroup, kUsbSuspend, index}, true, 0, ""});
    // Has to follow the assignment of m.registry above, which would wipe the launcher keys this
    // adds. It also brings in the games' settings files.
    add_default_games(m);
    add_default_ram(m);
    add_default_probes(m);
    // Adds its enumeration keys to the registry as well, so the same order applies. The interrupt
    // key of the graphics card is already there, under a longer path, and stays untouched.
    add_default_input_devices(m);
    // Program files of the user's own programs, so they can be blocked in the firewall.
    for (const char* exe : {"C:\\Program Files (x86)\\Steam\\steam.exe",
                            "C:\\Users\\Spieler\\AppData\\Local\\Discord\\app-1.0.9175\\Discord.exe",
                            "C:\\Users\\Spieler\\AppData\\Roaming\\Spotify\\Spotify.exe"})
        m.disk.seed_files.push_back({exe, "MZ", ""});
    return m;
}

} // namespace zz::sim
