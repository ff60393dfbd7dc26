// The crash-kill proof with real Windows processes: a not elevated helper pins and
// suspends running programs through the journal with the real watchdog waiting on
// it, is terminated at a random moment, and the watchdog puts the programs back;
// then the program itself, killed during its turbo or with the turbo on.
#include <windows.h>

#include "win32/crash_kill.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "optimizer/hardware.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/process_guard.hpp"
#include "optimizer/turbo.hpp"
#include "optimizer/vram_monitor.hpp"
#include "optimizer/watchdog.hpp"
#include "optimizer/windows_backup.hpp"
#include "platform/process.hpp"
#include "platform/process_list.hpp"
#include "platform/spawn.hpp"
#include "platform/whole_file.hpp"
#include "platform/win32/util.hpp"
#include "shell/data_dirs.hpp"
#include "support/http_client.hpp"
#include "support/journaled_turbo.hpp"
#include "win32/child.hpp"
#include "win32/scratch.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <tuple>

using namespace zz;
using namespace std::chrono_literals;
using zz::testing::Child;

namespace zz::testing {

int journal_turbo_child(const std::vector<std::string>& args, bool shutdown) {
    if (args.size() < 4) return 2;
    const auto program = text::path_from_utf8(args[2]);
    TurboTargets targets;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const auto pid = static_cast<std::uint32_t>(std::stoul(args[i]));
        targets.pinned.push_back(pid);
        targets.suspended.push_back(pid);
    }
    targets.offload_mask = 0x1;
    auto wd = optimizer::start_watchdog_manager(
        shell::state_dir(), GetCurrentProcessId(),
        [&](std::uint32_t parent, const std::optional<std::filesystem::path>& path) {
            return optimizer::spawn_watchdog_from(program, parent, path);
        });
    const auto status = wd->status();
    if (!status.watchdog_pid) {
        std::printf("no watchdog\n");
        std::fflush(stdout);
        return 3;
    }
    JournaledTurbo turbo(wd, targets);
    turbo.activate();
    std::printf("active %u\n", *status.watchdog_pid);
    std::fflush(stdout);
    if (shutdown) {
        turbo.shutdown();
        for (;;)
            Sleep(1000);
    }
    for (;;) {
        turbo.rollback();
        turbo.activate();
    }
}

} // namespace zz::testing

namespace {

std::filesystem::path program_path() {
    if (const char* p = std::getenv("ZZ_PROGRAM"); p && *p) return p;
    return text::path_from_utf8(platform::current_executable_path()).parent_path().parent_path() /
           "ZizirurIzudur.exe";
}

DWORD_PTR affinity_of(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    DWORD_PTR process = 0, system = 0;
    if (h) {
        GetProcessAffinityMask(h, &process, &system);
        CloseHandle(h);
    }
    return process;
}

// The target is running: it writes while the test watches.
bool writes(Child& target) {
    target.drain();
    std::this_thread::sleep_for(60ms);
    return target.drain() > 0;
}

// The watchdog's replay after the crash of crashed: the journal lists nothing left
// to put back and ends with its recovery event.
void expect_replayed(const std::filesystem::path& journal, DWORD crashed) {
    const auto text = files::read_file(journal);
    ASSERT_TRUE(text);
    const auto back = optimizer::load_rollback_journal(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(back->suspended_pids.empty());
    EXPECT_TRUE(back->modified_affinities.empty());
    EXPECT_TRUE(back->modified_priorities.empty());
    ASSERT_FALSE(back->events.empty());
    EXPECT_EQ(back->events.back().level, "RECOVERY");
    EXPECT_EQ(back->events.back().message.find("Watchdog hat Absturz von PID " + std::to_string(crashed)),
              0u);
}

// kills runs of a not elevated helper in role on a and b, each terminated after
// delay(k): its watchdog must replay, and both run again.
void kill_journal_helpers(const char* role, int kills, Child& a, Child& b,
                          const std::function<std::chrono::milliseconds(int)>& delay) {
    const auto journal = shell::user_data_dir() / "rollback_journal.json";
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        Child helper(Child::NotElevated{}, {role, text::path_utf8(program_path()), std::to_string(a.pid()),
                                            std::to_string(b.pid())});
        ASSERT_TRUE(helper.started());
        const auto line = helper.read_line();
        ASSERT_TRUE(line.starts_with("active ")) << line;
        HANDLE watchdog = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(line.substr(7)));
        ASSERT_NE(watchdog, nullptr);
        std::this_thread::sleep_for(delay(k));
        helper.terminate();
        ASSERT_EQ(WaitForSingleObject(watchdog, 10000), WAIT_OBJECT_0) << "the watchdog replays and ends";
        CloseHandle(watchdog);
        EXPECT_TRUE(writes(a));
        EXPECT_TRUE(writes(b));
        expect_replayed(journal, helper.pid());
        if (::testing::Test::HasFailure()) break;
    }
}

} // namespace

