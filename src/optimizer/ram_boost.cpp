/*
 * Gathers facts about the installed memory and the games on disk, and reads a chosen game's files
 * ahead of time up to a byte budget. An audit joins the module query, the free memory, the
 * detected games and the state kept in the engine. A preload runs in a fixed order: publish a
 * progress record, set the budget, walk the folder, choose the largest files, then let several
 * threads drain one shared queue. Progress counters are atomics in a shared record, so the page
 * can poll while the preload works. Module data and the compression state are cached for the whole
 * process until they are reset.
 */
#include "optimizer/ram_boost.hpp"

#include "core/text.hpp"
#include "games/game_detection.hpp"
#include "games/game_library.hpp"
#include "optimizer/windows_backup.hpp"
#include "platform/bulk_read.hpp"
#include "platform/dialogs.hpp"
#include "platform/file_read.hpp"
#include "platform/files.hpp"
#include "platform/hardware.hpp"
#include "platform/process_list.hpp"
#include "platform/tools.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace zz::optimizer {

namespace fs = std::filesystem;

// Texts travel in pairs, German under the plain key and English under the key with _en; the same
// holds for the other conversions here.
void to_json(Json& j, const RamPreloadResult& r) {
    j = Json{{"game_name", r.game_name},       {"folder_path", r.folder_path},
             {"files_cached", r.files_cached}, {"preloaded_mb", r.preloaded_mb},
             {"duration_ms", r.duration_ms},   {"read_speed_mb_s", r.read_speed_mb_s},
             {"summary", r.summary},           {"summary_en", r.summary_en}};
}

void to_json(Json& j, const DetectedGame& g) {
    j = Json{{"game_id", g.game_id},
             {"name", g.name},
             {"source", g.source},
             {"folder_path", g.folder_path},
             {"estimated_size_mb", g.estimated_size_mb},
             {"name_en", g.name_en}};
}

// Optional values go through json::nullable, so an unknown compression state stays distinct from
// false and a missing preload from an empty one. The nested games and the last preload rely on the
// two conversions above.
void to_json(Json& j, const RamHardwareAudit& a) {
    j = Json{{"stick_count", a.stick_count},
             {"manufacturer", a.manufacturer},
             {"total_ram_gb", a.total_ram_gb},
             {"available_ram_gb", a.available_ram_gb},
             {"configured_speed_mts", a.configured_speed_mts},
             {"rated_speed_mts", a.rated_speed_mts},
             {"ddr_generation", a.ddr_generation},
             {"xmp_expo_likely_off", a.xmp_expo_likely_off},
             {"memory_compression_enabled", json::nullable(a.memory_compression_enabled)},
             {"recommended_preload_budget_mb", a.recommended_preload_budget_mb},
             {"recommendation", a.recommendation},
             {"recommendation_en", a.recommendation_en},
             {"last_preload", json::nullable(a.last_preload)},
             {"detected_games", a.detected_games}};
}

// Turns the progress record into the page's polling answer. A null pointer means no preload has
// begun and gives the same ten keys with idle values, so the page can read either answer alike.
Json preload_progress_json(const PreloadProgress* p) {
    if (!p)
        return Json{{"running", false}, {"phase", "idle"},     {"game_name", ""},     {"folder_path", ""},
                    {"files_found", 0}, {"files_selected", 0}, {"selected_bytes", 0}, {"budget_bytes", 0},
                    {"bytes_read", 0},  {"files_read", 0}};
    // Read once, so that "running" and "phase" in one answer agree. The task sets failed before it
    // clears running; a poll that sees running false therefore already sees the failure and does
    // not report "done" for it.
    const bool running = p->running.load();
    const char* phase =
        running ? (p->reading.load() ? "read" : "walk") : (p->failed.load() ? "failed" : "done");
    return Json{{"running", running},
                {"phase", phase},
                {"game_name", p->game_name},
                {"folder_path", p->folder_path},
                {"files_found", p->files_found.load()},
                {"files_selected", p->files_selected.load()},
                {"selected_bytes", p->selected_bytes.load()},
                {"budget_bytes", p->budget_bytes.load()},
                {"bytes_read", p->bytes_read.load()},
                {"files_read", p->files_read.load()}};
}

// --- engine ---------------------------------------------------------------------

RamBoostEngine::RamBoostEngine(std::optional<bool> memory_compression_enabled)
    : memory_compression_enabled_(memory_compression_enabled) {}

// Asks Windows for the compression state before the engine exists, so this call can last as long
// as one PowerShell run. The optimizer:: qualifier is needed because the member function of the
// same name hides the free one.
std::shared_ptr<RamBoostEngine> RamBoostEngine::create() {
    return std::make_shared<RamBoostEngine>(optimizer::memory_compression_enabled());
}

