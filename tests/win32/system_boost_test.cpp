// The system audit on wine: powercfg.exe and bcdedit.exe do not exist there, so the
// plan readers must say so (no plan, an empty list) instead of passing as success;
// the raw registry read returns the bytes Windows stores.
#include <windows.h>

#include "optimizer/power_plan.hpp"
#include "optimizer/system_boost.hpp"
#include "platform/registry.hpp"
#include "shell/win_utils.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace zz;
using namespace zz::optimizer;

TEST(Win32SystemBoost, MissingPowercfgIsReportedNotPassed) {
    ASSERT_FALSE(std::filesystem::exists(shell::system32_tool_path("powercfg.exe")));
    const auto active = active_power_plan();
    ASSERT_FALSE(active);
    EXPECT_NE(active.error().find("powercfg.exe"), std::string::npos) << active.error();
    EXPECT_TRUE(list_power_plans().empty());
    const auto a = system_boost_audit();
    EXPECT_EQ(a.active_power_plan_name, "Windows Standard");
    EXPECT_EQ(a.active_power_plan_guid, "");
    EXPECT_FALSE(a.ultimate_plan_available);
}

TEST(Win32SystemBoost, RawValuesOfEveryType) {
    const wchar_t* sub = L"Software\\ZizirurIzudurTests\\SystemBoost";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD zero = 0;
    RegSetValueExW(key, L"Dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
    const wchar_t multi[] = L"10.0.0.5\0"
                            L"10.0.0.6\0";
    RegSetValueExW(key, L"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof(multi));
    RegCloseKey(key);

    auto opened = platform::reg_open_key_read(platform::RegRoot::current_user,
                                              "Software\\ZizirurIzudurTests\\SystemBoost",
                                              platform::RegView::default_view);
    ASSERT_TRUE(opened);
    const auto dword = platform::reg_key_get_raw(*opened, "Dword", 4);
    ASSERT_TRUE(dword);
    EXPECT_EQ(*dword, std::string(4, '\0'));
    const auto addresses = platform::reg_key_get_raw(*opened, "Multi", 256);
    ASSERT_TRUE(addresses);
    EXPECT_EQ(addresses->size(), sizeof(multi));
    // Larger than the buffer: an error, never a cut value.
    EXPECT_FALSE(platform::reg_key_get_raw(*opened, "Multi", 4));
    EXPECT_FALSE(platform::reg_key_get_raw(*opened, "Missing", 4));
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZizirurIzudurTests\\SystemBoost");
}
