/*
 * Finds the settings files of eleven games, sets chosen keys in them to fixed values and can put
 * the earlier file back. A scan looks for each game's file under the given root folders and
 * derives its flags from what is on disk; apply and restore both begin with such a scan and end
 * with a fresh one, so nothing is remembered in memory between calls. Apply runs from locating the
 * file through backup, decoding, editing and encoding to the write. The shared state is the backup
 * folder: a ".bak" with its ".source" record, or a ".created" marker for a file made here. The
 * backup must precede the first change, because later applies leave an existing one alone.
 */
#include "games/game_configs.hpp"

#include "core/text.hpp"
#include "games/game_library.hpp"
#include "optimizer/hardware.hpp"
#include "platform/file_read.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/process_list.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace zz::games {
namespace {

namespace fs = std::filesystem;

// Both views point at string literals in the tables below, so they stay valid for the whole run.
// The value is bare text; quotes and separators are added by the editor that writes it.
struct KeyValue {
    std::string_view key;
    std::string_view value;
};

// Selects how a profile's values get into the file. Only the ini and cfg editors add a missing
// key; quoted_cvar and xml change what is already there. cod picks one of two formats by file
// name, and json is handled by apply_roblox_profile instead of the line editors.
enum class Editor { ini, quoted_cvar, cod, cfg, xml, json };

// One row of kProfiles. The separator matters to the ini editor alone; the other rows carry a
// blank there. An empty key list is valid and is used by the json row, whose values are set in
// code.
struct Profile {
    std::string_view id;
    std::string_view name;
    std::string_view gain;
    std::string_view summary;
    std::string_view summary_de;
    Editor editor;
    char separator;
    std::span<const KeyValue> keys;
};

// The order of the rows has a meaning: a key missing from the file is placed in the section of its
// nearest earlier relative in this list. A missing sg.FoliageQuality therefore looks for
// sg.EffectsQuality first, then sg.PostProcessQuality, and so on.
constexpr std::array<KeyValue, 16> kFortnite = {{{"bUseVSync", "False"},
                                                 {"bMotionBlur", "False"},
                                                 {"bShowGrass", "False"},
                                                 {"bUseGPUCrashDebugging", "False"},
                                                 {"bLatencyTweak1", "True"},
                                                 {"bLatencyTweak2", "2"},
                                                 {"sg.ShadowQuality", "0"},
                                                 {"sg.AntiAliasingQuality", "0"},
                                                 {"sg.PostProcessQuality", "0"},
                                                 {"sg.EffectsQuality", "0"},
                                                 {"sg.FoliageQuality", "0"},
                                                 {"sg.ShadingQuality", "0"},
                                                 {"sg.GlobalIlluminationQuality", "0"},
                                                 {"sg.ReflectionQuality", "0"},
                                                 {"sg.ViewDistanceQuality", "3"},
                                                 {"sg.TextureQuality", "2"}}};
constexpr std::array<KeyValue, 8> kRust = {{{"gc.buffer", "4096"},
                                            {"graphics.vsync", "0"},
                                            {"graphics.shadowcascades", "0"},
                                            {"graphics.shadowlights", "0"},
                                            {"graphics.shadowmode", "0"},
                                            {"effects.maxgibs", "-1"},
                                            {"grass.displace", "False"},
                                            {"physics.steps", "60"}}};
// Written by set_quoted_cvar, so a key takes effect only if the file already has a line for it.
constexpr std::array<KeyValue, 7> kCs2 = {{{"setting.mat_vsync", "0"},
                                           {"setting.r_csgo_cmaa_enable", "0"},
                                           {"setting.shaderquality", "0"},
                                           {"setting.r_particle_detail", "0"},
                                           {"setting.r_aoproxy_enable", "0"},
                                           {"setting.r_low_latency", "2"},
                                           {"setting.r_texturefilteringmode", "3"}}};
constexpr std::array<KeyValue, 7> kValorant = {{{"bUseVSync", "False"},
                                                {"sg.ShadowQuality", "0"},
                                                {"sg.PostProcessQuality", "0"},
                                                {"sg.EffectsQuality", "0"},
                                                {"sg.FoliageQuality", "0"},
                                                {"sg.ShadingQuality", "0"},
                                                {"sg.TextureQuality", "2"}}};
constexpr std::array<KeyValue, 7> kApex = {{{"setting.mat_vsync_mode", "0"},
                                            {"setting.csm_enabled", "0"},
                                            {"setting.volumetric_lighting", "0"},
                                            {"setting.volumetric_fog", "0"},
                                            {"setting.ssao_enabled", "0"},
                                            {"setting.ragdoll_maxcount", "0"},
                                            {"setting.r_lod_switch_scale", "0.6"}}};
// Used with ':' as the separator, so a line reads maxFps:260 with no blanks around the colon.
constexpr std::array<KeyValue, 6> kMinecraft = {{{"enableVsync", "false"},
                                                 {"maxFps", "260"},
                                                 {"graphicsMode", "0"},
                                                 {"particles", "1"},
                                                 {"entityShadows", "false"},
                                                 {"ao", "false"}}};
constexpr std::array<KeyValue, 10> kMarvelRivals = {{{"bUseVSync", "False"},
                                                     {"bMotionBlur", "False"},
                                                     {"sg.GlobalIlluminationQuality", "0"},
                                                     {"sg.ReflectionQuality", "0"},
                                                     {"sg.ShadowQuality", "0"},
                                                     {"sg.PostProcessQuality", "0"},
                                                     {"sg.EffectsQuality", "0"},
                                                     {"sg.FoliageQuality", "0"},
                                                     {"sg.ShadingQuality", "0"},
                                                     {"sg.TextureQuality", "2"}}};
// These names have no dot, so they all belong to one family and each of them can lead a missing
// key to its section.
constexpr std::array<KeyValue, 6> kR6Siege = {{{"VSync", "0"},
                                               {"UseReflex", "2"},
                                               {"ShadowQuality", "0"},
                                               {"AmbientOcclusion", "0"},
                                               {"LensEffects", "0"},
                                               {"ZoomInDepthOfField", "0"}}};
// Written by set_xml_value, which touches only elements that stand at 2 or 3. ShadowQuality 3
// becomes 1 here, while ShadowQuality 0 stays 0.
constexpr std::array<KeyValue, 5> kGtaV = {{{"GrassQuality", "0"},
                                            {"ShadowQuality", "1"},
                                            {"PostFX", "0"},
                                            {"VSync", "0"},
                                            {"ParticleQuality", "0"}}};

// The Call of Duty player file (s.1.0.cod*); "W" stands for the worker count.
constexpr std::array<KeyValue, 22> kCodPlayer = {{{"RendererWorkerCount", "W"},
                                                  {"NvidiaReflex", "Enabled + boost"},
                                                  {"VSync", "disabled"},
                                                  {"VSyncInMenu", "disabled"},
                                                  {"VideoMemoryScaleMP", "0.850000"},
                                                  {"VideoMemoryScale", "0.850000"},
                                                  {"ReflectionProbeRelighting", "1"},
                                                  {"ReflectionProbeHalfResolution", "true"},
                                                  {"VolumetricQuality", "QUALITY_LOW"},
                                                  {"WaterCausticsMode", "Off"},
                                                  {"WaterWaveWetness", "false"},
                                                  {"WeatherGridVolumesQuality", "Off"},
                                                  {"AmbientLightingQuality", "Off"},
                                                  {"ScreenSpaceShadowQuality", "Off"},
                                                  {"ShadowQuality", "Very_Low"},
                                                  {"ShadowFilteringQuality", "Low"},
                                                  {"StaticSunshadowClipmapResolution", "0"},
                                                  {"ParticleQuality", "very low"},
                                                  {"CorpseLimit", "0"},
                                                  {"BloodLimit", "true"},
                                                  {"Tessellation", "0_Off"},
                                                  {"TerrainQuality", "Very Low"}}};
// The older options file (options.*.cst): key = "value".
constexpr std::array<KeyValue, 9> kCodOptions = {{{"VSync", "false"},
                                                  {"VideoMemoryScale", "0.80"},
                                                  {"RendererWorkerCount", "W"},
                                                  {"TextureDownloadLimit", "0"},
                                                  {"VolumetricQuality", "Low"},
                                                  {"ShadowMapResolution", "VeryLow"},
                                                  {"ScreenSpaceShadows", "Off"},
                                                  {"AmbientOcclusion", "Off"},
                                                  {"ParticleQuality", "VeryLow"}}};

// The id ties several places together: the branches of find_game_config_file, the rows of
// kProfileExecutables and the names of the backup files. Changing one here without the others
// loses the game's file or its existing backup. The row order is also the order of the scan result
// within the detected and the undetected group.
const std::array<Profile, 11> kProfiles = {{
    {"cod", "Call of Duty / Warzone", "Anti-DX12-Crash VRAM Scale (0.80) + Auto CPU Worker Count",
     "VideoMemoryScale=0.80, optimal RendererWorkerCount, Volumetric/Shadows Low, VSync OFF.",
     "VideoMemoryScale=0,80, angepasste Render-Threads, weniger Schatten und volumetrische Effekte, V-Sync "
     "aus.",
     Editor::cod, ' ', kCodPlayer},
    {"fortnite", "Fortnite", "Competitive settings + NVIDIA Reflex",
     "Shadows, Grass, Motion Blur, GPU Crash Debug & VSync OFF · Reflex On+Boost.",
     "Schatten, Gras, Bewegungsunschärfe, GPU-Absturzdiagnose und V-Sync aus. Reflex mit Boost.", Editor::ini,
     '=', kFortnite},
    {"rust", "Rust", "GC Buffer 4096 Anti-Stutter",
     "gc.buffer 4096 (stops Rust GC freezes), shadowcascades 0, vsync 0, maxgibs -1.",
     "Setzt gc.buffer auf 4096, shadowcascades auf 0, vsync auf 0 und maxgibs auf \u22121.", Editor::cfg, ' ',
     kRust},
    {"cs2", "Counter-Strike 2 (CS2)", "Competitive low-latency settings",
     "Shadows/Particles/AO optimized, Reflex Boost ON, VSync OFF.",
     "Passt Schatten, Partikel und Umgebungsverdeckung an. Reflex mit Boost, V-Sync aus.",
     Editor::quoted_cvar, ' ', kCs2},
    {"valorant", "VALORANT", "Minimal Input Latency",
     "VSync OFF, low effect/shadow latency with sharp textures.",
     "V-Sync aus, reduzierte Effekte und Schatten bei scharfen Texturen.", Editor::ini, '=', kValorant},
    {"apex", "Apex Legends", "CSM & Volumetric Fog OFF",
     "Disables CSM shadows, volumetric fog & VSync for max competitive FPS.",
     "Schaltet CSM-Schatten, volumetrischen Nebel und V-Sync aus.", Editor::quoted_cvar, ' ', kApex},
    {"roblox",
     "Roblox",
     "Unlocks 240 FPS Cap + D3D11",
     "DFIntTaskSchedulerTargetFps=240, disables grass/PostFX overhead.",
     "Setzt das Bildratenlimit auf 240 FPS und reduziert Gras und Nachbearbeitung.",
     Editor::json,
     ' ',
     {}},
    {"minecraft", "Minecraft (Java)", "260 FPS Cap & Fast Graphics",
     "VSync & entity shadows OFF, smooth 260 FPS frame cap.",
     "V-Sync und Objektschatten aus, Bildratenlimit bei 260 FPS.", Editor::ini, ':', kMinecraft},
    {"marvel_rivals", "Marvel Rivals", "UE5 Lumen & Reflection Stutter Fix",
     "Disables heavy UE5 Lumen GI/Reflections, Motion Blur & VSync for fluid 1% Lows.",
     "Schaltet Lumen-Beleuchtung und -Reflexionen, Bewegungsunschärfe und V-Sync aus.", Editor::ini, '=',
     kMarvelRivals},
    {"r6siege", "Rainbow Six Siege", "Reflex+Boost & Low Shadow Latency",
     "UseReflex=2 (On+Boost), VSync=0, ShadowQuality=0, AmbientOcclusion=0.",
     "Reflex mit Boost. V-Sync, Schattenqualität und Umgebungsverdeckung auf 0.", Editor::ini, '=', kR6Siege},
    {"gtav", "GTA V", "Grass/PostFX Optimized",
     "Trims heavy GPU killers (Grass & PostFX) while keeping crisp visuals.",
     "Reduziert die Grafiklast durch Gras und Nachbearbeitung.", Editor::xml, ' ', kGtaV},
}};

// Exact, case-sensitive match. The pointer refers to the constant table and stays valid; an
// unknown id gives null, which callers have to check before use.
const Profile* find_profile(std::string_view id) {
    for (const auto& p : kProfiles)
        if (p.id == id) return &p;
    return nullptr;
}

// --- Paths -----------------------------------------------------------------------

std::string join(std::string_view base, std::string_view child) {
    std::string out(base);
    // An empty base gets no separator, so the child comes back unchanged; a base that already ends
    // in either slash gets no second one. The result is display text with Windows separators and
    // goes through platform::local_path before the disk is touched.
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += child;
    return out;
}

// An error, such as a folder that may not be read, counts as "not there" instead of throwing.
// Links are followed, so a link whose target is gone counts as missing too.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

// Whether a name as the file system keeps it is valid Unicode.
[[maybe_unused]] bool native_name_valid(const std::wstring& w) {
    // On Windows wchar_t is a 16-bit unit, so the characters can be viewed as UTF-16 without a
    // copy. The check catches surrogates that stand alone, which NTFS allows in names.
    return text::is_well_formed_utf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}
// The counterpart for platforms where a path keeps its name as bytes. The type of path::native()
// picks the overload, so one of the two is unused in each build.
[[maybe_unused]] bool native_name_valid(const std::string& s) {
    return text::is_valid_utf8(s);
}

// The entry's name as UTF-8 text; nothing when it is not valid Unicode.
std::optional<std::string> valid_name(const fs::path& name) {
    if (!native_name_valid(name.native())) return std::nullopt;
    return text::path_utf8(name);
}

// Disk access goes through local, which keeps the name exactly as the file system has it. The name
// field is for matching and display and may differ from it when name_valid is false.
struct DirEntry {
    std::string name; // invalid characters replaced
    bool name_valid = true;
    fs::path local;
};

// A folder's entries in name order (as NTFS lists them); nothing when it cannot be
// listed.
std::vector<DirEntry> list_dir(const fs::path& dir) {
    std::vector<DirEntry> out;
    std::error_code ec;
    // The error-code forms keep a missing folder from throwing: the loop does not start and the
    // list stays empty. An error part way ends the loop and keeps the entries read so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename();
        auto valid = valid_name(name);
        out.push_back({valid ? *valid : text::path_utf8(name), valid.has_value(), it->path()});
    }
    // The iterator's own order is unspecified. Sorting makes "the first entry that has the file"
    // and the winner among equal write times the same on every scan.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.local < b.local; });
    return out;
}

