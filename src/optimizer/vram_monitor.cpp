/*
 * Builds one snapshot of graphics memory, running processes and frame times. Names from the
 * process list come first, because the anti-cheat check, the process rows and the choice of the
 * measured game look processes up in them. Performance counters (PDH) pass through a query owned
 * by LiveMonitorHandle, are summed per process and per adapter, and become categorised rows with
 * totals. Frame times come from a shared present store, are copied out under its mutex, and are
 * turned into metrics after the lock is released. The handle has its own mutex, so callers on
 * several threads can share one query.
 */
#include "optimizer/vram_monitor.hpp"

#include "audits/registry_values.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "games/game_detection.hpp"
#include "platform/display.hpp"
#include "platform/process.hpp"
#include "platform/process_list.hpp"
#include "shell/win_utils.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zz::optimizer {
namespace {

using NamePair = std::pair<std::string_view, std::string_view>;

// Executable name first, label second. The names must stay lower case because the lookup compares
// them exactly. The array size is written out: a size larger than the list would leave pairs of
// empty strings, and those would match an empty process name.
constexpr std::array<NamePair, 15> kAntiCheatProcesses = {{
    {"vgtray.exe", "Riot Vanguard"},
    {"vgc.exe", "Riot Vanguard Service"},
    {"easyanticheat.exe", "Easy Anti-Cheat"},
    {"easyanticheat_eos.exe", "Easy Anti-Cheat (EOS)"},
    {"start_protected_game.exe", "Easy Anti-Cheat Launcher"},
    {"beservice.exe", "BattlEye"},
    {"bedaisy.exe", "BattlEye Kernel"},
    {"faceitclient.exe", "FACEIT Anti-Cheat"},
    {"faceitservice.exe", "FACEIT AC Service"},
    {"eaanticheat.gameservice.exe", "EA Javelin Anti-Cheat"},
    {"eaanticheat.gameservicelauncher.exe", "EA Javelin Launcher"},
    {"sguard64.exe", "ACE Anti-Cheat"},
    {"sguardsvc64.exe", "ACE Anti-Cheat Service"},
    {"pnkbstra.exe", "PunkBuster"},
    {"pnkbstrb.exe", "PunkBuster B"},
}};

// Several executables may carry one title: cod.exe, modernwarfare.exe and warzone.exe share
// theirs, and the snapshot lists a repeated title once. A name found here makes the process
// protected, so its row is not reclaimable and its memory is not queried.
constexpr std::array<NamePair, 48> kProtectedMultiplayerGames = {{
    {"valorant-win64-shipping.exe", "VALORANT"},
    {"cs2.exe", "Counter-Strike 2"},
    {"fortniteclient-win64-shipping.exe", "Fortnite"},
    {"fortniteclient-win64-shipping_eac.exe", "Fortnite (EAC)"},
    {"fortniteclient-win64-shipping_be.exe", "Fortnite (BE)"},
    {"cod.exe", "Call of Duty / Warzone"},
    {"modernwarfare.exe", "Call of Duty / Warzone"},
    {"warzone.exe", "Call of Duty / Warzone"},
    {"blackops6.exe", "Call of Duty: Black Ops 6"},
    {"bo6.exe", "Call of Duty: Black Ops 6"},
    {"bf2042.exe", "Battlefield 2042"},
    {"bf6.exe", "Battlefield"},
    {"bfv.exe", "Battlefield V"},
    {"r5apex.exe", "Apex Legends"},
    {"r5apex_dx12.exe", "Apex Legends (DX12)"},
    {"rainbowsix.exe", "Rainbow Six Siege"},
    {"rainbowsix_be.exe", "Rainbow Six Siege (BE)"},
    {"rainbowsix_dx12.exe", "Rainbow Six Siege (DX12)"},
    {"rainbowsix_vulkan.exe", "Rainbow Six Siege (Vulkan)"},
    {"league of legends.exe", "League of Legends"},
    {"overwatch.exe", "Overwatch 2"},
    {"rustclient.exe", "Rust"},
    {"rust.exe", "Rust"},
    {"escapefromtarkov.exe", "Escape from Tarkov"},
    {"pubg-win64-shipping.exe", "PUBG"},
    {"tslgame.exe", "PUBG"},
    {"destiny2.exe", "Destiny 2"},
    {"helldivers2.exe", "Helldivers 2"},
    {"marvel-win64-shipping.exe", "Marvel Rivals"},
    {"deltaforceclient-win64-shipping.exe", "Delta Force"},
    {"thefinals.exe", "The Finals"},
    {"discovery.exe", "The Finals"},
    {"deadlock.exe", "Deadlock"},
    {"dayz_x64.exe", "DayZ"},
    {"huntgame.exe", "Hunt: Showdown"},
    {"deadbydaylight-win64-shipping.exe", "Dead by Daylight"},
    {"squadgame.exe", "Squad"},
    {"hll-win64-shipping.exe", "Hell Let Loose"},
    {"arc_raiders.exe", "ARC Raiders"},
    {"arena_breakout_infinite.exe", "Arena Breakout: Infinite"},
    {"gta5.exe", "GTA V / Online"},
    {"gta5_enhanced.exe", "GTA V Enhanced"},
    {"fivem_gtaprocess.exe", "FiveM"},
    {"fc25.exe", "EA Sports FC 25"},
    {"fc26.exe", "EA Sports FC 26"},
    {"robloxplayerbeta.exe", "Roblox"},
    {"genshinimpact.exe", "Genshin Impact"},
    {"wuthering waves.exe", "Wuthering Waves"},
}};

// Backs up the process id comparison in categorize_process, so another instance running under a
// different id is still shown as the program's own.
constexpr std::array<std::string_view, 3> kOwnExecutables = {"kst-core.exe", "zizirurizudur.exe",
                                                             "tindrel-core.exe"};

// Names that are not to be measured as a game, even when they present frames or own the foreground
// window. This is separate from the categories: discord.exe is excluded here and still counts as
// reclaimable in its row.
constexpr std::array<std::string_view, 11> kShellAndOwnProcesses = {"dwm.exe",
                                                                    "discord.exe",
                                                                    "kst-core.exe",
                                                                    "explorer.exe",
                                                                    "zizirurizudur.exe",
                                                                    "tindrel-core.exe",
                                                                    "msedgewebview2.exe",
                                                                    "nvidia overlay.exe",
                                                                    "steamwebhelper.exe",
                                                                    "shellexperiencehost.exe",
                                                                    "applicationframehost.exe"};

// The desktop and shell surfaces can cover a whole monitor; without this list they would be
// reported as a fullscreen program.
constexpr std::array<std::string_view, 3> kDesktopShellWindows = {"explorer.exe", "searchhost.exe",
                                                                  "shellexperiencehost.exe"};

constexpr std::array<std::string_view, 21> kSystemProcesses = {"dwm.exe",
                                                               "csrss.exe",
                                                               "winlogon.exe",
                                                               "smss.exe",
                                                               "lsass.exe",
                                                               "services.exe",
                                                               "svchost.exe",
                                                               "system",
                                                               "explorer.exe",
                                                               "sihost.exe",
                                                               "shellexperiencehost.exe",
                                                               "startmenuexperiencehost.exe",
                                                               "textinputhost.exe",
                                                               "searchhost.exe",
                                                               "taskmgr.exe",
                                                               "audiodg.exe",
                                                               "nvcontainer.exe",
                                                               "nvdisplay.container.exe",
                                                               "amdrsserv.exe",
                                                               "msedgewebview2.exe",
                                                               "steam.exe"};
// Browsers count as reclaimable: their dedicated memory and working set go into the snapshot's
// reclaimable sums.
constexpr std::array<std::string_view, 9> kBrowsers = {"chrome.exe",  "msedge.exe",   "brave.exe",
                                                       "opera.exe",   "opera_gx.exe", "firefox.exe",
                                                       "vivaldi.exe", "arc.exe",      "zen.exe"};
constexpr std::array<std::string_view, 13> kChatAndOverlay = {
    "discord.exe",         "discordptb.exe", "discordcanary.exe", "vesktop.exe",  "teams.exe",
    "ms-teams.exe",        "slack.exe",      "telegram.exe",      "whatsapp.exe", "overwolf.exe",
    "overwolfbrowser.exe", "medal.exe",      "medalencoder.exe"};
// Helper processes that render a launcher's pages. They are reclaimable, while the launchers in
// the next table are protected.
constexpr std::array<std::string_view, 3> kLauncherWebViews = {"steamwebhelper.exe", "epicwebhelper.exe",
                                                               "riotclientuxrender.exe"};
constexpr std::array<std::string_view, 10> kLaunchers = {
    "battle.net.exe",   "eadesktop.exe",          "eabackgroundservice.exe", "epicgameslauncher.exe",
    "riotclientux.exe", "riotclientservices.exe", "ubisoftconnect.exe",      "upc.exe",
    "xboxpcapp.exe",    "galaxyclient.exe"};
// Reclaimable as well, but under a label of its own; the same goes for the table after it.
constexpr std::array<std::string_view, 12> kMediaRgbWallpaper = {
    "spotify.exe",      "wallpaper32.exe",  "wallpaper64.exe", "webwallpaper32.exe",
    "icue.exe",         "lghub.exe",        "lghub_agent.exe", "razer synapse 3.exe",
    "razersynapse.exe", "armourycrate.exe", "nzxt cam.exe",    "steelseriesggclient.exe"};
constexpr std::array<std::string_view, 7> kDevAndStudio = {
    "code.exe", "cursor.exe", "antigravity.exe", "obs64.exe", "notion.exe", "figma.exe", "obsidian.exe"};

// Exact, case-sensitive comparison, so the caller must pass a name already folded to lower case.
template <std::size_t N> bool in_table(const std::array<std::string_view, N>& table, std::string_view name) {
    return std::find(table.begin(), table.end(), name) != table.end();
}

// 4 MiB, or 4194304 bytes. A process without dedicated memory gets a row only from this much
// shared memory upwards; with any dedicated memory it is listed whatever its shared use.
constexpr std::uint64_t kSharedOnlyMinimum = 4 * 1024 * 1024;
// Stands in for the adapter name when no adapter is listed, and then also reaches the rows whose
// own adapter cannot be resolved.
constexpr const char* kUnknownGpu = "Unbekannte GPU";

// Adds without wrapping round. The test subtracts from the maximum, so it cannot overflow itself:
// with a at the maximum minus 1 and b at 5, a exceeds the maximum minus 5 and the result stays at
// the maximum.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// Eight upper-case hex digits with leading zeros; with the terminator they take 9 of the 16 bytes.
std::string status_hex(std::uint32_t status) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%08X", status);
    return buf;
}

