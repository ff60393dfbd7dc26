#include "platform/sim/machine.hpp"

#include "core/text.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace zz::sim {

ZZ_JSON_LENIENT(Process, pid, parent_pid, name, path, priority_class, affinity_mask, suspended,
                working_set_bytes, private_bytes, session_id, gpu, start_time)
ZZ_JSON_LENIENT(Window, hwnd, title, class_name, pid, visible, minimized, show_log, rect, large_icon)
ZZ_JSON_LENIENT(Tool, program, args, match_args, exit_code, stdout_text, stderr_text, encoding, hang,
                start_error)
ZZ_JSON_LENIENT(Fault, code, remaining, after)
ZZ_JSON_LENIENT(Mutex, owners)

void to_json(Json& j, const Machine& m) {
    j = Json{{"computer_name", m.computer_name},
             {"elevated", m.elevated},
             {"system_directory", m.system_directory},
             {"environment", m.environment},
             {"processes", m.processes},
             {"windows", m.windows},
             {"foreground_window", m.foreground_window},
             {"registry", m.registry},
             {"tools", m.tools},
             {"tool_log", m.tool_log},
             {"mutexes", m.mutexes},
             {"faults", m.faults},
             {"next_handle", m.next_handle},
             {"launch", m.launch},
             {"security", m.security},
             {"hardware", m.hardware},
             {"disk", m.disk},
             {"control", m.control},
             {"dialogs", m.dialogs},
             {"trace", m.trace},
             {"network", m.network},
             {"hotkeys", m.hotkeys},
             {"input", m.input},
             {"tray", m.tray},
             {"script", m.script},
             {"power", m.power},
             {"extra", m.extra}};
}

void from_json(const Json& j, Machine& m) {
    const Machine d;
    m.computer_name = j.value("computer_name", d.computer_name);
    m.elevated = j.value("elevated", d.elevated);
    m.system_directory = j.value("system_directory", d.system_directory);
    m.environment = j.value("environment", d.environment);
    m.processes = j.value("processes", d.processes);
    m.windows = j.value("windows", d.windows);
    m.foreground_window = j.value("foreground_window", d.foreground_window);
    m.registry = j.value("registry", d.registry);
    m.tools = j.value("tools", d.tools);
    m.tool_log = j.value("tool_log", d.tool_log);
    m.mutexes = j.value("mutexes", d.mutexes);
    m.faults = j.value("faults", d.faults);
    m.next_handle = j.value("next_handle", d.next_handle);
    m.launch = j.value("launch", d.launch);
    m.security = j.value("security", d.security);
    m.hardware = j.value("hardware", d.hardware);
    m.disk = j.value("disk", d.disk);
    m.control = j.value("control", d.control);
    m.dialogs = j.value("dialogs", d.dialogs);
    m.trace = j.value("trace", d.trace);
    m.hotkeys = j.value("hotkeys", d.hotkeys);
    m.input = j.value("input", d.input);
    m.tray = j.value("tray", d.tray);
    m.script = j.value("script", d.script);
    m.power = j.value("power", d.power);
    m.extra = j.value("extra", d.extra);
    m.network = j.value("network", d.network);
}