// last_write_time reports an error with a sentinel time; returning nothing instead keeps that
// value out of the "newest file" comparisons.
std::optional<fs::file_time_type> write_time(const fs::path& p) {
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return t;
}

// The local path is worked out before text_path is moved from; joining the two lines into one
// initializer with the move first would read an emptied string.
FoundConfigFile found(std::string text_path) {
    auto local = platform::local_path(text_path);
    return {std::move(text_path), std::move(local)};
}

// Accepts, in either letter case, names that start with "s.1.0.cod" and end in ".txt", ".txt0" or
// ".txt1". For example "S.1.0.cod24.txt1" passes and "s.1.0.cod24.bak" does not.
bool cod_player_name(std::string_view name) {
    const auto lower = text::ascii_lower(name);
    if (lower.size() < 9 || !lower.starts_with("s.1.0.cod")) return false;
    if (lower.ends_with(".txt")) return true;
    return lower.size() >= 5 && (lower.ends_with(".txt0") || lower.ends_with(".txt1"));
}

// The most recently written file wins across all three folders, so the two file formats compete
// with each other and apply_profile_to_text later tells them apart by name.
std::optional<FoundConfigFile> find_cod(const GameConfigRoots& roots) {
    std::optional<FoundConfigFile> best;
    fs::file_time_type best_time{};
    auto consider = [&](const DirEntry& e, std::string text_path) {
        auto t = write_time(e.local);
        if (!t) return;
        // The strict comparison keeps the earlier candidate on equal times, which makes the folder
        // order (local app data, Documents, OneDrive) the tie-breaker.
        if (!best || *t > best_time) {
            best = FoundConfigFile{std::move(text_path), e.local};
            best_time = *t;
        }
    };
    if (roots.local_app_data) {
        const auto dir = join(*roots.local_app_data, "Activision\\Call of Duty\\players");
        for (const auto& e : list_dir(platform::local_path(dir))) {
            std::error_code ec;
            if (!fs::is_regular_file(e.local, ec) || !cod_player_name(e.name)) continue;
            consider(e, join(dir, e.name));
        }
    }
    if (roots.user_profile)
        for (std::string_view base :
             {"Documents\\Call of Duty\\players", "OneDrive\\Documents\\Call of Duty\\players"}) {
            const auto dir = join(*roots.user_profile, base);
            for (const auto& e : list_dir(platform::local_path(dir))) {
                // The match is case-sensitive. The two patterns may share the dot, so
                // "options.cst" qualifies as well as "options.3.cst".
                if (!e.name_valid || e.name.size() < 8 || !e.name.starts_with("options.") ||
                    !e.name.ends_with(".cst"))
                    continue;
                consider(e, join(dir, e.name));
            }
        }
    return best;
}