TEST(Win32CrashKill, TerminatedHelperLeavesNoProcessSuspendedOrPinned) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    ASSERT_GT(info.dwActiveProcessorMask, 1u) << "pinning needs more than one processor";
    Child a(Child::NotElevated{}, {"--child=count"}), b(Child::NotElevated{}, {"--child=count"});
    ASSERT_TRUE(a.started() && b.started());
    ASSERT_EQ(a.read_line(), "ready");
    ASSERT_EQ(b.read_line(), "ready");
    const auto original_a = affinity_of(a.pid()), original_b = affinity_of(b.pid());
    std::mt19937 rng(13);
    // Somewhere in the helper's undo and redo of its changes.
    kill_journal_helpers("--child=journal-turbo", 20, a, b, [&](int) {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(rng));
    });
    EXPECT_EQ(affinity_of(a.pid()), original_a);
    EXPECT_EQ(affinity_of(b.pid()), original_b);
}

// Terminated during or after a clean shutdown whose undo of one suspension failed:
// the journal was not marked clean, so the watchdog puts that process back too.
TEST(Win32CrashKill, KilledDuringACleanShutdownWithAFailedUndoIsPutBack) {
    Child a(Child::NotElevated{}, {"--child=count"}), b(Child::NotElevated{}, {"--child=count"});
    ASSERT_TRUE(a.started() && b.started());
    ASSERT_EQ(a.read_line(), "ready");
    ASSERT_EQ(b.read_line(), "ready");
    const auto original_a = affinity_of(a.pid());
    std::mt19937 rng(29);
    // Half the kills land in the shutdown, half well after it.
    kill_journal_helpers("--child=journal-turbo-shutdown", 8, a, b, [&](int k) {
        return std::chrono::milliseconds(k % 2 ? std::uniform_int_distribution<int>(0, 20)(rng) : 300);
    });
    EXPECT_EQ(affinity_of(a.pid()), original_a) << "the process whose resume failed";
}

