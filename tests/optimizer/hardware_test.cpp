/*
 * Checks how raw processor, graphics and memory records become a hardware profile. Most tests hand
 * recorded topologies or adapter descriptions straight to the building functions, which need no
 * machine; those on the HardwareSim fixture go through the simulated Windows calls and registry
 * instead. The processor cases follow one path: cache and core records plus the brand text decide
 * the kind of topology, that gives each core a role, and the roles give the lists of logical
 * processors for games and for background work. The adapter list then feeds the choice of where AI
 * work should run. Failing sources must give an emptier profile, not an error.
 */
#include "optimizer/hardware.hpp"

#include "platform/hardware.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace zz;
using namespace zz::optimizer;

namespace {

// This is a 32-bit value. Up to 4095 MiB the product fits, but 4096 * kMiB is 2^32 and would wrap
// to 0, so larger sizes below are written with a ull factor.
constexpr std::uint32_t kMiB = 1024 * 1024;

// The second argument is a count, not an end: range(16, 16) gives 16 to 31.
std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < count; ++i)
        out.push_back(first + i);
    return out;
}

// A recorded topology: cores of two threads each unless given.
struct Topology {
    // Each record is cache level, size in bytes, and the logical processors sharing it.
    // smt_cores() leaves this empty for the test to fill.
    std::vector<CacheRecord> caches;
    std::vector<CoreRecord> cores;
};

// Core i gets logical processors 2i and 2i + 1, so core 8 has 16 and 17, and range(0, 16) covers
// cores 0 to 7. Cache records have to follow this numbering.
Topology smt_cores(std::uint32_t count, std::uint8_t efficiency_class = 0) {
    Topology t;
    for (std::uint32_t i = 0; i < count; ++i)
        t.cores.push_back({efficiency_class, range(i * 2, 2)});
    return t;
}

// Joins the logical processors of consecutive cores, so a test can speak of cores instead of
// numbers. The caller must keep first + count within p.cores, as there is no check.
std::vector<std::uint32_t> cores_cpus(const CpuProfile& p, std::size_t first, std::size_t count) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = first; i < first + count; ++i)
        out.insert(out.end(), p.cores[i].logical_processors.begin(), p.cores[i].logical_processors.end());
    return out;
}

} // namespace

TEST(CpuTopology, DualCcdWithStackedCacheOnOneDie) {
    auto t = smt_cores(16);
    // Two dies of eight cores with 96 and 32 MiB. The difference in size marks the first as the
    // stacked one: games get 0 to 15 and background work 16 to 31.
    t.caches = {{3, 96 * kMiB, range(0, 16)}, {3, 32 * kMiB, range(16, 16)}};
    const auto p =
        build_cpu_profile("AMD Ryzen 9 7950X3D 16-Core Processor", "AuthenticAMD", t.caches, t.cores);
    EXPECT_EQ(p.vendor, "AMD");
    EXPECT_TRUE(p.has_3d_vcache_asymmetry);
    EXPECT_EQ(p.topology_kind, "AMD Dual-CCD (3D V-Cache Asymmetrie)");
    ASSERT_EQ(p.l3_cache_groups.size(), 2u);
    EXPECT_TRUE(p.l3_cache_groups[0].is_vcache_domain);
    EXPECT_FALSE(p.l3_cache_groups[1].is_vcache_domain);
    // Physical cores, not threads: 16 logical processors shared by two per core make 8.
    EXPECT_EQ(p.l3_cache_groups[0].physical_core_count, 8u);
    EXPECT_EQ(p.l3_cache_groups[1].physical_core_count, 8u);
    EXPECT_DOUBLE_EQ(p.l3_cache_groups[0].l3_cache_mb, 96.0);
    EXPECT_EQ(p.cores[0].role, "3D V-Cache CCD");
    EXPECT_EQ(p.cores[8].role, "Freq CCD (BG/Offload)");
    EXPECT_EQ(p.cores[8].l3_group_id, 1u);
    EXPECT_EQ(p.recommended_game_logical_cpus, range(0, 16));
    EXPECT_EQ(p.recommended_bg_logical_cpus, range(16, 16));
    EXPECT_EQ(p.physical_cores, 16u);
    EXPECT_EQ(p.logical_processors, 32u);
}