// Picks the newest version folder that holds the player executable and returns the settings path
// below it. That file often need not exist yet, so a result here means "the game is installed",
// and scan_profiles checks the version folder instead of the file.
std::optional<FoundConfigFile> find_roblox(const GameConfigRoots& roots) {
    if (!roots.local_app_data) return std::nullopt;
    const auto versions = join(*roots.local_app_data, "Roblox\\Versions");
    std::optional<std::string> best;
    fs::file_time_type best_time{};
    for (const auto& e : list_dir(platform::local_path(versions))) {
        std::error_code ec;
        // Version folders without the player executable are passed over, however new they are,
        // since settings placed there would not belong to the player.
        if (!fs::is_directory(e.local, ec) || !path_exists(e.local / "RobloxPlayerBeta.exe")) continue;
        auto t = write_time(e.local);
        if (!t) continue;
        if (!best || *t > best_time) {
            best = join(versions, e.name);
            best_time = *t;
        }
    }
    if (!best) return std::nullopt;
    return found(join(*best, "ClientSettings\\ClientAppSettings.json"));
}

// The first entry of a folder for which the file below it exists.
std::optional<FoundConfigFile> first_entry_with(const std::string& dir, std::string_view below) {
    // Entries are tried in name order. A plain file among them drops out by itself because nothing
    // can exist below it, and a missing folder yields an empty list and so no result.
    for (const auto& e : list_dir(platform::local_path(dir))) {
        auto candidate = found(join(join(dir, e.name), below));
        if (path_exists(candidate.local)) return candidate;
    }
    return std::nullopt;
}

// Builds the path without looking at the disk; nothing comes back only when the root is unknown.
// Whether the file exists is left to the caller.
std::optional<FoundConfigFile> under(const std::optional<std::string>& root, std::string_view rest) {
    if (!root) return std::nullopt;
    return found(join(*root, rest));
}

// Works on the text form, where backslashes separate folders on every platform; std::filesystem
// would split at them only on Windows. Text without a slash is returned whole. The view points
// into the argument.
std::string_view file_name_of(std::string_view windows_path) {
    const auto slash = windows_path.find_last_of("\\/");
    return slash == std::string_view::npos ? windows_path : windows_path.substr(slash + 1);
}

// --- Lines -----------------------------------------------------------------------

struct Line {
    std::string content; // without the line break
    std::string eol;     // "\r\n", "\n" or nothing (the last line)
};

// Each line keeps its own break, so join_lines gives back the identical text even when break
// styles are mixed. "a\r\nb" becomes {"a", "\r\n"} and {"b", ""}. A final break adds no empty line
// after it, and empty text gives no lines.
std::vector<Line> split_lines(std::string_view text) {
    std::vector<Line> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            out.push_back({std::string(text.substr(pos)), ""});
            break;
        }
        std::size_t end = nl;
        std::string eol = "\n";
        // The test against pos keeps the look-back inside the current line. A carriage return that
        // is not followed by a line feed stays part of the content.
        if (end > pos && text[end - 1] == '\r') {
            --end;
            eol = "\r\n";
        }
        out.push_back({std::string(text.substr(pos, end - pos)), std::move(eol)});
        pos = nl + 1;
    }
    return out;
}

std::string join_lines(const std::vector<Line>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l.content + l.eol;
    return out;
}

// The break for lines that get added. A single "\r\n" anywhere decides for that form, and text
// without any break gets the Windows form.
std::string line_break_of(std::string_view text) {
    if (text.find("\r\n") != std::string_view::npos) return "\r\n";
    if (text.find('\n') != std::string_view::npos) return "\n";
    return "\r\n";
}

// Adds a line before index (at the end when index is the line count).
void insert_line(std::vector<Line>& lines, std::size_t index, std::string content, const std::string& brk) {
    // A line placed in the middle always needs its own break, or it would run into the one that
    // follows.
    if (index < lines.size()) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(index), Line{std::move(content), brk});
        return;
    }
    // Appending keeps the way the file ended. "a" plus "b" becomes "a\r\nb" with no final break,
    // because the old last line receives the break first; "a\n" plus "b" becomes "a\nb\n".
    if (lines.empty()) {
        lines.push_back({std::move(content), ""});
    } else if (lines.back().eol.empty()) {
        lines.back().eol = brk;
        lines.push_back({std::move(content), ""});
    } else {
        lines.push_back({std::move(content), brk});
    }
}

// '\n' is left out because split_lines has already removed it from the content; '\r' is in because
// a lone one can remain there.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Returns a view into the argument, as trim does, so the line it was taken from must not change
// while the view is in use.
std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_space(s[i]))
        ++i;
    return s.substr(i);
}

