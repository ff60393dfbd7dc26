#include "textures/scan.hpp"

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "textures/dds.hpp"
#include "textures/kinds.hpp"
#include "textures/work_pool.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <fmt/format.h>
#include <fstream>

namespace zz::textures {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 18> kMultiplayerTitles = {"counter-strike global offensive",
                                                                 "counter-strike 2",
                                                                 "valorant",
                                                                 "fortnite",
                                                                 "call of duty",
                                                                 "apex legends",
                                                                 "pubg",
                                                                 "tom clancy's rainbow six siege",
                                                                 "rust",
                                                                 "escape from tarkov",
                                                                 "league of legends",
                                                                 "overwatch",
                                                                 "destiny 2",
                                                                 "helldivers 2",
                                                                 "war thunder",
                                                                 "dead by daylight",
                                                                 "dota 2",
                                                                 "rocket league"};
constexpr std::array<std::string_view, 14> kAntiCheatWords = {
    "easyanticheat", "battleye",   "bedaisy",  "beservice", "vanguard", "vgtray",     "eaanticheat",
    "faceit",        "punkbuster", "xigncode", "gameguard", "ricochet", "anti-cheat", "anticheat"};

constexpr std::string_view kMissingFolder = "Ordner existiert nicht oder ist kein Verzeichnis.";
constexpr std::string_view kWindowsFolder = "Windows-Systemverzeichnis ist strikt gesperrt.";
constexpr std::string_view kSystemFolder =
    "Programm- und Datenordner von Windows sind gesperrt. Bitte den Ordner eines einzelnen Spiels oder "
    "Mods wählen.";
constexpr std::string_view kRedirectedFolder =
    "Ordner ist umgeleitet (Verknüpfung oder Junction) und wird nicht verwendet.";

TextureFolderSafety refused(std::string path, std::string_view reason, std::vector<std::string> markers) {
    return {std::move(path), false, std::string(reason), std::move(markers)};
}

// Lower case, forward slashes as backslashes, the "\\?\" and "\\.\" prefixes and
// doubled or trailing separators removed, so every spelling of a path compares equal.
std::string normalized_text(std::string_view text) {
    auto s = text::ascii_lower(text);
    std::ranges::replace(s, '/', '\\');
    if (s.starts_with("\\\\?\\unc\\"))
        s = "\\\\" + s.substr(8);
    else if (s.starts_with("\\\\?\\") || s.starts_with("\\\\.\\"))
        s.erase(0, 4);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\\' && !out.empty() && out.back() == '\\' && i > 1)) out += s[i];
    while (out.size() > 3 && out.back() == '\\')
        out.pop_back();
    return out;
}

bool is_drive_letter(char c) {
    return c >= 'a' && c <= 'z';
}

// "x:\windows" or below it, on any drive.
bool names_a_windows_folder(const std::string& n) {
    if (n.size() < 10 || !is_drive_letter(n[0]) || n.substr(1, 9) != ":\\windows") return false;
    return n.size() == 10 || n[10] == '\\';
}

fs::path resolved(const fs::path& p) {
    if (auto f = platform::final_path(p)) return *f;
    return p.lexically_normal();
}

std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
        auto t = text::ascii_lower(text::path_utf8(part));
        std::ranges::replace(t, '/', '\\');
        if (t.empty() || t == ".") continue;
        out.push_back(std::move(t));
    }
    return out;
}

// The Windows folder, Program Files and ProgramData, in their final form; a folder
// is refused when it lies in the Windows folder or ProgramData or holds any of them.
std::optional<TextureFolderSafety> system_folder_verdict(const std::string& path_text,
                                                         const fs::path& folder) {
    const auto lower = text::ascii_lower(path_text);
    const auto normal = normalized_text(path_text);
    if (lower == "c:\\" || normal == "c:\\" || names_a_windows_folder(normal))
        return refused(path_text, kWindowsFolder, {"Windows System"});
    const auto real = resolved(folder);
    if (names_a_windows_folder(normalized_text(text::path_utf8(real))))
        return refused(path_text, kWindowsFolder, {"Windows System"});
    if (auto windows = platform::windows_directory()) {
        const auto w = resolved(*windows);
        if (path_within(real, w) || path_within(w, real))
            return refused(path_text, kWindowsFolder, {"Windows System"});
    }
    // Any other Windows installation: a "Windows" folder with its System32, the
    // folder itself, one of its ancestors or its own sub-folder.
    std::error_code ec;
    if (fs::is_directory(real / "Windows" / "System32", ec))
        return refused(path_text, kWindowsFolder, {"Windows System"});
    for (auto p = real; !p.empty(); p = p.parent_path()) {
        if (text::iequals_ascii(text::path_utf8(p.filename()), "windows") &&
            fs::is_directory(p / "System32", ec))
            return refused(path_text, kWindowsFolder, {"Windows System"});
        if (p == p.parent_path()) break;
    }
    using platform::KnownFolder;
    for (auto which :
         {KnownFolder::program_data, KnownFolder::program_files, KnownFolder::program_files_x86}) {
        const auto known = platform::known_folder_path(which);
        if (!known) continue;
        const auto k = resolved(*known);
        const bool inside = which == KnownFolder::program_data && path_within(real, k);
        if (inside || path_within(k, real))
            return refused(path_text, kSystemFolder, {"Systemordner: " + text::path_utf8(*known)});
    }
    return std::nullopt;
}