TEST(CpuTopology, KnownModelReportingTheLargeCacheTwiceIsAsymmetricByModel) {
    auto t = smt_cores(16);
    // With equal sizes the records cannot tell the dies apart, so the model name has to. The
    // second group is then corrected to 32 MiB, in bytes and in megabytes.
    t.caches = {{3, 96 * kMiB, range(0, 16)}, {3, 96 * kMiB, range(16, 16)}};
    const auto p =
        build_cpu_profile("AMD Ryzen 9 7950X3D 16-Core Processor", "AuthenticAMD", t.caches, t.cores);
    EXPECT_TRUE(p.has_3d_vcache_asymmetry);
    EXPECT_TRUE(p.l3_cache_groups[0].is_vcache_domain);
    EXPECT_FALSE(p.l3_cache_groups[1].is_vcache_domain);
    EXPECT_EQ(p.l3_cache_groups[1].l3_cache_bytes, 32u * kMiB);
    EXPECT_DOUBLE_EQ(p.l3_cache_groups[1].l3_cache_mb, 32.0);
    EXPECT_EQ(p.recommended_game_logical_cpus, range(0, 16));

    // Both dies stacked: no asymmetry, two plain domains, the last two cores in reserve.
    const auto both = build_cpu_profile("AMD Ryzen 9 9950X3D2", "AuthenticAMD", t.caches, t.cores);
    // The same records under another model name give another result, which shows that the name
    // decided above and not the sizes.
    EXPECT_FALSE(both.has_3d_vcache_asymmetry);
    EXPECT_EQ(both.topology_kind, "Multi-CCD (2 L3-Domänen)");
    EXPECT_EQ(both.cores[0].role, "Performance Core");
    EXPECT_EQ(both.cores[15].role, "Core (BG-Reserve)");
}

TEST(CpuTopology, SingleDieWithStackedCacheKeepsTwoCoresInReserve) {
    auto t = smt_cores(8);
    t.caches = {{3, 96 * kMiB, range(0, 16)}};
    const auto p =
        build_cpu_profile("AMD Ryzen 7 7800X3D 8-Core Processor", "AuthenticAMD", t.caches, t.cores);
    EXPECT_FALSE(p.has_3d_vcache_asymmetry);
    EXPECT_TRUE(p.l3_cache_groups[0].is_vcache_domain);
    EXPECT_EQ(p.topology_kind, "Single-CCD 3D V-Cache");
    // Cores 0 to 5 are for games, 6 and 7 are held back. With two threads each that makes logical
    // processors 0 to 11 and 12 to 15.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(p.cores[i].role, "3D V-Cache Core") << i;
    EXPECT_EQ(p.cores[6].role, "Core (BG-Reserve)");
    EXPECT_FALSE(p.cores[7].recommended_for_gaming);
    // Being held in reserve does not change what the core is: it still sits on the stacked cache.
    EXPECT_TRUE(p.cores[7].is_vcache);
    EXPECT_EQ(p.recommended_game_logical_cpus, range(0, 12));
    EXPECT_EQ(p.recommended_bg_logical_cpus, range(12, 4));

    // Just under 90 MiB, or no X3D in the name: not a stacked-cache domain.
    t.caches[0].size_bytes = 94'371'839;
    // 90 MiB is 94371840 bytes, and the size set above is one byte short of it. The name still
    // says X3D, so size alone rules the domain out.
    EXPECT_FALSE(
        build_cpu_profile("AMD Ryzen 7 7800X3D", "", t.caches, t.cores).l3_cache_groups[0].is_vcache_domain);
    // Back to the full size, so that this time only the name is missing.
    t.caches[0].size_bytes = 96 * kMiB;
    EXPECT_EQ(build_cpu_profile("AMD Ryzen 7 7700X", "", t.caches, t.cores).topology_kind,
              "Uniform Multi-Core");
}

