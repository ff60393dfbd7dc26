/*
 * Finds cover pictures and returns them as data URLs in JSON objects. Steam covers come from the
 * local library cache, Epic covers from an image address that the services name and the CDN check
 * accepts, and publisher covers from a fixed table of addresses. All three judge a picture by its
 * first bytes before encoding it. A cover that cannot be had is left out of the reply, not
 * reported as an error. Epic covers are also kept in a memory cache, which the parallel downloads
 * share.
 */
#include "games/cover_art.hpp"

#include "core/base64.hpp"
#include "core/text.hpp"
#include "platform/file_read.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/threads.hpp"

#include <algorithm>
#include <array>

namespace zz::games {
namespace {

namespace fs = std::filesystem;

// In order of preference: steam_cover_in looks for one name in all its places before it tries the
// next, so a library_600x900.jpg in a hash folder beats a header.jpg in the app's own folder.
constexpr std::array<std::string_view, 5> kSteamCoverNames = {
    "library_600x900.jpg", "library_capsule.jpg", "header.jpg", "library_header.jpg", "header_german.jpg"};

// Component by component, so that C:\Steam2 does not count as inside C:\Steam.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
    // Compares text and follows no links, so callers resolve the inner path with final_path first.
    // Equal paths count as inside.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue; // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// The casts matter where char is signed: 0xFF would be read as -1 there and never match.
bool starts_jpeg(std::string_view b) {
    return b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
           static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF;
}

bool is_hash_name(std::string_view name) {
    return name.size() == 40 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The 40-hex-digit sub-folders of the app's own cache folder, real folders only.
std::vector<fs::path> hash_folders(const fs::path& cache, const fs::path& app_dir) {
    // An app folder that resolves to a place outside the cache yields no sub-folders.
    auto resolved = platform::final_path(app_dir);
    if (!resolved || !lies_inside(*resolved, cache)) return {};
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    // The error code forms do not throw; a failure ends the walk and keeps what was found so far.
    for (fs::directory_iterator it(*resolved, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = text::path_utf8(it->path().filename());
        if (!is_hash_name(name)) continue;
        auto attrs = platform::path_attributes(it->path());
        if (!attrs || !attrs->directory || attrs->reparse_point) continue;
        found.emplace_back(name, it->path());
    }
    // Sorted by name, so the cover chosen does not depend on the order in which the system lists
    // the folders.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& [_, p] : found)
        out.push_back(std::move(p));
    return out;
}

// For app 10 and one file name the order is 10/name, then 10/hash/name for each hash folder, then
// the flat file 10_name in the cache itself. The first readable JPEG ends the search.
std::optional<std::string> steam_cover_in(const fs::path& cache, std::uint32_t app_id) {
    const auto a = std::to_string(app_id);
    const auto app_dir = cache / a;
    const auto hashes = hash_folders(cache, app_dir);
    for (auto name : kSteamCoverNames) {
        if (auto url = read_cover_data_url(cache, app_dir / name)) return url;
        for (const auto& h : hashes)
            if (auto url = read_cover_data_url(cache, h / name)) return url;
        if (auto url = read_cover_data_url(cache, cache / (a + "_" + std::string(name)))) return url;
    }
    return std::nullopt;
}

std::string data_url(std::string_view type, std::string_view bytes) {
    return "data:" + std::string(type) + ";base64," + base64::encode(bytes);
}

bool ieq(std::string_view a, std::string_view b) {
    return text::iequals_ascii(a, b);
}

// The percent sign is let through, so escapes already in the address stay as they are. Spaces,
// colons, at signs and backslashes are among the characters refused.
bool cdn_path_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '-' || c == '.' || c == '_' || c == '%';
}

// Keys must be written in lower case and without outer spaces, because publisher_cover_url
// compares them with a name brought into that form. The whole name must match: "rdr2" does not hit
// the row with "rdr".
struct PublisherRow {
    std::vector<std::string_view> keys;
    std::string_view address;
};

const std::array<PublisherRow, 6>& publisher_table() {
    static const std::array<PublisherRow, 6> table = {{
        {{"gta v", "gta 5", "grand theft auto v", "grand theft auto v legacy", "grand theft auto v enhanced"},
         "https://cdn.akamai.steamstatic.com/steam/apps/271590/library_600x900.jpg"},
        {{"rdr", "red dead redemption", "red dead redemption game of the year edition"},
         "https://media-rockstargames-com.akamaized.net/rockstargames-newsite/img/global/games/fob/640/"
         "reddeadredemption.jpg"},
        {{"rdr2", "red dead redemption 2", "red dead redemption 2 ultimate edition"},
         "https://media-rockstargames-com.akamaized.net/rockstargames-newsite/img/global/games/fob/640/"
         "reddeadredemption2.jpg"},
        {{"valorant"},
         "https://media.valorant-api.com/agents/add6443a-41bd-e414-f6ad-e58d267f4e95/fullportrait.png"},
        {{"league of legends", "leagueoflegends"},
         "https://ddragon.leagueoflegends.com/cdn/img/champion/loading/Ahri_0.jpg"},
        {{"tft", "teamfight tactics"},
         "https://cmsassets.rgpub.io/sanity/images/dsfx7636/news/"
         "3ab4e6e5a8b0b4d9c5f1c4f0a0b1c2d3e4f5a6b7-1920x1080.jpg"
         "?rect=420,0,1080,1080&w=600&h=800&fit=crop&crop=center&fm=jpg"},
    }};
    return table;
}

} // namespace

// ---- Steam ----

std::vector<fs::path> steam_cover_cache_dirs() {
    std::vector<fs::path> out;
    for (const auto& root_text : steam_root_dirs()) {
        // Checked before final_path, so that a remote or device path is not even opened.
        if (is_remote_or_device_path(root_text)) continue;
        auto root = platform::final_path(platform::local_path(root_text));
        if (!root) continue;
        auto cache = platform::final_path(*root / "appcache" / "librarycache");
        // A cache folder that resolves to a place outside its Steam root is passed over.
        if (!cache || !lies_inside(*cache, *root)) continue;
        // Compared after resolving, so two roots that lead to the same folder give one entry.
        if (std::find(out.begin(), out.end(), *cache) == out.end()) out.push_back(*cache);
    }
    return out;
}

// cache_dir must already be resolved, as steam_cover_cache_dirs delivers it, since the containment
// test compares text. A file that is over the size limit, not a regular file or not a JPEG gives
// none.
std::optional<std::string> read_cover_data_url(const fs::path& cache_dir, const fs::path& candidate) {
    auto resolved = platform::final_path(candidate);
    if (!resolved || !lies_inside(*resolved, cache_dir)) return std::nullopt;
    // The path as found, not the resolved one: a link in the last place is refused
    // on the opened handle rather than followed.
    auto bytes = platform::read_regular_file(candidate, kMaxSteamCoverBytes);
    if (!bytes || !starts_jpeg(*bytes)) return std::nullopt;
    return data_url("image/jpeg", *bytes);
}

std::vector<std::pair<std::uint32_t, std::string>>
find_steam_cover_files(const std::vector<std::uint32_t>& app_ids, const std::vector<fs::path>& cache_dirs) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    // Ids past the limit are ignored without an error. An id given twice is looked up twice and
    // can appear twice in this list.
    const auto n = std::min(app_ids.size(), kSteamCoversPerRequest);
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& cache : cache_dirs)
            if (auto url = steam_cover_in(cache, app_ids[i])) {
                out.emplace_back(app_ids[i], std::move(*url));
                // The first cache folder with a cover wins; later ones are not searched for this
                // id.
                break;
            }
    return out;
}