std::optional<RamPreloadResult> RamBoostEngine::last_preload() const {
    std::lock_guard lock(mutex_);
    return last_preload_;
}

// Both values are copied under one lock, so an audit gets a pair that existed at the same moment
// rather than two separate reads with a change in between.
std::pair<std::optional<RamPreloadResult>, std::optional<bool>> RamBoostEngine::audit_state() const {
    std::lock_guard lock(mutex_);
    return {last_preload_, memory_compression_enabled_};
}

std::optional<bool> RamBoostEngine::memory_compression_enabled() const {
    std::lock_guard lock(mutex_);
    return memory_compression_enabled_;
}

// The engine keeps its own copy of the state, apart from the process-wide cache; whoever switches
// the setting must update both, as set_memory_compression_and_audit does.
void RamBoostEngine::store_memory_compression(bool enabled) {
    std::lock_guard lock(mutex_);
    memory_compression_enabled_ = enabled;
}

void RamBoostEngine::store_preload(const RamPreloadResult& result) {
    has_preloaded_.store(true);
    std::lock_guard lock(mutex_);
    last_preload_ = result;
}

// Publishes a fresh record for each preload. An earlier record is replaced, not reset, so a task
// that still holds it goes on counting in its own record without disturbing the new one.
std::shared_ptr<PreloadProgress> RamBoostEngine::begin_preload(std::string game_name,
                                                               std::string folder_path) {
    auto p = std::make_shared<PreloadProgress>();
    p->game_name = std::move(game_name);
    p->folder_path = std::move(folder_path);
    // The names are filled in before the record becomes visible under the lock. They are plain
    // strings read without a lock afterwards, so they must not change once progress_ points to the
    // record.
    std::lock_guard lock(progress_mutex_);
    progress_ = p;
    return p;
}

// Only the pointer is copied under the lock; the JSON is built outside it. The local shared_ptr
// keeps the record alive even if a new preload replaces it meanwhile.
Json RamBoostEngine::preload_progress() const {
    std::shared_ptr<PreloadProgress> p;
    {
        std::lock_guard lock(progress_mutex_);
        p = progress_;
    }
    return preload_progress_json(p.get());
}

// --- memory ---------------------------------------------------------------------

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// A PowerShell that never ends must not hold a pool worker for ever.
constexpr std::chrono::seconds kPowerShellTimeLimit{60};

// Prints one line per memory module with four fields parted by "|": manufacturer, configured
// speed, speed, memory type. parse_ram_modules reads them by position, so the order here and there
// must change together.
constexpr std::string_view kModuleScript =
    "Get-CimInstance Win32_PhysicalMemory | ForEach-Object { "
    "\"$($_.Manufacturer)|$($_.ConfiguredClockSpeed)|$($_.Speed)|$($_.SMBIOSMemoryType)\" }";
// Prints True or False; memory_compression_enabled compares the answer in lower case and takes any
// other text as unknown.
constexpr std::string_view kCompressionQuery = "(Get-MMAgent).MemoryCompression";
constexpr std::string_view kCompressionOn = "Enable-MMAgent -MemoryCompression";
constexpr std::string_view kCompressionOff = "Disable-MMAgent -MemoryCompression";

// Only the fixed scripts above ever reach PowerShell.
Result<platform::ToolOutput> run_powershell(std::string_view script) {
    auto cmd = shell::powershell_command();
    cmd.args.emplace_back("-Command");
    cmd.args.emplace_back(script);
    cmd.creation_flags = platform::kCreateNoWindow;
    cmd.time_limit = kPowerShellTimeLimit;
    return platform::run_tool(cmd);
}

std::string_view trim(std::string_view s) {
    return text::trim_unicode_space(s);
}

// An optional "+" and decimal digits that fit 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// scale is the number of steps per unit: 10 keeps one decimal, so 15.94 becomes 159.4, then 159,
// then 15.9.
double round_to(double v, double scale) {
    return std::round(v * scale) / scale;
}

// Process-wide answers: the module query and the compression state.
std::mutex g_modules_mutex;
// Guarded by g_modules_mutex. Empty means not asked yet; a failed query is stored too, as a result
// with no sticks.
std::optional<RamModuleInfo> g_modules;
// -1 not read, 0 false, 1 true.
std::atomic<int> g_compression{-1};

} // namespace

// When Windows gives no status both totals are zero. The audit then shows 0 GB, and the automatic
// budget falls to its lower bound.
RamTotals ram_totals() {
    const auto status = platform::global_memory_status();
    if (!status) return {};
    return {status->total_phys, status->avail_phys};
}

