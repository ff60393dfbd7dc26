// The library scan and the registry readers against the real registry and file
// system of the Windows build (a wine prefix in CI).
#include <windows.h>

#include "core/text.hpp"
#include "games/cover_art.hpp"
#include "games/game_library.hpp"
#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zz;
namespace fs = std::filesystem;

namespace {

// wchar_t is 16 bits on Windows, so the UTF-16 units are copied one for one, surrogate pairs
// included.
std::wstring w(std::string_view s) {
    auto u = text::utf8_to_utf16(s);
    return std::wstring(u.begin(), u.end());
}

// A key written for one test and removed with everything below it afterwards.
class TestKey {
  public:
    // Creates the key with any missing parents, or opens it if it exists. A failure leaves key_
    // null, which ok() reports; view_ is kept because the deletion has to name the same registry
    // view.
    TestKey(HKEY root, std::string path, REGSAM view) : root_(root), path_(std::move(path)), view_(view) {
        RegCreateKeyExW(root_, w(path_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_, nullptr, &key_,
                        nullptr);
    }
    ~TestKey() {
        if (key_) RegCloseKey(key_);
        // RegDeleteKeyExW removes a key with its values but refuses one that still has subkeys.
        // Locals are destroyed in reverse order, so a parent has to be declared before its child
        // keys.
        RegDeleteKeyExW(root_, w(path_).c_str(), view_, 0);
    }
    void sz(std::string_view name, std::string_view value) {
        const auto v = w(value);
        // The size is in bytes and counts the terminating zero: "Remote" takes (6 + 1) * 2 = 14.
        RegSetValueExW(key_, w(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                       static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
    }
    void dword(std::string_view name, DWORD value) {
        RegSetValueExW(key_, w(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof(value));
    }
    bool ok() const { return key_ != nullptr; }

  private:
    HKEY root_;
    std::string path_;
    REGSAM view_;
    HKEY key_ = nullptr;
};

fs::path temp_dir(const std::string& name) {
    // The process ID keeps parallel runs apart; clearing the folder first removes what an earlier
    // process with the same ID may have left.
    auto dir = fs::temp_directory_path() / (name + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

} // namespace

TEST(Win32Registry, ReadersInBothViews) {
    const std::string path = "SOFTWARE\\ZizirurIzudurTest";
    TestKey key32(HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY);
    ASSERT_TRUE(key32.ok());
    const std::string long_value(3000, 'x');
    // The reader must trim the three spaces and still return all 3000 characters. A value of
    // blanks only counts as absent, as the check on Blank shows.
    key32.sz("Long", "  " + long_value + " ");
    key32.sz("Blank", "   ");
    key32.dword("Size", 1000);
    TestKey child(HKEY_LOCAL_MACHINE, path + "\\Child One", KEY_WOW64_32KEY);
    TestKey child2(HKEY_LOCAL_MACHINE, path + "\\Child Two", KEY_WOW64_32KEY);
    using platform::RegRoot;
    using platform::RegView;
    EXPECT_EQ(platform::reg_read_string(RegRoot::local_machine, path, "Long", RegView::view32), long_value);
    EXPECT_FALSE(platform::reg_read_string(RegRoot::local_machine, path, "Blank", RegView::view32));
    EXPECT_FALSE(platform::reg_read_string(RegRoot::local_machine, path, "Missing", RegView::view32));
    EXPECT_FALSE(platform::reg_read_string(RegRoot::local_machine, path, "Size", RegView::view32))
        << "not a string";
    // The key was written in the 32-bit view, so the same path and name must find nothing in the
    // 64-bit one.
    EXPECT_FALSE(platform::reg_read_string(RegRoot::local_machine, path, "Long", RegView::view64));
    auto names = platform::reg_enum_subkeys(RegRoot::local_machine, path, RegView::view32);
    // The registry promises no order for subkeys, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Child One", "Child Two"}));
    EXPECT_TRUE(platform::reg_enum_subkeys(RegRoot::local_machine, path + "\\Nope", RegView::view32).empty());
    auto opened = platform::reg_open_key_read(RegRoot::local_machine, path, RegView::view32);
    ASSERT_TRUE(opened);
    EXPECT_EQ(platform::reg_key_get_dword(*opened, "Size"), 1000u);
    EXPECT_FALSE(platform::reg_key_get_dword(*opened, "Long"));
}

TEST(Win32GameLibrary, FindsASteamLibraryAndItsCovers) {
    const auto steam = temp_dir("zz-steam-");
    const auto lib2 = temp_dir("zz-steamlib-");
    const auto steam_text = text::path_utf8(steam);
    const auto lib2_text = text::path_utf8(lib2);
    auto escaped = [](std::string s) {
        std::string out;
        for (char c : s)
            out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return out;
    };
    // Lists the Steam folder, the second library, and the second library again in upper case. The
    // format writes a backslash as two, so C:\a has to stand as C:\\a.
    write(steam / "steamapps" / "libraryfolders.vdf",
          "\"libraryfolders\"\n{\n\"0\"\n{\n\"path\"\t\"" + escaped(steam_text) +
              "\"\n}\n\"1\"\n{\n\"path\"\t\"" + escaped(lib2_text) + "\"\n}\n\"2\"\n{\n\"path\"\t\"" +
              escaped(text::ascii_upper(lib2_text)) + "\"\n}\n}\n");
    // The manifest lies in the second library, so the game is only found if the scan goes past the
    // Steam folder.
    write(lib2 / "steamapps" / "appmanifest_730.acf",
          "\"AppState\"\n{\n\"appid\" \"730\"\n\"name\" \"Counter-Strike 2\"\n\"installdir\" \"CS\"\n"
          "\"SizeOnDisk\" \"1000\"\n}\n");
    fs::create_directories(lib2 / "steamapps" / "common" / "CS");
    std::string jpeg(64, 'j');
    // FF D8 FF starts a JPEG; in base64 these three bytes are /9j/, which the cover check below
    // looks for.
    jpeg[0] = '\xFF', jpeg[1] = '\xD8', jpeg[2] = '\xFF';
    write(steam / "appcache" / "librarycache" / "730" / "library_600x900.jpg", jpeg);

    TestKey valve(HKEY_CURRENT_USER, "Software\\Valve\\Steam", KEY_WOW64_64KEY);
    ASSERT_TRUE(valve.ok());
    valve.sz("SteamPath", steam_text);

    const auto libraries = games::steam_library_dirs();
    ASSERT_GE(libraries.size(), 2u);
    EXPECT_EQ(libraries[0], steam_text);
    EXPECT_EQ(libraries[1], lib2_text);
    // The upper-case entry must be merged into the one before it, whose spelling stays.
    EXPECT_EQ(std::count_if(libraries.begin(), libraries.end(),
                            [&](const std::string& l) { return text::iequals_ascii(l, lib2_text); }),
              1);

    const auto list = games::scan_installed_games();
    auto cs = std::find_if(list.begin(), list.end(), [](const auto& g) { return g.id == "steam:730"; });
    ASSERT_NE(cs, list.end());
    EXPECT_EQ(cs->install_dir, lib2_text + "\\steamapps\\common\\CS");
    EXPECT_EQ(cs->size_bytes, 1000u);
    EXPECT_EQ(cs->config_game_id, "cs2");

    // Only 730 has a picture in the cache, so 570 must be left out of the map, not given an empty
    // entry.
    const auto covers = games::steam_cover_map({730, 570});
    ASSERT_EQ(covers.size(), 1u);
    EXPECT_TRUE(covers["730"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
    fs::remove_all(steam);
    fs::remove_all(lib2);
}

TEST(Win32GameLibrary, GogKeyInTheThirtyTwoBitView) {
    const auto dir = temp_dir("zz-gog-");
    TestKey gog(HKEY_LOCAL_MACHINE, "SOFTWARE\\GOG.com\\Games\\9990001", KEY_WOW64_32KEY);
    ASSERT_TRUE(gog.ok());
    gog.sz("gameName", "  Rust  ");
    gog.sz("path", text::path_utf8(dir));
    // This entry points to a share on a host that does not exist and must be left out of the list.
    // The first key, found in the same scan, proves that the GOG keys were read at all.
    TestKey remote(HKEY_LOCAL_MACHINE, "SOFTWARE\\GOG.com\\Games\\9990002", KEY_WOW64_32KEY);
    remote.sz("gameName", "Remote");
    remote.sz("path", "\\\\zz-no-such-host\\share\\Remote");
    const auto list = games::scan_installed_games();
    auto rust = std::find_if(list.begin(), list.end(), [](const auto& g) { return g.id == "gog:9990001"; });
    ASSERT_NE(rust, list.end());
    EXPECT_EQ(rust->name, "Rust");
    EXPECT_EQ(rust->config_game_id, "rust");
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const auto& g) { return g.id == "gog:9990002"; }));
    fs::remove_all(dir);
}