// The same proof with the program itself: ZizirurIzudur.exe runs not elevated on a
// user folder of its own, pauses two background apps and switches the turbo on over
// its bridge, and is terminated during the turbo or after it; its own watchdog must
// put back every process the turbo changed, the wine processes included. The turbo
// chooses what it suspends among the live snapshot's rows, which come from the GPU
// memory counters wine lacks, so under wine it pins and demotes but suspends nothing
// itself: the apps are paused by the program's single-process suspension, which
// journals them the same way.
namespace {

// The turbo's lasting settings, which no rollback undoes by design; the test takes
// them back itself so that the prefix stays as it was.
struct LastingValue {
    const wchar_t* key;
    const wchar_t* name;
};
constexpr LastingValue kTurboLastingValues[] = {
    {L"System\\GameConfigStore", L"GameDVR_Enabled"},
    {L"System\\GameConfigStore", L"GameDVR_FSEBehaviorMode"},
    {L"System\\GameConfigStore", L"GameDVR_HonorUserFSEBehaviorMode"},
    {L"System\\GameConfigStore", L"GameDVR_DXGIHonorFSEWindowsCompatible"},
    {L"Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR", L"AppCaptureEnabled"},
    {L"Software\\Microsoft\\DirectX\\UserGpuPreferences", L"DirectXUserGlobalSettings"},
};

bool hkcu_key_exists(const std::wstring& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

class LastingSettings {
  public:
    LastingSettings(const LastingSettings&) = delete;
    LastingSettings& operator=(const LastingSettings&) = delete;
    // Also when the test stops early.
    ~LastingSettings() { put_back(); }
    LastingSettings() {
        for (const auto& v : kTurboLastingValues) {
            values_.push_back(read(v));
            // Every key on the way down that is not there yet, deepest last.
            std::wstring path;
            for (std::wstring_view rest = v.key; !rest.empty();) {
                const auto cut = rest.find(L'\\');
                path += (path.empty() ? L"" : L"\\") + std::wstring(rest.substr(0, cut));
                rest = cut == std::wstring_view::npos ? std::wstring_view() : rest.substr(cut + 1);
                if (!hkcu_key_exists(path) && std::ranges::find(missing_keys_, path) == missing_keys_.end())
                    missing_keys_.push_back(path);
            }
        }
    }
    // The values that differ from what they were, by name.
    std::vector<std::string> changed() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < std::size(kTurboLastingValues); ++i)
            if (read(kTurboLastingValues[i]) != values_[i])
                out.push_back(platform::win32::narrow(kTurboLastingValues[i].name));
        return out;
    }
    void put_back() const {
        for (std::size_t i = 0; i < std::size(kTurboLastingValues); ++i) {
            const auto& v = kTurboLastingValues[i];
            const auto& [present, type, data] = values_[i];
            if (present)
                RegSetKeyValueW(HKEY_CURRENT_USER, v.key, v.name, type, data.data(),
                                static_cast<DWORD>(data.size()));
            else
                RegDeleteKeyValueW(HKEY_CURRENT_USER, v.key, v.name);
        }
        for (auto it = missing_keys_.rbegin(); it != missing_keys_.rend(); ++it)
            RegDeleteKeyW(HKEY_CURRENT_USER, it->c_str()); // only an empty key goes
    }
    const std::vector<std::wstring>& missing_keys() const { return missing_keys_; }

  private:
    using Reading = std::tuple<bool, DWORD, std::vector<BYTE>>;
    static Reading read(const LastingValue& v) {
        DWORD type = 0, size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, v.key, v.name, RRF_RT_ANY, &type, nullptr, &size) !=
            ERROR_SUCCESS)
            return {false, 0, {}};
        std::vector<BYTE> data(size);
        RegGetValueW(HKEY_CURRENT_USER, v.key, v.name, RRF_RT_ANY, &type, data.data(), &size);
        data.resize(size);
        return {true, type, data};
    }
    std::vector<Reading> values_;
    std::vector<std::wstring> missing_keys_;
};

// How a process runs: what the turbo changes, and what tells it from a later one.
struct Standing {
    std::string name;
    std::uint64_t start_time = 0;
    DWORD_PTR affinity = 0;
    DWORD priority = 0;
    bool operator==(const Standing&) const = default;
};

// Every process of the prefix that can be read, by id.
std::map<DWORD, Standing> standings() {
    std::map<DWORD, Standing> out;
    auto entries = platform::list_processes();
    if (!entries) return out;
    for (const auto& e : *entries) {
        const auto identity = platform::process_identity(e.pid);
        HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, e.pid);
        if (!identity || !h) {
            if (h) CloseHandle(h);
            continue;
        }
        DWORD_PTR process = 0, system = 0;
        GetProcessAffinityMask(h, &process, &system);
        out[e.pid] = {e.exe_name, identity->start_time, process, GetPriorityClass(h)};
        CloseHandle(h);
    }
    return out;
}

std::string describe(const Standing& s) {
    return fmt::format("{} mask 0x{:X} class 0x{:X}", s.name, static_cast<std::uint64_t>(s.affinity),
                       s.priority);
}

// The processes of before that still run and differ now, one line each.
std::vector<std::string> changed_since(const std::map<DWORD, Standing>& before) {
    std::vector<std::string> out;
    const auto now = standings();
    for (const auto& [pid, was] : before) {
        const auto it = now.find(pid);
        if (it == now.end() || it->second.start_time != was.start_time) continue; // ended
        if (it->second != was)
            out.push_back(fmt::format("{}: {} -> {}", pid, describe(was), describe(it->second)));
    }
    return out;
}

