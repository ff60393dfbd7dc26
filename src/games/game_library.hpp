#pragma once
// The library of installed games: Steam, Epic Games, GOG and Ubisoft Connect from
// their own records, the EA app, Battle.net, Riot Games and Rockstar Games from the
// Windows uninstall keys. Every scan reads afresh and changes nothing.
#include "core/json.hpp"
#include "core/strict_read.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::games {

// One item of the Epic catalog ("namespace" in its JSON form).
struct EpicCatalogId {
    std::string namespace_name;
    std::string item_id;
    bool operator==(const EpicCatalogId&) const = default;
    auto operator<=>(const EpicCatalogId&) const = default;
};

struct InstalledGame {
    std::string id; // launcher slug, ":" and the launcher's own id
    std::string name;
    std::string launcher;
    std::string install_dir;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> config_game_id;
    std::optional<EpicCatalogId> epic_catalog;
};

void to_json(Json& j, const EpicCatalogId& id);
void to_json(Json& j, const InstalledGame& game);
Result<EpicCatalogId> read_epic_catalog_id(const Json& value);

// A namespace of 1 to 64 letters, digits, "-" or "_", and an item id of exactly 32
// hexadecimal digits.
bool is_valid_epic_catalog_id(const EpicCatalogId& id);
std::optional<EpicCatalogId> epic_catalog_id_from_manifest(const Json& manifest);

using VdfPairs = std::vector<std::pair<std::string, std::string>>;
// The "key" "value" lines of a Valve key-value file, keys in ASCII lower case.
VdfPairs parse_vdf_pairs(std::string_view text);
std::optional<std::string> vdf_value(const VdfPairs& pairs, std::string_view key);

// A path that would reach another computer or a device namespace ("\\host\share",
// "\\?\...", "\\.\..."): never probed by a scan, so that listing games cannot make
// Windows sign in to a remote host or wait on one.
bool is_remote_or_device_path(std::string_view windows_path);

// The candidate Steam install folders, registry first, then the two defaults.
std::vector<std::string> steam_root_dirs();
// The Steam library roots: each install folder and every "path" of its
// libraryfolders.vdf that holds a "steamapps" folder, without duplicates.
std::vector<std::string> steam_library_dirs();
void add_steam_library_dir(std::vector<std::string>& list, const std::string& folder);

std::optional<std::string> config_game_id(std::string_view launcher, std::string_view native_id,
                                          std::string_view name);
// The games of one scan with the folders they hold (trailing backslashes dropped, in
// ASCII lower case), so that a folder is listed once.
struct LibraryList {
    std::vector<InstalledGame> games;
    std::set<std::string> folder_keys;
};
// Appends the game unless its name is blank, its folder is missing or a game with
// the same folder is listed already.
void add_library_game(LibraryList& list, std::string_view launcher, std::string_view native_id,
                      std::string_view name, std::string_view install_dir, std::optional<std::uint64_t> size);

std::vector<InstalledGame> scan_installed_games();

// Manifests and library files larger than this are not read.
inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;

} // namespace zz::games

namespace zz::json {
template <>
struct Read<games::EpicCatalogId>
    : ReadBy<games::EpicCatalogId, games::read_epic_catalog_id, "EpicCatalogId"> {};
} // namespace zz::json
