// The voice changer's Windows side under wine: the named block and its access list,
// the real plug-in DLL in a host of our own (in this process and in a second one),
// the command ring between two processes, and the Windows Audio restart.
#include <windows.h>

#include <aclapi.h>
#include <mmdeviceapi.h>
#include <sddl.h>
#include <xmmintrin.h>

#include "audio/equalizer_apo.hpp"
#include "audio/audio_endpoints.hpp"
#include "audio/mic_chain.hpp"
#include "audio/plugin_image.hpp"
#include "audio/voice_fx.hpp"
#include "audio/voice_fx_shm.hpp"
#include "platform/whole_file.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "platform/win32/util.hpp"
#include "shell/win_utils.hpp"
#include "voicefx_plugin/vst_abi.hpp"
#include "win32/audio_endpoints.hpp"
#include "win32/child.hpp"
#include "win32/scratch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace zz::audio {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;
namespace w32 = platform::win32;

std::string unique_name(const std::string& what) {
    return "Global\\ZzVoiceWine" + what + std::to_string(GetCurrentProcessId());
}

// The access list as the system itself prints it, from a descriptor read back.
std::string dacl_text(PSECURITY_DESCRIPTOR sd) {
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                              nullptr))
        return "<" + std::to_string(GetLastError()) + ">";
    std::string out = w32::narrow(text);
    LocalFree(text);
    return out;
}

std::string sid_of(const char* well_known) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(w32::wide(well_known).c_str(), &sid)) return {};
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(sid, &text);
    std::string out = w32::narrow(text);
    LocalFree(text);
    LocalFree(sid);
    return out;
}

fs::path written_plugin() {
    const auto dir = testing::scratch_dir("voicefx-dll");
    const auto path = dir / "kst_voice_fx.dll";
    const auto image = voice_plugin_image();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                               static_cast<std::streamsize>(image.size()));
    return path;
}

// The DLL loaded by its full path with the block's name in its environment, and a
// new instance from its entry point; null when any step fails.
voicefx::vst::AEffect* host_plugin(const std::string& dll_path, const std::string& shm_name, HMODULE* module = nullptr) {
    using Entry = voicefx::vst::AEffect* (*)(voicefx::vst::HostCallback);
    SetEnvironmentVariableW(L"KST_VOICEFX_SHM", w32::wide(shm_name).c_str());
    HMODULE dll = LoadLibraryW(w32::wide(dll_path).c_str());
    if (module) *module = dll;
    auto entry = dll ? reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll, "VSTPluginMain"))) : nullptr;
    return entry ? entry(nullptr) : nullptr;
}

std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(static_cast<int>(i % 97) - 48) / 64.0f;
    return v;
}

// One block through processReplacing; the output buffer starts as garbage.
std::vector<float> run_block(voicefx::vst::AEffect* e, const std::vector<float>& in) {
    std::vector<float> input = in, output(in.size(), -7.0f);
    float* ins[] = {input.data()};
    float* outs[] = {output.data()};
    e->process_replacing(e, ins, outs, static_cast<int32_t>(in.size()));
    return output;
}

// Up to five seconds for the condition.
bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) Sleep(10);
    return done();
}

// A plug-in host child has loaded the DLL and its instance has connected to the block.
void await_connection(testing::Child& host, const voicefx::ShmHeader* h) {
    ASSERT_TRUE(host.started());
    ASSERT_EQ(host.read_line(), "loaded");
    ASSERT_TRUE(wait_for([&] { return voicefx::load_u32(h->plugin_sample_rate) == 48000; }));
}

