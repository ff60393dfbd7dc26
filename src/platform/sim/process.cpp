/*
 * Serves the Windows process functions on a Linux host: ids, paths, arguments, threads, error
 * texts and the environment. The visible environment merges the simulated machine's variables with
 * the host's, and both the single lookup and the full block are built on that merge. Removing a
 * variable does not edit the machine; the name goes into a process-wide set that is applied at
 * each read, and the host's own copy is unset.
 */
#include "platform/process.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"

#include <pthread.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

extern char** environ;

namespace zz::platform {
namespace {

// The process's own changes to the environment it started with.
std::mutex g_env_mutex;
// Upper case makes the lookup ignore case, as Windows does for variable names. Names are only ever
// added here.
std::set<std::string> g_removed; // upper-cased names

// The caller must hold g_env_mutex, as the name says; locking here would deadlock those callers.
bool removed_locked(std::string_view name) {
    return g_removed.contains(text::ascii_upper(name));
}

// The user's Windows variables, then the host's own, minus what this process removed.
std::vector<std::pair<std::string, std::string>> visible_environment() {
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::string> seen;
    const auto machine = sim::snapshot();
    std::lock_guard lock(g_env_mutex);
    for (const auto& [name, value] : machine.environment) {
        // seen refuses a name met before in any case, so the machine's variables win: with "Path"
        // from the machine, the host's "PATH" is dropped by the same test below.
        if (removed_locked(name) || !seen.insert(text::ascii_upper(name)).second) continue;
        out.emplace_back(name, value);
    }
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // Searching from position 1 allows a name that starts with '=', as Windows uses for drive
        // directories: "=C:=C:\dir" splits into "=C:" and "C:\dir".
        auto eq = entry.find('=', 1);
        if (eq == std::string_view::npos) continue;
        std::string name(entry.substr(0, eq));
        if (removed_locked(name) || !seen.insert(text::ascii_upper(name)).second) continue;
        out.emplace_back(name, std::string(entry.substr(eq + 1)));
    }
    return out;
}

} // namespace

std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

std::string current_executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : text::path_utf8(p);
}

std::vector<std::string> command_line_args() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    // The kernel ends each argument with a zero byte, so "app\0-x\0" gives two arguments, and an
    // empty argument is kept as an empty string. Text without a final zero runs to the end.
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(text::sanitize_utf8(std::string_view(all).substr(start, end - start)));
        start = end + 1;
    }
    return args;
}

// There is no DLL search to restrict on this host, so only a planned fault can make the result
// false.
bool restrict_dll_search_to_system32() {
    bool ok = true;
    ok = sim::take_fault("SetDefaultDllDirectories") == 0;
    return ok;
}

Result<std::u16string> read_environment_block() {
    std::uint32_t fault = 0;
    fault = sim::take_fault("GetEnvironmentStringsW");
    if (fault) return fail(os_error_text(fault));
    std::u16string block;
    for (const auto& [name, value] : visible_environment()) {
        block += text::utf8_to_utf16(name);
        block += u'=';
        block += text::utf8_to_utf16(value);
        block += u'\0';
    }
    // Raw entries a test planted (ill-formed UTF-16 and the like) come last.
    const auto machine = sim::snapshot();
    // Each entry is an array of UTF-16 code units rather than text, so it can hold lone surrogates
    // that would not survive a UTF-8 conversion.
    if (auto raw = machine.extra.find("raw_environment"); raw != machine.extra.end() && raw->is_array()) {
        for (const auto& entry : *raw) {
            std::u16string e;
            for (const auto& unit : entry)
                e.push_back(static_cast<char16_t>(unit.get<unsigned>()));
            // Taken per entry, and only now that visible_environment has released it; holding it
            // across that call would deadlock.
            std::lock_guard lock(g_env_mutex);
            auto eq = e.find(u'=', 1);
            if (eq != std::u16string::npos && removed_locked(text::utf16_to_utf8(e.substr(0, eq)))) continue;
            block += e;
            block += u'\0';
        }
    }
    // An extra zero ends the block after the last entry: a lone A=1 is stored as "A=1\0\0".
    block += u'\0';
    return block;
}

Result<void> remove_environment_variable(std::u16string_view name) {
    std::uint32_t fault = 0;
    fault = sim::take_fault("SetEnvironmentVariableW");
    // A planned fault returns before anything is recorded, so the variable stays visible.
    if (fault) return fail(os_error_text(fault));
    const auto utf8 = text::utf16_to_utf8(name);
    {
        std::lock_guard lock(g_env_mutex);
        g_removed.insert(text::ascii_upper(utf8));
    }
    // The host's variables of the same name (in any case) go too, so children do not see them.
    std::vector<std::string> host_names;
    // The names are copied out first, because unsetenv moves the entries of environ and removing
    // them during the walk could skip some.
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=', 1);
        if (eq != std::string_view::npos && text::iequals_ascii(entry.substr(0, eq), utf8))
            host_names.emplace_back(entry.substr(0, eq));
    }
    for (const auto& n : host_names)
        ::unsetenv(n.c_str());
    return {};
}

std::optional<std::string> get_environment_variable(std::string_view name) {
    for (const auto& [n, v] : visible_environment())
        if (text::iequals_ascii(n, name)) return v;
    return std::nullopt;
}

// The simulated program always runs with the host's own standard streams.
void attach_parent_console() {}

Result<std::thread> start_thread(std::function<void()> body) {
    if (const auto fault = sim::take_fault("CreateThread")) return fail(os_error_text(fault));
    // std::thread reports a failed start by throwing, which is turned into a failed Result here.
    // On success the caller must join or detach the thread, since destroying a joinable one ends
    // the program.
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        return fail(std::string(e.what()));
    }
}

// A name over the limit would be refused as a whole, so it is cut beforehand. The cut counts bytes
// and may split a multi-byte character.
void set_current_thread_name(const std::string& name) {
    // Linux keeps 15 bytes of a thread name.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::string os_error_text(std::uint32_t code) {
    static const std::map<std::uint32_t, std::string> texts = {
        {2, "Das System kann die angegebene Datei nicht finden."},
        {3, "Das System kann den angegebenen Pfad nicht finden."},
        {5, "Zugriff verweigert"},
        {6, "Das Handle ist ungültig."},
        {8, "Nicht genügend Speicher verfügbar, um diesen Befehl zu verarbeiten."},
        {32,
         "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess verwendet wird."},
        {31, "Ein an das System angeschlossenes Gerät funktioniert nicht."},
        {87, "Falscher Parameter."},
        {112, "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden."},
        {145, "Das Verzeichnis ist nicht leer."},
        {183, "Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist."},
        {1314, "Dem Client fehlt ein erforderliches Recht."},
        {1336, "Die Zugriffssteuerungsliste (ACL) ist nicht richtig aufgebaut."},
    };
    auto it = texts.find(code);
    // Code 5 gives "Zugriff verweigert (os error 5)". A code missing from the table keeps its
    // number after the general text, so it can still be identified.
    return (it == texts.end() ? std::string("Unbekannter Fehler.") : it->second) + " (os error " +
           std::to_string(code) + ")";
}

} // namespace zz::platform