TEST(CpuTopology, HybridProcessorSplitsPerformanceAndEfficiencyCores) {
    Topology t;
    // Eight cores of class 1 with two threads each take numbers 0 to 15.
    for (std::uint32_t i = 0; i < 8; ++i)
        t.cores.push_back({1, range(i * 2, 2)});
    // Sixteen cores of class 0 with a single thread take 16 to 31, for 32 logical processors in
    // all. The higher class is the performance one.
    for (std::uint32_t i = 0; i < 16; ++i)
        t.cores.push_back({0, {16 + i}});
    // One cache spans both kinds of core, so the split has to come from the efficiency classes.
    t.caches = {{3, 36 * kMiB, range(0, 32)}};
    const auto p =
        build_cpu_profile("13th Gen Intel(R) Core(TM) i9-13900K", "GenuineIntel", t.caches, t.cores);
    EXPECT_EQ(p.vendor, "Intel");
    EXPECT_TRUE(p.has_hybrid_efficiency_classes);
    EXPECT_EQ(p.topology_kind, "Intel Hybrid (P-Cores + E-Cores)");
    EXPECT_EQ(p.cores[0].role, "P-Core");
    EXPECT_EQ(p.cores[8].role, "E-Core");
    EXPECT_EQ(p.cores[23].role, "E-Core"); // no reserve: the split already gives a background list
    EXPECT_EQ(p.recommended_game_logical_cpus, range(0, 16));
    EXPECT_EQ(p.recommended_bg_logical_cpus, range(16, 16));
    EXPECT_EQ(p.logical_processors, 32u);
}

TEST(CpuTopology, UniformProcessorsReserveTwoCoresOnlyAboveFive) {
    auto six = smt_cores(6);
    six.caches = {{3, 32 * kMiB, range(0, 12)}};
    const auto p6 =
        build_cpu_profile("AMD Ryzen 5 7600X 6-Core Processor", "AuthenticAMD", six.caches, six.cores);
    EXPECT_EQ(p6.topology_kind, "Uniform Multi-Core");
    // Six cores leave four for games, logical processors 0 to 7, and two in reserve, 8 to 11.
    EXPECT_EQ(p6.recommended_game_logical_cpus, cores_cpus(p6, 0, 4));
    EXPECT_EQ(p6.recommended_bg_logical_cpus, cores_cpus(p6, 4, 2));
    EXPECT_EQ(p6.cores[4].role, "Core (BG-Reserve)");
    EXPECT_EQ(p6.cores[3].role, "Performance Core");

    // With four cores none is held back: games get all eight logical processors and the background
    // list stays empty. Brand and vendor are absent too, which gives a fall-back brand but an
    // empty vendor.
    auto four = smt_cores(4);
    const auto p4 = build_cpu_profile(std::nullopt, std::nullopt, four.caches, four.cores);
    EXPECT_EQ(p4.brand, "Unknown x86_64 Processor");
    EXPECT_EQ(p4.vendor, "");
    EXPECT_EQ(p4.recommended_game_logical_cpus, range(0, 8));
    EXPECT_TRUE(p4.recommended_bg_logical_cpus.empty());

    // No records at all still give a valid profile with empty lists; callers have to expect zero
    // cores.
    const auto none = build_cpu_profile(std::nullopt, std::nullopt, {}, {});
    EXPECT_EQ(none.topology_kind, "Uniform Multi-Core");
    EXPECT_EQ(none.physical_cores, 0u);
    EXPECT_TRUE(none.recommended_game_logical_cpus.empty());
}

TEST(CpuTopology, VendorTestsRunInOrder) {
    // AMD is looked for in both the brand and the vendor text before Intel is considered, so it
    // wins in the first two mixed cases. A vendor that matches neither is passed through
    // unchanged.
    EXPECT_EQ(build_cpu_profile("Intel Xeon", "AuthenticAMD", {}, {}).vendor, "AMD");
    EXPECT_EQ(build_cpu_profile("Some AMD part", "GenuineIntel", {}, {}).vendor, "AMD");
    EXPECT_EQ(build_cpu_profile("Something", "HygonGenuine", {}, {}).vendor, "HygonGenuine");
}

class HardwareSim : public zz::testing::SimMachineTest {
  protected:
    // The brand comes from the registry and the topology from a Windows call, so both have to be
    // set for a consistent processor. The rest of the default machine stays as it is.
    void set_cpu(std::string brand, sim::Cpu cpu) {
        machine([&](sim::Machine& m) {
            m.registry["HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"]
                      ["ProcessorNameString"] = {{"type", "REG_SZ"}, {"data", brand}};
            m.hardware.cpu = std::move(cpu);
        });
    }
};