// The environment of this process with LOCALAPPDATA pointing elsewhere.
std::wstring environment_with_local_app_data(const std::filesystem::path& folder) {
    std::wstring block;
    LPWCH env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1)
        if (_wcsnicmp(p, L"LOCALAPPDATA=", 13) != 0) block.append(p).push_back(L'\0');
    FreeEnvironmentStringsW(env);
    block.append(L"LOCALAPPDATA=" + folder.wstring()).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// The bridge of a running program, from the address it prints at start.
class BridgeClient {
  public:
    // False when the line names no address with a secret.
    bool read_address(const std::string& line) {
        constexpr std::string_view kHost = "http://127.0.0.1:";
        const auto at = line.find(kHost);
        const auto token_at = line.find("#token=");
        if (at == std::string::npos || token_at == std::string::npos) return false;
        port_ = static_cast<std::uint16_t>(std::stoul(line.substr(at + kHost.size())));
        secret_ = line.substr(token_at + 7);
        return port_ != 0 && !secret_.empty();
    }
    // One command: the reply's JSON, or the status and body as the error.
    Result<Json> call(const std::string& command, const Json& args) const {
        zz::testing::HttpConnection connection(port_, std::chrono::seconds(20));
        auto r = connection.request("POST", "/ipc/" + command,
                                    {{"X-ZZ-Token", secret_}, {"Content-Type", "application/json"}},
                                    json::dump_compact(args));
        if (!r) return fail(r.error());
        if (r->status != 200) return fail(fmt::format("{} {}", r->status, r->body));
        return json::parse_strict(r->body);
    }

  private:
    std::uint16_t port_ = 0;
    std::string secret_;
};

// The processors this machine runs processes on.
std::uint64_t active_processors() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwActiveProcessorMask;
}

bool contains_pid(const Json& list, DWORD pid) {
    return list.is_array() && std::ranges::any_of(list, [&](const Json& v) { return v == pid; });
}

} // namespace