TEST(Win32VoiceFx, BlockCarriesItsAccessListAndASecondProcessSeesItWhole) {
    const std::string name = unique_name("Acl");
    auto block = open_voice_fx_block(name);
    ASSERT_TRUE(block) << block.error();

    // Read back through a handle of its own, by name, in the global namespace.
    HANDLE h = OpenFileMappingW(READ_CONTROL | FILE_MAP_READ, FALSE, w32::wide(name).c_str());
    ASSERT_NE(h, nullptr) << GetLastError();
    PSECURITY_DESCRIPTOR got = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &got),
              ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR want = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(w32::wide(kVoiceFxShmSddl).c_str(),
                                                                     SDDL_REVISION_1, &want, nullptr));
    EXPECT_EQ(dacl_text(got), dacl_text(want));
    // Entry by entry: who gets what, and NETWORK SERVICE nothing.
    ASSERT_NE(dacl, nullptr);
    std::vector<std::pair<std::string, DWORD>> entries;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        wchar_t* sid = nullptr;
        ConvertSidToStringSidW(&allowed->SidStart, &sid);
        entries.emplace_back(w32::narrow(sid), allowed->Mask);
        LocalFree(sid);
    }
    EXPECT_EQ(entries.size(), 4u);
    for (const auto& [sid, mask] : entries) EXPECT_NE(sid, sid_of("NS")) << mask;
    EXPECT_EQ(entries.at(0).first, sid_of("SY"));
    EXPECT_EQ(entries.at(1).first, sid_of("BA"));
    EXPECT_EQ(entries.at(2).first, sid_of("LS"));
    EXPECT_EQ(entries.at(3).first, sid_of("AU"));
    LocalFree(want);
    LocalFree(got);
    CloseHandle(h);

    // A second process opens it by name and maps it at its own size.
    testing::Child child({"--child=voice-shm-size", name});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.read_line(), "67112960 4b535646");
}

TEST(Win32VoiceFx, SmallerBlockOfThatNameIsRefused) {
    const std::string name = unique_name("Squat");
    HANDLE squat = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, w32::wide(name).c_str());
    ASSERT_NE(squat, nullptr);
    // The full-size request returns the squatter's object with its own size.
    auto raw = platform::create_shared_memory(name, voicefx::kShmSize, kVoiceFxShmSddl);
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_TRUE(raw->already_existed);
    EXPECT_EQ(raw->view_size, 65536u);
    HANDLE same = reinterpret_cast<HANDLE>(raw->mapping);
    SetLastError(0);
    void* full = MapViewOfFile(same, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(voicefx::kShmSize));
    const DWORD full_error = GetLastError();
    EXPECT_EQ(full, nullptr);
    EXPECT_EQ(full_error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    if (full) UnmapViewOfFile(full);
    platform::close_shared_memory(*raw);

    auto refused = open_voice_fx_block(name);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("zu klein (65536 Bytes)"));
    CloseHandle(squat);
}

// An existing full-size block is taken only from Administrators or LocalSystem. Wine
// owns every object of its processes by S-1-5-21-0-0-0-513, so there even the
// program's own earlier block is refused, naming that owner.
TEST(Win32VoiceFx, ExistingBlockIsTakenByItsOwner) {
    const std::string name = unique_name("Owner");
    auto first = open_voice_fx_block(name);
    ASSERT_TRUE(first) << first.error();
    HANDLE h = OpenFileMappingW(READ_CONTROL, FALSE, w32::wide(name).c_str());
    ASSERT_NE(h, nullptr);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetSecurityInfo(h, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd),
              ERROR_SUCCESS);
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(owner, &text));
    const std::string owner_sid = w32::narrow(text);
    LocalFree(text);
    LocalFree(sd);
    CloseHandle(h);
    auto again = open_voice_fx_block(name);
    if (owner_sid == sid_of("BA") || owner_sid == sid_of("SY")) {
        EXPECT_TRUE(again) << again.error();
    } else {
        ASSERT_FALSE(again);
        EXPECT_THAT(again.error(), HasSubstr("fremden Konto (" + owner_sid + ")"));
    }
}