// Takes 40 percent of the free memory, held between 256 and 4096 MB and cut to whole megabytes.
// With 8 GiB free that is 3276.8, so 3276; with 16 GiB free it would be 6553.6 and becomes 4096;
// with 0 it is 256.
std::uint64_t automatic_preload_budget_mb(std::uint64_t available_bytes) {
    const double mb = 0.4 * static_cast<double>(available_bytes) / kMiB;
    return static_cast<std::uint64_t>(std::clamp(mb, 256.0, 4096.0));
}

// A caller's limit can only lower the automatic budget, and not below 128. With an automatic value
// of 3276, a limit of 10000 gives 3276, 1000 gives 1000 and 64 gives 128. Without a limit the
// lower bound is 256 instead.
std::uint64_t preload_budget_mb(std::uint64_t available_bytes, std::optional<std::uint64_t> max_mb) {
    const auto automatic = automatic_preload_budget_mb(available_bytes);
    if (!max_mb) return automatic;
    return std::max<std::uint64_t>(std::min(*max_mb, automatic), 128);
}

// Works on text alone, so it can be called without PowerShell. No output, or output without a
// usable line, gives zero sticks, the generation "RAM" and the advice that the speed is not
// reported.
RamModuleInfo parse_ram_modules(const std::optional<std::string>& output) {
    std::uint64_t count = 0;
    std::uint32_t configured = 0, speed = 0, type = 0;
    std::string maker;
    if (output) {
        const auto utf8 = text::sanitize_utf8(*output);
        for (auto raw : text::split(utf8, '\n')) {
            const auto line = trim(raw);
            if (line.empty() || line.find('|') == std::string_view::npos) continue;
            const auto fields = text::split(line, '|');
            // Lines that do not have the four fields of the script are not counted as sticks. A
            // line with four fields counts even if its numbers cannot be parsed; those then leave
            // the values gathered so far as they are.
            if (fields.size() < 4) continue;
            ++count;
            if (maker.empty()) maker = std::string(trim(fields[0]));
            // Over several sticks the highest speeds win, while the first manufacturer that is not
            // empty and the last type that is not zero are kept. Sticks configured at 2666 and
            // 3200 therefore report 3200.
            if (auto c = parse_u32(trim(fields[1]))) configured = std::max(configured, *c);
            if (auto s = parse_u32(trim(fields[2]))) speed = std::max(speed, *s);
            if (auto t = parse_u32(trim(fields[3])); t && *t != 0) type = *t;
        }
    }
    RamModuleInfo info;
    info.stick_count = count;
    // A configured speed of zero means it was not reported, so the other speed stands in. The
    // rated speed below is the larger of the two and so is never under the configured one: 6000
    // configured with 4800 reported gives 6000 for both.
    const std::uint32_t c = configured != 0 ? configured : speed;
    info.configured_speed_mts = c;
    info.rated_speed_mts = std::max(c, speed);
    if (type == 34) {
        info.ddr_generation = "DDR5";
        // The lower bound of 1 matters because the type can be known while the speed is not;
        // without it an unreported speed would be called a standard speed of 0 MT/s.
        info.xmp_expo_likely_off = c >= 1 && c <= 4800;
    } else if (type == 26 && c <= 3999) {
        info.ddr_generation = "DDR4";
        info.xmp_expo_likely_off = c >= 1 && c <= 2666;
    } else if (type == 26) {
        info.ddr_generation = "DDR5";
        info.xmp_expo_likely_off = c <= 4800;
    } else if (c <= 1799) {
        // From here on no known type decides, so the speed alone does. 2666 gives DDR4 with the
        // hint set, 3200 gives DDR4 without it, and 5600 gives DDR5 without it. The two branches
        // below need no lower bound for the hint, since their speed is already at least 1800.
        info.ddr_generation = "RAM";
    } else if (c <= 3999) {
        info.ddr_generation = "DDR4";
        info.xmp_expo_likely_off = c <= 2666;
    } else {
        info.ddr_generation = "DDR5";
        info.xmp_expo_likely_off = c <= 4800;
    }
    const std::string owner = maker.empty() ? "System" : maker;
    if (info.xmp_expo_likely_off && info.ddr_generation == "DDR4") {
        info.recommendation =
            fmt::format("Dein {} DDR4-Speicher läuft mit Standardtakt ({} MT/s). XMP oder DOCP im "
                        "BIOS einschalten bringt vor allem in prozessorlastigen Spielen mehr FPS.",
                        owner, c);
        info.recommendation_en =
            fmt::format("Your {} DDR4 memory runs at its standard speed ({} MT/s). Switching XMP or DOCP on in "
                        "the BIOS gives more FPS, above all in CPU-bound games.",
                        owner, c);
    } else if (info.xmp_expo_likely_off && info.ddr_generation == "DDR5") {
        info.recommendation =
            fmt::format("Dein {} DDR5-Speicher läuft mit Standardtakt ({} MT/s). EXPO oder XMP im "
                        "BIOS einschalten bringt vor allem in prozessorlastigen Spielen mehr FPS.",
                        owner, c);
        info.recommendation_en =
            fmt::format("Your {} DDR5 memory runs at its standard speed ({} MT/s). Switching EXPO or XMP on in "
                        "the BIOS gives more FPS, above all in CPU-bound games.",
                        owner, c);
    } else if (c != 0) {
        info.recommendation = fmt::format("{} {} läuft mit {} MT/s, passt.", maker.empty() ? "RAM" : maker,
                                          info.ddr_generation, c);
        info.recommendation_en = fmt::format("{} {} runs at {} MT/s, fine.", maker.empty() ? "RAM" : maker,
                                             info.ddr_generation, c);
    } else {
        info.recommendation = "RAM-Takt wird von diesem Mainboard nicht über SMBIOS gemeldet.";
        info.recommendation_en = "This mainboard does not report the RAM speed through SMBIOS.";
    }
    info.manufacturer = maker.empty() ? "System RAM" : maker;
    return info;
}