TEST(Win32CrashKill, KilledProgramWithTurboOnIsPutBackByItsWatchdog) {
    const auto scratch = zz::testing::scratch_dir("turbo-kill");
    const LastingSettings lasting;
    // Two background apps as the turbo knows them: copies of this binary that write
    // while they run, with a mask and a class of their own to be put back to.
    std::filesystem::create_directories(scratch / "apps");
    const auto self = text::path_from_utf8(platform::current_executable_path());
    std::vector<std::unique_ptr<Child>> apps;
    for (const char* name : {"chrome.exe", "slack.exe"}) {
        ASSERT_TRUE(CopyFileW(self.c_str(), (scratch / "apps" / name).c_str(), FALSE));
        apps.push_back(
            std::make_unique<Child>(scratch / "apps" / name, std::vector<std::string>{"--child=count"}));
        ASSERT_TRUE(apps.back()->started());
        ASSERT_EQ(apps.back()->read_line(), "ready");
    }
    Child& chrome = *apps[0];
    Child& slack = *apps[1];
    {
        HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, chrome.pid());
        ASSERT_TRUE(SetProcessAffinityMask(h, 0x3));
        CloseHandle(h);
        h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, slack.pid());
        ASSERT_TRUE(SetPriorityClass(h, ABOVE_NORMAL_PRIORITY_CLASS));
        CloseHandle(h);
    }
    const auto before = standings();
    ASSERT_TRUE(before.contains(chrome.pid()) && before.contains(slack.pid()));
    ASSERT_EQ(before.at(chrome.pid()).affinity, 0x3u);
    ASSERT_EQ(before.at(slack.pid()).priority, static_cast<DWORD>(ABOVE_NORMAL_PRIORITY_CLASS));
    // Where the turbo puts background work on this machine; none below six cores.
    const auto bg_mask = optimizer::cpu_mask(optimizer::cpu_profile().recommended_bg_logical_cpus);

    const Json config = {{"trim_working_sets", true},
                         {"pin_bg_to_offload_cores", true},
                         {"suspend_selected_hogs", true},
                         {"enable_low_latency_timer", true},
                         {"exclude_voice_apps", true},
                         {"custom_suspend_pids", Json::array({chrome.pid(), slack.pid()})},
                         {"enable_ultimate_power_plan", true},
                         {"purge_standby_ram", true},
                         {"gpu_boost_profile", "safe"}};
    std::mt19937 rng(2013);
    std::chrono::milliseconds activation{0};
    int killed_during = 0, killed_after = 0;
    constexpr int kKills = 20;
    for (int k = 0; k < kKills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        // Its desktop mode without a window, not elevated, its user folder in scratch.
        Child program(program_path(), {"--no-window"}, zz::testing::limited_token(),
                      environment_with_local_app_data(scratch));
        ASSERT_TRUE(program.started());
        BridgeClient bridge;
        std::string line;
        do
            line = program.read_line();
        while (!line.empty() && !bridge.read_address(line));
        ASSERT_FALSE(line.empty()) << "the program printed no address";
        const auto wd = bridge.call("get_watchdog_status", Json::object());
        ASSERT_TRUE(wd) << wd.error();
        ASSERT_TRUE((*wd)["armed"].get<bool>()) << wd->dump();
        const auto journal = text::path_from_utf8((*wd)["state_file_path"].get<std::string>());
        ASSERT_EQ(journal, scratch / shell::kUserDataFolderName / "rollback_journal.json");
        HANDLE watchdog = OpenProcess(SYNCHRONIZE, FALSE, (*wd)["watchdog_pid"].get<DWORD>());
        ASSERT_NE(watchdog, nullptr);

        for (Child* app : {&chrome, &slack}) {
            const auto paused = bridge.call("toggle_suspend_single_process", {{"pid", app->pid()}});
            ASSERT_TRUE(paused) << paused.error();
            EXPECT_EQ(*paused, Json(true));
            EXPECT_FALSE(writes(*app)) << "paused";
        }

        // Even kills come after the turbo answered, odd ones while it runs.
        const bool during = k % 2 == 1 && activation.count() > 0;
        std::optional<Result<Json>> reply;
        const auto sent = std::chrono::steady_clock::now();
        std::thread request([&] { reply = bridge.call("activate_turbo_boost", {{"config", config}}); });
        if (during) {
            std::this_thread::sleep_for(std::chrono::milliseconds(
                std::uniform_int_distribution<int>(0, static_cast<int>(activation.count()))(rng)));
            program.terminate();
            request.join();
            if (reply && *reply) {
                ++killed_after;
            } else {
                ++killed_during;
            }
        } else {
            request.join();
            ASSERT_TRUE(reply && *reply) << (reply ? reply->error() : "");
            activation = std::max(activation, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - sent));
            const Json& status = **reply;
            EXPECT_TRUE(status.at("active").get<bool>()) << status.dump();
            EXPECT_TRUE(contains_pid(status.at("suspended_pids"), chrome.pid()));
            EXPECT_TRUE(contains_pid(status.at("suspended_pids"), slack.pid()));
            // What the turbo changed while it is on: the two apps (when this machine has
            // offload cores), never a process of the system-critical list.
            const auto on = standings();
            for (const auto& [pid, was] : before) {
                const auto it = on.find(pid);
                if (it == on.end() || it->second == was) continue;
                EXPECT_FALSE(optimizer::is_system_critical_process(was.name)) << describe(it->second);
            }
            for (Child* app : {&chrome, &slack}) {
                ASSERT_TRUE(on.contains(app->pid()));
                EXPECT_EQ(on.at(app->pid()).priority, static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
                if (bg_mask != 0) {
                    EXPECT_TRUE(contains_pid(status.at("pinned_bg_pids"), app->pid())) << status.dump();
                    EXPECT_EQ(on.at(app->pid()).affinity, bg_mask & active_processors());
                }
            }
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 100)(rng)));
            program.terminate();
            ++killed_after;
        }
        ASSERT_EQ(WaitForSingleObject(watchdog, 15000), WAIT_OBJECT_0) << "the watchdog replays and ends";
        CloseHandle(watchdog);

        EXPECT_TRUE(writes(chrome)) << "resumed";
        EXPECT_TRUE(writes(slack)) << "resumed";
        const auto changed = changed_since(before);
        EXPECT_TRUE(changed.empty()) << fmt::format("{}", fmt::join(changed, "\n"));
        expect_replayed(journal, program.pid());
        if (::testing::Test::HasFailure()) break;
    }
    std::printf("program killed %d times during the turbo, %d times with the turbo on\n", killed_during,
                killed_after);
    lasting.put_back();
    EXPECT_TRUE(lasting.changed().empty());
    for (const auto& key : lasting.missing_keys())
        EXPECT_FALSE(hkcu_key_exists(key)) << platform::win32::narrow(key);
    if (!::testing::Test::HasFailure()) {
        EXPECT_GT(killed_during, 0) << "no kill came before the turbo's answer";
    }
    apps.clear();
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
}