// Malformed UTF-16 becomes an empty name. The parsers below find no process id or adapter key in
// it, so the tally skips that item instead of failing on the conversion.
std::string instance_name(const std::u16string& instance) {
    return text::is_well_formed_utf16(instance) ? text::utf16_to_utf8(instance) : std::string();
}

// The first two "_"-separated parts of rest, joined again; empty when there are fewer.
std::string luid_from_parts(std::string_view rest) {
    // Cuts an adapter key out of the tail of an instance name: "0x00000000_0x0000D1B2_phys_0"
    // gives "0x00000000_0x0000D1B2". The key has to be spelled like the luid_key of the adapter
    // list, since the snapshot joins the two by plain string equality.
    const auto first = rest.find('_');
    if (first == std::string_view::npos) return {};
    const auto second = rest.find('_', first + 1);
    const auto part1 = rest.substr(0, first);
    // Without a second underscore the second part runs to the end of the text, so a name that
    // stops right after the key is accepted too.
    const auto part2 = rest.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                               : second - first - 1);
    // An empty half is refused, so "_0x1" or "0x1_" yields no key rather than half of one.
    if (part1.empty() || part2.empty()) return {};
    return std::string(part1) + "_" + std::string(part2);
}

// Equal edges count as covered, and so does a window reaching beyond the monitor. On a 1920 x 1080
// monitor a window ending at 1040 above the taskbar does not qualify, one ending at 1080 does.
bool covers(const platform::ScreenRect& window, const platform::ScreenRect& monitor) {
    return window.left <= monitor.left && window.top <= monitor.top && window.right >= monitor.right &&
           window.bottom >= monitor.bottom;
}

