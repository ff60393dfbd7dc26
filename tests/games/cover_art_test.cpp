/*
 * Exercises cover lookup from three sources: Steam's local library cache, Epic's catalog and CDN,
 * and publisher pictures found by game name. The Steam tests write files below a simulated Steam
 * folder and compare the bytes decoded from the returned data URL. The online tests point the
 * service addresses at a local HTTP server, register documents and pictures there, then check the
 * returned map against the server's hit counts and last request. The Epic cache belongs to the
 * fixture and carries over between lookups inside one test, so the order of calls matters there.
 */
#include "games/cover_art.hpp"

#include "core/base64.hpp"
#include "support/http_test_server.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace zz;
using games::EpicCatalogId;
namespace fs = std::filesystem;

namespace {

// The signature is written over the filled string in place, so size must be at least 3. Different
// fill characters tell two files of equal length apart.
std::string jpeg(std::size_t size, char fill = 'j') {
    std::string b(size, fill);
    b[0] = '\xFF', b[1] = '\xD8', b[2] = '\xFF';
    return b;
}
// The PNG signature with filler behind it. The checks here look at leading bytes, so no decodable
// picture is needed.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pngdata";

// The cache folder is derived from the simulated registry during set-up, so put and found work on
// the path the lookup itself would choose.
class SteamCovers : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        machine([](sim::Machine& m) {
            // The whole registry is replaced, which leaves this one value as the source of Steam's
            // path.
            m.registry = Json::object();
            m.registry["HKEY_CURRENT_USER\\Software\\Valve\\Steam"] = {
                {"SteamPath", {{"type", "REG_SZ"}, {"data", "C:\\Steam"}}}};
        });
        fs::create_directories(sim::host_path("C:\\Steam\\appcache\\librarycache"));
        cache_ = games::steam_cover_cache_dirs();
        // put and found use cache_[0]. A fatal failure here keeps the test body from running with
        // an empty list.
        ASSERT_EQ(cache_.size(), 1u);
    }
    void put(const std::string& rel, const std::string& bytes) {
        const auto p = cache_[0] / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Gives the decoded picture, or an empty string when no cover was found. The prefix is cut off
    // by its length alone, which fits the JPEG covers these tests expect.
    std::string found(std::uint32_t id) {
        auto r = games::find_steam_cover_files({id}, cache_);
        if (r.empty()) return "";
        return *base64::decode(r[0].second.substr(std::string("data:image/jpeg;base64,").size()));
    }
    std::vector<fs::path> cache_;
};

} // namespace

TEST_F(SteamCovers, NamesInPriorityOrderBeforePlaces) {
    // The same file name in both places: the one in the app's folder wins over the flat one.
    put("730/library_600x900.jpg", jpeg(10, 'a'));
    put("730_library_600x900.jpg", jpeg(10, 'b'));
    EXPECT_EQ(found(730), jpeg(10, 'a'));
    // The better name wins even from the weaker place: a flat library_capsule beats a header in
    // the app's folder.
    put("570/header.jpg", jpeg(10, 'c'));
    put("570_library_capsule.jpg", jpeg(10, 'd'));
    EXPECT_EQ(found(570), jpeg(10, 'd'));
    // A hash folder name is 40 hex digits, in either case: h0 is 39 times "a" plus "A". The other
    // two are one digit too short and one too long.
    const std::string h1(40, 'b'), h0 = std::string(39, 'a') + "A", h39(39, '0'), h41(41, '0');
    put("10/" + h1 + "/library_600x900.jpg", jpeg(10, 'e'));
    put("10/" + h0 + "/library_600x900.jpg", jpeg(10, 'f'));
    EXPECT_EQ(found(10), jpeg(10, 'f')) << "the hash folder that sorts first";
    put("11/" + h39 + "/library_600x900.jpg", jpeg(10, 'g'));
    put("11/" + h41 + "/library_600x900.jpg", jpeg(10, 'g'));
    // The length of 40 is right here, but "x" is no hex digit. With 39 and 41 digits refused as
    // well, app 11 has no cover.
    put("11/" + std::string(39, '0') + "x/library_600x900.jpg", jpeg(10, 'g'));
    EXPECT_EQ(found(11), "");
    put("12/header.jpg", kPng);
    put("12/library_header.jpg", jpeg(10, 'h'));
    EXPECT_EQ(found(12), jpeg(10, 'h')) << "a PNG saved as .jpg is passed over";
}

