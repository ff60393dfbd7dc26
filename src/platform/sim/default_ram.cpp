/*
 * Fills a simulated machine with memory-related data: canned answers for PowerShell commands and
 * large files given by size. add_default_ram appends to m.tools and m.disk.seed_files and clears
 * neither, so earlier entries stay and a second call would add everything twice.
 */
#include "platform/sim/default_ram.hpp"

namespace zz::sim {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// The entries built here share the program and the first three arguments and differ only in the
// script, which is why match_args is set. The script text therefore has to equal the caller's
// command exactly.
Tool powershell(std::string script, std::string out) {
    Tool t;
    t.program = "powershell.exe";
    t.args = {"-NoProfile", "-NonInteractive", "-Command", std::move(script)};
    t.match_args = true;
    t.stdout_text = std::move(out);
    return t;
}

// The two empty strings leave the text fields blank and only the size is given. The product is
// 64-bit, so 1600 MiB becomes 1677721600 bytes.
void big_file(Machine& m, const std::string& path, std::uint64_t mib) {
    m.disk.seed_files.push_back({path, "", "", mib * kMiB});
}

} // namespace

void add_default_ram(Machine& m) {
    // Two DDR5 sticks rated 6000 MT/s that run at the standard 4800 (EXPO off).
    m.tools.push_back(
        powershell("Get-CimInstance Win32_PhysicalMemory | ForEach-Object { "
                   "\"$($_.Manufacturer)|$($_.ConfiguredClockSpeed)|$($_.Speed)|$($_.SMBIOSMemoryType)\" }",
                   "Kingston|4800|6000|34\r\nKingston|4800|6000|34\r\n"));
    // This reply is fixed text: the two entries below only print nothing, so neither turns it to
    // False.
    m.tools.push_back(powershell("(Get-MMAgent).MemoryCompression", "True\r\n"));
    m.tools.push_back(powershell("Enable-MMAgent -MemoryCompression", ""));
    m.tools.push_back(powershell("Disable-MMAgent -MemoryCompression", ""));

    // The game files the RAM audit measures and the preload reads (sparse files).
    const std::string steam = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\";
    const std::string cs2 = steam + "Counter-Strike Global Offensive\\game\\";
    big_file(m, cs2 + "bin\\win64\\cs2.exe", 1);
    big_file(m, cs2 + "bin\\win64\\engine2.dll", 18);
    big_file(m, cs2 + "csgo\\bin\\win64\\client.dll", 72);
    // Sizes climb by 20 MiB, from 300 for pak01_000 to 400 for pak01_005. The prefix already holds
    // two zeros, so i has to stay a single digit.
    for (int i = 0; i < 6; ++i)
        big_file(m, cs2 + "csgo\\pak01_00" + std::to_string(i) + ".vpk",
                 300 + 20 * static_cast<std::uint64_t>(i));
    big_file(m, cs2 + "csgo\\maps\\de_dust2.vpk", 180);
    big_file(m, steam + "dota 2 beta\\game\\dota\\pak01_000.vpk", 900);
    big_file(m, steam + "dota 2 beta\\game\\bin\\win64\\dota2.exe", 3);
    big_file(m, steam + "Apex Legends\\paks\\Win64\\pc_all.opt.starpak", 1400);
    big_file(m, steam + "Apex Legends\\r5apex.exe", 40);
    const std::string library2 = "D:\\SteamLibrary\\steamapps\\common\\";
    big_file(m, library2 + "ELDEN RING\\Game\\Data0.bdt", 1200);
    big_file(m, library2 + "ELDEN RING\\Game\\eldenring.exe", 80);
    big_file(
        m,
        "C:\\Program Files\\Epic Games\\Fortnite\\FortniteGame\\Content\\Paks\\pakchunk0-WindowsClient.ucas",
        1600);
    big_file(m, "C:\\Riot Games\\VALORANT\\live\\ShooterGame\\Content\\Paks\\ShooterGame-WindowsClient.pak",
             950);
}

} // namespace zz::sim