// The turbo of the program (here: this test process) with its own browser window: a
// child named msedge.exe and that window's helper below it keep their priority and
// processors and keep running, while the same browser outside the program's tree is
// slowed as a background app.
TEST(Win32Turbo, TheProgramsOwnBrowserWindowKeepsItsPriorityAndMask) {
    const auto scratch = zz::testing::scratch_dir("own-browser");
    const LastingSettings lasting;
    // The turbo may leave a Windows settings backup; one that was not there goes again.
    const auto backup = optimizer::windows_backup_path();
    const bool had_backup = backup && std::filesystem::exists(*backup);
    std::filesystem::create_directories(scratch / "edge");
    const auto self = text::path_from_utf8(platform::current_executable_path());
    const auto edge = scratch / "edge" / "msedge.exe";
    ASSERT_TRUE(CopyFileW(self.c_str(), edge.c_str(), FALSE));
    Child window(edge, {"--child=count"});
    Child with_helper(edge, {"--child=spawn-sleeper"});
    Child stranger_parent(edge, {"--child=spawn-sleeper-and-exit"});
    ASSERT_TRUE(window.started() && with_helper.started() && stranger_parent.started());
    ASSERT_EQ(window.read_line(), "ready");
    // The helpers: the window's one below it, and one whose parent has ended.
    DWORD helper = 0, stranger = 0;
    for (int i = 0; i < 100 && (!helper || !stranger); ++i) {
        if (auto table = platform::list_processes())
            for (const auto& e : *table) {
                if (e.parent_pid == with_helper.pid()) helper = e.pid;
                if (e.parent_pid == stranger_parent.pid() && text::iequals_ascii(e.exe_name, "msedge.exe"))
                    stranger = e.pid;
            }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(helper, 0u);
    ASSERT_NE(stranger, 0u);
    stranger_parent.terminate();
    const auto before = standings();
    ASSERT_TRUE(before.contains(window.pid()) && before.contains(helper) && before.contains(stranger));

    auto wd = std::make_shared<optimizer::WatchdogManager>(optimizer::RollbackJournal{}, std::nullopt, std::nullopt,
                                                           std::nullopt, GetCurrentProcessId(), nullptr);
    auto engine = optimizer::OptimizerEngine::create(nullptr, nullptr);
    auto monitor = optimizer::LiveMonitorHandle::create();
    shell::BoostConfig config;
    config.trim_working_sets = true;
    config.pin_bg_to_offload_cores = true;
    config.suspend_selected_hogs = true;
    config.enable_low_latency_timer = false;
    config.enable_ultimate_power_plan = false;
    config.gpu_boost_profile = shell::GpuBoostProfile::off;
    const auto on = optimizer::apply_turbo_boost(*engine, config, *monitor, *wd, {});
    EXPECT_TRUE(on.active);
    const auto during = standings();
    for (const DWORD pid : {window.pid(), helper}) {
        SCOPED_TRACE(pid);
        ASSERT_TRUE(during.contains(pid));
        EXPECT_EQ(during.at(pid).priority, before.at(pid).priority);
        EXPECT_EQ(during.at(pid).affinity, before.at(pid).affinity);
    }
    EXPECT_TRUE(writes(window)) << "the window runs";
    // The independent check that the turbo did slow background browsers.
    ASSERT_TRUE(during.contains(stranger));
    EXPECT_EQ(during.at(stranger).priority, static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));

    optimizer::rollback_all_optimizations(*engine, *wd);
    EXPECT_EQ(standings().at(stranger).priority, before.at(stranger).priority);
    lasting.put_back();
    std::error_code ec;
    if (backup && !had_backup) std::filesystem::remove(*backup, ec);
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, stranger);
    if (h) {
        TerminateProcess(h, 0);
        CloseHandle(h);
    }
}
