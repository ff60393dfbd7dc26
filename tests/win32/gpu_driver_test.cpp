// The graphics-driver settings through the real calls (wine in CI): no nvapi64.dll,
// one "Wine Adapter" in the display class, the prefix's registry for the round trip.
#include <windows.h>

#include "core/text.hpp"
#include "display/amd_intel_driver.hpp"
#include "display/driver_backup.hpp"
#include "display/nvidia_drs.hpp"
#include "platform/win32/util.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"
#include "win32/child.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

using namespace zz;
using namespace zz::display;
namespace fs = std::filesystem;

namespace {

// A null module handle stands for the running executable. The call returns the number of
// characters written without the terminator, so the string is built from exactly n of them and
// parent_path() then drops the file name. The path has to fit into MAX_PATH.
fs::path program_folder() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return fs::path(std::wstring(buf, n)).parent_path();
}

// The search covers System32 alone, so a decoy beside the program cannot turn this true. Tests
// that depend on the library's absence skip when it is.
bool real_nvapi() {
    return LoadLibraryExW(L"nvapi64.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr;
}

std::wstring wide(const std::string& s) {
    return platform::win32::wide(s);
}

// A value read straight through RegGetValueW: its type and bytes, or nothing.
struct Raw {
    DWORD type = 0;
    std::string bytes;
};
// The first call has no buffer and only asks for the size, the second fetches the bytes. A missing
// key and a missing value both end as nullopt, so the tests also use this as an existence check.
// RRF_NOEXPAND hands out an expandable string as it is stored instead of with its variables
// replaced.
std::optional<Raw> raw(const std::string& key, const char* name) {
    DWORD type = 0, size = 0;
    const auto k = wide(key), n = wide(name);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), n.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::string bytes(size, '\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), n.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, bytes.data(),
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The second call sets size to the bytes it really wrote, which can be fewer than the first
    // call announced. Without the cut, surplus zeros would spoil the byte comparisons.
    bytes.resize(size);
    return Raw{type, bytes};
}

// RegCreateKeyExW also makes missing parent keys, so a subkey can be planted directly. A failed
// ASSERT leaves only this helper; the calling test goes on.
void set_raw(const std::string& key, const char* name, DWORD type, const std::string& bytes) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(h, wide(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

// The terminator is part of the stored data: L"1" gives two characters, so 4 bytes.
std::string sz_bytes(const std::wstring& s) {
    return std::string(reinterpret_cast<const char*>(s.c_str()), (s.size() + 1) * sizeof(wchar_t));
}
// The bytes are in memory order, low byte first: 1 becomes 01 00 00 00.
std::string dword_bytes(DWORD v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

} // namespace

// The audit still returns a normal answer with its flag cleared and a summary, while both changes
// return an error. The expected error holds for an elevated process; a limited one gets
// kDriverNeedsElevation instead, as the last test here shows.
TEST(Win32GpuDriver, WithoutNvapiTheAuditSaysSoAndChangesFail) {
    if (real_nvapi()) GTEST_SKIP() << "a real NVAPI";
    EXPECT_FALSE(load_nvapi_drs());
    const auto a = nvidia_driver_audit();
    EXPECT_FALSE(a.nvapi_available);
    EXPECT_FALSE(a.all_optimized);
    EXPECT_EQ(a.summary, "Kein NVIDIA Treiber aktiv (AMD/Intel GPU erkannt).");
    EXPECT_EQ(apply_nvidia_esports_driver_impl().error(), kNoNvapiDriver);
    EXPECT_EQ(restore_nvidia_driver_defaults_impl().error(), kNoNvapiDriver);
}

// A library named nvapi64.dll beside the program (where the plain search looks first)
// is never taken for NVIDIA's driver settings either.
TEST(Win32GpuDriver, NvapiIsNotTakenFromTheProgramFolder) {
    if (real_nvapi()) GTEST_SKIP() << "a real NVAPI";
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(n, 0u);
    const auto decoy = program_folder() / L"nvapi64.dll";
    std::error_code ec;
    // Any loadable system library will do under the borrowed name, as only its being loaded
    // matters. A program folder that cannot be written leads to a skip, not a failure.
    fs::copy_file(fs::path(std::wstring(system, n)) / L"version.dll", decoy, fs::copy_options::overwrite_existing, ec);
    if (ec) GTEST_SKIP() << "no decoy library: " << ec.message();
    // The destructor also runs when the test leaves through a skip or a failed check, so the copy
    // does not stay behind for other tests. The error_code form keeps it from throwing.
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code e;
            fs::remove(p, e);
        }
    } remove{decoy};
    // This proves the premise: the bare name does reach the decoy. Otherwise the checks below
    // would pass without showing anything. The handle is freed again so that the final module
    // check sees only what the driver code itself loaded.
    HMODULE plain = LoadLibraryW(L"nvapi64.dll");
    if (!plain) GTEST_SKIP() << "the decoy does not load by its bare name here";
    FreeLibrary(plain);

    EXPECT_FALSE(load_nvapi_drs());
    EXPECT_FALSE(nvidia_driver_audit().nvapi_available);
    EXPECT_EQ(apply_nvidia_esports_driver_impl().error(), kNoNvapiDriver);
    // GetModuleHandleW looks up loaded modules without loading one, so null means that no library
    // of this name stayed in the process.
    EXPECT_EQ(GetModuleHandleW(L"nvapi64.dll"), nullptr);
}

// The adapters as the display class lists them, held against RegGetValueW.
TEST(Win32GpuDriver, AdaptersComeFromTheDisplayClass) {
    const auto adapters = list_gpu_driver_adapters();
    std::size_t expected = 0;
    // The keys run from 0000 to 0015, the index padded to four digits: 7 gives "\\0007".
    for (int i = 0; i < 16; ++i) {
        const auto key = fmt::format("{}\\{:04}", kDisplayClassKey, i);
        const auto desc = raw(key, "DriverDesc");
        const auto device = raw(key, "MatchingDeviceId");
        // An index with neither value is a gap and does not advance the expected position, so the
        // listed adapters must follow the index order without holes.
        if (!desc && !device) continue;
        ASSERT_LT(expected, adapters.size());
        EXPECT_EQ(adapters[expected].class_key, key);
        if (desc && desc->type == REG_SZ) {
            // The stored size includes the terminator: "Wine Adapter" has 12 characters and takes
            // 26 bytes, and 26 / 2 - 1 is 12 again.
            EXPECT_EQ(adapters[expected].description,
                      text::utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(desc->bytes.data()),
                                                         desc->bytes.size() / 2 - 1)));
        }
        ++expected;
    }
    EXPECT_EQ(adapters.size(), expected);
    const bool only_wine = adapters.size() == 1 && adapters[0].description == "Wine Adapter";
    if (!only_wine) GTEST_SKIP() << "not wine's single adapter";
    EXPECT_EQ(adapters[0].vendor, GpuDriverVendor::other);
    // An adapter of neither vendor is not named in the audit; the generic texts take the place of
    // "Wine Adapter".
    const auto a = amd_intel_driver_audit();
    EXPECT_EQ(a.primary_vendor, "Generic");
    EXPECT_EQ(a.detected_gpu_name, "Standard Display Adapter");
    EXPECT_EQ(a.status_note, "Kein AMD/Intel-Gaming-Adapter gefunden — universelles OS/DX12-Tuning bleibt aktiv.");
}