TEST(Win32VoiceFx, PluginDllExportsOneEntryAndImportsOnlyKernel32) {
    const auto path = written_plugin();
    HMODULE dll = LoadLibraryW(path.wstring().c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    // The loaded image's own directories, as the loader saw them.
    const auto* base = reinterpret_cast<const std::uint8_t*>(dll);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    const auto& exp_dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(exp_dir.VirtualAddress, 0u);
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + exp_dir.VirtualAddress);
    ASSERT_EQ(exports->NumberOfNames, 1u);
    EXPECT_EQ(exports->NumberOfFunctions, 1u);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0]), "VSTPluginMain");
    const auto& imp_dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> imported;
    for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imp_dir.VirtualAddress);
         imp_dir.VirtualAddress && d->Name; ++d)
        imported.push_back(text::ascii_lower(reinterpret_cast<const char*>(base + d->Name)));
    EXPECT_EQ(imported, std::vector<std::string>{"kernel32.dll"});
    FreeLibrary(dll);
}

TEST(Win32VoiceFx, PluginDllRecordRequestsAndBlocks) {
    const std::string name = unique_name("Host");
    HMODULE dll = nullptr;
    voicefx::vst::AEffect* e = host_plugin(text::path_utf8(written_plugin()), name, &dll);
    ASSERT_NE(e, nullptr) << GetLastError();

    // The record, read as bytes at the published offsets.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(e);
    auto i32 = [&](std::size_t at) { std::int32_t v; std::memcpy(&v, raw + at, 4); return v; };
    auto ptr = [&](std::size_t at) { std::uintptr_t v; std::memcpy(&v, raw + at, 8); return v; };
    EXPECT_EQ(i32(0), 0x56737450);
    EXPECT_EQ(i32(40), 0); // programs
    EXPECT_EQ(i32(44), 0); // parameters
    EXPECT_EQ(i32(48), 1);
    EXPECT_EQ(i32(52), 1);
    EXPECT_EQ(i32(56), 0x10);
    EXPECT_EQ(i32(112), 0x4B535678);
    EXPECT_EQ(i32(116), 1000);
    float ratio;
    std::memcpy(&ratio, raw + 92, 4);
    EXPECT_EQ(ratio, 1.0f);
    EXPECT_EQ(ptr(104), 0u);
    // The request handler and the three processing functions lie in the DLL's image.
    for (std::size_t at : {8u, 16u, 24u, 32u, 120u, 128u}) {
        MEMORY_BASIC_INFORMATION info{};
        ASSERT_EQ(VirtualQuery(reinterpret_cast<void*>(ptr(at)), &info, sizeof info), sizeof info);
        EXPECT_EQ(info.AllocationBase, static_cast<void*>(dll)) << at;
    }
    for (std::size_t at = 136; at < 192; ++at) EXPECT_EQ(raw[at], 0) << at;

    using namespace voicefx::vst;
    char text[64];
    const std::pair<int32_t, const char*> texts[] = {
        {kEffGetEffectName, "ZizirurIzudur Voice"}, {kEffGetVendorString, "ZizirurIzudur"},
        {kEffGetProductString, "ZizirurIzudur Voice"}};
    for (const auto& [opcode, want] : texts) {
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(e->dispatcher(e, opcode, 0, 0, text, 0), 1) << opcode;
        EXPECT_STREQ(text, want);
        EXPECT_EQ(e->dispatcher(e, opcode, 0, 0, nullptr, 0), 0) << opcode;
    }
    EXPECT_EQ(e->dispatcher(e, kEffOpen, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(e->dispatcher(e, kEffGetPlugCategory, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(e->dispatcher(e, kEffGetVendorVersion, 0, 0, nullptr, 0), 1000);
    EXPECT_EQ(e->dispatcher(e, kEffGetVstVersion, 0, 0, nullptr, 0), 2400);
    EXPECT_EQ(e->dispatcher(e, 9999, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(e->dispatcher(nullptr, kEffSetSampleRate, 0, 0, nullptr, 44100.0f), 0);
    EXPECT_EQ(e->dispatcher(nullptr, kEffMainsChanged, 0, 1, nullptr, 0), 0);

    // Not connected: 480-frame blocks pass through bit for bit.
    const auto in = ramp(480);
    EXPECT_EQ(run_block(e, in), in);

    // With the block there, the next attempt (after a second of audio) connects; the
    // plug-in then writes its heartbeat and rate, and a unit preset doubles the input.
    auto block = open_voice_fx_block(name);
    ASSERT_TRUE(block) << block.error();
    auto* h = (*block)->header();
    voicefx::store_u64(h->app_heartbeat_ms, GetTickCount64());
    voicefx::store_f32(h->gain, 2.0f);
    voicefx::store_u32(h->voice_mode, 0);
    voicefx::store_u32(h->voice_enabled, 1);
    const unsigned saved_csr = _mm_getcsr();
    std::vector<float> out;
    for (int i = 0; i < 101 && voicefx::load_u32(h->plugin_sample_rate) == 0; ++i) out = run_block(e, in);
    EXPECT_EQ(_mm_getcsr(), saved_csr); // the host's floating-point mode is put back
    ASSERT_EQ(voicefx::load_u32(h->plugin_sample_rate), 48000u);
    const auto beat = voicefx::load_u64(h->plugin_heartbeat_ms);
    EXPECT_GT(beat, 0u);
    EXPECT_LE(beat, GetTickCount64());
    out = run_block(e, in);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], 2.0f * in[i]) << i;

    // Rates: NaN, 7,999 and a step of 0.5 or less are ignored, 44,100 is taken.
    const std::pair<float, std::uint32_t> rates[] = {
        {std::numeric_limits<float>::quiet_NaN(), 48000}, {7999.0f, 48000}, {48000.4f, 48000},
        {44100.0f, 44100}, {44100.3f, 44100}};
    for (const auto& [rate, want] : rates) {
        EXPECT_EQ(e->dispatcher(e, kEffSetSampleRate, 0, 0, nullptr, rate), 0);
        run_block(e, in);
        EXPECT_EQ(voicefx::load_u32(h->plugin_sample_rate), want) << rate;
    }
    // The application silent for 4 s: pass-through again, bit for bit.
    voicefx::store_u64(h->app_heartbeat_ms, GetTickCount64() - 5000);
    EXPECT_EQ(run_block(e, in), in);
    // Accumulating processing adds to what the output holds.
    voicefx::store_u64(h->app_heartbeat_ms, GetTickCount64());
    std::vector<float> input = in, acc(in.size(), 1.0f);
    float* ins[] = {input.data()};
    float* outs[] = {acc.data()};
    e->process(e, ins, outs, static_cast<int32_t>(in.size()));
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(acc[i], 1.0f + 2.0f * in[i]) << i;

    EXPECT_EQ(e->dispatcher(e, kEffClose, 0, 0, nullptr, 0), 0);
    SetEnvironmentVariableW(L"KST_VOICEFX_SHM", nullptr);
    FreeLibrary(dll);
}

// The real DLL in another process: it finds the block the program side made, writes
// its heartbeat and rate there, follows the voice settings and falls back to
// pass-through when the program's heartbeat stops.
TEST(Win32VoiceFx, PluginDllInASecondProcessFollowsTheBlock) {
    const std::string name = unique_name("Peer");
    auto block = open_voice_fx_block(name);
    ASSERT_TRUE(block) << block.error();
    auto* h = (*block)->header();
    voicefx::store_u64(h->app_heartbeat_ms, GetTickCount64());
    voicefx::store_f32(h->gain, 2.0f);
    voicefx::store_u32(h->voice_enabled, 1);
    testing::Child host({"--child=voice-plugin-host", text::path_utf8(written_plugin()), name});
    ASSERT_NO_FATAL_FAILURE(await_connection(host, h));
    const auto first = voicefx::load_u64(h->plugin_heartbeat_ms);
    EXPECT_TRUE(wait_for([&] { return voicefx::load_u64(h->plugin_heartbeat_ms) > first; }));
    // The host reports each block as "doubled" or "same"; others would be a fault.
    EXPECT_EQ(host.read_line(), "doubled");
    voicefx::store_u64(h->app_heartbeat_ms, GetTickCount64() - 5000);
    std::string line;
    for (int i = 0; i < 200 && (line = host.read_line()) == "doubled"; ++i) {}
    EXPECT_EQ(line, "same");
}

// The real DLL in another process reads the soundboard commands: 40 plays queued while
// the program's heartbeat was stale are not read then, and afterwards only the newest
// 32 count, so the eight voices go to slots 8..15, not 0..7 (nor 32..39).
TEST(Win32VoiceFx, PluginDllInASecondProcessReadsOnlyTheNewest32AfterAPause) {
    const std::string name = unique_name("Board");
    auto block = open_voice_fx_block(name);
    ASSERT_TRUE(block) << block.error();
    auto* h = (*block)->header();
    float* pool = (*block)->pool();
    // Slot s holds one second of the constant (s + 1) / 1000.
    for (std::uint32_t s = 0; s < 40; ++s) {
        for (std::uint32_t i = 0; i < 48000; ++i) pool[s * 48000 + i] = static_cast<float>(s + 1) / 1000.0f;
        voicefx::store_u32(h->slot_table[s].offset, s * 48000);
        voicefx::store_u32(h->slot_table[s].length, 48000);
        voicefx::store_u32_release(h->slot_table[s].generation, s + 1);
    }
    voicefx::store_u64(h->app_heartbeat_ms, GetTickCount64());
    testing::Child host({"--child=voice-board-host", text::path_utf8(written_plugin()), name});
    ASSERT_NO_FATAL_FAILURE(await_connection(host, h));
    // The program falls silent; two more blocks make sure the plug-in has seen it.
    voicefx::store_u64(h->app_heartbeat_ms, GetTickCount64() - 5000);
    for (int k = 0; k < 2; ++k) {
        const auto beat = voicefx::load_u64(h->plugin_heartbeat_ms);
        ASSERT_TRUE(wait_for([&] { return voicefx::load_u64(h->plugin_heartbeat_ms) > beat; }));
    }
    for (std::uint32_t s = 0; s < 40; ++s) queue_board_command(**block, voicefx::kBoardCmdPlay, s, 1.0f);
    voicefx::store_u64(h->app_heartbeat_ms, GetTickCount64());
    float level = 0.0f;
    for (int i = 0; i < 300 && level == 0.0f; ++i) {
        const std::string line = host.read_line();
        ASSERT_EQ(std::sscanf(line.c_str(), "level %f", &level), 1) << line;
    }
    EXPECT_NEAR(level, (9 + 10 + 11 + 12 + 13 + 14 + 15 + 16) / 1000.0f, 1e-5f);
}

// A writer floods the ring for a second while a second process reads like the plug-in.
TEST(Win32VoiceFx, TwoProcessFloodReadsNoMixedEntry) {
    const std::string name = unique_name("Flood");
    auto block = open_voice_fx_block(name);
    ASSERT_TRUE(block) << block.error();
    testing::Child reader({"--child=voice-ring-reader", name});
    ASSERT_TRUE(reader.started());
    ASSERT_EQ(reader.read_line(), "reading");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::uint32_t k = 0;
    while (std::chrono::steady_clock::now() < end) {
        ++k;
        queue_board_command(**block, k, k, static_cast<float>(k & 0xFFFF));
    }
    // The reader stops once the ring is quiet; then 40 more while nobody reads.
    const std::string flood = reader.read_line();
    std::uint64_t read = 0, mixed = 1, twice = 1;
    ASSERT_EQ(std::sscanf(flood.c_str(), "read %llu mixed %llu twice %llu", &read, &mixed, &twice), 3) << flood;
    EXPECT_GT(read, 1000u);
    EXPECT_EQ(mixed, 0u);
    EXPECT_EQ(twice, 0u);
    for (int i = 0; i < 40; ++i) {
        ++k;
        queue_board_command(**block, k, k, static_cast<float>(k & 0xFFFF));
    }
    voicefx::store_u32_release((*block)->header()->voice_mode, 1); // "read on"
    const std::string after = reader.read_line();
    unsigned first = 0, count = 0;
    ASSERT_EQ(std::sscanf(after.c_str(), "after first %u count %u", &first, &count), 2) << after;
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(first, k - 31);
}

TEST(Win32VoiceFx, AudioRestartReportsWhatWinesNetSays) {
    // net.exe itself, asked the same way: wine has no Windows Audio service to start.
    platform::ToolCommand start{.program = shell::system32_tool_path("net.exe"),
                                .args = {"start", "Audiosrv"},
                                .creation_flags = platform::kCreateNoWindow,
                                .time_limit = std::chrono::seconds(60)};
    auto direct = platform::run_tool(start);
    ASSERT_TRUE(direct) << direct.error();
    ASSERT_NE(direct->exit_code, 0);
    auto r = restart_audio_service();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("Windows Audio-Dienst Neustart fehlgeschlagen (Admin erforderlich): "));
    EXPECT_THAT(r.error(), HasSubstr(std::string(text::trim_unicode_space(direct->stdout_text))));
}

// ---- the capture endpoint of wine's ALSA null device -----------------------------

std::string utf16_value(const std::string& bytes) {
    std::wstring w(bytes.size() / 2, L'\0');
    std::memcpy(w.data(), bytes.data(), w.size() * 2);
    while (!w.empty() && w.back() == L'\0') w.pop_back();
    return w32::narrow(w);
}

class Win32VoiceMic : public ::testing::Test {
  protected:
    void SetUp() override {
        endpoints_ = testing::mmdevice_endpoints(eCapture);
        // ./x gives wine an ALSA null device as default (HOME/.asoundrc), which wine
        // lists as one capture endpoint.
        ASSERT_FALSE(endpoints_.empty()) << "no capture endpoint; is the ALSA null device configured?";
    }
    std::vector<testing::Endpoint> endpoints_;
};

TEST_F(Win32VoiceMic, CaptureListMatchesWindowsEndpoints) {
    const auto mics = list_capture_devices();
    ASSERT_EQ(mics.size(), endpoints_.size());
    for (const auto& e : endpoints_) {
        auto it = std::find_if(mics.begin(), mics.end(), [&](const MicDeviceInfo& m) { return m.id == e.guid; });
        ASSERT_NE(it, mics.end()) << e.guid;
        EXPECT_TRUE(is_endpoint_key_name(it->id));
        EXPECT_THAT(it->name, HasSubstr(e.description)) << it->name;
    }
    EXPECT_TRUE(mics.front().is_default);
}

// Backup, hook and restore of the endpoint's effect values in wine's registry, each
// step in a process that is not elevated (so it has a data folder for the backup).
TEST_F(Win32VoiceMic, EffectValuesBackupWriteAndRestoreAgainstWinesRegistry) {
    const std::string id = endpoints_.front().guid;
    const auto before = testing::read_hklm_values(mic_fx_key(id));
    {
        testing::Child step(testing::Child::NotElevated{}, {"--child=voice-mic-step", "hook", id});
        ASSERT_TRUE(step.started());
        ASSERT_EQ(step.read_line(), "ok");
    }
    const auto hooked = testing::read_hklm_values(mic_fx_key(id));
    ASSERT_TRUE(hooked);
    ASSERT_TRUE(hooked->count(kFxSlot5));
    EXPECT_EQ(hooked->at(kFxSlot5).first, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(utf16_value(hooked->at(kFxSlot5).second), kEqualizerApoClsid);
    ASSERT_TRUE(hooked->count(kFxEnhancementsOff));
    EXPECT_EQ(hooked->at(kFxEnhancementsOff).first, static_cast<DWORD>(REG_DWORD));
    const auto child = testing::read_hklm_values(mic_child_key(id));
    ASSERT_TRUE(child);
    EXPECT_EQ(utf16_value(child->at("Version").second), "2");
    {
        testing::Child step(testing::Child::NotElevated{}, {"--child=voice-mic-step", "restore", id});
        ASSERT_TRUE(step.started());
        ASSERT_EQ(step.read_line(), "ok");
    }
    EXPECT_EQ(testing::read_hklm_values(mic_fx_key(id)), before);
    EXPECT_FALSE(testing::read_hklm_values(mic_child_key(id)));
}

// With a stand-in Equalizer APO in the prefix the set-up gets as far as the plug-in
// deployment, which needs the trusted secure folder that wine's elevated process has
// not: it fails there and leaves the registry and config.txt as they were.
TEST_F(Win32VoiceMic, SetUpThatStopsAtThePluginLeavesEverythingAsItWas) {
    const auto program_files = platform::known_folder_path(platform::KnownFolder::program_files);
    ASSERT_TRUE(program_files);
    const fs::path eapo = *program_files / "EqualizerAPO";
    ASSERT_FALSE(fs::exists(eapo / "EqualizerAPO.dll")) << "a real Equalizer APO in the prefix";
    fs::create_directories(eapo / "config");
    std::ofstream(eapo / "EqualizerAPO.dll", std::ios::binary) << "MZ stand-in";
    const std::string config = "Preamp: -3 dB\r\nInclude: user.txt\r\n";
    std::ofstream(eapo / "config" / "config.txt", std::ios::binary) << config;
    ASSERT_TRUE(equalizer_apo_installed());

    const std::string id = endpoints_.front().guid;
    const auto fx_before = testing::read_hklm_values(mic_fx_key(id));
    const auto endpoint_before = testing::read_hklm_values(std::string(kCaptureKey) + "\\" + id);
    const auto scratch = testing::scratch_dir("voicefx-setup");
    VoiceFxEngine::Options o;
    o.shm_name = unique_name("SetUp");
    o.store = scratch / "voice_fx_v1.json";
    auto engine = VoiceFxEngine::create(o);
    auto r = engine->setup_mic(id);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("Stimm-Plugin: "));
    EXPECT_EQ(testing::read_hklm_values(mic_fx_key(id)), fx_before);
    EXPECT_EQ(testing::read_hklm_values(std::string(kCaptureKey) + "\\" + id), endpoint_before);
    EXPECT_FALSE(testing::read_hklm_values(mic_child_key(id)));
    EXPECT_EQ(files::read_file(eapo / "config" / "config.txt").value_or("<gone>"), config);
    EXPECT_FALSE(fs::exists(eapo / "config" / "kst_voice.txt"));
    EXPECT_FALSE(engine->state().mic_id);
    engine.reset();
    std::error_code ec;
    fs::remove_all(eapo, ec);
}

} // namespace
} // namespace zz::audio

// Child roles of these tests; -1 when the role is not theirs.
int voice_fx_child(const std::string& role) {
    using namespace zz;
    const auto args = platform::command_line_args();
    if (role == "voice-shm-size" && args.size() > 2) {
        HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, platform::win32::wide(args[2]).c_str());
        void* view = h ? MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0) : nullptr;
        MEMORY_BASIC_INFORMATION info{};
        if (!view || VirtualQuery(view, &info, sizeof info) != sizeof info) {
            std::printf("failed %lu\n", GetLastError());
            return 1;
        }
        std::printf("%llu %x\n", static_cast<unsigned long long>(info.RegionSize),
                    static_cast<const voicefx::ShmHeader*>(view)->magic);
        std::fflush(stdout);
        return 0;
    }
    if (role == "voice-plugin-host" && args.size() > 3) {
        voicefx::vst::AEffect* e = audio::host_plugin(args[2], args[3]);
        std::printf("%s\n", e ? "loaded" : "failed");
        std::fflush(stdout);
        if (!e) return 1;
        std::vector<float> in(480), out(480);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(static_cast<int>(i % 61) - 30) / 32.0f;
        bool connected = false;
        for (;;) { // ended by the test
            float* ins[] = {in.data()};
            float* outs[] = {out.data()};
            e->process_replacing(e, ins, outs, 480);
            bool same = true, doubled = true;
            for (std::size_t i = 0; i < in.size(); ++i) {
                same = same && out[i] == in[i];
                doubled = doubled && out[i] == 2.0f * in[i];
            }
            // Only once the plug-in followed the settings; before that it passes through.
            connected = connected || doubled;
            if (connected) {
                std::printf("%s\n", doubled ? "doubled" : same ? "same" : "other");
                std::fflush(stdout);
            }
            Sleep(10);
        }
    }
    if (role == "voice-board-host" && args.size() > 3) {
        // Silence in, the soundboard's mix out: the first sample of every block.
        voicefx::vst::AEffect* e = audio::host_plugin(args[2], args[3]);
        std::printf("%s\n", e ? "loaded" : "failed");
        std::fflush(stdout);
        if (!e) return 1;
        std::vector<float> in(480, 0.0f), out(480);
        for (;;) { // ended by the test
            float* ins[] = {in.data()};
            float* outs[] = {out.data()};
            e->process_replacing(e, ins, outs, 480);
            std::printf("level %.7f\n", static_cast<double>(out[0]));
            std::fflush(stdout);
            Sleep(10);
        }
    }
    if (role == "voice-ring-reader" && args.size() > 2) {
        HANDLE h = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, platform::win32::wide(args[2]).c_str());
        auto* shm = static_cast<voicefx::ShmHeader*>(h ? MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0)
                                                       : nullptr);
        if (!shm) return 1;
        std::printf("reading\n");
        std::fflush(stdout);
        std::uint32_t last = voicefx::load_u32_acquire(shm->command_counter);
        std::uint64_t read = 0, mixed = 0, twice = 0;
        std::uint32_t newest = 0;
        auto quiet_since = GetTickCount64();
        const auto started = quiet_since;
        auto read_all = [&](auto on_command) {
            const std::uint32_t counter = voicefx::load_u32_acquire(shm->command_counter);
            if (counter == last) return false;
            if (counter - last >= 33) last = counter - 32;
            for (std::uint32_t n = last + 1;; ++n) {
                voicefx::BoardCommand c;
                if (n != 0 && voicefx::read_board_command(shm, n, c)) on_command(c);
                if (n == counter) break;
            }
            last = counter;
            return true;
        };
        for (;;) {
            const bool moved = read_all([&](const voicefx::BoardCommand& c) {
                ++read;
                if (c.kind != c.slot || c.volume != static_cast<float>(c.kind & 0xFFFF)) ++mixed;
                if (c.kind <= newest) ++twice;
                newest = c.kind;
            });
            const auto now = GetTickCount64();
            if (moved) quiet_since = now;
            if ((read > 0 && now - quiet_since > 300) || now - started > 20000) break;
        }
        std::printf("read %llu mixed %llu twice %llu\n", static_cast<unsigned long long>(read),
                    static_cast<unsigned long long>(mixed), static_cast<unsigned long long>(twice));
        std::fflush(stdout);
        while (voicefx::load_u32_acquire(shm->voice_mode) != 1) Sleep(5);
        std::uint32_t first = 0, count = 0;
        read_all([&](const voicefx::BoardCommand& c) {
            if (count++ == 0) first = c.kind;
        });
        std::printf("after first %u count %u\n", first, count);
        std::fflush(stdout);
        return 0;
    }
    if (role == "voice-mic-step" && args.size() > 3) {
        Result<void> r;
        if (args[2] == "hook") {
            r = audio::backup_mic_fx(args[3]);
            if (r) r = audio::write_mic_fx_properties(args[3]);
        } else {
            r = audio::restore_mic_fx(args[3]);
        }
        std::printf("%s\n", r ? "ok" : r.error().c_str());
        std::fflush(stdout);
        return r ? 0 : 1;
    }
    return -1;
}