TEST_F(SteamCovers, SizeLimitAndRequestLimit) {
    // The two files differ by one byte, which fixes the limit as inclusive: the exact size is
    // returned whole, one more gives nothing.
    put("1/header.jpg", jpeg(games::kMaxSteamCoverBytes));
    put("2/header.jpg", jpeg(games::kMaxSteamCoverBytes + 1));
    EXPECT_EQ(found(1).size(), games::kMaxSteamCoverBytes);
    EXPECT_EQ(found(2), "");
    std::vector<std::uint32_t> ids;
    // Twenty ids, 100 to 119, and then 100 once more. Sixteen are answered, 100 to 115, so 116 is
    // the first one left out.
    for (std::uint32_t id = 100; id < 120; ++id) {
        put(std::to_string(id) + "/header.jpg", jpeg(5));
        ids.push_back(id);
    }
    ids.push_back(100);
    const auto map = games::steam_cover_map(ids);
    EXPECT_EQ(map.size(), 16u);
    EXPECT_FALSE(map.contains("116"));
    const auto ordered = games::steam_cover_map({730, 570, 730});
    put("730/header.jpg", jpeg(5));
    put("570/header.jpg", jpeg(5));
    // The repeated 730 gives one entry, and the map begins with "570" although 730 was asked for
    // first.
    const auto both = games::steam_cover_map({730, 570, 730});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both.begin().key(), "570");
}

TEST_F(SteamCovers, LinksAndJunctionsAreRefused) {
    // The outside folder holds a valid JPEG under a name the lookup accepts, so an empty result
    // comes from refusing the link and not from bad content.
    const auto outside = sim::host_path("C:\\Secret");
    fs::create_directories(outside);
    std::ofstream(outside / "header.jpg", std::ios::binary) << jpeg(10, 's');
    fs::create_directories(cache_[0] / "1");
    fs::create_symlink(outside / "header.jpg", cache_[0] / "1" / "header.jpg");
    EXPECT_EQ(found(1), "") << "a link to a file outside";
    put("2/real.jpg", jpeg(10, 'r'));
    fs::create_symlink(cache_[0] / "2" / "real.jpg", cache_[0] / "2" / "header.jpg");
    EXPECT_EQ(found(2), "") << "a link is refused even when it points inside";
    fs::create_directory_symlink(outside, cache_[0] / "3");
    EXPECT_EQ(found(3), "") << "a junction as the app folder";
    fs::create_directories(cache_[0] / "4");
    // The link has a valid hash folder name, 40 times "a", so the name alone would let it through.
    fs::create_directory_symlink(outside, cache_[0] / "4" / std::string(40, 'a'));
    // Puts a picture behind the linked hash folder under the name used there, so that following
    // the link would find one.
    std::ofstream(outside / "library_600x900.jpg", std::ios::binary) << jpeg(10, 's');
    EXPECT_EQ(found(4), "") << "a linked hash folder";
}