RamModuleInfo ram_module_info() {
    // Held across the one PowerShell run: concurrent first callers wait for it.
    std::lock_guard lock(g_modules_mutex);
    if (!g_modules) {
        auto run = run_powershell(kModuleScript);
        // A failed run is parsed as no output and cached like a good one, so PowerShell is not
        // started again for it until reset_ram_process_caches clears the answer.
        g_modules = parse_ram_modules(run ? std::optional(run->stdout_text) : std::nullopt);
    }
    return *g_modules;
}

// Without administrator rights the answer is unknown even when a cached value exists, since that
// check comes first. Failed runs and unexpected texts are not cached, so the next call asks again.
// No lock is held, so two first callers may both run the query.
std::optional<bool> memory_compression_enabled() {
    if (!shell::is_elevated()) return std::nullopt;
    if (const int cached = g_compression.load(); cached >= 0) return cached == 1;
    auto run = run_powershell(kCompressionQuery);
    if (!run || run->exit_code != 0) return std::nullopt;
    const auto answer = text::ascii_lower(trim(text::sanitize_utf8(run->stdout_text)));
    if (answer != "true" && answer != "false") return std::nullopt;
    const bool on = answer == "true";
    g_compression.store(on ? 1 : 0);
    return on;
}

// Returns the state now set. The cache changes only after PowerShell ended with exit code 0, so a
// failed switch leaves the earlier cached answer in place.
Result<bool> set_memory_compression(bool enable) {
    if (!shell::is_elevated()) return fail("Administrator privileges required.");
    auto run = run_powershell(enable ? kCompressionOn : kCompressionOff);
    if (!run) return fail("MMAgent command failed: " + run.error());
    if (run->exit_code != 0) {
        const std::string err(trim(text::sanitize_utf8(run->stderr_text)));
        return fail(err.empty() ? std::string("Could not change Windows Memory Compression.") : err);
    }
    g_compression.store(enable ? 1 : 0);
    return enable;
}

Result<RamHardwareAudit> set_memory_compression_and_audit(RamBoostEngine& engine, bool enable) {
    // The switch lasts: its state from before must be in the Windows settings backup.
    if (!shell::is_elevated()) return fail("Administrator privileges required.");
    if (!ensure_windows_backup() || !backup_knows_memory_compression()) return fail(kNoWindowsBackup);
    auto switched = set_memory_compression(enable);
    if (!switched) return fail(switched.error());
    // Must come before the audit, which takes the compression state from the engine and would
    // otherwise report the value from before the switch.
    engine.store_memory_compression(*switched);
    return ram_hardware_audit(engine);
}

// Can take long: the first call may run PowerShell, and each call walks the game folders again.
// The engine's lock is held only while audit_state copies its pair, so the page can go on polling
// progress.
RamHardwareAudit ram_hardware_audit(RamBoostEngine& engine) {
    const auto modules = ram_module_info();
    const auto totals = ram_totals();
    const auto [last, compression] = engine.audit_state();
    RamHardwareAudit a;
    a.detected_games = detect_games();
    a.stick_count = modules.stick_count;
    a.manufacturer = modules.manufacturer;
    a.total_ram_gb = round_to(static_cast<double>(totals.total_bytes) / kGiB, 10);
    a.available_ram_gb = round_to(static_cast<double>(totals.available_bytes) / kGiB, 10);
    a.configured_speed_mts = modules.configured_speed_mts;
    a.rated_speed_mts = modules.rated_speed_mts;
    a.ddr_generation = modules.ddr_generation;
    a.xmp_expo_likely_off = modules.xmp_expo_likely_off;
    a.memory_compression_enabled = compression;
    // Uses the same function as a preload without a limit, so the recommended figure matches what
    // such a preload would take at this amount of free memory.
    a.recommended_preload_budget_mb = automatic_preload_budget_mb(totals.available_bytes);
    a.recommendation = modules.recommendation;
    a.recommendation_en = modules.recommendation_en;
    a.last_preload = last;
    return a;
}

