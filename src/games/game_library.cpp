/*
 * Builds the list of installed games from the records that launchers leave in manifest files and
 * in the registry. Each scanner reads one source, drops tools and unfinished entries, and hands
 * the rest to add_library_game, which checks the folder and builds the entry. The scanners share
 * one LibraryList, whose folder keys let the first scanner that reports a folder keep it. The
 * order of calls in scan_installed_games therefore decides which launcher a game is listed under.
 * A record that is missing or cannot be read is skipped, and the scan goes on.
 */
#include "games/game_library.hpp"

#include "core/text.hpp"
#include "platform/file_read.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>

namespace zz::games {
namespace {

using platform::RegRoot;
using platform::RegView;

// Compared as text with the manifest's appid, so an entry must be spelled exactly as Steam writes
// it, with no leading zeros.
constexpr std::array<std::string_view, 9> kSteamToolAppIds = {
    "228980", "250820", "1070560", "1391110", "1628350", "1493710", "1826330", "1161040", "431960"};

// Matched against the whole display name after lower_trimmed, so entries must be lower case.
// "Steam" is skipped, but a game with "steam" inside a longer name is not.
constexpr std::array<std::string_view, 10> kLauncherPrograms = {"ea app",          "origin",
                                                                "battle.net",      "riot client",
                                                                "riot vanguard",   "rockstar games launcher",
                                                                "ubisoft connect", "epic games launcher",
                                                                "steam",           "gog galaxy"};

// The markers are searched for inside a lower-cased uninstall command, so they must be lower case
// as well. Rows are tried from the top, and the first hit names the launcher.
struct UninstallMarkers {
    std::string_view launcher;
    std::vector<std::string_view> markers;
};
const std::array<UninstallMarkers, 4> kUninstallMarkers = {{
    {"EA app", {"ea desktop", "eainstaller", "electronic arts\\ea desktop", "origin"}},
    {"Battle.net", {"battle.net"}},
    {"Riot Games", {"riotclientservices"}},
    {"Rockstar Games", {"rockstar games\\launcher"}},
}};

constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The copy into a string is made in the same expression, because the trimmed view may point into
// the temporary text from sanitize_utf8.
std::string trimmed(std::string_view s) {
    return std::string(text::trim_unicode_space(text::sanitize_utf8(s)));
}

std::string lower_trimmed(std::string_view s) {
    return text::ascii_lower(trimmed(s));
}

// last_component and duplicate_key know only the backslash, so a path such as C:/Games/X has to
// pass through here before it reaches them.
std::string backslashed(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// Also used for registry keys. An empty base gives the child alone, without a leading backslash
// that would turn it into a rooted path.
std::string join_windows(std::string_view base, std::string_view child) {
    std::string out(base);
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += child;
    return out;
}

// The entry exists (its metadata can be read); remote and device paths are never
// asked about.
bool probe_exists(std::string_view windows_path) {
    if (is_remote_or_device_path(windows_path)) return false;
    return platform::file_metadata_readable(windows_path);
}

// Nothing means that the file gave no text within the kMaxManifestBytes limit, and callers skip
// it.
std::optional<std::string> read_capped_text(const std::filesystem::path& file) {
    auto bytes = platform::read_regular_file(file, kMaxManifestBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// The whole text must be a number. One leading plus is removed because from_chars does not accept
// it. "+42" gives 42, while "", "+", "-5" and "12a" give nothing, as does 18446744073709551616,
// which is one above the largest value.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}

std::string duplicate_key(std::string_view folder_text) {
    std::string key(folder_text);
    while (!key.empty() && key.back() == '\\')
        key.pop_back();
    return text::ascii_lower(key);
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The directory's entries in name order, as NTFS lists them; nothing when it cannot
// be listed.
std::vector<std::filesystem::path> list_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // The error_code forms do not throw. A failure midway ends the loop, and the entries read so
    // far are kept.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

// Keys are asked for in lower case because parse_vdf_pairs folds them. A manifest without an id, a
// name or a folder is skipped, whereas a missing or malformed size only leaves the size unset.
void scan_steam(LibraryList& list) {
    for (const auto& library : steam_library_dirs()) {
        const auto steamapps = join_windows(library, "steamapps");
        for (const auto& file : list_files(platform::local_path(steamapps))) {
            const auto file_name = text::path_utf8(file.filename());
            if (!file_name.starts_with("appmanifest_") || !file_name.ends_with(".acf")) continue;
            auto content = read_capped_text(file);
            if (!content) continue;
            const auto pairs = parse_vdf_pairs(*content);
            auto app_id = vdf_value(pairs, "appid");
            auto name = vdf_value(pairs, "name");
            auto install = vdf_value(pairs, "installdir");
            if (!app_id || !name || !install) continue;
            if (std::find(kSteamToolAppIds.begin(), kSteamToolAppIds.end(), *app_id) !=
                kSteamToolAppIds.end())
                continue;
            const auto lower = text::ascii_lower(*name);
            // The space after "proton" matters: "Proton 9.0" is dropped, but a title that merely
            // begins with those letters stays. The last two tests look at the end of the name
            // only.
            if (lower.starts_with("proton ") || lower.find("redistributable") != std::string::npos ||
                lower.starts_with("steam linux runtime") || ends_with(lower, " dedicated server") ||
                ends_with(lower, " sdk"))
                continue;
            std::optional<std::uint64_t> size;
            if (auto s = vdf_value(pairs, "sizeondisk")) size = parse_u64(*s);
            // installdir is a folder name, not a path, and is resolved under steamapps\common of
            // the library that holds the manifest.
            add_library_game(list, "Steam", *app_id, *name,
                             join_windows(join_windows(steamapps, "common"), *install), size);
        }
    }
}

void scan_epic(LibraryList& list) {
    auto base = platform::environment_path("PROGRAMDATA");
    const auto dir = (base ? *base : platform::local_path("C:\\ProgramData")) / "Epic" / "EpicGamesLauncher" /
                     "Data" / "Manifests";
    for (const auto& file : list_files(dir)) {
        if (file.extension() != ".item") continue;
        auto content = read_capped_text(file);
        if (!content) continue;
        // With exceptions switched off, malformed JSON comes back as a discarded value, so one bad
        // manifest does not end the scan.
        const Json manifest = Json::parse(*content, nullptr, false);
        if (manifest.is_discarded() || !manifest.is_object()) continue;
        // A manifest without a category array is let through; one with an array must list "games"
        // in it.
        if (auto cats = manifest.find("AppCategories"); cats != manifest.end() && cats->is_array()) {
            const bool game = std::any_of(cats->begin(), cats->end(), [](const Json& c) {
                return c.is_string() && c.get<std::string>() == "games";
            });
            if (!game) continue;
        }
        if (auto inc = manifest.find("bIsIncompleteInstall");
            inc != manifest.end() && inc->is_boolean() && inc->get<bool>())
            continue;
        auto display = manifest.find("DisplayName");
        auto location = manifest.find("InstallLocation");
        if (display == manifest.end() || !display->is_string() || location == manifest.end() ||
            !location->is_string())
            continue;
        const auto display_name = display->get<std::string>();
        std::string native_id = display_name;
        if (auto app = manifest.find("AppName"); app != manifest.end() && app->is_string())
            native_id = app->get<std::string>();
        std::optional<std::uint64_t> size;
        // Negative and fractional sizes are left unset. The signed branch is tested for a value of
        // at least 0 before the cast, which would otherwise turn -1 into a huge number.
        if (auto s = manifest.find("InstallSize"); s != manifest.end() && s->is_number_unsigned())
            size = s->get<std::uint64_t>();
        else if (s != manifest.end() && s->is_number_integer() && s->get<std::int64_t>() >= 0)
            size = static_cast<std::uint64_t>(s->get<std::int64_t>());
        // add_library_game returns nothing and may refuse the entry. Comparing the count shows
        // whether back() is this game; without that, the catalog id would go to the game added
        // before it, or to no element at all when the list is empty.
        const auto before = list.games.size();
        add_library_game(list, "Epic Games", native_id, display_name, location->get<std::string>(), size);
        if (list.games.size() > before)
            list.games.back().epic_catalog = epic_catalog_id_from_manifest(manifest);
    }
}

// The subkey name serves as the native id. An entry needs both a name and a path to count.
void scan_gog(LibraryList& list) {
    constexpr std::string_view base = "SOFTWARE\\GOG.com\\Games";
    for (const auto& k : platform::reg_enum_subkeys(RegRoot::local_machine, base, RegView::view32)) {
        const auto key = join_windows(base, k);
        auto name = platform::reg_read_string(RegRoot::local_machine, key, "gameName", RegView::view32);
        auto path = platform::reg_read_string(RegRoot::local_machine, key, "path", RegView::view32);
        if (name && path) add_library_game(list, "GOG", k, *name, *path, std::nullopt);
    }
}

// The last component of a Windows path; nothing for a drive or root alone.
std::optional<std::string> last_component(std::string_view path) {
    // Without this, "D:\Games\Anno\" would end in an empty component. "C:\" is cut to "C:", which
    // the drive test below turns into nothing.
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    const auto slash = path.rfind('\\');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || (name.size() == 2 && name[1] == ':'))
        return std::nullopt;
    return std::string(name);
}

// The game takes the name of its install folder, since the only value read here is the path.
// D:/Ubisoft/Anno 1800/ yields "Anno 1800".
void scan_ubisoft(LibraryList& list) {
    constexpr std::string_view base = "SOFTWARE\\Ubisoft\\Launcher\\Installs";
    for (const auto& k : platform::reg_enum_subkeys(RegRoot::local_machine, base, RegView::view32)) {
        auto dir = platform::reg_read_string(RegRoot::local_machine, join_windows(base, k), "InstallDir",
                                             RegView::view32);
        if (!dir) continue;
        const auto path = backslashed(*dir);
        auto name = last_component(path);
        if (!name) continue;
        add_library_game(list, "Ubisoft Connect", k, *name, path, std::nullopt);
    }
}

// The uninstall command is tried before the publisher, so a marker wins even when the publisher is
// unknown. The first two arguments and the display name must already be lower case. Nothing means
// the entry belongs to no launcher handled here.
std::optional<std::string> uninstall_launcher(std::string_view uninstall_lower, std::string_view publisher,
                                              std::string_view display_lower) {
    for (const auto& row : kUninstallMarkers)
        for (auto marker : row.markers)
            if (uninstall_lower.find(marker) != std::string_view::npos) return std::string(row.launcher);
    if (publisher == "rockstar games" || publisher == "rockstar games, inc" ||
        publisher == "rockstar games, inc.") {
        if (display_lower == "rockstar games launcher") return std::nullopt;
        return "Rockstar Games";
    }
    if (publisher == "riot games, inc") {
        if (display_lower == "riot client") return std::nullopt;
        return "Riot Games";
    }
    return std::nullopt;
}

void scan_uninstall(LibraryList& list) {
    // One program can show up in several of these places. The folder check in add_library_game
    // keeps the first.
    const std::array<std::pair<RegRoot, RegView>, 4> places = {{{RegRoot::local_machine, RegView::view64},
                                                                {RegRoot::local_machine, RegView::view32},
                                                                {RegRoot::current_user, RegView::view64},
                                                                {RegRoot::current_user, RegView::view32}}};
    for (const auto& [root, view] : places) {
        for (const auto& k : platform::reg_enum_subkeys(root, kUninstallKey, view)) {
            const auto key = join_windows(kUninstallKey, k);
            auto display = platform::reg_read_string(root, key, "DisplayName", view);
            if (!display) continue;
            const auto display_lower = lower_trimmed(*display);
            if (std::find(kLauncherPrograms.begin(), kLauncherPrograms.end(), display_lower) !=
                kLauncherPrograms.end())
                continue;
            // An absent value becomes an empty text, which contains no marker, so the publisher
            // then decides.
            const auto uninstall =
                text::ascii_lower(platform::reg_read_string(root, key, "UninstallString", view).value_or(""));
            const auto publisher =
                lower_trimmed(platform::reg_read_string(root, key, "Publisher", view).value_or(""));
            auto launcher = uninstall_launcher(uninstall, publisher, display_lower);
            if (!launcher) continue;
            auto location = platform::reg_read_string(root, key, "InstallLocation", view);
            if (!location) continue;
            // A view into location, which outlives it. Quotes are stripped because a quoted path
            // would not be found on disk.
            std::string_view loc(*location);
            while (!loc.empty() && loc.front() == '"')
                loc.remove_prefix(1);
            while (!loc.empty() && loc.back() == '"')
                loc.remove_suffix(1);
            std::optional<std::uint64_t> size;
            if (auto opened = platform::reg_open_key_read(root, key, view))
                if (auto kib = platform::reg_key_get_dword(*opened, "EstimatedSize"))
                    size = static_cast<std::uint64_t>(*kib) * 1024;
            add_library_game(list, *launcher, k, *display, loc, size);
        }
    }
}

} // namespace

// The two key names must stay the same as those in read_epic_catalog_id, or a written id could not
// be read back.
void to_json(Json& j, const EpicCatalogId& id) {
    j = Json{{"namespace", id.namespace_name}, {"item_id", id.item_id}};
}

void to_json(Json& j, const InstalledGame& g) {
    j = Json{{"id", g.id},
             {"name", g.name},
             {"launcher", g.launcher},
             {"install_dir", g.install_dir},
             {"size_bytes", json::nullable(g.size_bytes)},
             {"config_game_id", json::nullable(g.config_game_id)},
             {"epic_catalog", g.epic_catalog ? Json(*g.epic_catalog) : Json(nullptr)}};
}

// The required calls carry no key, so their order has to follow the list of names. The character
// rules are not applied here; is_valid_epic_catalog_id holds them.
Result<EpicCatalogId> read_epic_catalog_id(const Json& value) {
    EpicCatalogId id;
    return json::RecordReader(value, "EpicCatalogId", {"namespace", "item_id"}, 2)
        .required(id.namespace_name)
        .required(id.item_id)
        .finish(id);
}

// The namespace has 1 to 64 ASCII letters, digits, hyphens or underscores; the item id has exactly
// 32 hex digits in either case.
bool is_valid_epic_catalog_id(const EpicCatalogId& id) {
    const auto& ns = id.namespace_name;
    if (ns.empty() || ns.size() > 64) return false;
    for (char c : ns)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    return id.item_id.size() == 32 && std::all_of(id.item_id.begin(), id.item_id.end(), is_hex);
}

// All or nothing: if one half is missing, is not text or breaks the format, no id is returned.
std::optional<EpicCatalogId> epic_catalog_id_from_manifest(const Json& manifest) {
    if (!manifest.is_object()) return std::nullopt;
    auto ns = manifest.find("CatalogNamespace");
    auto item = manifest.find("CatalogItemId");
    if (ns == manifest.end() || item == manifest.end() || !ns->is_string() || !item->is_string())
        return std::nullopt;
    EpicCatalogId id{ns->get<std::string>(), item->get<std::string>()};
    if (!is_valid_epic_catalog_id(id)) return std::nullopt;
    return id;
}

// Flattens the text into key and value pairs in file order and ignores nesting, so keys from inner
// blocks stand beside outer ones. Lines with braces or a lone key are skipped.
VdfPairs parse_vdf_pairs(std::string_view text) {
    VdfPairs out;
    std::size_t start = 0;
    // The test is <= so that a last line without a newline is handled by the same path; start then
    // becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto line = text::trim_unicode_space(text.substr(start, end - start));
        start = end + 1;
        std::vector<std::string_view> pieces;
        std::size_t from = 0;
        for (;;) {
            const auto quote = line.find('"', from);
            pieces.push_back(line.substr(from, quote == std::string_view::npos ? line.npos : quote - from));
            if (quote == std::string_view::npos) break;
            from = quote + 1;
        }
        // A line "appid" "730" splits at its quotes into five pieces: empty, appid, blank, 730,
        // empty. A lone key gives three. The count is tested first because it guards the indexing.
        if (pieces.size() < 5 || !pieces[0].empty() || !text::trim_unicode_space(pieces[2]).empty()) continue;
        std::string value;
        const auto raw = pieces[3];
        for (std::size_t i = 0; i < raw.size(); ++i) {
            value += raw[i];
            // Files write a backslash as two. D:\\Games becomes D:\Games, while a single backslash
            // is kept as it is.
            if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') ++i;
        }
        out.emplace_back(text::ascii_lower(pieces[1]), std::move(value));
    }
    return out;
}

// The first match wins, so a later key of the same name in an inner block does not replace it. The
// key must be given in lower case.
std::optional<std::string> vdf_value(const VdfPairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return std::nullopt;
}

bool is_remote_or_device_path(std::string_view p) {
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    return p.size() >= 2 && sep(p[0]) && (sep(p[1]) || p[1] == '?');
}

// Returns candidates that may repeat or not exist; add_steam_library_dir sorts that out.
std::vector<std::string> steam_root_dirs() {
    std::vector<std::string> out;
    if (auto p = platform::reg_read_string(RegRoot::current_user, "Software\\Valve\\Steam", "SteamPath",
                                           RegView::view64))
        out.push_back(backslashed(*p));
    if (auto p = platform::reg_read_string(RegRoot::local_machine, "SOFTWARE\\Valve\\Steam", "InstallPath",
                                           RegView::view32))
        out.push_back(*p);
    out.emplace_back("C:\\Program Files (x86)\\Steam");
    out.emplace_back("C:\\Program Files\\Steam");
    return out;
}

// A folder counts as a library only if it holds steamapps. Comparing without regard to case stops
// a root that is also listed in its own libraryfolders.vdf from being scanned twice.
void add_steam_library_dir(std::vector<std::string>& list, const std::string& folder) {
    if (!probe_exists(join_windows(folder, "steamapps"))) return;
    const auto lower = text::ascii_lower(folder);
    for (const auto& f : list)
        if (text::ascii_lower(f) == lower) return;
    list.push_back(folder);
}

std::vector<std::string> steam_library_dirs() {
    std::vector<std::string> list;
    for (const auto& root : steam_root_dirs()) {
        add_steam_library_dir(list, root);
        // The call above already refuses such a root, but the read below does not go through
        // probe_exists, so it needs its own check.
        if (is_remote_or_device_path(root)) continue;
        auto content =
            read_capped_text(platform::local_path(join_windows(root, "steamapps\\libraryfolders.vdf")));
        if (!content) continue;
        for (const auto& [key, value] : parse_vdf_pairs(*content))
            if (key == "path") add_steam_library_dir(list, value);
    }
    return list;
}

std::optional<std::string> config_game_id(std::string_view launcher, std::string_view native_id,
                                          std::string_view name) {
    // An exact app id is surer than a title and is tried first. Steam ids that are not listed fall
    // through to the name tests, as do other launchers.
    if (launcher == "Steam") {
        static const std::array<std::pair<std::string_view, std::string_view>, 9> by_app = {
            {{"730", "cs2"},
             {"252490", "rust"},
             {"359550", "r6siege"},
             {"271590", "gtav"},
             {"3240220", "gtav"},
             {"1172470", "apex"},
             {"2767030", "marvel_rivals"},
             {"1938090", "cod"},
             {"1962663", "cod"}}};
        for (const auto& [app, profile] : by_app)
            if (app == native_id) return std::string(profile);
    }
    const auto n = text::ascii_lower(name);
    auto has = [&](std::string_view s) { return n.find(s) != std::string::npos; };
    if (has("call of duty") || has("warzone")) return "cod";
    if (has("fortnite")) return "fortnite";
    if (has("valorant")) return "valorant";
    if (has("counter-strike 2")) return "cs2";
    if (has("apex legends")) return "apex";
    if (has("marvel rivals")) return "marvel_rivals";
    // Both words are needed, since other titles in the series also contain "rainbow six".
    if (has("rainbow six") && has("siege")) return "r6siege";
    if (has("grand theft auto v")) return "gtav";
    if (n == "gta v" || has("gtav")) return "gtav";
    // Compared whole, because "rust" also occurs inside other words, such as "trust".
    if (n == "rust") return "rust";
    return std::nullopt;
}

void add_library_game(LibraryList& list, std::string_view launcher, std::string_view native_id,
                      std::string_view name, std::string_view install_dir,
                      std::optional<std::uint64_t> size) {
    const auto clean_name = trimmed(name);
    if (clean_name.empty()) return;
    const auto folder = backslashed(text::sanitize_utf8(install_dir));
    // Checked before the key is stored, so a stale record for a deleted folder does not claim it.
    if (!probe_exists(folder)) return;
    // insert reports false when the key is already there, which makes the first launcher to report
    // a folder its owner.
    if (!list.folder_keys.insert(duplicate_key(folder)).second) return;
    std::string slug = text::ascii_lower(launcher);
    // "Epic Games" becomes "epic-games", so ids contain the launcher without spaces, followed by a
    // colon and the native id.
    std::replace(slug.begin(), slug.end(), ' ', '-');
    InstalledGame g;
    g.id = slug + ":" + std::string(native_id);
    g.name = clean_name;
    g.launcher = std::string(launcher);
    g.install_dir = folder;
    // Zero is treated as unknown and leaves the size unset.
    if (size && *size != 0) g.size_bytes = size;
    g.config_game_id = config_game_id(launcher, native_id, clean_name);
    list.games.push_back(std::move(g));
}

// The uninstall entries come last, so a game also known to its own launcher's scanner keeps the id
// and details found there.
std::vector<InstalledGame> scan_installed_games() {
    LibraryList found;
    scan_steam(found);
    scan_epic(found);
    scan_gog(found);
    scan_ubisoft(found);
    scan_uninstall(found);
    auto& list = found.games;
    // Each name is folded once here rather than in every comparison. The index leads back to the
    // game after sorting.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        keys.emplace_back(text::unicode_lower(list[i].name), i);
    // Stable, so games with equal names stay in scan order, Steam before Epic Games.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<InstalledGame> sorted;
    sorted.reserve(list.size());
    for (const auto& [_, i] : keys)
        sorted.push_back(std::move(list[i]));
    return sorted;
}

} // namespace zz::games