namespace {

// Runs the online lookups against a local server that starts without routes, so a test registers
// each address it expects to work.
class OnlineCovers : public ::testing::Test {
  protected:
    void SetUp() override {
        services_.content_api = server_.url("/content");
        services_.catalog_api = server_.url("/catalog");
        // Two allowed prefixes let a test show that the second one counts too, while other
        // addresses are refused.
        services_.cdn_prefixes = {server_.url("/cdn/"), server_.url("/cdn2/")};
        cache_.clear();
    }
    // The catalog document of an item, with one tall picture at path.
    void item(const EpicCatalogId& id, const std::string& picture_path, const std::string& ns_override = "") {
        // The document and its path use the lower-case id whatever case the caller has. With
        // ns_override the document claims a namespace other than the one requested.
        Json doc = {{"id", text_lower(id.item_id)},
                    {"namespace", ns_override.empty() ? id.namespace_name : ns_override},
                    {"keyImages", {{{"type", "DieselGameBoxTall"}, {"url", server_.url(picture_path)}}}}};
        server_.set("/catalog/items/" + text_lower(id.item_id), doc.dump());
    }
    static std::string text_lower(std::string s) {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // Pads n to the 32 hex digits of a catalog id, so id(10) is 31 zeros and an "a". The buffer
    // has one more place for the terminator.
    static EpicCatalogId id(int n) {
        char buf[33];
        std::snprintf(buf, sizeof(buf), "%032x", n);
        return {"ns", buf};
    }
    // Passes the fixture's cache, so a second call in the same test can be answered without a
    // request.
    Json covers(const std::vector<EpicCatalogId>& ids) {
        return games::epic_cover_map(ids, client_, services_, cache_);
    }
    zz::testing::HttpTestServer server_;
    games::EpicServices services_;
    games::EpicCoverCache cache_;
    // The dead server test measures its waiting time against these 1500 ms.
    games::CoverClient client_{std::chrono::milliseconds(1500)};
};

} // namespace

TEST_F(OnlineCovers, EpicLooksUpTheFirstFourAndCachesThem) {
    std::vector<EpicCatalogId> ids;
    for (int n = 1; n <= 6; ++n) {
        ids.push_back(id(n));
        item(id(n), "/cdn/p" + std::to_string(n) + ".jpg");
        // The route includes the size and format query that the lookup appends to the picture's
        // address.
        server_.set("/cdn/p" + std::to_string(n) + ".jpg?w=420&h=560&resize=1&quality=85&format=jpg",
                    jpeg(20));
    }
    // Repeats an id already in the list. The map still holds the four covers of ids 1 to 4.
    ids.push_back(id(1));
    const auto map = covers(ids);
    EXPECT_EQ(map.size(), 4u);
    // The limit applies before the network is used: the fifth id is not even looked up.
    EXPECT_EQ(server_.hits("/catalog/items/" + id(5).item_id), 0);
    EXPECT_TRUE(server_.last_request("/cdn/p1.jpg?w=420&h=560&resize=1&quality=85&format=jpg")
                    .find("Accept: image/jpeg,image/png,image/webp") != std::string::npos);
    EXPECT_EQ(map["ns:" + id(1).item_id], "data:image/jpeg;base64," + base64::encode(jpeg(20)));
    EXPECT_EQ(cache_.size(), 4u);
    covers({id(1)});
    EXPECT_EQ(server_.hits("/catalog/items/" + id(1).item_id), 1) << "answered from the cache";
    // Fills the cache to its capacity. The ids start at 100 so that they cannot meet 1 to 6.
    for (int n = 100; cache_.size() < games::EpicCoverCache::kCapacity; ++n)
        cache_.store(id(n), "x");
    // Id 5 was cut off earlier and is not cached. Storing it in the full cache drops the old
    // entries first, which leaves just this one.
    EXPECT_EQ(covers({id(5)}).size(), 1u);
    EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(OnlineCovers, EpicKeyImagesAndAddresses) {
    const auto a = id(1);
    // The first picture has the best type but lies outside the allowed prefixes. Of the other two,
    // OfferImageTall is preferred to Thumbnail although it comes later.
    Json doc = {{"id", a.item_id},
                {"namespace", "ns"},
                {"keyImages",
                 {{{"type", "DieselGameBoxTall"}, {"url", "https://elsewhere.example/tall.jpg"}},
                  {{"type", "Thumbnail"}, {"url", server_.url("/cdn/thumb.jpg")}},
                  {{"type", "OfferImageTall"}, {"url", server_.url("/cdn2/offer.jpg?h=100#x")}}}}};
    // The picture's own query and fragment, "?h=100#x", are replaced by the fixed parameters.
    EXPECT_EQ(games::pick_epic_key_image(services_, doc),
              server_.url("/cdn2/offer.jpg?w=420&h=560&resize=1&quality=85&format=jpg"));
    // An address is refused for a space, for more than 1024 characters after the prefix, for
    // nothing after it, and for a prefix in another case.
    EXPECT_FALSE(games::epic_cdn_cover_url(services_, server_.url("/cdn/a/b c.jpg")));
    EXPECT_FALSE(games::epic_cdn_cover_url(services_, server_.url("/cdn/") + std::string(1025, 'a')));
    EXPECT_TRUE(games::epic_cdn_cover_url(services_, server_.url("/cdn/") + std::string(1024, 'a')));
    EXPECT_FALSE(games::epic_cdn_cover_url(services_, server_.url("/cdn/")));
    EXPECT_FALSE(games::epic_cdn_cover_url(services_, server_.url("/CDN/x.jpg")));

    // Upper-case ids match lower-case documents; the key keeps the request's case.
    EpicCatalogId upper{"ns", "ABCDEF0123456789ABCDEF0123456789"};
    item(upper, "/cdn/u.jpg");
    server_.set("/cdn/u.jpg?w=420&h=560&resize=1&quality=85&format=jpg", kPng);
    EXPECT_EQ(covers({upper}).begin().key(), "ns:ABCDEF0123456789ABCDEF0123456789");

    // Another namespace: no cover and no offer request.
    const auto b = id(2);
    item(b, "/cdn/b.jpg", "other");
    // The second id has a space in its namespace and the third has 31 digits, so neither has a
    // valid form.
    EXPECT_TRUE(covers({b, {"n s", b.item_id}, {"ns", b.item_id.substr(1)}}).empty());
    EXPECT_EQ(server_.hits("/catalog/items/" + b.item_id + "/offer"), 0);

    // The item has no usable picture: the offer's is taken.
    const auto c = id(3);
    // This document has no keyImages, which sends the lookup on to the offer. The offer names the
    // same namespace and lists the item.
    server_.set("/catalog/items/" + c.item_id, Json{{"id", c.item_id}, {"namespace", "ns"}}.dump());
    server_.set("/catalog/items/" + c.item_id + "/offer",
                Json{{"namespace", "ns"},
                     {"items", {{{"id", c.item_id}}}},
                     {"keyImages", {{{"type", "Featured"}, {"url", server_.url("/cdn/c.jpg")}}}}}
                    .dump());
    server_.set("/cdn/c.jpg?w=420&h=560&resize=1&quality=85&format=jpg", jpeg(8));
    EXPECT_EQ(covers({c}).size(), 1u);
}

TEST_F(OnlineCovers, FortniteComesFromTheStorePage) {
    EpicCatalogId fn{"fn", "4FE75BBC5A674F4F9B356B5C90567DA5"};
    Json page = {{"pages",
                  {{{"type", "productHome"},
                    {"item", {{"namespace", "fn"}, {"catalogId", "4fe75bbc5a674f4f9b356b5c90567da5"}}},
                    {"data", {{"about", {{"image", {{"src", server_.url("/cdn/fn.jpg")}}}}}}}}}}};
    // No catalog item is registered for this id, so the cover can come from the store page alone.
    // The page writes the id in lower case, the request in upper case.
    server_.set("/content/api/en-US/content/products/fortnite", page.dump());
    server_.set("/cdn/fn.jpg?w=420&h=560&resize=1&quality=85&format=jpg", jpeg(9));
    EXPECT_EQ(covers({fn}).size(), 1u);
    EXPECT_EQ(server_.hits("/catalog/items/4fe75bbc5a674f4f9b356b5c90567da5"), 0);
}

TEST_F(OnlineCovers, DownloadsRefuseWhatTheyMust) {
    struct Case {
        const char* what;
        zz::testing::HttpTestServer::Route route;
        bool cover;
    };
    const std::string webp = "RIFF\x10\x00\x00\x00WEBPVP8 ";
    // The two cases around the limit fix it as inclusive. In the last one no length is announced,
    // so the excess shows only while the body arrives.
    const Case cases[] = {
        {"a JPEG", {200, jpeg(100)}, true},
        {"a PNG", {200, kPng}, true},
        {"WebP is no publisher picture", {200, webp}, false},
        {"GIF", {200, "GIF89a......"}, false},
        {"too short", {200, "\xFF\xD8"}, false},
        {"one byte over the limit", {200, jpeg(games::kMaxCoverDownloadBytes + 1)}, false},
        {"exactly the limit", {200, jpeg(games::kMaxCoverDownloadBytes)}, true},
        {"status 404", {404, jpeg(100)}, false},
        {"a redirect is not followed", {302, "", false, true, false, {{"Location", "/ok"}}}, false},
        {"no length, over the limit", {200, jpeg(games::kMaxCoverDownloadBytes + 10), false, false}, false},
    };
    // The redirect's target is a valid JPEG, so following it would produce a cover and a hit here.
    server_.set("/ok", jpeg(100));
    for (const auto& c : cases) {
        server_.set("/pic", c.route);
        EXPECT_EQ(games::download_cover_data_url(client_, server_.url("/pic")).has_value(), c.cover)
            << c.what;
    }
    EXPECT_EQ(server_.hits("/ok"), 0);
    // The closing "\r" in the pattern proves that the list ends after PNG, unlike the Epic
    // request, which also accepts WebP. One is appended to the request in case the header is its
    // last line.
    EXPECT_NE((server_.last_request("/pic") + "\r").find("Accept: image/jpeg,image/png\r"),
              std::string::npos);
}

TEST_F(OnlineCovers, EndlessAndDeadServersEndWithinTheLimit) {
    // The body never ends: the download stops at the size cap, long before the time limit.
    server_.set("/endless", {200, std::string(64 * 1024, '\xFF'), false, false, true});
    auto start = std::chrono::steady_clock::now();
    // With 20 seconds allowed, ending in under 10 cannot be the time limit at work.
    EXPECT_FALSE(games::download_cover_data_url(games::CoverClient{std::chrono::seconds(20)},
                                                server_.url("/endless")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    server_.set("/dead", {200, "", true});
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(games::download_cover_data_url(client_, server_.url("/dead")));
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the client's 1500 ms limit ended the wait and not an early error;
    // 100 ms are left as tolerance.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::seconds(5));
    // Nothing listens on this port, and a failed connection also has to come back as an empty
    // result.
    EXPECT_FALSE(games::http_get_json(
        client_, "http://127.0.0.1:" + std::to_string(zz::testing::HttpTestServer::closed_port()) + "/x"));
}

TEST(PublisherCovers, TableAndRequestLimit) {
    // The key is the name trimmed and in lower case, while different names of one game share an
    // address.
    EXPECT_EQ(games::publisher_cover_url("  GTA V ")->first, "gta v");
    EXPECT_EQ(games::publisher_cover_url("Grand Theft Auto V")->second,
              games::publisher_cover_url("gta v")->second);
    // Names are matched whole: the short form with "Enhanced" has no entry, although "GTA V" and
    // the long form do.
    EXPECT_FALSE(games::publisher_cover_url("GTA V Enhanced"));
    EXPECT_TRUE(games::publisher_cover_url("Grand Theft Auto V Enhanced"));
    const std::vector<std::string> names = {
        "VALORANT",          "Unknown", "rdr",   "rdr2",  "tft",
        "League of Legends", "Nope",    "gta 5", "GTA V", "teamfight tactics",
        "leagueoflegends"};
    // Unknown names take no place in the limit of eight. Without "Unknown" and "Nope", "gta 5" is
    // at index 5 and "teamfight tactics" is the eighth, so the eleventh name is left out.
    const auto requests = games::publisher_cover_requests(names);
    ASSERT_EQ(requests.size(), 8u);
    EXPECT_EQ(requests.back().first, "teamfight tactics");
    EXPECT_EQ(requests[5].first, "gta 5");
    EXPECT_TRUE(games::publisher_cover_requests({}).empty());
    EXPECT_EQ(games::publisher_cover_map({}, games::CoverClient{}), Json::object());
}

TEST_F(OnlineCovers, PublisherPicturesByNameKey) {
    server_.set("/gta.jpg", jpeg(50));
    server_.set("/missing.jpg", {404, ""});
    // Two keys share one address and both get the picture. The key whose download fails is left
    // out instead of getting an empty value.
    const auto map = games::publisher_cover_map({{"gta v", server_.url("/gta.jpg")},
                                                 {"grand theft auto v", server_.url("/gta.jpg")},
                                                 {"rdr", server_.url("/missing.jpg")}},
                                                client_);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.begin().key(), "grand theft auto v");
    EXPECT_EQ(map["gta v"], map["grand theft auto v"]);
}