// Returns null for an unknown id. The pointer leads into the map, so it is good only as long as
// that entry exists.
const std::string* walk_name(const std::unordered_map<std::uint32_t, std::string>& names, std::uint32_t pid) {
    const auto it = names.find(pid);
    return it == names.end() ? nullptr : &it->second;
}

} // namespace

// Expects a lower-case name and searches the anti-cheat programs before the games. The returned
// label serves three purposes: the detection list, the protected category, and the decision not to
// query the process's memory.
std::optional<std::string> anticheat_guard_lookup(std::string_view lower_name) {
    for (const auto& [exe, label] : kAntiCheatProcesses)
        if (exe == lower_name) return std::string(label);
    for (const auto& [exe, title] : kProtectedMultiplayerGames)
        if (exe == lower_name) return std::string(title);
    return std::nullopt;
}

bool is_shell_or_own_process(std::string_view lower_name) {
    return in_table(kShellAndOwnProcesses, lower_name);
}

// The rate is a fraction: 144000/1001 gives about 143.86 Hz and a frame interval of about 6.95 ms.
// A zero denominator is taken as 60 Hz, and a rate of 0 gets the fixed interval of 16.67 ms, so
// neither division is by zero. When no rate can be read, a default DwmTiming is returned.
DwmTiming dwm_composition_timing() {
    const auto rate = platform::dwm_composition_refresh_rate();
    if (!rate) return {};
    DwmTiming t;
    t.refresh_hz = rate->denominator == 0 ? 60.0 : static_cast<double>(rate->numerator) / rate->denominator;
    t.frame_interval_ms = t.refresh_hz > 0 ? 1000.0 / t.refresh_hz : 16.67;
    return t;
}

// Opens the query and adds the five counters. On success the open handle passes to the caller,
// which has to close it; LiveMonitorHandle does so in its destructor. On failure nothing is left
// open.
Result<GpuCounterQuery> pdh_open_gpu_counters() {
    GpuCounterQuery q;
    if (const auto status = platform::pdh_open_query(q.handle); status != 0)
        return fail("PdhOpenQueryW failed with status 0x" + status_hex(status));
    // The English counter paths work whatever the display language of Windows, where the localised
    // names would differ. The asterisk takes in the instances present, one value for each.
    const auto ded = platform::pdh_add_english_counter(q.handle, "\\GPU Process Memory(*)\\Dedicated Usage",
                                                       q.process_dedicated);
    const auto shared = platform::pdh_add_english_counter(q.handle, "\\GPU Process Memory(*)\\Shared Usage",
                                                          q.process_shared);
    // The status of the adapter and engine counters is dropped on purpose: without them the
    // process rows can still be built, and adapter usage or 3D load merely lacks data.
    platform::pdh_add_english_counter(q.handle, "\\GPU Adapter Memory(*)\\Dedicated Usage",
                                      q.adapter_dedicated);
    platform::pdh_add_english_counter(q.handle, "\\GPU Adapter Memory(*)\\Shared Usage", q.adapter_shared);
    platform::pdh_add_english_counter(q.handle, "\\GPU Engine(*engtype_3D)\\Utilization Percentage",
                                      q.engine_3d);
    // One of the two process counters is enough to go on. Only when both fail is the query given
    // up, and it is closed here because no object owns the handle yet.
    if (ded != 0 && shared != 0) {
        platform::pdh_close_query(q.handle);
        return fail("PdhAddEnglishCounterW failed (ded=0x" + status_hex(ded) + ", shared=0x" +
                    status_hex(shared) + ")");
    }
    // The engine use is a rate: the first snapshot needs a sample to compare with.
    platform::pdh_collect_query_data(q.handle);
    return q;
}

