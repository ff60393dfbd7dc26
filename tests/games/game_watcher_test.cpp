#include "games/game_watcher.hpp"

#include <gtest/gtest.h>

TEST(KnownGames, LookupFormTrimsAndFoldsAsciiCase) {
    EXPECT_TRUE(zz::games::is_known_game_exe("cs2.exe"));
    EXPECT_TRUE(zz::games::is_known_game_exe(" CS2.EXE\t"));
    EXPECT_TRUE(zz::games::is_known_game_exe("Wuthering Waves.exe"));
    EXPECT_FALSE(zz::games::is_known_game_exe("discord.exe"));
    EXPECT_FALSE(zz::games::is_known_game_exe("cs2"));
}
