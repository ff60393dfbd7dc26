// The settings file through the real file calls (under wine in CI).
#include <windows.h>

#include "platform/whole_file.hpp"
#include "shell/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zz;

TEST(Win32Settings, SavedFileLoadsBackWithShortestFloats) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const auto dir = std::filesystem::path(tmp) / ("zz-settings-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "settings.json";

    shell::AppSettings s;
    s.display_clarity.shadow_lift = 0.3f;
    s.display_clarity.target_monitor = "\\\\.\\DISPLAY1";
    s.boost_config.custom_suspend_pids = std::vector<std::uint32_t>{4242};
    s.language = "en";
    ASSERT_TRUE(shell::save_settings(s, file));
    const auto text = files::read_file(file).value_or("");
    EXPECT_NE(text.find("\"shadow_lift\": 0.3,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"brightness\": 1.0,"), std::string::npos) << text;
    EXPECT_EQ(shell::load_settings(file), s);

    // A damaged file gives the defaults and is left for the next save.
    ASSERT_TRUE(files::write_file_atomic(file, text.substr(0, 40)));
    EXPECT_EQ(shell::load_settings(file), shell::AppSettings{});
    EXPECT_EQ(files::read_file(file).value_or(""), text.substr(0, 40));
    std::filesystem::remove_all(dir);
}
