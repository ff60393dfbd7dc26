// Windows-layer calls held against what Windows itself answers: each of these
// fails when the call under it does something else.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/files.hpp"
#include "platform/hotkeys.hpp"
#include "platform/mouse.hpp"
#include "platform/registry.hpp"
#include "platform/security.hpp"
#include "platform/win32/util.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace zz;
namespace fs = std::filesystem;

namespace {

// Gives a path under the temp folder that carries the process id, so two test runs at once don't
// share it. Anything left there by an earlier process with the same id is removed, with errors
// dropped into ec. The folder itself isn't created; callers do that.
fs::path scratch(const std::string& name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto dir = fs::path(temp) / (name + "-" + std::to_string(GetCurrentProcessId()));
    std::error_code ec;
    fs::remove_all(dir, ec);
    return dir;
}

// Reads owner and access list straight from Windows and returns them as SDDL text. A failure comes
// back as a marker in angle brackets, so a search for an entry misses and the marker shows up in
// the test's message.
std::string sddl_of(const fs::path& p) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return "<unreadable>";
    LPWSTR text = nullptr;
    std::string out = "<no text>";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        out = platform::win32::narrow(text);
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

} // namespace

// A folder whose list is set afterwards, as an installer would (wine replaces the
// list given at creation with its own, but keeps one that is set).
bool make_folder_with_dacl(const fs::path& dir, const wchar_t* sddl) {
    // The folder has to exist first, because SetNamedSecurityInfoW changes an existing object.
    fs::create_directories(dir);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return false;
    BOOL present = FALSE, defaulted = FALSE;
    // Points into sd rather than at a copy, so sd may be freed only after the list has been set.
    PACL dacl = nullptr;
    // The PROTECTED flag cuts inheritance from the parent. Without it the temp folder's
    // inheritable entries, which usually name the user, would join the given list and blur what
    // the test compares.
    const bool ok = GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) &&
                    SetNamedSecurityInfoW(const_cast<wchar_t*>(dir.c_str()), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(sd);
    return ok;
}

