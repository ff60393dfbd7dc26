// A game profile on the real file calls (under wine in CI): a read-only settings file
// in a UTF-16 form is rewritten through the temporary-file replace, keeps its
// attribute and its form, and is restored byte for byte.
#include <windows.h>

#include "core/text.hpp"
#include "games/game_configs.hpp"
#include "platform/files.hpp"

#include "support/utf16_bytes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zz;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(Win32GameConfigs, ReadOnlyFileIsRewrittenAndRestored) {
    const auto root = fs::temp_directory_path() / L"zz-game-configs-\u00e4";
    fs::remove_all(root);
    const auto local = root / L"Local";
    const auto file = local / L"Marvel" / L"Saved" / L"Config" / L"Windows" / L"GameUserSettings.ini";
    fs::create_directories(file.parent_path());
    const auto original = zz::testing::utf16le_file("[/Script/Marvel.Settings]\r\nbUseVSync=True\r\n");
    std::ofstream(file, std::ios::binary) << original;
    ASSERT_TRUE(platform::set_file_read_only(file, true));
    EXPECT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

    games::GameConfigRoots roots;
    roots.local_app_data = text::path_utf8(local);
    const auto backups = root / L"backups";
    auto applied = games::apply_game_config("marvel_rivals", roots, backups);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(read(file).substr(0, 2 + 2 * 44),
              zz::testing::utf16le_file("[/Script/Marvel.Settings]\r\nbUseVSync=False\r\n"));
    EXPECT_EQ(platform::file_read_only(file), true);

    auto restored = games::restore_game_config("marvel_rivals", roots, backups);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(read(file), original);
    EXPECT_EQ(platform::file_read_only(file), true);
    EXPECT_FALSE(fs::exists(games::game_config_backup_path(backups, "marvel_rivals")));

    ASSERT_TRUE(platform::set_file_read_only(file, false));
    fs::remove_all(root);
}