TEST_F(HardwareSim, TopologyComesFromTheProcessorRecordsOfWindows) {
    sim::Cpu cpu;
    for (std::uint32_t i = 0; i < 16; ++i)
        cpu.cores.push_back({0, range(i * 2, 2)});
    cpu.caches = {
        {2, 0, 1 * kMiB, range(0, 2)}, {3, 0, 96 * kMiB, range(0, 16)}, {3, 0, 32 * kMiB, range(16, 16)}};
    // The blanks around the name are deliberate; the profile must give it trimmed.
    set_cpu("  AMD Ryzen 9 9950X3D 16-Core Processor  ", cpu);
    const auto p = cpu_profile();
    EXPECT_EQ(p.brand, "AMD Ryzen 9 9950X3D 16-Core Processor");
    EXPECT_EQ(p.l3_cache_groups.size(), 2u); // the level-2 record is not a domain
    EXPECT_TRUE(p.has_3d_vcache_asymmetry);
    EXPECT_EQ(p.recommended_game_logical_cpus, range(0, 16));
    EXPECT_EQ(p.recommended_bg_logical_cpus, range(16, 16));

    // Processors beyond the first group keep their group in the number.
    sim::Cpu wide;
    // Logical processor 0 of group 1 is numbered 1 * 64 + 0 = 64. Without the group it would
    // collide with processor 0 of the first group.
    wide.cores = {{0, {0, 1}}, {0, {64, 65}}};
    set_cpu("Big Iron", wide);
    EXPECT_EQ(cpu_profile().cores[1].logical_processors, (std::vector<std::uint32_t>{64, 65}));

    // When the call fails the profile has no cores and the neutral topology kind, the same as for
    // empty records.
    machine([](sim::Machine& m) { m.faults["GetLogicalProcessorInformationEx"] = {5, -1}; });
    const auto failed = cpu_profile();
    EXPECT_TRUE(failed.cores.empty());
    EXPECT_EQ(failed.topology_kind, "Uniform Multi-Core");
}

TEST(CpuRecords, WalkStopsAtAnEmptyOrOverlongRecord) {
    // Three records of 48 bytes laid out by hand as Windows returns them. Each states its own
    // size, which is how the walk finds the next.
    std::vector<std::uint8_t> buf(48 * 3, 0);
    for (int i = 0; i < 3; ++i) {
        buf[i * 48 + 4] = 48;   // size
        buf[i * 48 + 9] = i;    // efficiency class
        buf[i * 48 + 30] = 1;   // one group
        buf[i * 48 + 32] = 0x3; // processors 0 and 1
    }
    EXPECT_EQ(parse_core_records(buf).size(), 3u);
    // A size of 0 would keep the walk on the same record for ever, so it has to stop there and
    // keep the one record already read.
    buf[48 + 4] = 0;
    EXPECT_EQ(parse_core_records(buf).size(), 1u);
    // 200 is more than the 96 bytes left from this record on; following it would read past the
    // buffer.
    buf[48 + 4] = 200;
    EXPECT_EQ(parse_core_records(buf).size(), 1u);
    // The buffer ends inside the first record, so not even that one may be read.
    EXPECT_EQ(parse_core_records(std::span(buf).first(40)).size(), 0u);
}

