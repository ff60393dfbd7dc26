/*
 * Runs the AMD and Intel driver tuning against a simulated registry. Tests plant adapter slots,
 * call the audit, apply or restore, and then look at the registry and at the backup file. Apply
 * records old values in that file before it changes them, and restore works from the file and
 * deletes it once all went well. Most expectations therefore concern the two together: what was
 * written, and what can still be undone.
 */
#include "display/amd_intel_driver.hpp"

#include "platform/whole_file.hpp"
#include "core/text.hpp"
#include "shell/data_dirs.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::display;

namespace {

// The simulated registry stores full paths with the hive in front, while the code under test and
// its backup entries use paths without it.
const std::string kHklm = "HKEY_LOCAL_MACHINE\\";
// Subkeys have four digits: 3 gives \0003 and 15 gives \0015. It holds for 0 to 99.
std::string slot(int i) {
    return std::string(kDisplayClassKey) + (i < 10 ? "\\000" : "\\00") + std::to_string(i);
}
Json sz(const std::string& s) {
    return Json{{"type", "REG_SZ"}, {"data", s}};
}
Json dword(std::uint32_t v) {
    return Json{{"type", "REG_DWORD"}, {"data", v}};
}
// The data is hex text, two digits a byte: "3100" stands for the bytes 0x31 0x00.
Json binary(const std::string& hex) {
    return Json{{"type", "REG_BINARY"}, {"data", hex}};
}

class AmdIntelSim : public zz::testing::SimMachineTest {
  protected:
    // The base class has to set up the machine first. Then the rights are granted and the adapters
    // it comes with are removed, so a test sees only those it plants itself.
    void SetUp() override {
        SimMachineTest::SetUp();
        machine([](sim::Machine& m) {
            m.elevated = true;
            // erase already returns the next element, so the iterator moves on by itself only when
            // nothing was removed.
            for (auto it = m.registry.begin(); it != m.registry.end();)
                if (it.key().find("4d36e968") != std::string::npos) it = m.registry.erase(it);
                else ++it;
        });
    }
    // Replaces the whole key. Values not named in the new set are gone, which the second apply in
    // the round trip relies on.
    void key(const std::string& path, Json values) {
        machine([&](sim::Machine& m) { m.registry[kHklm + path] = std::move(values); });
    }
    // Paths are compared without regard to ASCII case. A missing key and a missing value both give
    // null, so "not there" is written as a comparison with nullptr.
    Json value(const std::string& path, const std::string& name) {
        const auto m = state();
        for (auto it = m.registry.begin(); it != m.registry.end(); ++it)
            if (text::iequals_ascii(it.key(), kHklm + path) && it->contains(name)) return (*it)[name];
        return nullptr;
    }
    std::filesystem::path backup() { return *shell::state_dir() / kAmdIntelBackupFileName; }
    // A missing file reads as JSON null, so no test fails in the parser for that reason.
    Json backup_json() { return Json::parse(files::read_file(backup()).value_or("null")); }
};

} // namespace

