/*
 * Decides which processes are off limits and builds the single store the network monitor works on.
 * On the first request for the store, the blocked-program list is read from its JSON file in the
 * user data folder and parsed strictly, so a list that does not parse is copied aside and replaced
 * by an empty one. The later requests get the same object.
 */
#include "audits/network_state.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"

#include <algorithm>
#include <cstdio>

namespace zz::audits {

bool is_protected_name(std::string_view executable_name) {
    const auto lower = text::ascii_lower(executable_name);
    // The whole name must match and the table is lower case, so "LSASS.EXE" is found but a full
    // path to it is not.
    return std::ranges::find(PROTECTED_PROCESS_NAMES, std::string_view(lower)) !=
           PROTECTED_PROCESS_NAMES.end();
}

bool is_protected_process(std::uint32_t pid, std::string_view executable_name) {
    return pid < 5 || pid == platform::current_process_id() || is_protected_name(executable_name);
}

std::filesystem::path network_blocks_path() {
    return shell::user_data_dir() / "network_blocks.json";
}

std::optional<std::vector<std::string>> parse_network_blocks(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *parsed) {
        // One item that is not a string rejects the whole list: ["a", 5] gives none, while []
        // gives a valid empty list.
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

NetworkMonitorState load_network_state(const std::filesystem::path& path) {
    NetworkMonitorState state;
    auto bytes = files::read_file(path);
    if (!bytes) return state; // no file yet
    if (auto list = parse_network_blocks(*bytes)) {
        state.blocked_programs = std::move(*list);
    } else {
        // The next change rewrites the file; the unreadable one is kept beside it.
        auto kept = path;
        kept += ".broken";
        if (auto saved = files::write_file_atomic(kept, *bytes); !saved)
            std::fprintf(stderr, "network_blocks.json unreadable and not kept: %s\n", saved.error().c_str());
    }
    return state;
}

NetworkStore& network_store() {
    // The static's initialisation runs once even when threads race here, so the list is loaded
    // before another thread can see the store.
    static NetworkStore* store = [] {
        auto* s = new NetworkStore; // lives as long as the process, threads included
        s->blocks_path = network_blocks_path();
        s->state = load_network_state(s->blocks_path);
        return s;
    }();
    return *store;
}

} // namespace zz::audits