// Reads a byte counter as pairs of instance name and value. A counter handle of 0 or a failed read
// gives an empty list, which the tally treats as no data.
std::vector<std::pair<std::string, std::uint64_t>> read_pdh_counter_array(platform::PdhCounter counter) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    if (counter == 0) return out;
    std::vector<platform::PdhItem> items;
    if (platform::pdh_get_formatted_counter_array(counter, platform::kPdhFmtLarge, items) != 0) return out;
    out.reserve(items.size());
    // Items with their own error status are left out one by one. Negative values must go before
    // the cast, which would turn -1 into the largest unsigned number.
    for (const auto& item : items)
        if (item.status == 0 && item.large_value >= 0)
            out.emplace_back(instance_name(item.instance), static_cast<std::uint64_t>(item.large_value));
    return out;
}

// The same reading for percentages. Values that are not finite are dropped because a single NaN
// would spoil the sum over the processes.
std::vector<std::pair<std::string, double>> read_pdh_counter_array_double(platform::PdhCounter counter) {
    std::vector<std::pair<std::string, double>> out;
    if (counter == 0) return out;
    std::vector<platform::PdhItem> items;
    if (platform::pdh_get_formatted_counter_array(counter, platform::kPdhFmtDouble, items) != 0) return out;
    out.reserve(items.size());
    for (const auto& item : items)
        if (item.status == 0 && std::isfinite(item.double_value) && item.double_value >= 0)
            out.emplace_back(instance_name(item.instance), item.double_value);
    return out;
}

// Takes over the query, including the duty to close it. An empty optional is a valid state:
// collect_counters then tries to open one.
LiveMonitorHandle::LiveMonitorHandle(std::optional<GpuCounterQuery> query) : query_(std::move(query)) {}

LiveMonitorHandle::~LiveMonitorHandle() {
    if (query_) platform::pdh_close_query(query_->handle);
}

// A failed opening is not reported here. The handle is created without a query, so the rest of the
// snapshot still works and the counters can join in later.
std::shared_ptr<LiveMonitorHandle> LiveMonitorHandle::create() {
    auto query = pdh_open_gpu_counters();
    return std::make_shared<LiveMonitorHandle>(query ? std::optional(*query) : std::nullopt);
}

// Needs the lock although it only reads, since collect_counters may be setting the query on
// another thread.
bool LiveMonitorHandle::has_counters() const {
    std::lock_guard lock(mutex_);
    return query_.has_value();
}

// The lock is held from the sample to the last read, so the five lists belong to one sample even
// when two callers overlap.
GpuCounterData LiveMonitorHandle::collect_counters() {
    std::lock_guard lock(mutex_);
    GpuCounterData data;
    // Tries again on each call until the query opens. If it fails once more, the empty data lead
    // to a snapshot without process rows, not to an error.
    if (!query_) {
        auto reopened = pdh_open_gpu_counters();
        if (!reopened) return data;
        query_ = *reopened;
    }
    // Takes the new sample that the reads below refer to. The engine load is a rate between the
    // previous sample and this one, so its time span depends on how long ago the last call was.
    platform::pdh_collect_query_data(query_->handle);
    data.process_dedicated = read_pdh_counter_array(query_->process_dedicated);
    data.process_shared = read_pdh_counter_array(query_->process_shared);
    data.adapter_dedicated = read_pdh_counter_array(query_->adapter_dedicated);
    data.adapter_shared = read_pdh_counter_array(query_->adapter_shared);
    data.engine_3d = read_pdh_counter_array_double(query_->engine_3d);
    return data;
}

// Turns "pid_1234_luid_0x00000000_0x0000D1B2_phys_0" into 1234. The digits end at the next
// underscore or at the end of the name.
std::optional<std::uint32_t> instance_pid(std::string_view instance) {
    if (!instance.starts_with("pid_")) return std::nullopt;
    const auto digits =
        instance.substr(4, instance.find('_', 4) == std::string_view::npos ? std::string_view::npos
                                                                           : instance.find('_', 4) - 4);
    std::uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole piece must be a number: "12a" stops early and is refused, as is 4294967296, which
    // does not fit into 32 bits.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return pid;
}

// Finds the key behind "_luid_", whose 6 characters are skipped. An empty result means the adapter
// is unknown, and the tally may then fill it from another instance.
std::string process_instance_luid(std::string_view instance) {
    const auto at = instance.find("_luid_");
    if (at == std::string_view::npos) return {};
    return luid_from_parts(instance.substr(at + 6));
}

// Adapter instances start with the key's prefix, so it is accepted only at the beginning. The
// optional lets the tally skip a name without a usable key instead of collecting such values under
// an empty one.
std::optional<std::string> adapter_instance_luid(std::string_view instance) {
    if (!instance.starts_with("luid_")) return std::nullopt;
    auto key = luid_from_parts(instance.substr(5));
    if (key.empty()) return std::nullopt;
    return key;
}