TEST_F(AmdIntelSim, AdaptersAreClassifiedAndTheAuditDecidesTheVendor) {
    // Without a DriverDesc the name falls back to "Unknown GPU" and the vendor comes from the
    // device id, ven_1002.
    key(slot(0), {{"MatchingDeviceId", sz("pci\\ven_1002&dev_73bf")}});
    // The two hints contradict each other here: the description says AMD, the id is Intel's 8086.
    // The description wins.
    key(slot(1), {{"DriverDesc", sz("AMD Radeon RX 7900")}, {"MatchingDeviceId", sz("pci\\ven_8086&dev_0001")}});
    key(slot(3), {{"DriverDesc", sz("NVIDIA GeForce RTX 4080")}});
    // The slots 2 and 4 to 14 are empty, so the listing must not stop at a gap.
    key(slot(15), {{"DriverDesc", sz("Intel(R) UHD Graphics 770")}});
    const auto adapters = list_gpu_driver_adapters();
    ASSERT_EQ(adapters.size(), 4u);
    EXPECT_EQ(adapters[0].description, "Unknown GPU");
    EXPECT_EQ(adapters[0].vendor, GpuDriverVendor::amd);
    EXPECT_EQ(adapters[1].vendor, GpuDriverVendor::amd);
    EXPECT_EQ(adapters[2].vendor, GpuDriverVendor::nvidia);
    EXPECT_EQ(adapters[3].vendor, GpuDriverVendor::intel);
    EXPECT_EQ(adapters[3].class_key, slot(15));
    const auto a = amd_intel_driver_audit();
    // With all three vendors present the audit settles on AMD, and it names the first AMD adapter,
    // the one without a description.
    EXPECT_EQ(a.primary_vendor, "AMD");
    EXPECT_EQ(a.detected_gpu_name, "Unknown GPU");
    EXPECT_EQ(a.status_note, "AMD Radeon erkannt (Unknown GPU) — 1-Klick-Tuning deaktiviert ULPS/StutterMode & "
                             "aktiviert 2MB Large Pages.");
}

TEST_F(AmdIntelSim, NvidiaAloneIsLeftAloneAndHybridCountsTheIntelValues) {
    key(slot(0), {{"DriverDesc", sz("NVIDIA GeForce RTX 4080")}});
    // For NVIDIA alone apply succeeds without doing anything: no value is written and so no backup
    // is made.
    auto r = apply_amd_intel_driver_boost_impl();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->primary_vendor, "NVIDIA");
    EXPECT_FALSE(r->all_optimized);
    EXPECT_FALSE(std::filesystem::exists(backup()));
    EXPECT_EQ(value(slot(0), "EnableUlps"), nullptr);

    // The Intel values are planted as already set, so the audit reports all_optimized although
    // nothing has been applied.
    key(slot(1), {{"DriverDesc", sz("Intel(R) Iris Xe")},
                  {"Enable_AsyncFlips", dword(1)},
                  {"Disable_OverlayDSQualityEnhancement", dword(1)}});
    const auto a = amd_intel_driver_audit();
    EXPECT_EQ(a.primary_vendor, "NVIDIA+Hybrid");
    EXPECT_TRUE(a.all_optimized);
    EXPECT_EQ(a.status_note,
              "NVIDIA GPU aktiv (NVIDIA GeForce RTX 4080) — natives 10× NVAPI DRS-Modul übernimmt das Treiber-Tuning.");
}

TEST_F(AmdIntelSim, WithoutAnyAdapterTheAuditIsGeneric) {
    const auto a = amd_intel_driver_audit();
    // Comparing the whole dump also pins the key names and their order.
    EXPECT_EQ(Json(a).dump(),
              R"({"primary_vendor":"Generic","detected_gpu_name":"Standard Display Adapter","amd_detected":false,)"
              R"("intel_detected":false,"amd_ulps_disabled":false,"amd_stutter_mode_off":false,)"
              R"("amd_large_pages_enabled":false,"amd_shader_cache_forced":false,"intel_async_flips_enabled":false,)"
              R"("intel_overlay_overhead_off":false,"all_optimized":false,"status_note":"Kein AMD/Intel-Gaming-Adapter )"
              R"(gefunden — universelles OS/DX12-Tuning bleibt aktiv."})");
}