Json steam_cover_map(const std::vector<std::uint32_t>& app_ids) {
    // Keyed by number, so ids are inserted in numeric order, 9 before 10, and a repeated id keeps
    // its first cover.
    std::map<std::uint32_t, std::string> sorted;
    for (auto& [id, url] : find_steam_cover_files(app_ids, steam_cover_cache_dirs()))
        sorted.emplace(id, std::move(url));
    Json out = Json::object();
    for (auto& [id, url] : sorted)
        out[std::to_string(id)] = std::move(url);
    return out;
}

// ---- Downloads ----

std::optional<std::string> CoverClient::get(const std::string& url, std::string_view accept,
                                            std::uint64_t max_bytes) const {
    // One timeout value serves both for connecting and for the whole request.
    platform::HttpRequest request;
    request.url = url;
    request.max_bytes = max_bytes;
    request.connect_timeout = timeout;
    request.timeout = timeout;
    // A redirect is not followed, so an address that has passed the CDN check is also the one that
    // delivers the picture. The redirect's own status is not 200 and ends as none.
    request.follow_redirects = false;
    request.headers = {{"Accept", std::string(accept)}};
    auto response = platform::http_get(request);
    if (!response || response->status != 200) return std::nullopt;
    return std::move(response->body);
}

// Goes by the bytes, not by the type the server states. WebP has its mark in two parts, RIFF at 0
// and WEBP at 8, with the four length bytes between them ignored, hence the minimum of 12 bytes.
std::optional<std::string> picture_type(std::string_view b, bool allow_webp) {
    if (starts_jpeg(b)) return "image/jpeg";
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (allow_webp && b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP")
        return "image/webp";
    return std::nullopt;
}

// ---- Epic ----

std::optional<std::string> EpicCoverCache::find(const EpicCatalogId& id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void EpicCoverCache::store(const EpicCatalogId& id, std::string url) {
    std::lock_guard lock(mutex_);
    // A full cache is emptied as a whole instead of dropping single entries. The test comes before
    // the insert, so even replacing a stored id in a full cache clears the others.
    if (entries_.size() >= kCapacity) entries_.clear();
    entries_[id] = std::move(url);
}

std::size_t EpicCoverCache::size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void EpicCoverCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

// One cache for the process. The static is built on first use, which C++ guarantees to be free of
// races between threads.
EpicCoverCache& epic_cover_cache() {
    static EpicCoverCache cache;
    return cache;
}

// The namespace must match exactly, while the item id may differ in ASCII case. A missing field
// arrives as null and counts as no match.
bool epic_item_matches(const EpicCatalogId& id, const Json& ns, const Json& item) {
    return ns.is_string() && ns.get<std::string>() == id.namespace_name && item.is_string() &&
           ieq(item.get<std::string>(), id.item_id);
}

// Accepts an address under a known prefix and replaces its query with one that asks for a 420 by
// 560 JPEG: prefix + "a/b.png?w=9" becomes prefix + "a/b.png?w=420&h=560" and so on. The first
// prefix that fits decides; if the rest is empty, over 1024 characters or holds a refused
// character, no other prefix is tried.
std::optional<std::string> epic_cdn_cover_url(const EpicServices& services, std::string_view address) {
    for (const auto& prefix : services.cdn_prefixes) {
        if (!address.starts_with(prefix)) continue;
        auto path = address.substr(prefix.size());
        path = path.substr(0, path.find_first_of("?#"));
        if (path.empty() || path.size() > 1024 || !std::all_of(path.begin(), path.end(), cdn_path_char))
            return std::nullopt;
        return prefix + std::string(path) + "?w=420&h=560&resize=1&quality=85&format=jpg";
    }
    return std::nullopt;
}

std::optional<std::string> pick_epic_key_image(const EpicServices& services, const Json& document) {
    static constexpr std::array<std::string_view, 7> kTypes = {
        "DieselGameBoxTall", "OfferImageTall",    "Thumbnail", "DieselGameBox",
        "OfferImageWide",    "DieselGameBoxWide", "Featured"};
    if (!document.is_object()) return std::nullopt;
    auto images = document.find("keyImages");
    if (images == document.end() || !images->is_array()) return std::nullopt;
    // The types form the outer loop, so preference goes before document order: a DieselGameBoxTall
    // listed last still beats a Thumbnail listed first. An image whose address is refused is
    // skipped and the search goes on.
    for (auto type : kTypes)
        for (const auto& image : *images) {
            if (!image.is_object()) continue;
            auto t = image.find("type");
            if (t == image.end() || !t->is_string() || t->get<std::string>() != type) continue;
            auto url = image.find("url");
            if (url == image.end() || !url->is_string()) continue;
            if (auto accepted = epic_cdn_cover_url(services, url->get<std::string>())) return accepted;
        }
    return std::nullopt;
}

std::optional<Json> http_get_json(const CoverClient& client, const std::string& address) {
    auto body = client.get(address, "application/json", kMaxCoverJsonBytes);
    if (!body) return std::nullopt;
    // The last argument turns parse exceptions off; broken JSON comes back as a discarded value
    // instead.
    Json value = Json::parse(*body, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

namespace {

// Searches the product's pages for a productHome page whose item is the one asked for, and takes
// the picture from its about section. Pages that do not fit are skipped, so one malformed page
// does not hide a later good one.
std::optional<std::string> fortnite_cover_address(const CoverClient& client, const EpicServices& services,
                                                  const EpicCatalogId& id) {
    auto doc = http_get_json(client, services.content_api + "/api/en-US/content/products/fortnite");
    if (!doc || !doc->is_object()) return std::nullopt;
    auto pages = doc->find("pages");
    if (pages == doc->end() || !pages->is_array()) return std::nullopt;
    for (const auto& page : *pages) {
        if (!page.is_object() || page.value("type", Json()) != "productHome") continue;
        auto item = page.find("item");
        if (item == page.end() || !item->is_object()) continue;
        if (!epic_item_matches(id, item->value("namespace", Json()), item->value("catalogId", Json())))
            continue;
        const auto pointer = Json::json_pointer("/data/about/image/src");
        // Tested with contains first, because at throws when part of the path is missing.
        if (!page.contains(pointer) || !page.at(pointer).is_string()) continue;
        if (auto url = epic_cdn_cover_url(services, page.at(pointer).get<std::string>())) return url;
    }
    return std::nullopt;
}

// Asks for the item first and makes the second request, for its offer, just when the item has no
// accepted picture. Both answers must name the requested namespace and item before their pictures
// count.
std::optional<std::string> catalog_cover_address(const CoverClient& client, const EpicServices& services,
                                                 const EpicCatalogId& id) {
    // The id is put in lower case for the address; the later comparison ignores case, so the
    // answer may spell it either way.
    const auto item_path = services.catalog_api + "/items/" + text::ascii_lower(id.item_id);
    auto item = http_get_json(client, item_path);
    if (!item || !item->is_object() ||
        !epic_item_matches(id, item->value("namespace", Json()), item->value("id", Json())))
        return std::nullopt;
    if (auto url = pick_epic_key_image(services, *item)) return url;
    auto offer = http_get_json(client, item_path + "/offer");
    if (!offer || !offer->is_object()) return std::nullopt;
    const auto ns = offer->value("namespace", Json());
    if (!ns.is_string() || ns.get<std::string>() != id.namespace_name) return std::nullopt;
    auto items = offer->find("items");
    if (items == offer->end() || !items->is_array() || items->empty()) return std::nullopt;
    // An offer can hold several items, so the requested one must be among them; otherwise its
    // picture could belong to another product.
    const bool listed = std::any_of(items->begin(), items->end(), [&](const Json& e) {
        if (!e.is_object()) return false;
        auto v = e.find("id");
        return v != e.end() && v->is_string() && ieq(v->get<std::string>(), id.item_id);
    });
    if (!listed) return std::nullopt;
    return pick_epic_key_image(services, *offer);
}

} // namespace

std::optional<std::pair<std::string, std::string>> fetch_epic_cover(const CoverClient& client,
                                                                    const EpicServices& services,
                                                                    EpicCoverCache& cache,
                                                                    const EpicCatalogId& id) {
    // Checked before anything else, because the item id becomes part of a request address.
    if (!is_valid_epic_catalog_id(id)) return std::nullopt;
    const auto key = id.namespace_name + ":" + id.item_id;
    if (auto cached = cache.find(id)) return std::pair(key, std::move(*cached));
    std::optional<std::string> address;
    // This one item has its own source. If that gives no address, the catalog below is asked as
    // for other items.
    if (id.namespace_name == "fn" && ieq(id.item_id, "4fe75bbc5a674f4f9b356b5c90567da5"))
        address = fortnite_cover_address(client, services, id);
    if (!address) address = catalog_cover_address(client, services, id);
    if (!address) return std::nullopt;
    auto bytes = client.get(*address, "image/jpeg,image/png,image/webp", kMaxCoverDownloadBytes);
    if (!bytes || bytes->size() < 3) return std::nullopt;
    auto type = picture_type(*bytes, true);
    if (!type) return std::nullopt;
    auto url = data_url(*type, *bytes);
    // Just finished covers are stored, so a failure is tried again with the next request. No lock
    // is held during the download: two threads may fetch the same id, and the later one overwrites
    // the entry.
    cache.store(id, url);
    return std::pair(key, std::move(url));
}

Json epic_cover_map(const std::vector<EpicCatalogId>& ids, const CoverClient& client,
                    const EpicServices& services, EpicCoverCache& cache) {
    // The smaller of the two counts keeps the end within the list; ids past the limit are ignored.
    std::vector<EpicCatalogId> first(ids.begin(), ids.begin() + std::min(ids.size(), kEpicCoversPerRequest));
    // The calls may overlap. They share the client and the services for reading, and the cache has
    // its own lock.
    auto results = threads::parallel_map(
        first, [&](const EpicCatalogId& id) { return fetch_epic_cover(client, services, cache, id); });
    std::map<std::string, std::string> sorted;
    // emplace keeps the first cover when an id was sent twice.
    for (auto& r : results)
        if (r) sorted.emplace(std::move(r->first), std::move(r->second));
    Json out = Json::object();
    for (auto& [k, v] : sorted)
        out[k] = std::move(v);
    return out;
}

// ---- Publisher pictures ----

std::optional<std::pair<std::string, std::string>> publisher_cover_url(std::string_view name) {
    // " GTA V " becomes "gta v". This cleaned form is also the key in the reply, so callers must
    // look the cover up by it and not by the name they sent.
    const auto key = text::ascii_lower(text::trim_unicode_space(text::sanitize_utf8(name)));
    for (const auto& row : publisher_table())
        for (auto k : row.keys)
            if (k == key) return std::pair(key, std::string(row.address));
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>>
publisher_cover_requests(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& name : names) {
        // The limit counts matches, so unknown names use up no place.
        if (out.size() == kPublisherCoversPerRequest) break;
        if (auto row = publisher_cover_url(name)) out.push_back(std::move(*row));
    }
    return out;
}

// WebP is neither asked for nor accepted here, unlike for Epic covers; the Accept text and the
// flag for picture_type must stay in step.
std::optional<std::string> download_cover_data_url(const CoverClient& client, const std::string& address) {
    auto bytes = client.get(address, "image/jpeg,image/png", kMaxCoverDownloadBytes);
    if (!bytes || bytes->size() < 3) return std::nullopt;
    auto type = picture_type(*bytes, false);
    if (!type) return std::nullopt;
    return data_url(*type, *bytes);
}

Json publisher_cover_map(const std::vector<std::pair<std::string, std::string>>& requests,
                         const CoverClient& client) {
    auto results = threads::parallel_map(requests, [&](const std::pair<std::string, std::string>& r) {
        return download_cover_data_url(client, r.second);
    });
    std::map<std::string, std::string> sorted;
    // Relies on parallel_map giving one result per request in the same order. "gta v" and "gta 5"
    // share an address but are fetched separately, and each keeps its own key.
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (results[i]) sorted.emplace(requests[i].first, std::move(*results[i]));
    Json out = Json::object();
    for (auto& [k, v] : sorted)
        out[k] = std::move(v);
    return out;
}

} // namespace zz::games