std::string_view trim(std::string_view s) {
    s = trim_start(s);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Blanks around the brackets are allowed, and "[]" counts. A line with further text after the
// closing bracket is not a header.
bool is_section_header(std::string_view line) {
    const auto t = trim(line);
    return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// The separator must follow the key at once, which keeps a key from matching a longer one: with
// '=', "VSync=1" has the key VSync, while "VSyncMode=1" and "VSync =1" do not. The size check
// comes first so that the index behind the key is valid.
bool ini_line_has_key(std::string_view line, std::string_view key, char separator) {
    const auto t = trim_start(line);
    return t.size() > key.size() && t.starts_with(key) && t[key.size()] == separator;
}

// The part up to and including the first dot: "sg.ShadowQuality" gives "sg.". Names without a dot
// give an empty family and so count as relatives of each other.
std::string_view key_family(std::string_view key) {
    const auto dot = key.find('.');
    return dot == std::string_view::npos ? std::string_view{} : key.substr(0, dot + 1);
}

// The last line that sets the key.
std::optional<std::size_t> last_line_of(const std::vector<Line>& lines, std::string_view key,
                                        char separator) {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (ini_line_has_key(lines[i].content, key, separator)) at = i;
    return at;
}

// Where a missing key goes in a file with sections: into the section of its
// neighbour in the profile, the nearest earlier key of the same family that the file
// holds (else the nearest later one), after that section's last non-blank line. The
// end of the file otherwise.
std::size_t ini_insert_index(const std::vector<Line>& lines, std::string_view key, char separator,
                             std::span<const std::string_view> related_keys) {
    // Without a section header the place of a key has no meaning, so it can go to the end.
    const bool sectioned =
        std::any_of(lines.begin(), lines.end(), [](const Line& l) { return is_section_header(l.content); });
    if (!sectioned) return lines.size();
    const auto self = std::find(related_keys.begin(), related_keys.end(), key);
    // For a key that is not in the list, k equals the list's size: the backward loop then covers
    // the whole list and the forward loop has nothing to do.
    const auto k = static_cast<std::size_t>(self - related_keys.begin());
    std::optional<std::size_t> anchor;
    auto try_key = [&](std::size_t j) {
        if (j == k || key_family(related_keys[j]) != key_family(key)) return false;
        // A miss sets the anchor back to empty, and both loops stop at the first hit, so after
        // them the anchor is either that hit or nothing.
        anchor = last_line_of(lines, related_keys[j], separator);
        return anchor.has_value();
    };
    bool done = false;
    // Runs from k - 1 down to 0. The decrement sits in the condition, so the unsigned index is
    // tested before it could pass below zero.
    for (std::size_t j = std::min(k, related_keys.size()); j-- > 0 && !done;)
        done = try_key(j);
    for (std::size_t j = k + 1; j < related_keys.size() && !done; ++j)
        done = try_key(j);
    if (!anchor) return lines.size();
    // First walk to the next header or the end of the file, then step back over blank lines. With
    // "[A]", "sg.X=1", "", "[B]" the anchor is 1, the walk stops at 3 and the step back ends at 2,
    // so the new line lands right under sg.X and the blank line before "[B]" stays.
    std::size_t end = *anchor + 1;
    while (end < lines.size() && !is_section_header(lines[end].content))
        ++end;
    // The lower bound keeps the new line behind the anchor.
    while (end > *anchor + 1 && trim(lines[end - 1].content).empty())
        --end;
    return end;
}

} // namespace

// --- Records ---------------------------------------------------------------------

void to_json(Json& j, const GameConfigEntry& e) {
    j = Json{{"game_id", e.game_id},
             {"game_name", e.game_name},
             {"detected", e.detected},
             {"config_path", e.config_path},
             {"optimized", e.optimized},
             {"has_backup", e.has_backup},
             {"expected_fps_gain", e.expected_fps_gain},
             {"summary", e.summary},
             {"summary_de", e.summary_de},
             {"running", e.running}};
}

GameConfigRoots current_game_config_roots() {
    auto variable = [](std::string_view name) -> std::optional<std::string> {
        auto v = platform::get_environment_variable(name);
        // An empty variable is treated like an unset one. Otherwise join would return the bare
        // remainder, a relative path that depends on the current folder.
        if (!v || v->empty()) return std::nullopt;
        return v;
    };
    // The values are given by position, so this order has to follow the order of the fields in
    // GameConfigRoots.
    return {variable("LOCALAPPDATA"), variable("APPDATA"), variable("USERPROFILE"), steam_library_dirs()};
}

// The branches promise different things. Those built with under, and Roblox, return the expected
// path even if no file is there; the others return only a file that exists. Callers therefore test
// for existence themselves. An unknown id or a missing root folder gives nothing.
std::optional<FoundConfigFile> find_game_config_file(std::string_view game_id, const GameConfigRoots& roots) {
    if (game_id == "cod") return find_cod(roots);
    if (game_id == "fortnite")
        return under(roots.local_app_data,
                     "FortniteGame\\Saved\\Config\\WindowsClient\\GameUserSettings.ini");
    if (game_id == "rust") {
        // The first library in the list that holds the file wins; later ones are not looked at.
        for (const auto& lib : roots.steam_libraries) {
            auto f = found(join(lib, "steamapps\\common\\Rust\\cfg\\client.cfg"));
            if (path_exists(f.local)) return f;
        }
        return std::nullopt;
    }
    if (game_id == "cs2") {
        // Below "userdata" the path needs one more folder whose name is not known beforehand, so
        // each entry is tried in name order, library by library.
        for (const auto& lib : roots.steam_libraries)
            if (auto f = first_entry_with(join(lib, "userdata"), "730\\local\\cfg\\cs2_video.txt")) return f;
        return std::nullopt;
    }
    if (game_id == "valorant") {
        if (!roots.local_app_data) return std::nullopt;
        return first_entry_with(join(*roots.local_app_data, "VALORANT\\Saved\\Config"),
                                "Windows\\GameUserSettings.ini");
    }
    if (game_id == "apex")
        return under(roots.user_profile, "Saved Games\\Respawn\\Apex\\local\\videoconfig.txt");
    if (game_id == "roblox") return find_roblox(roots);
    if (game_id == "minecraft") return under(roots.app_data, ".minecraft\\options.txt");
    if (game_id == "marvel_rivals")
        return under(roots.local_app_data, "Marvel\\Saved\\Config\\Windows\\GameUserSettings.ini");
    if (game_id == "r6siege") {
        if (!roots.user_profile) return std::nullopt;
        // The plain Documents folder is tried before the OneDrive one, so it wins when both hold a
        // settings file.
        for (std::string_view base : {"Documents", "OneDrive\\Documents"})
            if (auto f =
                    first_entry_with(join(join(*roots.user_profile, base), "My Games\\Rainbow Six - Siege"),
                                     "GameSettings.ini"))
                return f;
        return std::nullopt;
    }
    if (game_id == "gtav") {
        if (!roots.user_profile) return std::nullopt;
        for (std::string_view base : {"Documents", "OneDrive\\Documents"}) {
            auto f = found(join(join(*roots.user_profile, base), "Rockstar Games\\GTA V\\settings.xml"));
            if (path_exists(f.local)) return f;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

fs::path game_config_backups_dir() {
    return shell::user_data_dir() / "game_config_backups";
}

fs::path game_config_backup_path(const fs::path& backups_dir, std::string_view game_id) {
    return backups_dir / text::path_from_utf8(std::string(game_id) + ".bak");
}

// The marker stands for "there was no file before" and takes the place of a backup. Its content is
// a copy of the bytes that apply wrote, which restore compares with the file before deleting it.
fs::path game_config_created_marker_path(const fs::path& backups_dir, std::string_view game_id) {
    return backups_dir / text::path_from_utf8(std::string(game_id) + ".created");
}

namespace {

// "{backup}.source": the path of the file a backup was taken of, as shown.
fs::path source_record_of(const fs::path& backup) {
    // += appends to the file name, where / would start a new path element: "cod.bak" becomes
    // "cod.bak.source".
    auto p = backup;
    p += ".source";
    return p;
}

// A record that is missing, unreadable or over 64 KiB gives nothing, and backup_for then takes the
// backup as belonging to the file at hand.
std::optional<std::string> recorded_source(const fs::path& backup) {
    auto text = platform::read_regular_file(source_record_of(backup), 64 * 1024);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Folds ASCII letters only. Paths that differ in the case of other letters count as different
// files and get separate backup slots.
bool same_shown_path(std::string_view a, std::string_view b) {
    return text::ascii_lower(a) == text::ascii_lower(b);
}

// The backup slot of the file shown as `shown`: the game's first slot when its backup
// was taken of that file (or of a file older versions did not record), else a slot
// named after the file, so that a backup is only ever written back onto its source.
fs::path backup_for(const fs::path& backups_dir, std::string_view game_id, std::string_view shown) {
    const auto first = game_config_backup_path(backups_dir, game_id);
    // Nothing is stored in the first slot yet, so it is free for this file. The returned path is
    // just a location; callers check whether a backup is there.
    if (!path_exists(first)) return first;
    const auto source = recorded_source(first);
    if (!source || same_shown_path(*source, shown)) return first;
    // FNV-1a with its standard 64-bit start value and prime. It runs over the lower-cased path so
    // that two spellings which same_shown_path calls equal reach the same slot. The loop variable
    // is unsigned so that bytes above 0x7F are not sign-extended into the hash. A different hash
    // would no longer find backups already on disk.
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text::ascii_lower(shown))
        hash = (hash ^ c) * 1099511628211ull;
    return backups_dir / text::path_from_utf8(fmt::format("{}~{:016x}.bak", game_id, hash));
}

// Looks for the key's name anywhere in the decoded text, whatever its value. A file that is
// missing, too large or not decodable counts as not tuned.
bool roblox_file_tuned(const fs::path& file) {
    auto bytes = platform::read_regular_file(file, kMaxGameConfigBytes);
    if (!bytes) return false;
    auto decoded = decode_settings_text(*bytes);
    return decoded && decoded->body.find("DFIntTaskSchedulerTargetFps") != std::string::npos;
}

struct ScannedProfile {
    GameConfigEntry entry;
    std::optional<FoundConfigFile> file;
};

// Builds a row for every profile, found or not, and reads no process list, so the running flag is
// left for entries_of to set.
std::vector<ScannedProfile> scan_profiles(const GameConfigRoots& roots, const fs::path& backups_dir) {
    std::vector<ScannedProfile> rows;
    for (const auto& p : kProfiles) {
        ScannedProfile row;
        auto& e = row.entry;
        e.game_id = p.id;
        e.game_name = p.name;
        e.expected_fps_gain = p.gain;
        e.summary = p.summary;
        e.summary_de = p.summary_de;
        row.file = find_game_config_file(p.id, roots);
        if (row.file) {
            e.config_path = row.file->text;
            const bool roblox = p.id == "roblox";
            // For Roblox the version folder, the parent of "ClientSettings".
            e.detected = path_exists(roblox ? row.file->local.parent_path().parent_path() : row.file->local);
        }
        // The marker is kept per game and not per file, so it counts as the backup of whichever
        // file is found now.
        const bool created = path_exists(game_config_created_marker_path(backups_dir, p.id));
        e.has_backup = path_exists(game_config_backup_path(backups_dir, p.id)) || created;
        // Tuned is the file found now, when its own backup is there.
        const bool own_backup =
            created || (row.file ? path_exists(backup_for(backups_dir, p.id, row.file->text)) : e.has_backup);
        // The file's own backup may lie in a hashed slot, which the test of the first slot above
        // does not see.
        e.has_backup = e.has_backup || own_backup;
        // Roblox is judged by the file's content, because a newer version folder starts without
        // the settings even though a backup or marker from an older one exists. Reading row.file
        // is valid here since detected is set only when it holds a value.
        e.optimized = (p.id == "roblox" && e.detected) ? roblox_file_tuned(row.file->local) : own_backup;
        rows.push_back(std::move(row));
    }
    // Detected games move to the front, and the stable form keeps the profile order inside both
    // groups.
    std::stable_partition(rows.begin(), rows.end(), [](const ScannedProfile& r) { return r.entry.detected; });
    return rows;
}

// The executables each profile's game runs as, lower case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kProfileExecutables = {{
    {"cod", "cod.exe"},
    {"cod", "bo6.exe"},
    {"cod", "warzone.exe"},
    {"cod", "blackops6.exe"},
    {"cod", "modernwarfare.exe"},
    {"fortnite", "fortniteclient-win64-shipping.exe"},
    {"rust", "rustclient.exe"},
    {"cs2", "cs2.exe"},
    {"valorant", "valorant-win64-shipping.exe"},
    {"apex", "r5apex.exe"},
    {"apex", "r5apex_dx12.exe"},
    {"roblox", "robloxplayerbeta.exe"},
    {"minecraft", "javaw.exe"},
    {"marvel_rivals", "marvel-win64-shipping.exe"},
    {"r6siege", "rainbowsix.exe"},
    {"r6siege", "rainbowsix_vulkan.exe"},
    {"gtav", "gta5.exe"},
}};

// Takes the rows by value so that the entries can be moved out. Running processes are then matched
// by bare executable name against the lower-case table; one match is enough, so a profile with
// several executables is marked by any of them.
std::vector<GameConfigEntry> entries_of(std::vector<ScannedProfile> rows) {
    std::vector<GameConfigEntry> out;
    out.reserve(rows.size());
    for (auto& r : rows)
        out.push_back(std::move(r.entry));
    // An unreadable process list marks nothing: the warning is a courtesy, not a lock.
    if (const auto table = platform::list_processes())
        for (auto& e : out)
            for (const auto& p : *table)
                for (const auto& [id, exe] : kProfileExecutables)
                    if (id == e.game_id && text::ascii_lower(p.exe_name) == exe) e.running = true;
    return out;
}

} // namespace

std::vector<GameConfigEntry> scan_game_configs(const GameConfigRoots& roots, const fs::path& backups_dir) {
    return entries_of(scan_profiles(roots, backups_dir));
}

// Reads the environment and the folders anew on each call, while the overload above works on
// whatever roots and backup folder it is handed.
std::vector<GameConfigEntry> scan_game_configs() {
    return scan_game_configs(current_game_config_roots(), game_config_backups_dir());
}

// --- Text form -------------------------------------------------------------------

Result<SettingsText> decode_settings_text(std::string_view raw) {
    SettingsText out;
    // Joins byte pairs into 16-bit units in the order the mark announced. The bytes 41 00 after a
    // little-endian mark give 0x0041, as do 00 41 after a big-endian one. An odd number of bytes
    // cannot be split into units and is refused.
    auto utf16 = [&](bool little) -> Result<SettingsText> {
        const auto body = raw.substr(2);
        if (body.size() % 2 != 0) return fail("the file is not valid UTF-16 text");
        std::u16string units(body.size() / 2, u'\0');
        for (std::size_t i = 0; i < units.size(); ++i) {
            const auto lo = static_cast<unsigned char>(body[2 * i + (little ? 0 : 1)]);
            const auto hi = static_cast<unsigned char>(body[2 * i + (little ? 1 : 0)]);
            units[i] = static_cast<char16_t>(lo | (hi << 8));
        }
        // A surrogate without its partner has no UTF-8 form and could not be written back as it
        // was, so the file is refused and stays unedited.
        if (!text::is_well_formed_utf16(units)) return fail("the file is not valid UTF-16 text");
        out.encoding = little ? SettingsText::Encoding::utf16le : SettingsText::Encoding::utf16be;
        out.bom = std::string(raw.substr(0, 2));
        out.body = text::utf16_to_utf8(units);
        return out;
    };
    if (raw.starts_with("\xFF\xFE")) return utf16(true);
    if (raw.starts_with("\xFE\xFF")) return utf16(false);
    // The mark is kept apart from the body, or the first line would begin with its bytes and a key
    // there would not be recognized. encode_settings_text puts it back.
    if (raw.starts_with("\xEF\xBB\xBF")) {
        out.bom = std::string(raw.substr(0, 3));
        raw.remove_prefix(3);
    }
    // Text without a 16-bit mark is taken as bytes and not checked, so characters from an old code
    // page pass through the editors unchanged.
    out.body = std::string(raw);
    return out;
}

// The reverse of decode_settings_text: the stored mark comes first, then the body in the original
// encoding and byte order, so a body that was not edited gives back the original bytes.
std::string encode_settings_text(const SettingsText& t) {
    if (t.encoding == SettingsText::Encoding::bytes) return t.bom + t.body;
    const bool little = t.encoding == SettingsText::Encoding::utf16le;
    std::string out = t.bom;
    for (char16_t u : text::utf8_to_utf16(t.body)) {
        const auto lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += little ? lo : hi;
        out += little ? hi : lo;
    }
    return out;
}

// --- Editors ---------------------------------------------------------------------

std::string set_ini_value(std::string_view text, std::string_view key, char separator, std::string_view value,
                          std::span<const std::string_view> related_keys) {
    auto lines = split_lines(text);
    const auto replacement = std::string(key) + separator + std::string(value);
    bool matched = false;
    for (auto& l : lines)
        if (ini_line_has_key(l.content, key, separator)) {
            l.content = replacement;
            matched = true;
        }
    if (!matched)
        insert_line(lines, ini_insert_index(lines, key, separator, related_keys), replacement,
                    line_break_of(text));
    return join_lines(lines);
}

// The closing quote is part of the search text, so a key does not match a longer one that begins
// the same. Indentation is kept, and key and value are separated by two tabs. A key that the file
// lacks is not added.
std::string set_quoted_cvar(std::string_view text, std::string_view key, std::string_view value) {
    auto lines = split_lines(text);
    const auto quoted = "\"" + std::string(key) + "\"";
    for (auto& l : lines) {
        if (!trim(l.content).starts_with(quoted)) continue;
        const auto indent = l.content.substr(0, l.content.size() - trim_start(l.content).size());
        l.content = indent + quoted + "\t\t\"" + std::string(value) + "\"";
    }
    return join_lines(lines);
}

// Edits lines of the form "VSync@x = enabled // note", which becomes "VSync@x = disabled // note":
// the text up to the equals sign and the trailing remark survive. The '@' keeps VSync from also
// matching VSyncInMenu. Lines without " = " are left alone, and missing keys are not added.
std::string set_cod_player_value(std::string_view text, std::string_view key, std::string_view value) {
    auto lines = split_lines(text);
    const auto prefix = std::string(key) + "@";
    for (auto& l : lines) {
        if (!trim_start(l.content).starts_with(prefix)) continue;
        const auto eq = l.content.find(" = ");
        if (eq == std::string::npos) continue;
        const auto rest = l.content.substr(eq + 3);
        const auto comment = rest.find(" //");
        l.content = l.content.substr(0, eq) + " = " + std::string(value) +
                    (comment == std::string::npos ? std::string() : rest.substr(comment));
    }
    return join_lines(lines);
}

// The blank behind the key belongs to the match and keeps longer names out. Every matching line is
// replaced without its indentation; a missing key goes to the end of the file, since these files
// are not treated as having sections.
std::string set_cfg_value(std::string_view text, std::string_view key, std::string_view value) {
    auto lines = split_lines(text);
    const auto prefix = std::string(key) + " ";
    const auto replacement = prefix + "\"" + std::string(value) + "\"";
    bool matched = false;
    for (auto& l : lines)
        if (trim_start(l.content).starts_with(prefix)) {
            l.content = replacement;
            matched = true;
        }
    if (!matched) insert_line(lines, lines.size(), replacement, line_break_of(text));
    return join_lines(lines);
}

// Plain text replacement, no XML parsing: an element must be spelled exactly like <GrassQuality
// value="3" /> to be found. Only the values 2 and 3 are replaced; elements with another value or
// other spacing stay as they are.
std::string set_xml_value(std::string_view text, std::string_view key, std::string_view value) {
    std::string out(text);
    const auto element = [&](std::string_view v) {
        return "<" + std::string(key) + " value=\"" + std::string(v) + "\" />";
    };
    const auto replacement = element(value);
    for (std::string_view old_value : {"2", "3"}) {
        const auto old_element = element(old_value);
        // The search goes on behind the inserted text, so the loop would end even if the new value
        // were itself one of the searched ones.
        for (auto pos = out.find(old_element); pos != std::string::npos;
             pos = out.find(old_element, pos + replacement.size()))
            out.replace(pos, old_element.size(), replacement);
    }
    return out;
}

// One worker fewer than the counted cores, held between 4 and 10: 8 cores give 7, 16 give 10 and 4
// give 4. On hybrid processors only the cores recommended for gaming count, and processors with
// cache on one side only get a fixed 7.
std::uint32_t cod_worker_count(const optimizer::CpuProfile& cpu) {
    if (cpu.has_3d_vcache_asymmetry) return 7;
    const std::uint64_t n =
        cpu.has_hybrid_efficiency_classes
            ? static_cast<std::uint64_t>(std::count_if(
                  cpu.cores.begin(), cpu.cores.end(), [](const auto& c) { return c.recommended_for_gaming; }))
            : cpu.physical_cores;
    // Without the test for zero, the unsigned subtraction would wrap around to a huge number and
    // the clamp would turn "no cores known" into 10 instead of 4.
    const std::uint64_t w = n == 0 ? 0 : n - 1;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(w, 4, 10));
}

// Works on decoded text alone and touches no file. The file name is needed only to tell the two
// Call of Duty formats apart. An unknown game id, like the json profile with its empty key list,
// returns the text unchanged.
std::string apply_profile_to_text(std::string_view game_id, std::string_view file_name, std::string_view text,
                                  std::uint32_t cod_workers) {
    const Profile* p = find_profile(game_id);
    if (!p) return std::string(text);
    std::string out(text);
    if (p->editor == Editor::cod) {
        const auto workers = std::to_string(cod_workers);
        const auto lower = text::ascii_lower(file_name);
        // The same prefix that cod_player_name accepts. Any other name that find_cod returns is an
        // options file and takes the branch below.
        if (lower.size() > 8 && lower.starts_with("s.1.0.cod")) {
            for (const auto& kv : kCodPlayer)
                out =
                    set_cod_player_value(out, kv.key, kv.value == "W" ? std::string_view(workers) : kv.value);
        } else {
            // The keys carry " =" and the separator is a blank, which lets the ini editor write
            // this format: "VSync =" plus ' ' plus "\"false\"" gives VSync = "false".
            std::vector<std::string> keys;
            for (const auto& kv : kCodOptions)
                keys.push_back(std::string(kv.key) + " =");
            // These views point into the strings of keys, so they are taken only once that vector
            // is complete; growing it afterwards would leave them dangling.
            const std::vector<std::string_view> related(keys.begin(), keys.end());
            for (std::size_t i = 0; i < kCodOptions.size(); ++i) {
                const auto& kv = kCodOptions[i];
                const auto quoted =
                    "\"" + std::string(kv.value == "W" ? std::string_view(workers) : kv.value) + "\"";
                out = set_ini_value(out, keys[i], ' ', quoted, related);
            }
        }
        return out;
    }
    std::vector<std::string_view> related;
    for (const auto& kv : p->keys)
        related.push_back(kv.key);
    // Each edit works on the result of the one before. A key that was just inserted can thus guide
    // the next missing one, and a group of missing relatives ends up in profile order.
    for (const auto& kv : p->keys) {
        switch (p->editor) {
        case Editor::ini:
            out = set_ini_value(out, kv.key, p->separator, kv.value, related);
            break;
        case Editor::quoted_cvar:
            out = set_quoted_cvar(out, kv.key, kv.value);
            break;
        case Editor::cfg:
            out = set_cfg_value(out, kv.key, kv.value);
            break;
        case Editor::xml:
            out = set_xml_value(out, kv.key, kv.value);
            break;
        // Neither kind reaches an edit here: cod has returned above, and the json profile is
        // written by apply_roblox_profile.
        case Editor::cod:
        case Editor::json:
            break;
        }
    }
    return out;
}

// Merges six settings into the existing JSON object and keeps its other keys. It starts from an
// empty object when there is no old text or when that text cannot be decoded, cannot be parsed or
// is not an object. The layout is rebuilt: two-space indentation and keys in alphabetical order,
// as nlohmann::json stores them.
std::string apply_roblox_profile(std::optional<std::string_view> old_bytes) {
    SettingsText form;
    nlohmann::json object = nlohmann::json::object();
    std::string brk = "\n";
    bool final_break = false;
    if (old_bytes) {
        if (auto decoded = decode_settings_text(*old_bytes)) {
            form = std::move(*decoded);
            // The last argument turns parse errors into a "discarded" value instead of an
            // exception, which the next line tests for.
            auto parsed = nlohmann::json::parse(form.body, nullptr, false);
            if (!parsed.is_discarded() && parsed.is_object()) object = std::move(parsed);
            if (form.body.find("\r\n") != std::string::npos) brk = "\r\n";
            final_break = form.body.ends_with('\n');
        }
    }
    object["DFIntTaskSchedulerTargetFps"] = 240;
    object["FFlagDebugGraphicsPreferD3D11"] = true;
    object["FFlagDisablePostFx"] = true;
    object["FIntFRMMinGrassDistance"] = 0;
    object["FIntFRMMaxGrassDistance"] = 0;
    object["DFIntTextureQualityOverride"] = 2;
    std::string body = object.dump(2);
    // dump puts out "\n" between elements and escapes line breaks inside strings, so each "\n"
    // found here is layout and can be widened without altering a value.
    if (brk != "\n") {
        std::string crlf;
        for (char c : body) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        body = std::move(crlf);
    }
    // dump ends without a line break, so one is added only when the old file had it.
    if (final_break) body += brk;
    form.body = std::move(body);
    return encode_settings_text(form);
}

// --- Apply and restore -----------------------------------------------------------

Result<void> write_game_config(const fs::path& path, std::string_view bytes) {
    // A file that does not exist yet, or whose attribute cannot be read, is treated as writable.
    const bool was_read_only = platform::file_read_only(path).value_or(false);
    // Windows does not let a read-only file be replaced, and players set the attribute to stop a
    // game from rewriting its settings. Failure to clear it is not reported here; the write that
    // follows then fails and reports it.
    if (was_read_only) (void)platform::set_file_read_only(path, false);
    auto written = files::write_file_atomic(path, bytes);
    // The new file, or the old one when the write failed, gets the attribute back.
    if (was_read_only) (void)platform::set_file_read_only(path, true);
    return written;
}

namespace {

// Opens the local path but names the shown one in its messages. The caller gets raw bytes, so the
// same function serves settings files and backups.
Result<std::string> read_settings_file(const fs::path& local, std::string_view shown) {
    auto bytes = platform::read_regular_file(local, kMaxGameConfigBytes);
    if (bytes) return std::move(*bytes);
    switch (bytes.error()) {
    case platform::FileReadRefusal::missing:
        return fail(fmt::format("{}: the file does not exist.", shown));
    case platform::FileReadRefusal::not_regular:
        return fail(fmt::format("{}: not a plain file (links and junctions are not followed).", shown));
    case platform::FileReadRefusal::too_large:
        // The size in this message is fixed text and has to change together with
        // kMaxGameConfigBytes.
        return fail(fmt::format("{}: the file is larger than 16 MiB.", shown));
    case platform::FileReadRefusal::failed:
        break;
    }
    return fail(fmt::format("{}: the file cannot be read.", shown));
}

// A link or junction along the way could lead a write or a delete to a different file from the one
// shown, so callers run this check before they change anything at the path.
Result<void> refuse_reparse_points(const fs::path& local, std::string_view shown) {
    if (platform::path_free_of_reparse_points(local)) return {};
    return fail(fmt::format("{}: refused, the path leads through a link or junction.", shown));
}

struct Target {
    const Profile* profile = nullptr;
    GameConfigEntry entry;
    std::optional<FoundConfigFile> file;
};

// Scans all profiles to get one row. It uses scan_profiles and not scan_game_configs because it
// needs the located file as well, and can do without the process list; entry.running is therefore
// not filled in.
Result<Target> find_target(std::string_view game_id, const GameConfigRoots& roots,
                           const fs::path& backups_dir) {
    // The temporary vector lives until the loop ends, and the function returns on the match, so
    // moving the parts out of the row harms nothing.
    for (auto& row : scan_profiles(roots, backups_dir))
        if (row.entry.game_id == game_id)
            return Target{find_profile(game_id), std::move(row.entry), std::move(row.file)};
    return fail(fmt::format("Unknown game profile: {}", game_id));
}

// Copies the file as it is now into the backup folder, with the path it came from
// recorded first.
Result<void> take_backup(const FoundConfigFile& file, const fs::path& backup, const fs::path& backups_dir) {
    // Reading comes first, so a file that cannot be read ends the attempt before anything is
    // created in the backup folder.
    auto bytes = read_settings_file(file.local, file.text);
    if (!bytes) return fail(bytes.error());
    if (auto ok = refuse_reparse_points(backups_dir, text::path_utf8(backups_dir)); !ok) return ok;
    std::error_code ec;
    fs::create_directories(backups_dir, ec);
    if (ec) return fail(fmt::format("{}: {}", text::path_utf8(backups_dir), ec.message()));
    // The existence of the ".bak" file is what marks the slot as used. A stop between the two
    // writes leaves just a record, and the next apply starts the backup over; in the other order
    // it could leave a backup that passes for that of any file.
    if (auto ok = files::write_file_atomic(source_record_of(backup), file.text); !ok) return ok;
    // The raw bytes are stored, not the decoded text, so a restore gives back the exact file.
    return files::write_file_atomic(backup, *bytes);
}

} // namespace

Result<std::vector<GameConfigEntry>> apply_game_config(std::string_view game_id, const GameConfigRoots& roots,
                                                       const fs::path& backups_dir) {
    auto target = find_target(game_id, roots, backups_dir);
    if (!target) return fail(target.error());
    const auto& entry = target->entry;
    if (!entry.detected || entry.config_path.empty() || !target->file)
        return fail(
            fmt::format("{}: not found on this PC yet (launch the game at least once).", entry.game_name));
    const auto& file = *target->file;
    if (auto ok = refuse_reparse_points(file.local, file.text); !ok) return fail(ok.error());

    // A file other than the one backed up before gets its own backup first.
    const auto backup = backup_for(backups_dir, game_id, file.text);
    const auto created_marker = game_config_created_marker_path(backups_dir, game_id);
    const bool file_there = path_exists(file.local);
    // Once a backup or marker exists, no further one is taken. A second apply would otherwise save
    // the already changed file over the original.
    const bool first_change = !path_exists(backup) && !path_exists(created_marker);
    // A missing file gets this far only for Roblox, where detection looks at the version folder;
    // other profiles need the file itself to be detected.
    if (first_change && file_there)
        if (auto ok = take_backup(file, backup, backups_dir); !ok)
            return fail("Backup failed: " + ok.error());

    if (target->profile->editor == Editor::json) {
        std::error_code ec;
        // The "ClientSettings" folder is not part of what detection requires, so it may have to be
        // created.
        fs::create_directories(file.local.parent_path(), ec);
        if (ec) return fail(fmt::format("{}: {}", text::path_utf8(file.local.parent_path()), ec.message()));
        std::optional<std::string> old;
        if (file_there)
            if (auto bytes = platform::read_regular_file(file.local, kMaxGameConfigBytes))
                old = std::move(*bytes);
        const auto bytes = apply_roblox_profile(old ? std::optional<std::string_view>(*old) : std::nullopt);
        // The game had no such file: remember that this change created it, so that a
        // restore removes only this file and a later apply takes no backup of it.
        const bool created = (first_change && !file_there) || path_exists(created_marker);
        // An existing marker is rewritten on later applies too. It has to match the newest bytes,
        // or restore would take the file for one the player has edited and refuse to remove it.
        if (created) {
            if (auto ok = refuse_reparse_points(backups_dir, text::path_utf8(backups_dir)); !ok)
                return fail("Backup failed: " + ok.error());
            // The error is not examined here because without the folder the marker write right
            // below fails and reports the problem.
            fs::create_directories(backups_dir, ec);
            // The marker goes down before the settings file, so a file created here cannot be left
            // without one. If the second write fails, a restore finds no settings file and just
            // clears the marker.
            if (auto ok = files::write_file_atomic(created_marker, bytes); !ok)
                return fail("Backup failed: " + ok.error());
        }
        if (auto ok = write_game_config(file.local, bytes); !ok) return fail(ok.error());
        return scan_game_configs(roots, backups_dir);
    }

    auto raw = read_settings_file(file.local, file.text);
    if (!raw) return fail(raw.error());
    auto decoded = decode_settings_text(*raw);
    if (!decoded) return fail(fmt::format("{}: {}.", file.text, decoded.error()));
    // The processor is queried only for the one profile whose values depend on it.
    const std::uint32_t workers = game_id == "cod" ? cod_worker_count(optimizer::cpu_profile()) : 0;
    // Only the body is replaced; encoding and mark stay in decoded, so the file is written back in
    // the form it was read in.
    decoded->body = apply_profile_to_text(game_id, file_name_of(file.text), decoded->body, workers);
    if (auto ok = write_game_config(file.local, encode_settings_text(*decoded)); !ok) return fail(ok.error());
    // The new scan reads the flags back from disk, so the caller sees the state that was actually
    // reached.
    return scan_game_configs(roots, backups_dir);
}

// Ends in one of three ways: the stored backup is written back, a file that apply created is
// deleted, or the call is refused with a reason. The first two also remove the backup or marker,
// so the next apply counts as a first change again.
Result<std::vector<GameConfigEntry>>
restore_game_config(std::string_view game_id, const GameConfigRoots& roots, const fs::path& backups_dir) {
    auto target = find_target(game_id, roots, backups_dir);
    if (!target) return fail(target.error());
    const auto& file = target->file;
    const auto first = game_config_backup_path(backups_dir, game_id);
    // Without a located file there is no path to compare, so the first slot is used and the checks
    // below decide which message fits.
    const auto backup = file ? backup_for(backups_dir, game_id, file->text) : first;
    const auto created_marker = game_config_created_marker_path(backups_dir, game_id);

    // The backup of another file than the one found now is never written onto it.
    if (!path_exists(backup) && path_exists(first))
        return fail(fmt::format("Wiederherstellen abgelehnt: Die Sicherung stammt von {}, gefunden wurde jetzt "
                                "{}. Es wurde nichts überschrieben; die Sicherung bleibt erhalten.",
                                recorded_source(first).value_or("einer anderen Datei"),
                                file ? file->text : std::string("keine Datei")));
    // The first slot is empty as well at this point, since the check above has returned otherwise.
    // That leaves the marker as the only way to undo anything.
    if (!path_exists(backup)) {
        // Only a file this program created is removed, and only while it still holds
        // what the program wrote; the player's own file is never deleted.
        if (!path_exists(created_marker) || !file) return fail("No original backup found for this game.");
        if (auto ok = refuse_reparse_points(file->local, file->text); !ok)
            return fail("Restore failed: " + ok.error());
        // If the file is already gone, only the marker has to be cleared.
        if (path_exists(file->local)) {
            auto ours = platform::read_regular_file(created_marker, kMaxGameConfigBytes);
            auto now = platform::read_regular_file(file->local, kMaxGameConfigBytes);
            // Byte-for-byte comparison with the copy in the marker. If either side cannot be read,
            // the two count as different and the file is kept.
            if (!ours || !now || *ours != *now)
                return fail(
                    "Restore failed: the settings file was changed after the profile was applied, so it "
                    "was left as it is.");
            std::error_code ec;
            (void)platform::set_file_read_only(file->local, false);
            // The read-only attribute is cleared just before because Windows refuses to delete a
            // file that carries it.
            fs::remove(file->local, ec);
            if (ec) return fail(fmt::format("Restore failed: {}: {}", file->text, ec.message()));
        }
        std::error_code ec;
        // The marker goes last. If it went first and deleting the file failed, the file would look
        // like the player's own from then on.
        fs::remove(created_marker, ec);
        return scan_game_configs(roots, backups_dir);
    }

    // The detected flag is not asked for: a known path is enough, even when the file there has
    // since disappeared.
    if (!file || target->entry.config_path.empty())
        return fail(fmt::format("Restore failed: {} was not found on this PC.", target->entry.game_name));
    if (auto ok = refuse_reparse_points(file->local, file->text); !ok)
        return fail("Restore failed: " + ok.error());
    // The backup is read with the same size limit and the same refusal of links as a settings
    // file, and its bytes are written back without decoding.
    auto bytes = read_settings_file(backup, text::path_utf8(backup));
    if (!bytes) return fail("Restore failed: " + bytes.error());
    if (auto ok = write_game_config(file->local, *bytes); !ok) return fail("Restore failed: " + ok.error());
    std::error_code ec;
    // Reached only after the write succeeded, so a failed restore keeps its backup. The backup is
    // removed before its record, because a backup left behind without a record would be accepted
    // for any file found later.
    fs::remove(backup, ec);
    fs::remove(source_record_of(backup), ec);
    return scan_game_configs(roots, backups_dir);
}

} // namespace zz::games