void add_unique(std::vector<std::string>& markers, std::string marker) {
    if (std::ranges::find(markers, marker) == markers.end()) markers.push_back(std::move(marker));
}

void mark_anti_cheat_entry(const fs::path& entry, std::vector<std::string>& markers) {
    auto name = text::path_utf8(entry.filename());
    if (name.empty()) name = text::path_utf8(entry);
    const auto lower = text::ascii_lower(name);
    for (auto word : kAntiCheatWords)
        if (lower.find(word) != std::string::npos)
            add_unique(markers, fmt::format("Anti-Cheat-Datei: {}", name));
}

bool is_plain_directory(const fs::path& p) {
    const auto a = platform::path_attributes(p);
    return a && a->directory && !a->reparse_point;
}

// Entries of one folder; an unreadable folder or entry gives what could be read.
std::vector<fs::path> entries_of(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    while (!ec && it != end) {
        out.push_back(it->path());
        it.increment(ec);
    }
    return out;
}

void walk_for_markers(const fs::path& dir, int depth, std::vector<std::string>& markers) {
    if (depth >= 2) return;
    for (const auto& entry : entries_of(dir)) {
        mark_anti_cheat_entry(entry, markers);
        if (is_plain_directory(entry)) walk_for_markers(entry, depth + 1, markers);
    }
}

void walk_for_dds(const fs::path& dir, std::vector<fs::path>& out) {
    for (const auto& entry : entries_of(dir)) {
        const auto a = platform::path_attributes(entry);
        if (!a || a->reparse_point) continue;
        if (a->directory) {
            walk_for_dds(entry, out);
        } else if (text::iequals_ascii(text::path_utf8(entry.extension()), ".dds")) {
            std::error_code ec;
            if (fs::is_regular_file(fs::symlink_status(entry, ec))) out.push_back(entry);
        }
    }
}

std::optional<ScannedTexture> analyze_one(const fs::path& file, const fs::path& folder,
                                          TexturePreset preset) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // The header is all the scan needs; the pixel data stays on disk.
    std::array<std::uint8_t, kDdsMaxHeaderBytes> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const auto got = static_cast<std::size_t>(in.gcount());
    auto texture = read_dds_header(std::span<const std::uint8_t>(head.data(), got));
    if (!texture) return std::nullopt;
    const auto kind = texture_format_kind(*texture);
    if (!kind) return std::nullopt;

    ScannedTexture t;
    t.file_path = text::path_utf8(file);
    t.relative_path = relative_path_text(file, folder);
    t.width = texture->header.width;
    t.height = texture->header.height;
    t.mipmap_levels = std::max(1u, dds_mip_count(*texture));
    const auto role = texture_role_from_path(t.relative_path, *kind);
    t.estimated_vram_bytes = estimate_texture_vram(t.width, t.height, t.mipmap_levels, *kind);
    const auto plan = plan_texture_action(preset, role, t.width, t.height, *kind, t.mipmap_levels);
    t.projected_vram_bytes =
        std::min(t.estimated_vram_bytes, estimate_texture_vram(plan.new_width, plan.new_height,
                                                               plan.new_mip_levels, plan.target_kind));
    t.is_uncompressed = is_uncompressed(*kind);
    t.missing_mipmaps = std::max(t.width, t.height) >= 512 && t.mipmap_levels < 2;
    t.format_name = format_kind_label(*kind);
    t.role = role_label(role);
    t.file_size_bytes = size;
    t.recommended_action = plan.action_text;
    return t;
}

} // namespace

Json to_json_value(const TextureFolderSafety& s) {
    return Json{{"path", s.path},
                {"safe_for_razir_azadura", s.safe_for_razir_azadura},
                {"blocked_reason", json::nullable(s.blocked_reason)},
                {"detected_markers", s.detected_markers}};
}

Json to_json_value(const ScannedTexture& t) {
    return Json{{"file_path", t.file_path},
                {"relative_path", t.relative_path},
                {"width", t.width},
                {"height", t.height},
                {"mipmap_levels", t.mipmap_levels},
                {"format_name", t.format_name},
                {"role", t.role},
                {"file_size_bytes", t.file_size_bytes},
                {"estimated_vram_bytes", t.estimated_vram_bytes},
                {"is_uncompressed", t.is_uncompressed},
                {"missing_mipmaps", t.missing_mipmaps},
                {"recommended_action", t.recommended_action},
                {"projected_vram_bytes", t.projected_vram_bytes}};
}

