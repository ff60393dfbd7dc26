// The desktop shell's Windows pieces against the real calls: thread hotkeys, the
// autostart Run value and the security read behind the elevated task.
#include <windows.h>

#include <sddl.h>

#include "core/text.hpp"
#include "platform/autostart_registry.hpp"
#include "platform/hotkeys.hpp"
#include "platform/registry.hpp"
#include "platform/security.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace zz;

// Each test sets up real system state, reads it back through the platform calls and clears it away
// at its end. The hotkey test works on its own thread's message queue, the autostart test on a key
// of its own under HKEY_CURRENT_USER, and the folder test on a directory below the temp path. They
// share no state, so their order does not matter.
TEST(Win32Hotkeys, RegistrationAnswersAndTheQuitMessageEndsTheWait) {
    // A quit message can only be posted to a thread that has a message queue, so the queue must
    // exist before the helper thread posts.
    platform::create_thread_message_queue();
    constexpr int kId = 0x0BAD;
    const auto mods = platform::kModControl | platform::kModAlt | platform::kModNoRepeat;
    // Another program may already hold the combination, so both outcomes pass, but a refusal must
    // carry a text.
    auto registered = platform::register_thread_hotkey(kId, mods, VK_F13);
    if (registered) {
        // The same combination a second time is refused with the system's reason.
        auto again = platform::register_thread_hotkey(kId + 1, mods, VK_F13);
        EXPECT_FALSE(again);
        if (!again) {
            EXPECT_FALSE(again.error().empty());
        }
        platform::unregister_thread_hotkey(kId);
    } else {
        EXPECT_FALSE(registered.error().empty());
    }
    const auto me = platform::current_thread_id();
    EXPECT_EQ(me, GetCurrentThreadId());
    // The join puts the quit message in the queue before the wait begins, so the wait ends with
    // nullopt instead of blocking.
    std::thread([me] { EXPECT_TRUE(platform::post_thread_quit(me)); }).join();
    EXPECT_EQ(platform::wait_for_hotkey(), std::nullopt);
}

TEST(Win32Autostart, RunValueIsWrittenAsTextReadBackAndDeleted) {
    const std::string key = "Software\\ZizirurIzudurTest\\Run";
    const std::string command = "\"C:\\Program Files\\Zizirur Izudur\\ZizirurIzudur.exe\" --minimized";
    ASSERT_TRUE(platform::autostart_write_run_value(key, "ZizirurIzudur", command));
    auto back = platform::reg_get_sz(platform::RegRoot::current_user, key, "ZizirurIzudur", 512);
    ASSERT_TRUE(back);
    // Cuts at the first terminator; without one, find gives npos and substr keeps the whole text.
    EXPECT_EQ(text::utf16_to_utf8(std::u16string_view(*back).substr(0, back->find(u'\0'))), command);
    EXPECT_TRUE(platform::autostart_delete_run_value(key, "ZizirurIzudur"));
    EXPECT_FALSE(platform::reg_get_sz(platform::RegRoot::current_user, key, "ZizirurIzudur", 512));
    // The value is already gone, so a second delete reports false.
    EXPECT_FALSE(platform::autostart_delete_run_value(key, "ZizirurIzudur"));
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZizirurIzudurTest");
}

TEST(Win32Autostart, AFolderEveryoneMayWriteIsNoPlaceForAnElevatedTask) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::filesystem::path dir = std::filesystem::path(temp) / L"zz-open-folder";
    std::filesystem::create_directories(dir);
    // A protected list that lets Everyone change the folder.
    PSECURITY_DESCRIPTOR sd = nullptr;
    // D:P blocks inherited entries; FA grants full access, to administrators (BA) and to Everyone
    // (WD).
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;WD)", 1,
                                                                     &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    // Only the access list is applied; the owner named in the descriptor is not.
    ASSERT_TRUE(SetFileSecurityW(dir.c_str(), DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    auto security = platform::read_file_security(dir);
    ASSERT_TRUE(security) << security.error();
    EXPECT_TRUE(security->changeable_by_others);
    std::filesystem::remove_all(dir);
}
