// The process and system operations on real processes and the real registry.
#include "win32/child.hpp"

#include "audits/registry_values.hpp"
#include "optimizer/nt_ops.hpp"
#include "platform/process_control.hpp"
#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zz;
using zz::testing::Child;

namespace {

// Drives the process, timer and registry operations against real objects and checks the effect by
// a separate reading. Tests that need a process build a Counter, hand its pid to an optimizer call
// and then look at the child's output, a query handle or the returned figure. The timer and
// registry tests start no child; they change state that outlasts a single call, so they finish by
// releasing the request, writing the saved value back or deleting their key.
void wait_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A child that writes a dot every few milliseconds, once it has touched its memory.
struct Counter {
    Child child{{"--child=count"}};
    // Blocks until the child reports ready, so its memory is touched before a test measures it and
    // that line is not counted by a later drain. The checks are EXPECT because ASSERT returns from
    // the function, which a constructor does not allow.
    Counter() {
        EXPECT_TRUE(child.started());
        EXPECT_EQ(child.read_line(), "ready");
    }
};

// Reads 0 if the call fails. Tests compare two readings, so only the difference matters.
std::uint32_t handle_count() {
    DWORD n = 0;
    GetProcessHandleCount(GetCurrentProcess(), &n);
    return n;
}

} // namespace

TEST(ProcessControl, SuspendedChildStopsAndGoesOnAfterResume) {
    Counter c;
    // Taken after the child exists, so the handles held for it are in both readings and cancel
    // out.
    const auto handles = handle_count();
    wait_ms(100);
    EXPECT_GT(c.child.drain(), 0u) << "the child writes while it runs";

    auto suspended = optimizer::suspend_process(c.child.pid());
    ASSERT_TRUE(suspended) << suspended.error();
    wait_ms(50); // a write already under way may still arrive
    // Throws away what was written before the suspend took hold; otherwise those dots would count
    // against the silent 300 ms below.
    c.child.drain();
    wait_ms(300);
    EXPECT_EQ(c.child.drain(), 0u) << "a suspended child writes nothing";

    auto resumed = optimizer::resume_process(c.child.pid());
    ASSERT_TRUE(resumed) << resumed.error();
    wait_ms(300);
    EXPECT_GT(c.child.drain(), 0u) << "the child goes on after the resume";
    EXPECT_EQ(handle_count(), handles) << "every handle the operations opened is closed";
}

TEST(ProcessControl, ProcessThatEndedFailsAtTheOpenStep) {
    std::uint32_t pid = 0;
    {
        Counter c; // ended and its last handle closed at the end of the block
        pid = c.child.pid();
    }
    // The system lets go of an ended process a little after its last handle closed.
    for (int i = 0; i < 100; ++i) {
        // Up to 100 tries 20 ms apart, so about two seconds at most. A null handle means the id no
        // longer opens, which is the state the trim has to meet.
        HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (!h) break;
        // An open handle keeps the ended process object alive, so it must be closed before the
        // next try.
        CloseHandle(h);
        wait_ms(20);
    }
    auto r = optimizer::trim_working_set(pid);
    ASSERT_FALSE(r);
    // rfind with position 0 matches at the start only, making this a prefix test. The system's own
    // message after the colon is left out because its wording depends on the language.
    EXPECT_EQ(r.error().rfind("OpenProcess(TRIM, " + std::to_string(pid) + ") fehlgeschlagen: ", 0), 0u)
        << r.error();
}

TEST(ProcessControl, AffinityIsSetAndReadBack) {
    Counter c;
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const std::uint64_t system = info.dwActiveProcessorMask;
    // Mask 0x1 is the first processor alone. The call hands back the mask that was in force
    // before, which the last step needs to undo the change.
    auto original = optimizer::set_process_affinity(c.child.pid(), 0x1);
    ASSERT_TRUE(original) << original.error();
    EXPECT_EQ(*original, system); // a fresh child runs on every processor

    auto opened = platform::open_process(c.child.pid(), platform::kProcessQueryLimitedInformation);
    ASSERT_TRUE(opened);
    auto masks = platform::get_process_affinity_mask(*opened);
    ASSERT_TRUE(masks);
    EXPECT_EQ(masks->process, 0x1u);
    EXPECT_EQ(masks->system, system);
    // Back to what it was; the original then reads as the one processor.
    EXPECT_EQ(*optimizer::set_process_affinity(c.child.pid(), *original), 0x1u);
}

