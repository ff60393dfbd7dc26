/*
 * Locates the games' settings on disk by probing known places: Steam libraries for Counter-Strike
 * 2 and Rust, folders under environment variables for Call of Duty and Fortnite. The Steam lookups
 * build on one list of library roots and take the first root that holds the wanted path, so the
 * order of that list decides. The Call of Duty lookup instead gathers its candidates from several
 * folders and ranks them by write time. A place that does not exist gives an empty result, not an
 * error.
 */
#include "audio/game_audio_files.hpp"

#include "core/text.hpp"
#include "platform/file_read.hpp"
#include "platform/process.hpp"
#include "platform/whole_file.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace zz::audio {
namespace fs = std::filesystem;

namespace {

// The error_code overload does not throw on a missing drive or a denied folder; such a path counts
// as absent.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// An empty variable counts as unset, so no caller builds a path on an empty base.
std::optional<fs::path> env_folder(const char* name) {
    auto v = platform::get_environment_variable(name);
    if (!v || v->empty()) return std::nullopt;
    return platform::local_path(*v);
}

fs::path joined(fs::path base, std::initializer_list<const char*> parts) {
    for (const char* p : parts)
        base /= p;
    return base;
}

// The suffix test also keeps out the backups: a name ending in ".audio.bak" matches none of the
// endings.
bool is_cod_options_name(const std::string& name) {
    const auto n = text::ascii_lower(name);
    if (n.starts_with("s.1.0.cod"))
        return n.ends_with(".txt") || n.ends_with(".txt0") || n.ends_with(".txt1");
    return n.starts_with("options.") && n.ends_with(".cst");
}

std::optional<fs::path> first_in_libraries(std::initializer_list<const char*> parts) {
    for (const auto& root : steam_library_roots())
        if (auto p = joined(root, parts); path_exists(p)) return p;
    return std::nullopt;
}

} // namespace

std::vector<fs::path> steam_library_roots() {
    std::vector<fs::path> out;
    for (const char* fixed : {"C:\\Program Files (x86)\\Steam", "C:\\Program Files\\Steam", "D:\\SteamLibrary",
                              "E:\\SteamLibrary", "D:\\Steam", "E:\\Steam"}) {
        const auto p = platform::local_path(fixed);
        if (path_exists(p)) out.push_back(p);
    }
    // The library list only adds to the fixed folders; if it cannot be read, those found so far
    // are returned.
    auto vdf = files::read_file(platform::local_path("C:\\Program Files (x86)\\Steam\\steamapps\\libraryfolders.vdf"));
    if (!vdf) return out;
    std::size_t start = 0;
    while (start <= vdf->size()) {
        auto end = vdf->find('\n', start);
        if (end == std::string::npos) end = vdf->size();
        const std::string line(text::trim_unicode_space(text::sanitize_utf8(vdf->substr(start, end - start))));
        start = end + 1;
        if (!line.starts_with("\"path\"")) continue;
        std::vector<std::string> pieces;
        std::size_t from = 0;
        // Splitting at the quotes turns "path" "D:\\Games" into an empty piece, path, the gap,
        // D:\\Games and an empty piece, so the folder is piece 3.
        for (std::size_t q; (q = line.find('"', from)) != std::string::npos; from = q + 1)
            pieces.push_back(line.substr(from, q - from));
        pieces.push_back(line.substr(from));
        if (pieces.size() < 4) continue;
        std::string folder;
        // The file escapes backslashes. Each pair is copied once and its second half skipped, so
        // D:\\Games becomes D:\Games.
        for (std::size_t i = 0; i < pieces[3].size(); ++i) {
            folder.push_back(pieces[3][i]);
            if (pieces[3][i] == '\\' && i + 1 < pieces[3].size() && pieces[3][i + 1] == '\\') ++i;
        }
        const auto p = platform::local_path(folder);
        if (path_exists(p) && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    }
    return out;
}

std::vector<fs::path> collect_cod_config_files() {
    std::vector<fs::path> folders;
    if (auto local = env_folder("LOCALAPPDATA")) folders.push_back(joined(*local, {"Activision", "Call of Duty", "players"}));
    if (auto user = env_folder("USERPROFILE")) {
        folders.push_back(joined(*user, {"Documents", "Call of Duty", "players"}));
        folders.push_back(joined(*user, {"OneDrive", "Documents", "Call of Duty", "players"}));
        folders.push_back(joined(*user, {"OneDrive", "Dokumente", "Call of Duty", "players"}));
    }
    struct Found {
        fs::path path;
        std::optional<fs::file_time_type> time;
    };
    std::vector<Found> found;
    for (const auto& folder : folders) {
        std::error_code ec;
        // A folder that is missing sets ec and the loop body never runs; an error midway ends this
        // folder but keeps the files already found.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code fe;
            if (!it->is_regular_file(fe) || fe) continue;
            if (!is_cod_options_name(text::path_utf8(it->path().filename()))) continue;
            std::error_code te;
            const auto t = fs::last_write_time(it->path(), te);
            found.push_back({it->path(), te ? std::nullopt : std::optional(t)});
        }
    }
    // Two files without a time compare as equal both ways, which keeps this a valid ordering for
    // the sort.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.time && b.time) return *a.time > *b.time;
        return a.time.has_value() && !b.time.has_value();
    });
    std::vector<fs::path> out;
    for (auto& f : found)
        out.push_back(std::move(f.path));
    return out;
}

std::optional<fs::path> find_cod_config_file() {
    auto all = collect_cod_config_files();
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<fs::path> find_cs2_cfg_dir() {
    return first_in_libraries({"steamapps", "common", "Counter-Strike Global Offensive", "game", "csgo", "cfg"});
}

std::optional<fs::path> find_rust_client_cfg() {
    return first_in_libraries({"steamapps", "common", "Rust", "cfg", "client.cfg"});
}

std::optional<fs::path> find_fortnite_settings_file() {
    auto local = env_folder("LOCALAPPDATA");
    if (!local) return std::nullopt;
    auto p = joined(*local, {"FortniteGame", "Saved", "Config", "WindowsClient", "GameUserSettings.ini"});
    if (!path_exists(p)) return std::nullopt;
    return p;
}

// Uses += because /= would add a child path: client.cfg becomes client.cfg.audio.bak in the same
// folder.
fs::path audio_backup_path(const fs::path& file) {
    auto p = file;
    p += ".audio.bak";
    return p;
}

} // namespace zz::audio
