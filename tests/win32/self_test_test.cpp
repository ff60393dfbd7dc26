// The self-test's look for a running desktop instance, against the named mutex as
// Windows itself makes and opens it.
#include <windows.h>

#include "app/self_test.hpp"
#include "app/start_modes.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace zz;

TEST(Win32SelfTest, RefusesWhileTheSingleInstanceMutexExistsAndNeverKeepsIt) {
    const auto name = text::utf8_to_utf16(shell::kSingleInstanceMutex);
    const auto wname = std::wstring(name.begin(), name.end());
    // Nothing runs: the look leaves no object behind.
    ASSERT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, wname.c_str()), nullptr) << "a desktop instance runs in this prefix";
    EXPECT_EQ(shell::self_test_refusal(), std::nullopt);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, wname.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A desktop instance's mutex, made by the plain call.
    HANDLE desktop = CreateMutexW(nullptr, FALSE, wname.c_str());
    ASSERT_NE(desktop, nullptr);
    const auto refusal = shell::self_test_refusal();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find("solange ZizirurIzudur läuft"), std::string::npos) << *refusal;
    CloseHandle(desktop);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, wname.c_str()), nullptr) << "the look kept a handle";
}