Json to_json_value(const TextureScanReport& r) {
    Json entries = Json::array();
    for (const auto& e : r.entries)
        entries.push_back(to_json_value(e));
    return Json{{"folder_path", r.folder_path},
                {"safety", to_json_value(r.safety)},
                {"total_dds_files", r.total_dds_files},
                {"optimizable_files", r.optimizable_files},
                {"uncompressed_count", r.uncompressed_count},
                {"missing_mipmaps_count", r.missing_mipmaps_count},
                {"total_current_vram_bytes", r.total_current_vram_bytes},
                {"total_projected_vram_bytes", r.total_projected_vram_bytes},
                {"projected_savings_bytes", r.projected_savings_bytes},
                {"projected_savings_pct", r.projected_savings_pct},
                {"scan_duration_ms", r.scan_duration_ms},
                {"entries", std::move(entries)}};
}

bool path_within(const fs::path& inner, const fs::path& outer) {
    const auto a = components(inner);
    const auto b = components(outer);
    return !b.empty() && a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

TextureFolderSafety check_texture_folder_safety(const fs::path& folder) {
    const auto path_text = text::path_utf8(folder);
    const auto lower = text::ascii_lower(path_text);
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || ec) return refused(path_text, kMissingFolder, {});
    if (auto verdict = system_folder_verdict(path_text, folder)) return *verdict;
    if (!platform::path_free_of_reparse_points(folder))
        return refused(path_text, kRedirectedFolder, {"Umleitung"});

    std::vector<std::string> markers;
    for (auto title : kMultiplayerTitles)
        if (lower.find(title) != std::string::npos) markers.push_back(fmt::format("MP-Titel: {}", title));
    for (auto word : kAntiCheatWords)
        if (lower.find(word) != std::string::npos)
            markers.push_back(fmt::format("Anti-Cheat-Pfad: {}", word));
    mark_anti_cheat_entry(folder, markers);
    walk_for_markers(folder, 0, markers);
    if (markers.empty()) return {path_text, true, std::nullopt, {}};
    std::string joined;
    for (const auto& m : markers)
        joined += (joined.empty() ? "" : ", ") + m;
    const auto reason = fmt::format(
        "Gesperrt: Ordner gehört zu einem Spiel mit Anti-Cheat ({}). Nur Singleplayer- und Mod-Ordner sind "
        "erlaubt.",
        joined);
    return refused(path_text, reason, std::move(markers));
}

std::vector<fs::path> find_dds_files(const fs::path& folder) {
    std::vector<fs::path> out;
    walk_for_dds(folder, out);
    return out;
}

std::string relative_path_text(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty() && std::next(d) == folder.end()) break; // a trailing separator
        if (f == file.end() || *f != *d) return text::path_utf8(file);
    }
    fs::path rest;
    for (; f != file.end(); ++f)
        rest /= *f;
    if (rest.empty()) return text::path_utf8(file);
    return text::path_utf8(rest);
}

std::vector<ScannedTexture> analyze_textures_parallel(const std::vector<fs::path>& files,
                                                      const fs::path& folder, TexturePreset preset) {
    auto analysed = parallel_map<std::optional<ScannedTexture>>(
        files.size(), [&](std::size_t i) -> std::optional<ScannedTexture> {
            try {
                return analyze_one(files[i], folder, preset);
            } catch (...) {
                return std::nullopt;
            }
        });
    std::vector<ScannedTexture> out;
    for (auto& a : analysed)
        if (a) out.push_back(std::move(*a));
    return out;
}

TextureScanReport scan_texture_folder_impl(const fs::path& folder, TexturePreset preset) {
    const auto start = std::chrono::steady_clock::now();
    TextureScanReport r;
    r.folder_path = text::path_utf8(folder);
    r.safety = check_texture_folder_safety(folder);
    if (r.safety.safe_for_razir_azadura) {
        r.entries = analyze_textures_parallel(find_dds_files(folder), folder, preset);
        std::ranges::stable_sort(r.entries, [](const ScannedTexture& a, const ScannedTexture& b) {
            const auto sa = a.estimated_vram_bytes - a.projected_vram_bytes;
            const auto sb = b.estimated_vram_bytes - b.projected_vram_bytes;
            if (sa != sb) return sa > sb;
            return a.estimated_vram_bytes > b.estimated_vram_bytes;
        });
        for (const auto& e : r.entries) {
            ++r.total_dds_files;
            if (e.recommended_action != kOptimalSkip) ++r.optimizable_files;
            if (e.is_uncompressed) ++r.uncompressed_count;
            if (e.missing_mipmaps) ++r.missing_mipmaps_count;
            r.total_current_vram_bytes += e.estimated_vram_bytes;
            r.total_projected_vram_bytes += e.projected_vram_bytes;
        }
        r.projected_savings_bytes = r.total_current_vram_bytes > r.total_projected_vram_bytes
                                        ? r.total_current_vram_bytes - r.total_projected_vram_bytes
                                        : 0;
        if (r.total_current_vram_bytes > 0)
            r.projected_savings_pct = static_cast<double>(r.projected_savings_bytes) /
                                      static_cast<double>(r.total_current_vram_bytes) * 100.0;
    }
    r.scan_duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
    return r;
}

} // namespace zz::textures
