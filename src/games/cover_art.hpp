#pragma once
// Cover pictures for the games library, as data URLs: from the Steam client's local
// picture cache, from the Epic store's catalog and image CDN, and from a fixed table
// of publisher pictures.
#include "core/json.hpp"
#include "games/game_library.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::games {

// ---- Steam: the local picture cache ----

inline constexpr std::size_t kSteamCoversPerRequest = 16;
inline constexpr std::uint64_t kMaxSteamCoverBytes = 524'288;

// The canonical "appcache\librarycache" folders of the Steam install folders.
std::vector<std::filesystem::path> steam_cover_cache_dirs();
// The candidate as a JPEG data URL when it lies inside the cache folder, is a regular
// file (no link or junction) of at most 512 KiB and starts like a JPEG.
std::optional<std::string> read_cover_data_url(const std::filesystem::path& cache_dir,
                                               const std::filesystem::path& candidate);
// The first 16 app ids of the request, each with its first picture found.
std::vector<std::pair<std::uint32_t, std::string>>
find_steam_cover_files(const std::vector<std::uint32_t>& app_ids,
                       const std::vector<std::filesystem::path>& cache_dirs);
Json steam_cover_map(const std::vector<std::uint32_t>& app_ids);

// ---- Downloads shared by the online covers ----

// One client per request: redirects are answered, never followed, and every request
// must end within its time limit.
struct CoverClient {
    std::chrono::milliseconds timeout{5000};
    // The body of a 200 answer of at most max_bytes; nothing otherwise.
    std::optional<std::string> get(const std::string& url, std::string_view accept,
                                   std::uint64_t max_bytes) const;
};

inline constexpr std::uint64_t kMaxCoverDownloadBytes = 786'432;
inline constexpr std::uint64_t kMaxCoverJsonBytes = 524'288;

// "image/jpeg", "image/png" or (when allowed) "image/webp" by the first bytes.
std::optional<std::string> picture_type(std::string_view bytes, bool allow_webp);

// ---- Epic ----

inline constexpr std::size_t kEpicCoversPerRequest = 4;

// Where the Epic lookups go; the defaults are the real services.
struct EpicServices {
    std::string content_api = "https://store-content-ipv4.ak.epicgames.com";
    std::string catalog_api = "https://api.egdata.app";
    std::vector<std::string> cdn_prefixes = {"https://cdn1.epicgames.com/", "https://cdn2.epicgames.com/",
                                             "https://cdn1.unrealengine.com/",
                                             "https://cdn2.unrealengine.com/"};
};

// The process-wide cache of Epic pictures: at most 32, emptied when full.
class EpicCoverCache {
  public:
    static constexpr std::size_t kCapacity = 32;
    std::optional<std::string> find(const EpicCatalogId& id);
    void store(const EpicCatalogId& id, std::string data_url);
    std::size_t size();
    void clear();

  private:
    std::mutex mutex_;
    std::map<EpicCatalogId, std::string> entries_;
};
EpicCoverCache& epic_cover_cache();

bool epic_item_matches(const EpicCatalogId& id, const Json& namespace_value, const Json& id_value);
std::optional<std::string> epic_cdn_cover_url(const EpicServices& services, std::string_view address);
std::optional<std::string> pick_epic_key_image(const EpicServices& services, const Json& document);
std::optional<Json> http_get_json(const CoverClient& client, const std::string& address);
std::optional<std::pair<std::string, std::string>> fetch_epic_cover(const CoverClient& client,
                                                                    const EpicServices& services,
                                                                    EpicCoverCache& cache,
                                                                    const EpicCatalogId& id);
// The first 4 ids, looked up in parallel; key "namespace:item_id" to data URL.
Json epic_cover_map(const std::vector<EpicCatalogId>& ids, const CoverClient& client,
                    const EpicServices& services, EpicCoverCache& cache);

// ---- Publisher pictures ----

inline constexpr std::size_t kPublisherCoversPerRequest = 8;

// The name trimmed and in ASCII lower case, and the row's picture address.
std::optional<std::pair<std::string, std::string>> publisher_cover_url(std::string_view name);
// The first 8 names that have a row, as (name key, address).
std::vector<std::pair<std::string, std::string>>
publisher_cover_requests(const std::vector<std::string>& names);
std::optional<std::string> download_cover_data_url(const CoverClient& client, const std::string& address);
Json publisher_cover_map(const std::vector<std::pair<std::string, std::string>>& requests,
                         const CoverClient& client);

} // namespace zz::games