// Waits for a module query in progress, because that one holds the same mutex. The engine's own
// copy of the compression state is not touched.
void reset_ram_process_caches() {
    std::lock_guard lock(g_modules_mutex);
    g_modules.reset();
    g_compression.store(-1);
}

// --- games worth preloading -------------------------------------------------------

namespace {

// A folder that cannot be listed gives an empty list, so the callers can pass roots that may not
// exist, such as a drive the computer does not have.
std::vector<platform::FolderEntry> subfolders(const fs::path& dir) {
    std::vector<platform::FolderEntry> out;
    auto listed = platform::list_folder(dir);
    if (!listed) return out;
    for (auto& e : *listed)
        if (e.directory) out.push_back(std::move(e));
    return out;
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Makes the part of a game id that follows the source prefix: "Rocket League" becomes
// "rocket_league". Only ASCII letters are lowered and only spaces replaced.
std::string id_part(std::string_view name) {
    auto s = text::ascii_lower(name);
    std::replace(s.begin(), s.end(), ' ', '_');
    return s;
}

// Removes the ending as often as it occurs, so "game.exe.exe" becomes "game". The comparison is
// case-sensitive; "Game.EXE" stays as it is.
std::string without_exe(std::string name) {
    while (name.ends_with(".exe"))
        name.resize(name.size() - 4);
    return name;
}

void detect_running(std::vector<fs::path>& seen, std::vector<DetectedGame>& games) {
    auto processes = platform::list_processes();
    if (!processes) return;
    for (const auto& p : *processes) {
        // On Windows ids 0 and 4 belong to the idle and system processes, which have no game
        // folder.
        if (p.pid <= 4) continue;
        if (games::is_non_game_process(p.exe_name)) continue;
        const auto lower = text::ascii_lower(p.exe_name);
        // A process passes if it is a known game or if its lower-case name contains "rob", which
        // lets the Roblox player through by name.
        if (!games::is_known_game_exe(p.exe_name) && lower.find("rob") == std::string::npos) continue;
        const auto info = platform::query_process_memory(p.pid);
        if (!info || !info->image_path || info->image_path->empty()) continue;
        const auto folder = platform::local_path(*info->image_path).parent_path();
        const auto listed = games.size();
        walk_game_folders(seen, games, "live_" + std::to_string(p.pid), without_exe(p.exe_name) + " (Läuft)",
                          "LIVE", folder);
        // walk_game_folders adds at most one entry and may add none. Without the size comparison
        // the English name would overwrite that of an earlier game, or reach into an empty list.
        if (games.size() > listed) games.back().name_en = without_exe(p.exe_name) + " (running)";
    }
}

void detect_roblox(std::vector<fs::path>& seen, std::vector<DetectedGame>& games) {
    const auto local = platform::environment_path("LOCALAPPDATA");
    if (!local) return;
    std::optional<platform::FolderEntry> newest;
    for (auto& v : subfolders(*local / "Roblox" / "Versions")) {
        std::error_code ec;
        if (!fs::exists(v.path / "RobloxPlayerBeta.exe", ec)) continue;
        // Several version folders can lie side by side; only the most recently written one that
        // holds the player is kept. With equal times the first one listed stays. v is moved from
        // here and must not be used afterwards.
        if (!newest || v.last_write > newest->last_write) newest = std::move(v);
    }
    if (newest) walk_game_folders(seen, games, "roblox", "Roblox", "Roblox", newest->path);
}

void detect_fixed_sources(std::vector<fs::path>& seen, std::vector<DetectedGame>& games) {
    if (const auto valorant = platform::local_path("C:\\Riot Games\\VALORANT\\live"); is_folder(valorant))
        walk_game_folders(seen, games, "valorant", "VALORANT", "Riot", valorant);
    for (const char* root : {"C:\\Program Files\\Epic Games", "D:\\Epic Games", "E:\\Epic Games"})
        for (const auto& f : subfolders(platform::local_path(root))) {
            const auto name = text::path_utf8(f.path.filename());
            if (text::iequals_ascii(name, "Launcher")) continue;
            walk_game_folders(seen, games, "epic_" + id_part(name), name, "Epic", f.path);
        }
    if (const auto appdata = platform::environment_path("APPDATA"))
        if (const auto mc = *appdata / ".minecraft"; is_folder(mc))
            walk_game_folders(seen, games, "minecraft", "Minecraft", "Minecraft", mc);
}

void detect_steam(std::vector<fs::path>& seen, std::vector<DetectedGame>& games) {
    for (const auto& library : games::steam_library_dirs()) {
        const auto common = platform::local_path(library) / "steamapps" / "common";
        if (!is_folder(common)) continue;
        for (const auto& f : subfolders(common)) {
            const auto name = text::path_utf8(f.path.filename());
            const auto lower = text::ascii_lower(name);
            // Steam keeps shared components and compatibility tools beside the games. They are
            // recognised by a part of the folder name, so any folder whose name contains one of
            // these words is left out.
            if (lower.find("steamworks shared") != std::string::npos ||
                lower.find("proton") != std::string::npos || lower.find("runtime") != std::string::npos)
                continue;
            walk_game_folders(seen, games, "steam_" + id_part(name), name, "Steam", f.path);
        }
    }
}

} // namespace

// Sums the file sizes below folder and adds one game if they reach kMinGameBytes. A folder already
// in seen is skipped, compared by its exact path. It enters seen only when accepted, so one found
// too small is walked again if another source names it.
void walk_game_folders(std::vector<fs::path>& seen, std::vector<DetectedGame>& games,
                       const std::string& game_id, const std::string& name, const std::string& source,
                       const fs::path& folder) {
    std::error_code ec;
    (void)fs::status(folder, ec);
    if (ec) return;
    if (std::find(seen.begin(), seen.end(), folder) != seen.end()) return;
    std::uint64_t total = 0, counted = 0;
    std::vector<fs::path> stack{folder};
    while (!stack.empty() && counted < kWalkEntryLimit) {
        // The path is moved out before pop_back, because the pushes below can reallocate the stack
        // and a reference into it would dangle.
        const auto dir = std::move(stack.back());
        stack.pop_back();
        auto listed = platform::list_folder(dir);
        if (!listed) continue;
        for (const auto& e : *listed) {
            // Counts files, folders and links alike and ends the walk at the limit, so for a very
            // large folder the size is a lower bound, not the full sum.
            if (++counted > kWalkEntryLimit) break;
            // Links are not followed: what they lead to is counted where it lies.
            if (e.reparse_point) continue;
            if (e.directory)
                stack.push_back(e.path);
            else
                total = e.size > std::numeric_limits<std::uint64_t>::max() - total
                            ? std::numeric_limits<std::uint64_t>::max()
                            : total + e.size;
        }
    }
    if (total < kMinGameBytes) return;
    seen.push_back(folder);
    games.push_back({game_id, name, source, platform::windows_path_text(folder), total / (1024 * 1024)});
}

// Running games come first whatever their size, then larger before smaller: a LIVE entry of 200 MB
// stands before a Steam entry of 90000 MB. Sorting before the cut keeps running games from being
// dropped in favour of larger idle ones.
void rank_detected_games(std::vector<DetectedGame>& games) {
    std::stable_sort(games.begin(), games.end(), [](const DetectedGame& a, const DetectedGame& b) {
        const bool la = a.source == "LIVE", lb = b.source == "LIVE";
        if (la != lb) return la;
        return a.estimated_size_mb > b.estimated_size_mb;
    });
    if (games.size() > kMaxDetectedGames) games.resize(kMaxDetectedGames);
}

// The order of the sources matters: when two of them name the same folder, the first one keeps it,
// so a running game keeps its LIVE entry instead of getting one from its store.
std::vector<DetectedGame> detect_games() {
    std::vector<fs::path> seen;
    std::vector<DetectedGame> games;
    detect_running(seen, games);
    detect_roblox(seen, games);
    detect_fixed_sources(seen, games);
    detect_steam(seen, games);
    rank_detected_games(games);
    return games;
}

// --- the preload ----------------------------------------------------------------

namespace {

// Entries must be lower case and without the dot, as is_preload_candidate compares them. The array
// size must equal the number of entries; a spare slot would be an empty text and match a name that
// ends in a dot.
constexpr std::array<std::string_view, 31> kPreloadExtensions = {
    "pak", "ucas", "utoc", "vpk", "rbxl",   "rbxm", "mesh",     "dds",    "ktx", "png", "tga",
    "wav", "ogg",  "bnk",  "pck", "assets", "ress", "resource", "bundle", "ba2", "bsa", "rpf",
    "dll", "exe",  "bin",  "dat", "shader", "cso",  "dxil",     "spv",    "jar"};
constexpr std::uint64_t kMinCandidateBytes = 4096;
constexpr std::uint64_t kMinOtherFileBytes = 2ull * 1024 * 1024;

// Compares against the room left above a before adding, so the sum stops at the largest value
// instead of wrapping round to a small one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// Shared by all readers of one preload. queue_mutex guards only the queue; the budget is set
// before the readers start and then only read, and the counters are atomics.
struct ReaderState {
    std::mutex queue_mutex;
    std::vector<fs::path> queue; // largest first; readers take from the end
    std::uint64_t budget_bytes = 0;
    std::shared_ptr<PreloadProgress> counters;
};

// Each reader takes one file at a time and reads it into its own buffer, which is reused and never
// looked at; only the byte count matters. It ends when the queue is empty or the common total
// reaches the budget.
void preload_reader_thread(const std::shared_ptr<ReaderState>& state) {
    std::vector<std::byte> buffer(kPreloadChunkBytes);
    auto& bytes_read = state->counters->bytes_read;
    while (bytes_read.load() < state->budget_bytes) {
        fs::path next;
        {
            std::lock_guard lock(state->queue_mutex);
            if (state->queue.empty()) return;
            next = std::move(state->queue.back());
            state->queue.pop_back();
        }
        // Another reader may have reached the budget meanwhile.
        if (bytes_read.load() >= state->budget_bytes) return;
        std::uint64_t mine = 0;
        const bool opened = platform::read_file_chunks(next, buffer, [&](std::size_t n) {
            mine += n;
            // fetch_add returns the total from before, so n is added again to get the total
            // including this chunk; false asks the read to stop. Readers check only after a chunk
            // is counted, so the total can end somewhat above the budget.
            return bytes_read.fetch_add(n) + n < state->budget_bytes;
        });
        // A file that delivered no bytes, such as one emptied since the walk, is not counted as
        // read.
        if (opened && mine > 0) state->counters->files_read.fetch_add(1);
    }
}

} // namespace

// Files under 4096 bytes are refused; a listed extension then passes at any size, and other files
// need 2 MiB. "Data.PAK" with 10 KB passes, "notes.txt" with 1 MB does not, but with 3 MB it does.
bool is_preload_candidate(const fs::path& file, std::uint64_t size) {
    if (size < kMinCandidateBytes) return false;
    const auto name = text::path_utf8(file.filename());
    const auto dot = name.rfind('.');
    // A dot in first place starts a name rather than an extension, so ".dat" is judged by its size
    // alone.
    if (dot != std::string::npos && dot != 0) {
        const auto ext = text::ascii_lower(std::string_view(name).substr(dot + 1));
        if (std::find(kPreloadExtensions.begin(), kPreloadExtensions.end(), ext) != kPreloadExtensions.end())
            return true;
    }
    return size >= kMinOtherFileBytes;
}

// Walks depth first with its own stack and skips folders that cannot be listed. progress may be
// null. The result is in walk order and still unbounded by the budget; select_preload_files does
// that part.
std::vector<PreloadCandidate> collect_preload_candidates(const fs::path& folder, PreloadProgress* progress) {
    std::vector<PreloadCandidate> found;
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        const auto dir = std::move(stack.back());
        stack.pop_back();
        auto listed = platform::list_folder(dir);
        if (!listed) continue;
        for (auto& e : *listed) {
            // A link or junction may lead back up the tree (or anywhere else).
            if (e.reparse_point) continue;
            if (e.directory) {
                // The limit stops only the descent into further folders. Files of the current
                // folder and of folders already on the stack are still added, so the result can be
                // longer than the limit.
                if (found.size() < kPreloadCandidateLimit) stack.push_back(std::move(e.path));
            } else if (is_preload_candidate(e.path, e.size)) {
                found.push_back({e.size, std::move(e.path)});
                if (progress) progress->files_found.store(found.size());
            }
        }
    }
    return found;
}