TEST(Win32FileSecurity, AnOpenListIsChangeableByOthersTheProgramsOwnIsNot) {
    const auto open = scratch("zz-open-dacl");
    const auto own = scratch("zz-own-dacl");
    // Everyone may change the first; only Administrators and the system the second.
    ASSERT_TRUE(make_folder_with_dacl(open, L"D:P(A;OICI;FA;;;WD)"));
    ASSERT_TRUE(make_folder_with_dacl(own, L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"));
    // The lists as the system reads them back, on their own.
    ASSERT_NE(sddl_of(open).find(";;;WD)"), std::string::npos) << sddl_of(open);
    const auto open_security = platform::read_file_security(open);
    const auto own_security = platform::read_file_security(own);
    ASSERT_TRUE(open_security) << open_security.error();
    ASSERT_TRUE(own_security) << own_security.error();
    EXPECT_TRUE(open_security->changeable_by_others);
    // Taken before the folders go, since both the skip below and the failure message need it. The
    // search there includes the leading ";;;" so that it matches an entry of the list only; an
    // owner written as "O:S-1-5-21-..." doesn't count.
    const auto own_list = sddl_of(own);
    std::error_code ec;
    fs::remove_all(open, ec);
    fs::remove_all(own, ec);
    // Wine builds every list from the file's mode, with the user always in it.
    if (own_list.find(";;;S-1-5-21-") != std::string::npos)
        GTEST_SKIP() << "the system keeps no list without the user: " << own_list;
    EXPECT_FALSE(own_security->changeable_by_others) << own_list;
}

// Writes to HKEY_LOCAL_MACHINE, so it needs elevated rights.
TEST(Win32Registry, The64And32BitViewsOfTheMachineKeyAreApart) {
    const std::string key = "Software\\ZizirurIzudurViewTest";
    // Each view gets its own number under the same path. If the view argument were ignored, both
    // writes would hit one key, the later 32 would replace 64, and the 64-bit read below would
    // fail.
    for (auto [view, value] : {std::pair{platform::RegView::view64, 64u}, std::pair{platform::RegView::view32, 32u}}) {
        auto k = platform::reg_create_key(platform::RegRoot::local_machine, key, platform::kKeyWrite, view);
        ASSERT_TRUE(k) << k.error();
        ASSERT_EQ(platform::reg_write_dword(*k, "view", value), 0u);
    }
    EXPECT_EQ(platform::reg_get_dword_value(platform::RegRoot::local_machine, key, "view", platform::RegView::view64),
              64u);
    EXPECT_EQ(platform::reg_get_dword_value(platform::RegRoot::local_machine, key, "view", platform::RegView::view32),
              32u);
    // The 32-bit view is the Wow6432Node of the 64-bit one, as Windows keeps it.
    DWORD v = 0, size = sizeof(v);
    // The flag pins the 64-bit view, so the spelled-out Wow6432Node path means the same key
    // whatever the bitness of the test binary.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\ZizirurIzudurViewTest", L"view",
                           RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &v, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 32u);
    // The two views are separate keys, so each needs its own delete.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\ZizirurIzudurViewTest", KEY_WOW64_64KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\ZizirurIzudurViewTest", KEY_WOW64_32KEY, 0);
}

TEST(Win32Files, TheTemporaryFolderIsTheOneWindowsNames) {
    const auto dir = scratch("zz-own-temp");
    fs::create_directories(dir);
    // The had_ flags tell an unset variable from a set one, because the restore passes nullptr for
    // the former, which deletes the variable again.
    wchar_t old_tmp[MAX_PATH] = L"", old_temp[MAX_PATH] = L"";
    const bool had_tmp = GetEnvironmentVariableW(L"TMP", old_tmp, MAX_PATH) > 0;
    const bool had_temp = GetEnvironmentVariableW(L"TEMP", old_temp, MAX_PATH) > 0;
    // GetTempPathW looks at TMP before TEMP; both are set so that neither can lead elsewhere.
    SetEnvironmentVariableW(L"TMP", dir.c_str());
    SetEnvironmentVariableW(L"TEMP", dir.c_str());
    wchar_t expected[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, expected);
    const auto got = platform::temp_directory();
    // The environment belongs to the whole process, so it is put back before the first assertion
    // can leave the test.
    SetEnvironmentVariableW(L"TMP", had_tmp ? old_tmp : nullptr);
    SetEnvironmentVariableW(L"TEMP", had_temp ? old_temp : nullptr);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(got, fs::path(std::wstring(expected, n)));
    // GetTempPathW ends its answer with a backslash. Joining an empty part adds that separator,
    // and fs::path counts paths with and without it as different.
    EXPECT_EQ(got, dir / L"");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(Win32Hotkeys, APressIsDeliveredAndATakenCombinationIsRefused) {
    std::optional<int> delivered;
    Result<void> second = {};
    DWORD thread_id = 0;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A hotkey registered without a window belongs to the registering thread, so registering,
    // waiting and unregistering all happen on this one.
    std::thread holder([&] {
        // Posting to a thread fails while it has no message queue, so the queue is made before the
        // main thread learns the id.
        platform::create_thread_message_queue();
        thread_id = GetCurrentThreadId();
        const auto first = platform::register_thread_hotkey(7, platform::kModControl | platform::kModAlt, VK_F9);
        EXPECT_TRUE(first) << (first ? std::string() : first.error());
        // The same combination once more: Windows holds it for the first already.
        second = platform::register_thread_hotkey(8, platform::kModControl | platform::kModAlt, VK_F9);
        // Signalled only after thread_id and second are written; the main thread reads thread_id
        // once the wait returns.
        SetEvent(ready);
        delivered = platform::wait_for_hotkey();
        platform::unregister_thread_hotkey(7);
    });
    WaitForSingleObject(ready, 5000);
    // The message the system posts for a press of the combination.
    PostThreadMessageW(thread_id, WM_HOTKEY, 7, MAKELPARAM(MOD_CONTROL | MOD_ALT, VK_F9));
    // The join comes before the checks because the thread writes delivered after the event.
    holder.join();
    CloseHandle(ready);
    EXPECT_EQ(delivered, 7);
    EXPECT_FALSE(second);
}

TEST(Win32Mouse, TheAccelerationSetIsReadBackAndPutBack) {
    auto before = platform::get_mouse_params_raw();
    ASSERT_TRUE(before) << before.error();
    auto changed = *before;
    // Every value must differ from the current one, or a set that did nothing would pass. From 6,
    // 10, 1 this makes 5, 9, 0; from 0, 0, 0 it makes 6, 10, 1.
    changed.threshold1 = before->threshold1 == 6 ? 5 : 6;
    changed.threshold2 = before->threshold2 == 10 ? 9 : 10;
    changed.acceleration = before->acceleration ? 0 : 1;
    ASSERT_EQ(platform::set_mouse_params_raw(changed), 0u);
    int read[3] = {};
    // Read without the platform layer, so a swapped order there can't cancel itself out. Windows
    // fills the array as first threshold, second threshold, acceleration.
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETMOUSE, 0, read, 0));
    EXPECT_EQ(read[0], changed.threshold1);
    EXPECT_EQ(read[1], changed.threshold2);
    EXPECT_EQ(read[2], changed.acceleration);
    // This is the user's live setting, so it is put back. The first threshold was chosen to
    // differ, so finding the old one again shows that this second set took effect.
    ASSERT_EQ(platform::set_mouse_params_raw(*before), 0u);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETMOUSE, 0, read, 0));
    EXPECT_EQ(read[0], before->threshold1);
}