// Elevated without a trusted secure folder there is no state folder: the changes
// refuse before anything is written.
TEST(Win32GpuDriver, WithoutStateFolderTheAmdIntelChangesRefuse) {
    if (!shell::is_elevated() || shell::state_dir()) GTEST_SKIP() << "this process has a state folder";
    EXPECT_EQ(apply_amd_intel_driver_boost_impl().error(), kDriverNoStateDir);
    EXPECT_EQ(restore_amd_intel_driver_defaults_impl().error(), kDriverNoStateDir);
}

// A planted AMD adapter in the prefix's registry: the tweaks with their backup
// records, and the restore brings every value back as it was, of every type.
TEST(Win32GpuDriver, AmdValuesRoundTripInTheRegistry) {
    // The cleanup below deletes this whole key, so the test must not go on when a real adapter
    // already occupies the index.
    const auto key = std::string(kDisplayClassKey) + "\\0007";
    if (raw(key, "DriverDesc") || raw(key, "MatchingDeviceId")) GTEST_SKIP() << "index 0007 is taken";
    struct Remove {
        std::string key;
        ~Remove() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, platform::win32::wide(key).c_str()); }
    } remove{key};
    // No DriverDesc is planted. The vendor can therefore only come from this id, and the
    // description falls back to "Unknown GPU".
    set_raw(key, "MatchingDeviceId", REG_SZ, sz_bytes(L"pci\\ven_1002&dev_0000"));
    // The three old values differ in type on purpose: a number, a string and binary data in a
    // subkey. A restore that wrote them all back as one type would fail the type checks at the
    // end.
    set_raw(key, "EnableUlps", REG_DWORD, dword_bytes(1));
    set_raw(key, "StutterMode", REG_SZ, sz_bytes(L"1"));
    // The length is given because the literal contains a zero byte. The two bytes are "1" in
    // UTF-16.
    set_raw(key + "\\UMD", "ShaderCache", REG_BINARY, std::string("\x31\x00", 2));

    const auto adapters = list_gpu_driver_adapters();
    const auto amd = std::ranges::find(adapters, key, &GpuDriverAdapter::class_key);
    ASSERT_NE(amd, adapters.end());
    EXPECT_EQ(amd->vendor, GpuDriverVendor::amd);
    EXPECT_EQ(amd->description, "Unknown GPU");

    AmdIntelBackupManifest backup;
    int kept = 0;
    ASSERT_TRUE(apply_amd_intel_tweaks({*amd}, backup, [&](const AmdIntelBackupManifest&) -> Result<void> {
        ++kept;
        return {};
    }));
    // Five calls match the five values checked next: three set to 0, the large-page value and the
    // shader cache.
    EXPECT_EQ(kept, 5);
    // EnableUlps was a number, EnableUlps_NA was absent and StutterMode was a string; all three
    // must now hold the same four zero bytes.
    for (const char* name : {"EnableUlps", "EnableUlps_NA", "StutterMode"})
        EXPECT_EQ(raw(key, name)->bytes, dword_bytes(0)) << name;
    EXPECT_EQ(raw(key, "KMD_EnableInternalLargePage")->bytes, dword_bytes(2));
    EXPECT_EQ(raw(key + "\\UMD", "ShaderCache")->bytes, std::string("\x32\x00", 2));
    EXPECT_EQ(amd_intel_driver_audit().primary_vendor, "AMD");
    EXPECT_TRUE(amd_intel_driver_audit().amd_shader_cache_forced);

    // Through the file's own form and back, as the restore reads it.
    const auto reread = parse_amd_intel_backup(manifest_json(backup));
    ASSERT_TRUE(reread);
    EXPECT_TRUE(restore_amd_intel_entries(*reread).empty());
    EXPECT_EQ(raw(key, "EnableUlps")->bytes, dword_bytes(1));
    EXPECT_EQ(raw(key, "StutterMode")->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw(key, "StutterMode")->bytes, sz_bytes(L"1"));
    // Values that did not exist before the tweaks have to be gone again, not set to some default.
    EXPECT_FALSE(raw(key, "EnableUlps_NA"));
    EXPECT_FALSE(raw(key, "KMD_EnableInternalLargePage"));
    EXPECT_EQ(raw(key + "\\UMD", "ShaderCache")->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(raw(key + "\\UMD", "ShaderCache")->bytes, std::string("\x31\x00", 2));
}

// Not elevated (the linked token), every change refuses for want of rights.
int gpu_driver_child(const std::string& role) {
    if (role != "drivers-limited") return -1;
    // Output into a pipe is buffered in blocks, so each line is flushed for the waiting parent to
    // read.
    auto say = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    say(shell::is_elevated() ? "elevated" : "limited");
    // A braced list is evaluated from left to right, so the answers arrive as apply, then restore,
    // first for NVIDIA and then for AMD/Intel.
    for (const auto& r : {apply_nvidia_esports_driver_impl(), restore_nvidia_driver_defaults_impl()})
        say(r ? "changed" : r.error());
    for (const auto& r : {apply_amd_intel_driver_boost_impl(), restore_amd_intel_driver_defaults_impl()})
        say(r ? "changed" : r.error());
    return 0;
}

TEST(Win32GpuDriver, NotElevatedChangesAreRefused) {
    zz::testing::Child child(zz::testing::Child::NotElevated{}, {"--child=drivers-limited"});
    ASSERT_TRUE(child.started());
    // The child must first confirm that it is limited, or the four refusals would prove nothing
    // about rights.
    ASSERT_EQ(child.read_line(), "limited");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(child.read_line(), kDriverNeedsElevation) << i;
}