// Adds up the raw counter items per process and per adapter. Memory comes before engine load,
// because the load is written only to processes that already have a row from the memory counters.
GpuTallies tally_gpu_counters(const GpuCounterData& data) {
    GpuTallies t;
    std::map<std::uint32_t, std::uint64_t> largest_dedicated;
    for (const auto& [instance, value] : data.process_dedicated) {
        const auto pid = instance_pid(instance);
        if (!pid) continue;
        auto& row = t.processes[*pid];
        row.dedicated = sat_add(row.dedicated, value);
        // The adapter holding most of the process's dedicated memory is its main one;
        // a later instance of equal size wins.
        auto [it, first] = largest_dedicated.try_emplace(*pid, value);
        // With 300 bytes on adapter A and then 500 on B, the row holds 800 and points to B.
        // Another 200 on C raises the sum to 1000 and leaves B in place.
        if (first || value >= it->second) {
            it->second = value;
            row.luid = process_instance_luid(instance);
        }
    }
    for (const auto& [instance, value] : data.process_shared) {
        const auto pid = instance_pid(instance);
        if (!pid) continue;
        auto& row = t.processes[*pid];
        row.shared = sat_add(row.shared, value);
        // Shared memory only fills a gap: an adapter already chosen by dedicated memory is kept,
        // and a process with shared memory alone takes its first usable key.
        if (row.luid.empty()) row.luid = process_instance_luid(instance);
    }
    // Several instances may share one adapter key; their values are added. The pair holds
    // dedicated usage first and shared usage second, the order in which the snapshot reads it.
    for (const auto& [instance, value] : data.adapter_dedicated)
        if (auto key = adapter_instance_luid(instance)) {
            auto& a = t.adapters[*key];
            a.first = sat_add(a.first, value);
        }
    for (const auto& [instance, value] : data.adapter_shared)
        if (auto key = adapter_instance_luid(instance)) {
            auto& a = t.adapters[*key];
            a.second = sat_add(a.second, value);
        }
    double total = 0;
    for (const auto& [instance, value] : data.engine_3d) {
        const auto pid = instance_pid(instance);
        if (!pid) continue;
        // The overall load also counts processes without a memory row. It is capped once, after
        // the loop, so loads of 70 and 50 add up to 120 and are reported as 100.
        total += value;
        // Looks up without inserting; indexing the map here would create rows for processes that
        // have engine load but no memory figures.
        if (auto it = t.processes.find(*pid); it != t.processes.end())
            it->second.gpu_3d_pct = std::min(it->second.gpu_3d_pct + value, 100.0);
    }
    t.gpu_3d_busy_pct = std::min(total, 100.0);
    return t;
}

// The first match decides, from the program itself through the protected groups to the reclaimable
// ones. The name must be lower case. The fields are the German label, whether the process is
// reclaimable, the German reason for protection, then the English label and reason.
ProcessCategory categorize_process(std::uint32_t pid, std::uint32_t own_pid, std::string_view lower_name) {
    if (pid == own_pid || in_table(kOwnExecutables, lower_name))
        return {"ZizirurIzudur", false, "Eigener Core-Prozess", "ZizirurIzudur", "Own core process"};
    if (auto label = anticheat_guard_lookup(lower_name))
        return {"Anti-Cheat / MP", false, "Geschützt (" + *label + ")", "Anti-cheat / MP",
                "Protected (" + *label + ")"};
    if (in_table(kSystemProcesses, lower_name))
        return {"System / Windows", false, "System-kritisch (geschützt)", "System / Windows",
                "System-critical (protected)"};
    if (in_table(kBrowsers, lower_name)) return {"Browser", true, std::nullopt, "Browser", std::nullopt};
    if (in_table(kChatAndOverlay, lower_name))
        return {"Chat & Overlay", true, std::nullopt, "Chat & overlay", std::nullopt};
    if (in_table(kLauncherWebViews, lower_name))
        return {"Launcher / WebHelper", true, std::nullopt, "Launcher / web helper", std::nullopt};
    if (in_table(kLaunchers, lower_name))
        return {"Game Launcher (Protected)", false, "Auth / Launcher geschützt", "Game launcher (protected)",
                "Auth / launcher protected"};
    if (in_table(kMediaRgbWallpaper, lower_name))
        return {"Media / RGB / Wallpaper", true, std::nullopt, "Media / RGB / wallpaper", std::nullopt};
    if (in_table(kDevAndStudio, lower_name))
        return {"Dev / Studio App", true, std::nullopt, "Dev / studio app", std::nullopt};
    // An unknown name may be a game, so it is not reclaimable; it carries no reason because no
    // rule protects it by name.
    return {"App / Spiel", false, std::nullopt, "App / game", std::nullopt};
}

// Both limits are inclusive. With a budget of 8 GiB, 7 GiB used is 0.875 and critical, 5.5 GiB is
// 0.6875 and elevated, 5 GiB is 0.625 and optimal. A budget of 0 counts as ratio 0, which avoids
// the division.
std::string vram_pressure_level(std::uint64_t used, std::uint64_t budget) {
    const double ratio = budget == 0 ? 0.0 : static_cast<double>(used) / static_cast<double>(budget);
    if (ratio >= 0.85) return "Critical";
    if (ratio >= 0.65) return "Elevated";
    return "Optimal";
}

// The guard flag and the module flag are exact opposites, both derived from whether the detection
// list is empty, so they cannot disagree.
AntiCheatStatus build_anticheat_status(std::vector<std::string> detections) {
    AntiCheatStatus s;
    s.active_detections = std::move(detections);
    s.multiplayer_guard_active = !s.active_detections.empty();
    s.singleplayer_asset_module_allowed = !s.multiplayer_guard_active;
    if (s.active_detections.empty()) {
        s.mode_label = "Kein Anti-Cheat-Spiel aktiv";
        s.mode_label_en = "No anti-cheat game running";
    } else {
        // Joins with a comma before each label but the first. The list is expected without
        // duplicates; the snapshot removes them while it collects.
        std::string joined;
        for (const auto& d : s.active_detections)
            joined += (joined.empty() ? "" : ", ") + d;
        s.mode_label = "Anti-Cheat-Spiel erkannt (" + joined + "): nur Energie-Einstellungen aktiv";
        s.mode_label_en = "Anti-cheat game detected (" + joined + "): only power settings active";
    }
    return s;
}