// Apply then restore over every kind of old value: a DWORD that existed, one that
// did not, a text where a DWORD goes, and the shader cache's binary; a second apply
// keeps the first originals, and the restore deletes the file.
TEST_F(AmdIntelSim, ApplyRestoreRoundTrip) {
    // StutterMode is planted as text on purpose. Apply puts a DWORD there, and restore has to
    // bring back both the text and its type.
    key(slot(0), {{"DriverDesc", sz("AMD Radeon RX 7900")}, {"EnableUlps", dword(1)}, {"StutterMode", sz("1")}});
    key(slot(0) + "\\UMD", {{"ShaderCache", binary("3100")}});
    key(slot(2), {{"DriverDesc", sz("AMD Radeon 780M")}});
    // A copy of the whole registry, so the comparison at the end also finds values left behind in
    // places no one thought to check.
    const auto before = state().registry;

    auto r = apply_amd_intel_driver_boost_impl();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->all_optimized);
    EXPECT_TRUE(r->amd_shader_cache_forced);
    EXPECT_EQ(r->status_note, "AMD-Treiber ist für Spiele eingestellt (AMD Radeon RX 7900): Stromsparmodi aus, "
                              "Shader-Cache an.");
    for (int i : {0, 2}) {
        EXPECT_EQ(value(slot(i), "EnableUlps"), dword(0));
        EXPECT_EQ(value(slot(i), "EnableUlps_NA"), dword(0));
        EXPECT_EQ(value(slot(i), "StutterMode"), dword(0));
        EXPECT_EQ(value(slot(i), "KMD_EnableInternalLargePage"), dword(2));
    }
    // Only the first byte changes, from 0x31 to 0x32.
    EXPECT_EQ(value(slot(0) + "\\UMD", "ShaderCache"), binary("3200"));
    EXPECT_EQ(value(slot(2) + "\\UMD", "ShaderCache"), nullptr); // none there, none made

    const auto entries = backup_json()["entries"];
    EXPECT_EQ(entries[slot(0) + "|EnableUlps"], (Json{{"dword_val", 1}, {"binary_val", nullptr}}));
    // Two nulls mean that the value did not exist. Restore then deletes it instead of writing a 0
    // that was not there before.
    EXPECT_EQ(entries[slot(0) + "|EnableUlps_NA"], (Json{{"dword_val", nullptr}, {"binary_val", nullptr}}));
    EXPECT_EQ(entries[slot(0) + "\\UMD|ShaderCache"]["binary_val"], (Json{0x31, 0x00}));
    // 1 is REG_SZ. The type is kept for old values that are neither a DWORD nor binary.
    EXPECT_EQ(entries[slot(0) + "|StutterMode"]["reg_type"], 1);

    // The driver seems to have changed its values since. If the second apply saved them, the 7
    // would replace the true original 1 and the restore below could not match the first state.
    key(slot(0), {{"DriverDesc", sz("AMD Radeon RX 7900")}, {"EnableUlps", dword(7)}});
    ASSERT_TRUE(apply_amd_intel_driver_boost_impl());
    EXPECT_EQ(backup_json()["entries"], entries);

    auto back = restore_amd_intel_driver_defaults_impl();
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(state().registry, before);
    EXPECT_FALSE(std::filesystem::exists(backup()));
    EXPECT_FALSE(back->all_optimized);
}