namespace {

std::mutex g_in_process; // flock orders processes; this orders threads cheaply

Machine initial_machine() {
    if (const char* desc = std::getenv("ZZ_SIM_MACHINE"); desc && *desc) {
        std::ifstream in(desc, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        auto parsed = json::parse_strict(ss.str());
        if (in && parsed) {
            try {
                return parsed->get<Machine>();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "simulated machine %s: %s; using the built-in machine\n", desc,
                             e.what());
            }
        } else {
            std::fprintf(stderr, "simulated machine %s unreadable; using the built-in machine\n", desc);
        }
    }
    return default_machine();
}

// The files of the current root, kept open between calls. The state is a full copy
// (machine.json, which carries the generation it was written at) plus a log of the
// changes made since (machine.log, one record per line), so that the calls that
// change one process do not rewrite the whole machine. The lock file holds three
// counters: the last generation, the full copy's generation and the log's committed
// length; a record beyond that length (a writer killed before it counted it) is not
// part of the state and is overwritten by the next writer.
struct RootFiles {
    std::string root;
    std::filesystem::path state;
    pid_t owner = -1; // a forked child must not share its parent's lock
    int lock_fd = -1;
    int log_fd = -1;
};
RootFiles g_files; // guarded by g_in_process

void close_files() {
    if (g_files.lock_fd >= 0 && g_files.owner == ::getpid()) ::close(g_files.lock_fd);
    if (g_files.log_fd >= 0 && g_files.owner == ::getpid()) ::close(g_files.log_fd);
    g_files = {};
}

RootFiles& files_locked() {
    const auto dir = root();
    bool fresh = g_files.lock_fd >= 0 && g_files.owner == ::getpid() && g_files.root == dir.native();
    if (fresh) {
        struct stat st {};
        fresh = ::fstat(g_files.lock_fd, &st) == 0 && st.st_nlink > 0; // the root was not removed
    }
    if (fresh) return g_files;
    close_files();
    std::filesystem::create_directories(dir);
    g_files.lock_fd = ::open((dir / "machine.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    g_files.log_fd = ::open((dir / "machine.log").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (g_files.lock_fd < 0 || g_files.log_fd < 0) {
        close_files();
        throw std::runtime_error("simulated machine: lock file cannot be opened");
    }
    g_files.root = dir.native();
    g_files.state = dir / "machine.json";
    g_files.owner = ::getpid();
    return g_files;
}

const std::filesystem::path& state_file() {
    return g_files.state;
}

class FileLock {
  public:
    FileLock() : fd_(files_locked().lock_fd) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};

struct Counters {
    std::uint64_t generation = 0; // of the last write
    std::uint64_t base = 0;       // of the full copy
    std::uint64_t log_length = 0; // committed bytes of the log
};

Counters read_counters() {
    char buf[96] = {};
    const auto n = ::pread(g_files.lock_fd, buf, sizeof(buf) - 1, 0);
    Counters c;
    if (n <= 0) return c;
    char* at = buf;
    c.generation = std::strtoull(at, &at, 10);
    c.base = std::strtoull(at, &at, 10);
    c.log_length = std::strtoull(at, &at, 10);
    return c;
}

void write_counters(const Counters& c) {
    // Fixed width: one write replaces the whole content.
    char buf[96];
    const int n = std::snprintf(buf, sizeof(buf), "%020llu %020llu %020llu\n",
                                static_cast<unsigned long long>(c.generation),
                                static_cast<unsigned long long>(c.base),
                                static_cast<unsigned long long>(c.log_length));
    if (::pwrite(g_files.lock_fd, buf, static_cast<std::size_t>(n), 0) != n ||
        ::ftruncate(g_files.lock_fd, n) != 0)
        throw std::runtime_error("simulated machine state cannot be written");
}

// What tells whether the full copy changed since it was parsed: its generation in the
// lock file, and the file's identity, size and modification time.
struct BaseKey {
    std::string root;
    std::uint64_t base = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const BaseKey&) const = default;
};

std::optional<BaseKey> base_key(const Counters& c) {
    struct stat st {};
    if (::stat(state_file().c_str(), &st) != 0) return std::nullopt;
    BaseKey k;
    k.root = g_files.root;
    k.base = c.base;
    k.device = st.st_dev;
    k.inode = st.st_ino;
    k.size = st.st_size;
    k.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return k;
}

// The parsed state of the last read or write, so that readers parse neither the full
// copy nor the log again while nobody changed them.
struct Cache {
    bool valid = false;
    BaseKey key;
    std::uint64_t base_generation = 0; // as the full copy itself says
    std::uint64_t applied = 0;         // log bytes applied
    Machine machine;
};
Cache g_cache; // guarded by g_in_process

constexpr std::uint64_t kLogLimit = 4u << 20; // beyond it, the next write is a full copy
constexpr const char* kGenerationKey = "sim_generation";

void apply_record(Machine& m, const Json& r) {
    if (r.contains("tool_log")) {
        m.tool_log.push_back(r.at("tool_log").get<std::string>());
        return;
    }
    const auto pid = r.at("process").get<std::uint32_t>();
    auto it = std::ranges::find(m.processes, pid, &Process::pid);
    if (r.at("p").is_null()) {
        if (it != m.processes.end()) m.processes.erase(it);
    } else if (it != m.processes.end()) {
        *it = r.at("p").get<Process>();
    } else {
        m.processes.push_back(r.at("p").get<Process>());
    }
    if (r.at("c").is_null())
        m.control.processes.erase(std::to_string(pid));
    else
        m.control.processes[std::to_string(pid)] = r.at("c").get<ProcessControl>();
}

// Applies the log's records from what the cache has applied up to length.
void apply_log(std::uint64_t length) {
    if (length <= g_cache.applied) return;
    std::string text(length - g_cache.applied, '\0');
    const auto n = ::pread(g_files.log_fd, text.data(), text.size(), static_cast<off_t>(g_cache.applied));
    if (n != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("simulated machine state is damaged: its change log is shorter than recorded");
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        auto record = json::parse_strict(std::string_view(text).substr(at, end - at));
        if (!record) throw std::runtime_error("simulated machine state is damaged: " + record.error());
        // Records older than the full copy are already in it.
        if (record->at("g").get<std::uint64_t>() > g_cache.base_generation) apply_record(g_cache.machine, *record);
        at = end + 1;
    }
    g_cache.applied = length;
}

// The current state, parsed at most once per change of the files. Writers change it
// in place and then save it.
Machine& load_locked() {
    const auto counters = read_counters();
    auto key = base_key(counters);
    if (!key) {
        g_cache.valid = false;
        g_cache.machine = initial_machine();
        static std::string seeded_root;
        if (seeded_root != g_files.root) {
            seeded_root = g_files.root;
            lay_out_seed_files(g_cache.machine);
        }
        return g_cache.machine;
    }
    if (g_cache.valid && g_cache.key == *key && g_cache.applied <= counters.log_length) {
        apply_log(counters.log_length);
        return g_cache.machine;
    }
    g_cache.valid = false;
    std::ifstream in(state_file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = json::parse_strict(ss.str());
    if (!parsed) throw std::runtime_error("simulated machine state is damaged: " + parsed.error());
    g_cache.base_generation = parsed->value(kGenerationKey, std::uint64_t{0});
    g_cache.machine = parsed->get<Machine>();
    g_cache.applied = 0;
    // A full copy newer than the counters (its writer was killed before it counted
    // it) has every logged change in it already.
    if (g_cache.base_generation <= counters.generation) apply_log(counters.log_length);
    g_cache.key = *key;
    g_cache.valid = true;
    return g_cache.machine;
}

std::uint64_t next_generation(const Counters& c) {
    const bool known = g_cache.valid && g_cache.key.root == g_files.root;
    return std::max(c.generation, known ? g_cache.base_generation : 0) + 1;
}

// Writes the cached state whole and starts a new log.
void save_full_locked() {
    const auto counters = read_counters();
    const auto generation = next_generation(counters);
    g_cache.valid = false;
    const auto tmp = std::filesystem::path(g_files.root) / ("machine.json.tmp-" + std::to_string(::getpid()));
    {
        Json j = g_cache.machine;
        j[kGenerationKey] = generation;
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << json::dump_pretty(j);
        if (!out) throw std::runtime_error("simulated machine state cannot be written");
    }
    std::filesystem::rename(tmp, state_file());
    const Counters now{generation, generation, 0};
    write_counters(now);
    if (auto key = base_key(now)) {
        g_cache.key = *key;
        g_cache.base_generation = generation;
        g_cache.applied = 0;
        g_cache.valid = true;
    }
}

// Appends a record to the log; a full copy when there is no full copy yet or the log
// has grown long. The cached state holds the change already.
void save_record_locked(Json record) {
    const auto counters = read_counters();
    if (!g_cache.valid || counters.log_length >= kLogLimit) return save_full_locked();
    const auto generation = next_generation(counters);
    record["g"] = generation;
    const auto line = json::dump_compact(record) + "\n";
    g_cache.valid = false;
    if (::pwrite(g_files.log_fd, line.data(), line.size(), static_cast<off_t>(counters.log_length)) !=
        static_cast<ssize_t>(line.size()))
        throw std::runtime_error("simulated machine state cannot be written");
    write_counters({generation, counters.base, counters.log_length + line.size()});
    g_cache.applied = counters.log_length + line.size();
    g_cache.valid = true;
}

// The record of one process's change: its entry and its control record, or null for
// those it has not (any more).
void save_process_locked(std::uint32_t pid) {
    const auto& m = g_cache.machine;
    const auto it = std::ranges::find(m.processes, pid, &Process::pid);
    const auto control = m.control.processes.find(std::to_string(pid));
    save_record_locked({{"process", pid},
                        {"p", it != m.processes.end() ? Json(*it) : Json()},
                        {"c", control != m.control.processes.end() ? Json(control->second) : Json()}});
}

// Runs a writer on the cached state; a writer that throws leaves the files as they
// were, and the cache is read from them again.
template <class F> void write_locked(F&& f) {
    try {
        f();
    } catch (...) {
        g_cache.valid = false;
        throw;
    }
}

} // namespace

std::filesystem::path root() {
    if (const char* r = std::getenv("ZZ_SIM_ROOT"); r && *r) return r;
    return std::filesystem::temp_directory_path() / ("zizirur-izudur-sim-" + std::to_string(::getuid()));
}

void set_root(const std::filesystem::path& dir) {
    ::setenv("ZZ_SIM_ROOT", dir.c_str(), 1);
}

std::filesystem::path host_path(std::string_view windows_path) {
    std::string p(windows_path);
    std::filesystem::path out = root();
    std::size_t start = 0;
    if (p.size() >= 2 && p[1] == ':') {
        out /= "drive_" + text::ascii_lower(p.substr(0, 1));
        start = 2;
    }
    // "." and ".." are read as Windows reads them, and ".." never climbs above the
    // drive: no Windows path of the machine names a file outside its root.
    std::vector<std::string> parts;
    while (start < p.size()) {
        auto end = p.find_first_of("\\/", start);
        if (end == std::string::npos) end = p.size();
        const auto part = p.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    for (const auto& part : parts)
        out /= part;
    return out;
}

void reset(const Machine& m) {
    std::lock_guard guard(g_in_process);
    FileLock lock;
    write_locked([&] {
        g_cache.machine = m;
        save_full_locked();
    });
}

Machine snapshot() {
    std::lock_guard guard(g_in_process);
    FileLock lock;
    return load_locked();
}

void inspect(const std::function<void(const Machine&)>& f) {
    std::lock_guard guard(g_in_process);
    FileLock lock;
    f(load_locked());
}

void update(const std::function<void(Machine&)>& f) {
    std::lock_guard guard(g_in_process);
    FileLock lock;
    Machine& m = load_locked();
    write_locked([&] {
        f(m);
        save_full_locked();
    });
}

std::uint32_t update_process(std::uint32_t pid, std::string_view fault_operation,
                             const std::function<bool(const Machine&, Process*, ProcessControl*)>& f) {
    std::lock_guard guard(g_in_process);
    FileLock lock;
    Machine& m = load_locked();
    std::uint32_t code = 0;
    write_locked([&] {
        if (m.faults.contains(std::string(fault_operation))) {
            code = take_fault(m, fault_operation);
            save_full_locked();
            return;
        }
        auto it = std::ranges::find(m.processes, pid, &Process::pid);
        Process* process = it != m.processes.end() ? &*it : nullptr;
        ProcessControl* control = nullptr;
        bool added = false;
        if (process) {
            const auto [entry, inserted] = m.control.processes.try_emplace(std::to_string(pid));
            control = &entry->second;
            added = inserted;
        }
        if (f(m, process, control)) {
            save_process_locked(pid);
        } else if (added) {
            m.control.processes.erase(std::to_string(pid));
        }
    });
    return code;
}

std::uint32_t append_tool_log(const std::string& line, std::string_view fault_operation,
                              const std::function<void(const Machine&)>& f) {
    std::lock_guard guard(g_in_process);
    FileLock lock;
    Machine& m = load_locked();
    std::uint32_t code = 0;
    write_locked([&] {
        m.tool_log.push_back(line);
        if (m.faults.contains(std::string(fault_operation))) {
            code = take_fault(m, fault_operation);
            save_full_locked();
        } else {
            save_record_locked({{"tool_log", line}});
        }
        f(m);
    });
    return code;
}

std::uint32_t take_fault(Machine& m, std::string_view operation) {
    auto it = m.faults.find(std::string(operation));
    if (it == m.faults.end()) return 0;
    if (it->second.after > 0) {
        --it->second.after;
        return 0;
    }
    const auto code = it->second.code;
    if (it->second.remaining > 0 && --it->second.remaining == 0) m.faults.erase(it);
    return code;
}

std::uint32_t take_fault(std::string_view operation) {
    bool armed = false;
    inspect([&](const Machine& m) { armed = m.faults.contains(std::string(operation)); });
    if (!armed) return 0;
    std::uint32_t code = 0;
    update([&](Machine& m) { code = take_fault(m, operation); });
    return code;
}

std::uint32_t inspect_unless_fault(std::string_view operation, const std::function<void(const Machine&)>& f) {
    std::lock_guard guard(g_in_process);
    FileLock lock;
    Machine& m = load_locked();
    if (!m.faults.contains(std::string(operation))) {
        f(m);
        return 0;
    }
    std::uint32_t code = 0;
    write_locked([&] {
        code = take_fault(m, operation);
        save_full_locked();
    });
    return code;
}

void remove_process(Machine& m, std::uint32_t pid) {
    std::erase_if(m.processes, [&](const Process& p) { return p.pid == pid; });
    std::erase_if(m.windows, [&](const Window& w) {
        if (w.pid != pid) return false;
        if (m.foreground_window == w.hwnd) m.foreground_window = 0;
        return true;
    });
    std::erase_if(m.network.tcp, [&](const TcpSocket& s) { return s.pid == pid; });
    std::erase_if(m.network.udp, [&](const UdpSocket& s) { return s.pid == pid; });
    std::erase_if(m.network.traffic, [&](const TrafficFlow& f) { return f.pid == pid; });
}

bool host_process_alive(std::uint32_t pid) {
    if (pid == 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // A zombie has ended; only its parent has not collected it yet.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return false;
    }
    return true;
}

namespace {
bool timer_request_ended(const Machine& m) {
    const auto& c = m.control;
    return c.timer_request != 0 && c.timer_requester != 0 && !host_process_alive(c.timer_requester);
}
} // namespace

std::uint32_t timer_period_in_force(const Machine& m) {
    return timer_request_ended(m) ? m.control.timer_base : m.hardware.timer.current;
}

void lapse_ended_timer_request(Machine& m) {
    if (!timer_request_ended(m)) return;
    m.hardware.timer.current = m.control.timer_base;
    m.control.timer_request = 0;
    m.control.timer_requester = 0;
}

} // namespace zz::sim