// Takes the largest files until the budget is reached, including the one that crosses it. With a
// budget of 100 and sizes 80, 50 and 10 it selects 80 and 50, together 130. A budget of zero
// selects nothing.
std::vector<PreloadCandidate> select_preload_files(std::vector<PreloadCandidate> candidates,
                                                   std::uint64_t budget_bytes) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const PreloadCandidate& a, const PreloadCandidate& b) { return a.size > b.size; });
    std::vector<PreloadCandidate> selected;
    std::uint64_t total = 0;
    for (auto& c : candidates) {
        if (total >= budget_bytes) break;
        total = saturating_add(total, c.size);
        selected.push_back(std::move(c));
    }
    return selected;
}

Result<RamPreloadResult> preload_game_task(RamBoostEngine& engine, const std::string& game_name,
                                           const std::string& folder_path,
                                           std::optional<std::uint64_t> max_mb) {
    auto progress = engine.begin_preload(game_name, folder_path);
    // The failure exits below go through this helper, so polling does not show a preload that has
    // ended as still running. failed is set before running is cleared, the order
    // preload_progress_json depends on.
    auto failed = [&](std::string message) -> Result<RamPreloadResult> {
        progress->failed.store(true);
        progress->running.store(false);
        return fail(std::move(message));
    };
    // The page names the folder by its Windows path; the platform layer maps it.
    const auto folder = platform::local_path(folder_path);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return failed("Spiel-Ordner nicht gefunden: " + folder_path);

    const auto budget_mb = preload_budget_mb(ram_totals().available_bytes, max_mb);
    const std::uint64_t budget_bytes = budget_mb * 1024 * 1024;
    progress->budget_bytes.store(budget_bytes);

    auto candidates = collect_preload_candidates(folder, progress.get());
    if (candidates.empty()) return failed(std::string(kPreloadNoFiles));
    auto selected = select_preload_files(std::move(candidates), budget_bytes);

    auto state = std::make_shared<ReaderState>();
    state->budget_bytes = budget_bytes;
    state->counters = progress;
    std::uint64_t selected_bytes = 0;
    for (auto& c : selected) {
        selected_bytes = saturating_add(selected_bytes, c.size);
        // Keeps the largest-first order, and readers take from the end, so the smaller chosen
        // files are read first and the budget cuts into the largest. With 80 and 50 against a
        // budget of 100, a single reader would finish 50 and stop about 50 into the other.
        state->queue.push_back(std::move(c.path));
    }
    progress->files_selected.store(state->queue.size());
    progress->selected_bytes.store(selected_bytes);
    // Set after the totals, so a poll that reports the phase "read" already has the number and
    // size of the selected files.
    progress->reading.store(true);

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> readers;
    std::string start_error;
    for (std::size_t i = 0; i < kPreloadReaders; ++i) {
        try {
            // The lambda copies the shared_ptr, so each reader keeps the queue and counters alive
            // by itself.
            readers.emplace_back([state] {
                // An exception that leaves a thread's function ends the whole program, so it has
                // to be caught inside the thread.
                try {
                    preload_reader_thread(state);
                } catch (...) {
                    // A reader that ends abnormally leaves what it read counted.
                }
            });
        } catch (const std::exception& e) {
            // Starting a thread can throw when the system has no more to give. The error is only
            // noted here, because the readers already running must be joined before the function
            // may return.
            start_error = e.what();
            break;
        }
    }
    if (!start_error.empty()) {
        // The readers that did start take nothing more; wait for them before failing.
        {
            std::lock_guard lock(state->queue_mutex);
            state->queue.clear();
        }
        for (auto& t : readers)
            t.join();
        return failed("Die Vorladung konnte nicht starten: " + start_error);
    }
    // The totals below are final only once all readers have ended. A std::thread destroyed while
    // still joinable would also end the program.
    for (auto& t : readers)
        t.join();

    const auto bytes = progress->bytes_read.load();
    const auto files = progress->files_read.load();
    const double mib = static_cast<double>(bytes) / kMiB;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // At least 1 ms, so that a very small preload does not divide by zero. 512 MiB in 2000 ms
    // gives 256 MB/s.
    const std::uint64_t duration_ms = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(elapsed));
    const double speed = mib / (static_cast<double>(duration_ms) / 1000.0);

    RamPreloadResult r;
    r.game_name = game_name;
    r.folder_path = folder_path;
    r.files_cached = files;
    r.preloaded_mb = round_to(mib, 10);
    r.duration_ms = duration_ms;
    r.read_speed_mb_s = std::round(speed);
    r.summary =
        fmt::format("{}: {:.0f} MB ({} Dateien) mit {:.0f} MB/s vorgeladen.", game_name, mib, files, speed);
    r.summary_en =
        fmt::format("{}: {:.0f} MB ({} files) preloaded at {:.0f} MB/s.", game_name, mib, files, speed);
    // Stored before running is cleared, so a page that sees the phase "done" and asks for the last
    // preload gets this result and not the one before.
    engine.store_preload(r);
    progress->running.store(false);
    return r;
}

// The outer result tells whether the dialog worked, the inner optional whether a folder was
// chosen. Both failures become an empty answer, so the caller cannot tell a cancelled dialog from
// one that could not open.
std::optional<fs::path> pick_preload_folder_task() {
    auto chosen = platform::pick_folder(kPreloadFolderTitle);
    // A dialog that cannot be shown is no choice.
    if (!chosen || !*chosen) return std::nullopt;
    return **chosen;
}

} // namespace zz::optimizer