TEST(GpuAdapters, IntegratedRulesLabelsAndOrder) {
    auto desc = [](std::string name, std::uint32_t vendor, std::uint64_t dedicated, std::uint32_t low) {
        platform::DxgiAdapterDesc d;
        d.description = std::move(name);
        d.vendor_id = vendor;
        d.dedicated_video_memory = dedicated;
        d.luid_low = low;
        return d;
    };
    // Given in a mixed order to test the sorting: the result runs 8192, 4096, 512, 128 MiB. The
    // Microsoft software adapter is dropped, hence four entries from five.
    const auto list = build_adapter_list({
        desc("Intel(R) UHD Graphics 770", 0x8086, 128 * kMiB, 1),
        desc("Microsoft Basic Render Driver", 0x1414, 0, 2),
        desc("  NVIDIA GeForce RTX 4060 Laptop GPU ", 0x10DE, 8192ull * kMiB, 3),
        desc("AMD Radeon RX 7800 XT", 0x1002, 4096ull * kMiB, 4),
        desc("AMD Radeon Something", 0x1002, 512 * kMiB, 5),
    });
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].name, "NVIDIA GeForce RTX 4060 Laptop GPU");
    EXPECT_TRUE(list[0].is_primary_discrete);
    EXPECT_EQ(list[0].ai_capabilities, "4th-Gen Tensor Cores (FP8/FP16) + DirectML");
    EXPECT_EQ(list[0].luid_key, "0x00000000_0x00000003");
    EXPECT_EQ(list[1].name, "AMD Radeon RX 7800 XT");
    EXPECT_FALSE(list[1].is_integrated);
    EXPECT_EQ(list[1].ai_capabilities, "RDNA AI Accelerators (WMMA) + DirectML");
    EXPECT_TRUE(list[2].is_integrated); // 512 MiB AMD: integrated whatever its name
    EXPECT_EQ(list[2].ai_capabilities, "RDNA iGPU Async-Compute + DirectML Offload");
    EXPECT_EQ(list[3].vendor, "Intel");
    EXPECT_EQ(list[3].ai_capabilities, "Intel iGPU QuickSync + DirectML Offload");
    // Indexes are given after sorting. The NVIDIA adapter came third in the input and has index 0
    // here.
    for (std::uint32_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].index, i);

    // All integrated: the one with the most memory still leads; equals give the later one.
    const auto igpus = build_adapter_list(
        {desc("Intel Iris Xe", 0x8086, 128 * kMiB, 1), desc("Intel Iris Xe", 0x8086, 128 * kMiB, 2)});
    // An integrated adapter can carry this flag: it marks the leading entry, even when no discrete
    // one exists.
    EXPECT_TRUE(igpus[0].is_primary_discrete);
    EXPECT_EQ(igpus[0].luid_key, "0x00000000_0x00000002");
    // Big integrated memory without an integrated name counts as discrete.
    EXPECT_FALSE(build_adapter_list({desc("Intel Arc A770", 0x8086, 16384ull * kMiB, 1)})[0].is_integrated);
    // The high part is signed, and -1 is printed as its 32 bits, FFFFFFFF. Both halves are padded
    // to eight digits so that keys compare as text.
    EXPECT_EQ(luid_key(-1, 0xD2F5), "0xFFFFFFFF_0x0000D2F5");
}

TEST(AiOffload, FirstApplyingCaseRecommends) {
    GpuAdapterInfo nvidia;
    nvidia.name = "NVIDIA GeForce RTX 4070";
    nvidia.ai_capabilities = "4th-Gen Tensor Cores (FP8/FP16) + DirectML";
    GpuAdapterInfo intel;
    intel.name = "Intel(R) UHD Graphics";
    intel.is_integrated = true;
    intel.ai_capabilities = "Intel iGPU QuickSync + DirectML Offload";

    // The arguments are the neural processors found, the adapters, and whether DirectML is present
    // apart from them. An integrated adapter beside a discrete one counts as idle and is preferred
    // to the tensor cores.
    const auto laptop = build_ai_offload_profile({}, {nvidia, intel}, false);
    EXPECT_EQ(laptop.idle_igpu_name, "Intel(R) UHD Graphics");
    EXPECT_EQ(laptop.recommended_provider, "Dual-GPU iGPU-Offload (Intel(R) UHD Graphics)");
    EXPECT_EQ(laptop.tensor_gpu_name, "NVIDIA GeForce RTX 4070");
    EXPECT_TRUE(laptop.directml_available);

    // Both adapters are still there, but a neural processor comes first in the order: NPU, idle
    // integrated GPU, tensor cores, CPU.
    const auto npu = build_ai_offload_profile({"Intel(R) AI Boost"}, {nvidia, intel}, false);
    EXPECT_EQ(npu.recommended_provider, "NPU (Intel(R) AI Boost) — 0 % GPU-Last");
    const auto tensor = build_ai_offload_profile({}, {nvidia}, false);
    EXPECT_FALSE(tensor.idle_igpu_detected);
    EXPECT_EQ(tensor.recommended_provider, "Tensor/AI Cores (NVIDIA GeForce RTX 4070 · DirectML FP16)");
    const auto only_igpu = build_ai_offload_profile({}, {intel}, true);
    EXPECT_FALSE(only_igpu.idle_igpu_detected); // no discrete adapter beside it
    EXPECT_EQ(only_igpu.recommended_provider, "CPU SIMD Fallback (AVX2/AVX-512)");
    // Without adapters the last argument alone decides; in the laptop case above it was false and
    // the adapters were enough.
    EXPECT_FALSE(build_ai_offload_profile({}, {}, false).directml_available);
    EXPECT_TRUE(build_ai_offload_profile({}, {}, true).directml_available);
}