// Picks the process whose frame times are shown. The tracker is read without locking, so the
// caller must hold the present store's mutex for the whole call.
PresentSample sample_present_store(const audits::DxgiPresentTracker& tracker,
                                   std::chrono::steady_clock::time_point now,
                                   const std::unordered_map<std::uint32_t, std::string>& names,
                                   const std::optional<std::string>& filtered_foreground) {
    PresentSample sample;
    sample.trace_running = tracker.session_running;
    if (!sample.trace_running) return sample;
    using Rank = std::tuple<bool, bool, std::size_t>;
    // The rank compares in order: known game, foreground, number of frames. A known game in the
    // background with 5 frames therefore beats an unknown foreground program with 300.
    std::optional<std::pair<Rank, std::uint32_t>> best;
    for (const auto& [pid, seen] : tracker.last_seen) {
        // After more than 4 seconds without a present, a process is no longer a candidate, so a
        // closed or paused game gives way to another one.
        if (std::chrono::duration<double>(now - seen).count() > 4.0) continue;
        const auto frames = tracker.frame_times_ms.find(pid);
        // Fewer than 5 frame times are too few for a figure, so such a process is passed over for
        // now.
        if (frames == tracker.frame_times_ms.end() || frames->second.size() < 5) continue;
        const auto* name = walk_name(names, pid);
        // A process missing from the list is still a candidate, but without a name it can be
        // neither a known game nor the foreground program, so it ranks by its frames alone.
        const auto lower = name ? text::ascii_lower(*name) : std::string();
        if (name && is_shell_or_own_process(lower)) continue;
        const bool known = name && games::is_known_game_exe(lower);
        const bool foreground =
            name && filtered_foreground && text::iequals_ascii(*name, *filtered_foreground);
        const Rank rank{known, foreground, frames->second.size()};
        // Only a strictly higher rank replaces the choice, so the process visited first wins a
        // tie.
        if (!best || rank > best->first) best = {rank, pid};
    }
    if (best) {
        sample.target_pid = best->second;
        sample.frame_times_ms = tracker.frame_times_ms.at(best->second).values();
    }
    return sample;
}

// Three outcomes: no trace running, a trace without a target, and a trace with frame times. The
// load, refresh rate and elevation fields are set before the branches, so they are present in each
// outcome.
FpsMetrics build_fps_metrics(const PresentSample& sample,
                             const std::unordered_map<std::uint32_t, std::string>& names,
                             const FpsContext& context) {
    FpsMetrics m;
    m.is_elevated_admin = context.elevated;
    m.gpu_3d_busy_pct = context.gpu_3d_busy_pct;
    m.display_refresh_hz = context.refresh_hz;
    m.etw_active = sample.trace_running;
    if (!sample.trace_running) {
        m.target_process_name = context.filtered_foreground;
        m.presentation_mode =
            context.flip_upgrade ? "Flip-Model-Upgrade (HKCU aktiv)" : "Standard DWM-Compositor";
        m.presentation_mode_en =
            context.flip_upgrade ? "Flip model upgrade (HKCU on)" : "Standard DWM compositor";
        // The same answer to "elevated?" as every other screen: an elevated program
        // only has the trace switched off.
        if (context.elevated) {
            m.status_note = "Als Administrator gestartet (GPU-3D-Last & VRAM aktiv). Für echte "
                            "Frame-by-Frame-ETW-FPS die FPS-Messung einschalten.";
            m.status_note_en = "Started as administrator (GPU 3D load & VRAM live). Switch the FPS "
                               "measurement on for real frame-by-frame ETW FPS.";
        } else {
            m.status_note = "Läuft im Standard-User-Modus (GPU-3D-Last & VRAM aktiv). Für echte "
                            "Frame-by-Frame-ETW-FPS als Administrator starten.";
            m.status_note_en = "Running as a standard user (GPU 3D load & VRAM live). Start as "
                               "administrator for real frame-by-frame ETW FPS.";
        }
        return m;
    }
    // The trace runs but no process passed the selection. The foreground program is named as a
    // hint, while the frame figures keep their defaults.
    if (!sample.target_pid) {
        m.target_process_name = context.filtered_foreground;
        m.presentation_mode = "Warte auf 3D-Spiel-Frames...";
        m.presentation_mode_en = "Waiting for 3D game frames...";
        m.status_note = "ETW-DXGI-Listener aktiv — starte ein Spiel für Live-FPS & 1-%-Lows.";
        m.status_note_en = "ETW DXGI listener on — start a game for live FPS & 1 % lows.";
        return m;
    }
    const auto& frames = sample.frame_times_ms;
    const std::size_t n = frames.size();
    m.target_pid = sample.target_pid;
    if (const auto* name = walk_name(names, *sample.target_pid)) m.target_process_name = *name;
    if (n > 0) {
        double sum = 0;
        for (double f : frames)
            sum += f;
        // The average rate comes from the mean frame time, not from averaging the rates of single
        // frames. With 99 frames of 10 ms and one of 50 ms the mean is 10.4 ms, or about 96.2 FPS.
        m.frame_time_ms = sum / static_cast<double>(n);
        m.avg_fps = m.frame_time_ms > 0 ? 1000.0 / m.frame_time_ms : 0;
        // Sorts a copy, because the recent frame times further down must stay in their original
        // order.
        auto sorted = frames;
        std::sort(sorted.begin(), sorted.end());
        // One percent of the frames, rounded up and at least one: 250 frames give 3, 40 frames
        // give 1. As k never exceeds n here, the loop below starts inside the list.
        const std::size_t k = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(n * 0.01)), 1);
        double slow = 0;
        for (std::size_t i = n - k; i < n; ++i)
            slow += sorted[i];
        // The slowest frames are at the end of the ascending order. For 99 frames of 10 ms and one
        // of 50 ms, k is 1 and the low is 1000 / 50 = 20 FPS.
        const double slow_mean = slow / static_cast<double>(k);
        m.one_percent_low_fps = slow_mean > 0 ? 1000.0 / slow_mean : 0;
        // The last 48 frame times at most; with fewer, the minimum keeps the start from falling
        // before the beginning of the list.
        m.recent_frame_times_ms.assign(
            frames.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, 48)), frames.end());
    }
    m.presentation_mode =
        context.flip_upgrade ? "DXGI Present (Flip-Upgrade aktiv)" : "DXGI Present (ETW Live)";
    m.presentation_mode_en =
        context.flip_upgrade ? "DXGI Present (flip upgrade on)" : "DXGI Present (ETW live)";
    m.status_note = "Live DXGI-ETW Present-Stream aktiv (0 % Injection).";
    m.status_note_en = "Live DXGI ETW present stream on (0 % injection).";
    return m;
}