TEST_F(AmdIntelSim, RestoreTouchesOnlyItsOwnEntriesAndKeepsTheBackupOnFailure) {
    key(slot(0), {{"DriverDesc", sz("Intel(R) Arc A770")}, {"Enable_AsyncFlips", dword(0)}});
    key("SOFTWARE\\Planted", {{"Run", sz("keep")}});
    // Four entries: a foreign key, an unknown name in a real slot, a known name with an extra
    // part, and a genuine one. Only the last may reach the registry.
    const Json planted = {{"entries",
                           {{"SOFTWARE\\Planted|Run", {{"dword_val", 1}}},
                            {slot(0) + "|Evil", {{"dword_val", 1}}},
                            {slot(0) + "|Enable_AsyncFlips|x", {{"dword_val", 1}}},
                            {slot(0) + "|Enable_AsyncFlips", {{"dword_val", 5}}}}}};
    ASSERT_TRUE(files::write_file_atomic(backup(), planted.dump()));
    auto r = restore_amd_intel_driver_defaults_impl();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("'SOFTWARE\\Planted|Run' gehört nicht zu den Treiberwerten"), std::string::npos);
    EXPECT_NE(r.error().find("|Evil'"), std::string::npos);
    EXPECT_EQ(value("SOFTWARE\\Planted", "Run"), sz("keep"));
    EXPECT_EQ(value(slot(0), "Evil"), nullptr);
    // A refused entry does not hold up the others: the genuine one is written although the call as
    // a whole fails.
    EXPECT_EQ(value(slot(0), "Enable_AsyncFlips"), dword(5));
    EXPECT_TRUE(std::filesystem::exists(backup()));

    // One refused write: reported, and the backup stays.
    ASSERT_TRUE(files::write_file_atomic(
        backup(), Json{{"entries", {{slot(0) + "|Enable_AsyncFlips", {{"dword_val", 0}}}}}}.dump()));
    machine([](sim::Machine& m) { m.faults["RegSetValueExW"] = {.code = 5}; });
    r = restore_amd_intel_driver_defaults_impl();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Konnte 'Enable_AsyncFlips' nicht setzen (Code 5)."), std::string::npos) << r.error();
    EXPECT_TRUE(std::filesystem::exists(backup()));
    // A damaged file is reported and left where it is.
    ASSERT_TRUE(files::write_file_atomic(backup(), "{\"entries\": 5}"));
    EXPECT_FALSE(restore_amd_intel_driver_defaults_impl());
    EXPECT_EQ(files::read_file(backup()).value_or(""), "{\"entries\": 5}");
}

TEST_F(AmdIntelSim, FailureAtTheThirdValueLeavesABackupOfTheFirstTwo) {
    key(slot(0), {{"DriverDesc", sz("AMD Radeon RX 6800")}, {"EnableUlps", dword(1)}});
    // The first two writes pass, the third is refused, and then the fault is used up, so the
    // restore further down can write again.
    machine([](sim::Machine& m) { m.faults["RegSetValueExW"] = {.code = 5, .remaining = 1, .after = 2}; });
    auto r = apply_amd_intel_driver_boost_impl();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Konnte 'StutterMode' nicht setzen (Code 5).");
    const auto entries = backup_json()["entries"];
    EXPECT_EQ(entries[slot(0) + "|EnableUlps"]["dword_val"], 1);
    EXPECT_TRUE(entries.contains(slot(0) + "|EnableUlps_NA"));
    // The refused value is listed too, because its original is saved before the write is tried.
    // Restoring it does no harm, as it still stands as it was.
    EXPECT_TRUE(entries.contains(slot(0) + "|StutterMode"));
    ASSERT_TRUE(restore_amd_intel_driver_defaults_impl());
    EXPECT_EQ(value(slot(0), "EnableUlps"), dword(1));
    EXPECT_EQ(value(slot(0), "EnableUlps_NA"), nullptr);
}

TEST_F(AmdIntelSim, WithoutRightsOrStateFolderNothingChanges) {
    key(slot(0), {{"DriverDesc", sz("AMD Radeon RX 6800")}});
    machine([](sim::Machine& m) { m.elevated = false; });
    EXPECT_EQ(apply_amd_intel_driver_boost_impl().error(), "Dafür braucht ZizirurIzudur Administratorrechte.");
    EXPECT_EQ(restore_amd_intel_driver_defaults_impl().error(), "Dafür braucht ZizirurIzudur Administratorrechte.");
    EXPECT_EQ(value(slot(0), "EnableUlps"), nullptr);
    // The audit only reads, so it works without administrator rights.
    EXPECT_EQ(amd_intel_driver_audit().primary_vendor, "AMD");
    // The registry's own refusal, past our check: the key-opening text, nothing written.
    machine([](sim::Machine& m) {
        m.elevated = true;
        m.faults["RegCreateKeyExW"] = {.code = 5};
    });
    EXPECT_EQ(apply_amd_intel_driver_boost_impl().error(),
              "Registry-Key '" + slot(0) + "' konnte nicht geöffnet werden (Admin nötig, Code 5).");
    EXPECT_EQ(value(slot(0), "EnableUlps"), nullptr);
}