TEST_F(HardwareSim, NeuralProcessorsAreReadFromTheirDeviceClass) {
    const std::string cls = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
                            "{f01a9d53-3ff6-48d2-9f97-c8a7004be10c}";
    EXPECT_TRUE(neural_processor_devices().empty()); // no class key
    // Only subkeys of exactly four digits are devices, so "Properties" and "00003" are passed
    // over. The blank description is dropped and the repeated name listed once, which leaves one
    // entry out of five.
    machine([&](sim::Machine& m) {
        auto desc = [](const char* d) { return Json{{"DriverDesc", {{"type", "REG_SZ"}, {"data", d}}}}; };
        m.registry[cls + "\\0000"] = desc("Intel(R) AI Boost");
        m.registry[cls + "\\0001"] = desc("Intel(R) AI Boost");
        m.registry[cls + "\\0002"] = desc("   ");
        m.registry[cls + "\\Properties"] = desc("not a device");
        m.registry[cls + "\\00003"] = desc("five digits");
    });
    EXPECT_EQ(neural_processor_devices(), std::vector<std::string>{"Intel(R) AI Boost"});
}

TEST_F(HardwareSim, MemoryFiguresAndTheirFallBack) {
    // 1200 bytes available out of 1000 would make the unsigned difference wrap to a huge number;
    // the used amount has to be 0 instead.
    machine([](sim::Machine& m) { m.hardware.memory = {55, 1000, 1200, 3000, 2000}; });
    const auto m = memory_status();
    EXPECT_EQ(m.used_ram_bytes, 0u); // available above total
    EXPECT_EQ(m.memory_load_percent, 55u);
    EXPECT_EQ(m.total_pagefile_bytes, 3000u);
    machine([](sim::Machine& mm) { mm.faults["GlobalMemoryStatusEx"] = {5, 1}; });
    EXPECT_EQ(memory_status().total_ram_bytes, 0u);
}

TEST_F(HardwareSim, ProfileOfTheGamingPcIsWholeAndDegradesWithoutDevices) {
    const Json j = get_hardware_profile();
    std::vector<std::string> keys;
    // Collected in the order of the JSON, so the comparison below checks the order of the sections
    // as well as their names.
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"cpu", "gpus", "memory", "ai_offload", "os_arch", "scanned_at_iso"}));
    EXPECT_EQ(j["os_arch"], "Windows (x86_64)");
    EXPECT_EQ(j["cpu"]["brand"], "AMD Ryzen 7 7800X3D 8-Core Processor");
    EXPECT_EQ(j["cpu"]["topology_kind"], "Single-CCD 3D V-Cache");
    ASSERT_EQ(j["gpus"].size(), 2u); // the software adapter is left out
    EXPECT_EQ(j["gpus"][0]["name"], "NVIDIA GeForce RTX 4070");
    EXPECT_EQ(j["ai_offload"]["idle_igpu_name"], "AMD Radeon(TM) Graphics");
    EXPECT_TRUE(j["ai_offload"]["tensor_gpu_name"].is_string());
    // The scan time is written with an explicit UTC offset, not as local time.
    EXPECT_TRUE(j["scanned_at_iso"].get<std::string>().ends_with("+00:00"));

    // Takes away the registry, the adapters and the topology together. Every part has to fall back
    // by itself, and the scan must still return a whole profile.
    machine([](sim::Machine& m) {
        m.registry = Json::object();
        m.faults["CreateDXGIFactory2"] = {0x887A0004, -1};
        m.faults["GetLogicalProcessorInformationEx"] = {5, -1};
    });
    const auto bare = get_hardware_profile();
    EXPECT_EQ(bare.cpu.brand, "Unknown x86_64 Processor");
    EXPECT_TRUE(bare.gpus.empty());
    EXPECT_FALSE(bare.ai_offload.directml_available);
    EXPECT_EQ(bare.ai_offload.recommended_provider, "CPU SIMD Fallback (AVX2/AVX-512)");
    // An absent name stays in the JSON as null, so readers find the key in either case.
    EXPECT_TRUE(Json(bare)["ai_offload"]["idle_igpu_name"].is_null());

    // DirectML present on disk is enough without adapters.
    const auto dll = sim::host_path("C:\\Windows\\System32\\DirectML.dll");
    std::filesystem::create_directories(dll.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the profile is read.
    std::ofstream(dll) << "MZ";
    EXPECT_TRUE(get_hardware_profile().ai_offload.directml_available);
}