TEST(ProcessControl, WorkingSetTrimOnAChild) {
    Counter c;
    auto opened = platform::open_process(c.child.pid(), platform::kProcessQueryLimitedInformation);
    ASSERT_TRUE(opened);
    // Read before the trim, since it is the upper bound for the amount freed.
    const auto before = platform::process_working_set(*opened);
    ASSERT_TRUE(before);
    // Half of what the child touched, 33,554,432 bytes, so the check still holds if the system has
    // already taken some pages back.
    EXPECT_GT(*before, 32ull << 20) << "the child touched 64 MiB";
    auto freed = optimizer::trim_working_set(c.child.pid());
    ASSERT_TRUE(freed) << freed.error();
    // Wine reports the real working set but accepts the trim without taking pages
    // (it frees 0 bytes), so the amount is checked for its bounds only.
    EXPECT_LE(*freed, *before);
}

TEST(ProcessControl, BackgroundDemotionAndRestore) {
    Counter c;
    auto original = optimizer::demote_background_process(c.child.pid());
    ASSERT_TRUE(original) << original.error();
    EXPECT_EQ(*original, static_cast<std::uint32_t>(NORMAL_PRIORITY_CLASS));
    // This one handle serves both priority readings below; each call asks the system again, so the
    // second sees the restored class.
    auto read = platform::open_process(c.child.pid(), platform::kProcessQueryLimitedInformation);
    ASSERT_TRUE(read);
    EXPECT_EQ(platform::get_priority_class(*read), static_cast<std::uint32_t>(BELOW_NORMAL_PRIORITY_CLASS));
    EXPECT_TRUE(optimizer::restore_process_priority(c.child.pid(), *original));
    EXPECT_EQ(platform::get_priority_class(*read), static_cast<std::uint32_t>(NORMAL_PRIORITY_CLASS));
}

// Wine's ntdll exports wine_get_version and the Windows one does not. The library is loaded in
// every process, so a module handle is enough and nothing has to be freed.
bool running_under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(ProcessControl, TimerIsRequestedAndReleased) {
    auto set = optimizer::set_timer_resolution(true);
    ASSERT_TRUE(set) << set.error();
    // Must be read while the request is still held, as the release below may let the period grow
    // again.
    const auto in_force = optimizer::query_timer_resolution().current;
    if (running_under_wine()) {
        // Wine accepts the request but keeps its fixed 1 ms period: the call reports
        // the period the timer query reads, not the 0.5 ms asked for.
        EXPECT_DOUBLE_EQ(*set, 1.0);
        EXPECT_DOUBLE_EQ(in_force, *set);
    } else {
        // An upper bound rather than an equality, because another process may have asked for a
        // finer period; 1e-9 absorbs floating-point rounding.
        EXPECT_LE(*set, 0.5 + 1e-9);
        EXPECT_DOUBLE_EQ(in_force, *set);
    }
    auto released = optimizer::set_timer_resolution(false);
    ASSERT_TRUE(released) << released.error();
    // Without this request the period can only stay or become coarser. It stays equal under Wine's
    // fixed period or while another process holds a request.
    EXPECT_GE(*released, *set);
}