// Gathers the sources in a fixed order: adapters and memory, process names, foreground window,
// counters, rows, then frame metrics. A source that fails leaves its part empty or at its default,
// and the snapshot is still returned. The two sets only mark rows; nothing is suspended or pinned
// here.
LiveMonitorSnapshot take_live_snapshot(LiveMonitorHandle& handle, const std::set<std::uint32_t>& suspended,
                                       const std::set<std::uint32_t>& pinned_bg) {
    LiveMonitorSnapshot snap;
    auto adapters = list_gpu_adapters();
    const auto memory = memory_status();
    snap.system_ram_total_bytes = memory.total_ram_bytes;
    snap.system_ram_used_bytes = memory.used_ram_bytes;
    snap.system_ram_load_percent = memory.memory_load_percent;

    std::unordered_map<std::uint32_t, std::string> names;
    std::vector<std::string> detections;
    // Tells a failed process list from a real one. With an empty map after a failure, the cleanup
    // of the present store further down would take the tracked processes for ended.
    bool walked = false;
    if (auto walk = platform::list_processes()) {
        walked = true;
        names.reserve(walk->size());
        for (auto& p : *walk) {
            // The check must come before the name is moved into the map below. Comparing labels
            // rather than executables keeps two processes of one game from appearing twice.
            if (auto found = anticheat_guard_lookup(text::ascii_lower(p.exe_name));
                found && std::find(detections.begin(), detections.end(), *found) == detections.end())
                detections.push_back(std::move(*found));
            names.emplace(p.pid, std::move(p.exe_name));
        }
    }
    const std::uint32_t own_pid = platform::current_process_id();
    snap.anticheat_status = build_anticheat_status(std::move(detections));

    // The program's own window is ignored, so looking at the monitor itself reports neither a
    // foreground program nor a fullscreen one.
    if (const auto fg = platform::foreground_window_info(); fg && fg->pid != 0 && fg->pid != own_pid) {
        if (const auto* name = walk_name(names, fg->pid)) snap.foreground_process_name = *name;
        const bool desktop_shell =
            snap.foreground_process_name &&
            in_table(kDesktopShellWindows, text::ascii_lower(*snap.foreground_process_name));
        // Both rectangles are needed; if one is missing, the answer is no. A foreground process
        // without a known name can still count as fullscreen.
        snap.foreground_fullscreen_detected = !desktop_shell && fg->window_rect && fg->monitor_rect &&
                                              covers(*fg->window_rect, *fg->monitor_rect);
    }

    const auto tallies = tally_gpu_counters(handle.collect_counters());

    std::unordered_map<std::string, std::string> adapter_names;
    for (auto& a : adapters) {
        // Joins the counters to the adapters by key. An adapter without counter data keeps the
        // usage values it came with from the list.
        if (auto it = tallies.adapters.find(a.luid_key); it != tallies.adapters.end()) {
            a.current_usage_bytes = it->second.first;
            a.non_local_usage_bytes = it->second.second;
        }
        adapter_names.emplace(a.luid_key, a.name);
    }
    // The first adapter in the list is treated as the primary one. The pointer leads into the
    // vector and is last used before that vector is moved into the snapshot.
    const GpuAdapterInfo* primary = adapters.empty() ? nullptr : &adapters.front();
    snap.primary_gpu_name = primary ? primary->name : kUnknownGpu;
    snap.primary_gpu_luid = primary ? primary->luid_key : "";
    snap.gpu_vram_total_bytes = primary ? primary->dedicated_vram_bytes : 0;
    snap.gpu_vram_budget_bytes = primary ? primary->budget_bytes : 0;

    for (const auto& [pid, tally] : tallies.processes) {
        // Skipped processes have no dedicated memory, so the tracked total built from the
        // remaining rows loses nothing.
        if (tally.dedicated == 0 && tally.shared < kSharedOnlyMinimum) continue;
        LiveProcessInfo row;
        row.pid = pid;
        const auto* walk = walk_name(names, pid);
        // A process may have counters but no entry in the process list; its row is then named by
        // its id, for example "PID 1234".
        row.name = walk ? *walk : "PID " + std::to_string(pid);
        const auto lower = text::ascii_lower(row.name);
        auto category = categorize_process(pid, own_pid, lower);
        row.category = std::move(category.category);
        row.category_en = std::move(category.category_en);
        row.reclaimable = category.reclaimable;
        row.protected_reason = std::move(category.protected_reason);
        row.protected_reason_en = std::move(category.protected_reason_en);
        row.is_game = games::is_known_game_exe(lower);
        // Protected games and their anti-cheat are never opened.
        if (!anticheat_guard_lookup(lower)) {
            // If the process cannot be queried, the working set stays at its default and the path
            // is missing, but the row is kept with its graphics memory.
            if (auto info = platform::query_process_memory(pid)) {
                row.ram_working_set_bytes = info->working_set_bytes.value_or(0);
                row.exe_path = std::move(info->image_path);
            }
        }
        row.dedicated_vram_bytes = tally.dedicated;
        row.shared_vram_bytes = tally.shared;
        row.gpu_3d_utilization_pct = tally.gpu_3d_pct;
        row.gpu_luid = tally.luid;
        const auto adapter = adapter_names.find(tally.luid);
        // An unresolved adapter key falls back to the primary adapter's name, while the key in the
        // row stays as it was found.
        row.gpu_adapter_name = adapter != adapter_names.end() ? adapter->second : snap.primary_gpu_name;
        row.is_suspended = suspended.contains(pid);
        row.is_pinned_bg = pinned_bg.contains(pid);
        snap.total_tracked_process_vram_bytes =
            sat_add(snap.total_tracked_process_vram_bytes, row.dedicated_vram_bytes);
        // The reclaimable sums follow the category alone; a row marked as suspended is still
        // included.
        if (row.reclaimable) {
            snap.reclaimable_vram_bytes = sat_add(snap.reclaimable_vram_bytes, row.dedicated_vram_bytes);
            snap.reclaimable_ram_bytes = sat_add(snap.reclaimable_ram_bytes, row.ram_working_set_bytes);
            snap.reclaimable_process_count += 1;
        }
        snap.processes.push_back(std::move(row));
    }

    const std::uint64_t adapter_used = primary ? primary->current_usage_bytes : 0;
    // When the adapter figure is 0 although processes hold dedicated memory, the sum over the rows
    // is used instead. This must run after the loop, which completes that sum, and before the
    // pressure level, which depends on the result.
    snap.gpu_vram_used_bytes = adapter_used == 0 && snap.total_tracked_process_vram_bytes != 0
                                   ? snap.total_tracked_process_vram_bytes
                                   : adapter_used;
    snap.gpu_vram_pressure_level = vram_pressure_level(snap.gpu_vram_used_bytes, snap.gpu_vram_budget_bytes);
    snap.gpu_adapters_live = std::move(adapters);

    FpsContext context;
    context.flip_upgrade = audits::windowed_flip_upgrade_enabled();
    // Shell and own windows are left out so the FPS display does not name them as the target; the
    // snapshot's foreground name itself is unchanged.
    if (snap.foreground_process_name &&
        !is_shell_or_own_process(text::ascii_lower(*snap.foreground_process_name)))
        context.filtered_foreground = snap.foreground_process_name;
    context.elevated = shell::is_elevated();
    context.refresh_hz = dwm_composition_timing().refresh_hz;
    context.gpu_3d_busy_pct = tallies.gpu_3d_busy_pct;
    // Declared outside the locked block, so the metrics, including the sorting of frame times, are
    // worked out without holding up other users of the store.
    PresentSample sample;
    {
        auto& store = audits::dxgi_present_store();
        std::lock_guard lock(store.mutex);
        // A process id that ended may come back as another program's.
        if (walked) audits::forget_ended_processes(store.tracker, names);
        // Runs after the cleanup and under the same lock, so an ended process cannot be chosen
        // between the two steps.
        sample = sample_present_store(store.tracker, std::chrono::steady_clock::now(), names,
                                      context.filtered_foreground);
    }
    snap.fps_metrics = build_fps_metrics(sample, names, context);

    // The operands are swapped for descending order: dedicated memory first, then shared memory,
    // then working set. Rows equal in all three keep their earlier order, which stops them from
    // changing places at random.
    std::stable_sort(snap.processes.begin(), snap.processes.end(), [](const auto& a, const auto& b) {
        return std::tie(b.dedicated_vram_bytes, b.shared_vram_bytes, b.ram_working_set_bytes) <
               std::tie(a.dedicated_vram_bytes, a.shared_vram_bytes, a.ram_working_set_bytes);
    });
    snap.timestamp_iso = timefmt::now_rfc3339();
    return snap;
}

// For callers that hold no sets of suspended or pinned processes; the rows then show neither mark,
// which says nothing about the real state of those processes.
LiveMonitorSnapshot take_live_snapshot_unmarked(LiveMonitorHandle& handle) {
    return take_live_snapshot(handle, {}, {});
}

} // namespace zz::optimizer
