#include "platform/sim/machine.hpp"

#include "core/text.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The files of the current root, kept open between calls: the lock file also holds the
// generation counter that every save bumps.
struct RootFiles {
    std::string root;
    std::filesystem::path state;
    pid_t owner = -1; // a forked child must not share its parent's lock
    int lock_fd = -1;
};
RootFiles g_files; // guarded by g_in_process

RootFiles& files_locked() {
    const auto dir = root();
    bool fresh = g_files.lock_fd >= 0 && g_files.owner == ::getpid() && g_files.root == dir.native();
    if (fresh) {
        struct stat st {};
        fresh = ::fstat(g_files.lock_fd, &st) == 0 && st.st_nlink > 0; // the root was not removed
    }
    if (fresh) return g_files;
    if (g_files.lock_fd >= 0) ::close(g_files.lock_fd);
    g_files = {};
    std::filesystem::create_directories(dir);
    g_files.lock_fd = ::open((dir / "machine.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (g_files.lock_fd < 0) throw std::runtime_error("simulated machine: lock file cannot be opened");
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

// The parsed state of the last read or write, so that readers do not parse the file
// again while nobody changed it. The generation counter, the file's identity, size
// and modification time together tell whether any process wrote since.
struct StateKey {
    std::string root;
    std::uint64_t generation = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const StateKey&) const = default;
};

struct Cache {
    bool valid = false;
    StateKey key;
    Machine machine;
};
Cache g_cache; // guarded by g_in_process

std::uint64_t read_generation() {
    char buf[32] = {};
    const auto n = ::pread(g_files.lock_fd, buf, sizeof(buf) - 1, 0);
    return n > 0 ? std::strtoull(buf, nullptr, 10) : 0;
}

void write_generation(std::uint64_t generation) {
    const auto text = std::to_string(generation);
    if (::pwrite(g_files.lock_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::ftruncate(g_files.lock_fd, static_cast<off_t>(text.size())) != 0)
        throw std::runtime_error("simulated machine state cannot be written");
}

std::optional<StateKey> current_key() {
    struct stat st {};
    if (::stat(state_file().c_str(), &st) != 0) return std::nullopt;
    StateKey k;
    k.root = g_files.root;
    k.generation = read_generation();
    k.device = st.st_dev;
    k.inode = st.st_ino;
    k.size = st.st_size;
    k.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return k;
}

// The current state, parsed at most once per change of the file.
const Machine& load_locked() {
    auto key = current_key();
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
    if (g_cache.valid && g_cache.key == *key) return g_cache.machine;
    std::ifstream in(state_file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = json::parse_strict(ss.str());
    if (!parsed) throw std::runtime_error("simulated machine state is damaged: " + parsed.error());
    g_cache.valid = false;
    g_cache.machine = parsed->get<Machine>();
    g_cache.key = *key;
    g_cache.valid = true;
    return g_cache.machine;
}

void save_locked(Machine m) {
    g_cache.valid = false;
    const auto tmp = std::filesystem::path(g_files.root) / ("machine.json.tmp-" + std::to_string(::getpid()));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << json::dump_pretty(Json(m));
        if (!out) throw std::runtime_error("simulated machine state cannot be written");
    }
    write_generation(read_generation() + 1);
    std::filesystem::rename(tmp, state_file());
    if (auto key = current_key()) {
        g_cache.machine = std::move(m);
        g_cache.key = *key;
        g_cache.valid = true;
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
    while (start < p.size()) {
        auto end = p.find_first_of("\\/", start);
        if (end == std::string::npos) end = p.size();
        if (end > start) out /= p.substr(start, end - start);
        start = end + 1;
    }
    return out;
}

void reset(const Machine& m) {
    std::lock_guard guard(g_in_process);
    FileLock lock;
    save_locked(m);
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
    Machine m = load_locked();
    f(m);
    save_locked(std::move(m));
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
    const Machine& current = load_locked();
    if (!current.faults.contains(std::string(operation))) {
        f(current);
        return 0;
    }
    Machine m = current;
    const auto code = take_fault(m, operation);
    save_locked(std::move(m));
    return code;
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