TEST(ProcessControl, DirectXSettingsRoundTripKeepsTheOtherEntries) {
    using platform::RegRoot;
    // Two layers: the outer one says whether the read worked, the inner one is empty when the
    // value does not exist. The restore at the end depends on that difference.
    const auto saved = audits::reg_get_string(RegRoot::current_user, audits::kGpuPreferencesKey,
                                              audits::kDirectXGlobalSettings);
    ASSERT_TRUE(saved);
    std::string long_entries;
    // Ten entries of 8 units, ninety of 9 and two hundred of 10 make 2890 UTF-16 units.
    for (int i = 0; i < 300; ++i)
        long_entries += "Tool" + std::to_string(i) + "=ü;"; // beyond 1024 UTF-16 units
    {
        auto key =
            platform::reg_create_key(RegRoot::current_user, audits::kGpuPreferencesKey, platform::kKeyWrite);
        ASSERT_TRUE(key);
        // The second entry has a leading space and a lower-case name, so the update must find it
        // despite both and must not append a duplicate.
        ASSERT_EQ(platform::reg_write_sz(*key, audits::kDirectXGlobalSettings,
                                         "VRROptimizeEnable=0; swapeffectupgradeenable=0;" + long_entries),
                  0u);
    }
    ASSERT_EQ(audits::set_windowed_flip_upgrade(true), true);
    auto after = audits::reg_get_string(RegRoot::current_user, audits::kGpuPreferencesKey,
                                        audits::kDirectXGlobalSettings);
    ASSERT_TRUE(after && *after);
    // The entry is replaced in place with its usual spelling and without the space, while the
    // neighbours keep their order and text.
    EXPECT_EQ(**after, "VRROptimizeEnable=0;SwapEffectUpgradeEnable=1;" + long_entries);
    EXPECT_TRUE(audits::windowed_flip_upgrade_enabled());
    ASSERT_EQ(audits::set_windowed_flip_upgrade(false), false);
    EXPECT_FALSE(audits::windowed_flip_upgrade_enabled());

    // Put back what the user had.
    auto key =
        platform::reg_create_key(RegRoot::current_user, audits::kGpuPreferencesKey, platform::kKeyWrite);
    ASSERT_TRUE(key);
    // A value that was absent is deleted again, not left behind as an empty string.
    if (*saved)
        EXPECT_EQ(platform::reg_write_sz(*key, audits::kDirectXGlobalSettings, **saved), 0u);
    else
        EXPECT_EQ(platform::reg_delete_value(*key, audits::kDirectXGlobalSettings), 0u);
}

TEST(ProcessControl, RegistryWritesInBothViews) {
    using platform::RegRoot;
    using platform::RegView;
    const std::string sub = "Software\\ZizirurIzudurTest\\Views";
    for (auto view : {RegView::view64, RegView::view32}) {
        auto key = platform::reg_create_key(RegRoot::current_user, sub, platform::kKeyWrite, view);
        ASSERT_TRUE(key) << key.error();
        // The number differs per pass, 64 then 32, so a reading left over from the other pass
        // would not match.
        ASSERT_EQ(platform::reg_write_dword(*key, "Value", view == RegView::view64 ? 64 : 32), 0u);
        EXPECT_EQ(platform::reg_get_dword_value(RegRoot::current_user, sub, "Value", view),
                  view == RegView::view64 ? 64u : 32u);
        const auto written = platform::reg_key_last_write_time(RegRoot::current_user, sub, view);
        ASSERT_TRUE(written);
        FILETIME now_ft{};
        GetSystemTimeAsFileTime(&now_ft);
        const auto now = (static_cast<std::uint64_t>(now_ft.dwHighDateTime) << 32) | now_ft.dwLowDateTime;
        // File times count 100 ns steps, so ten minutes are 600 x 10,000,000 = 6,000,000,000. The
        // subtraction is unsigned: a write time later than now wraps to a huge number and fails
        // too.
        EXPECT_LE(now - *written, 600ull * 10'000'000) << "written within the last ten minutes";
        EXPECT_EQ(platform::reg_delete_value(*key, "Value"), 0u);
        // Deleting a second time must report not found, which shows the first delete really
        // removed the value.
        EXPECT_EQ(platform::reg_delete_value(*key, "Value"), platform::kRegNotFound);
        EXPECT_EQ(platform::reg_get_dword_value(RegRoot::current_user, sub, "Value", view).error(),
                  platform::kRegNotFound);
    }
    // Takes the parent key with everything below it, so no empty Views key stays in the user's
    // registry.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZizirurIzudurTest");
}
