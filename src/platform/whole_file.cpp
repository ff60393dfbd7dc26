/*
 * Writes and reads whole files and moves damaged ones out of the way. Replacing a file goes
 * through a sibling temporary file, and an error comes back as a Result instead of being thrown.
 */
#include "platform/whole_file.hpp"

#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

#include <atomic>
#include <fstream>
#include <sstream>

namespace zz::files {

// Process id plus counter keep parallel writers, in one process or several, from sharing a
// temporary file: with process id 412 the first write of a.json goes to a.json.tmp-412-0.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    auto tmp = target;
    tmp += ".tmp-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(counter++);
    auto done = platform::write_file_flushed(tmp, bytes);
    if (done) done = platform::replace_file(tmp, target);
    if (!done) {
        // Clean-up uses its own error code and ignores it, so the caller gets the write or rename
        // error.
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        // The message names the file the caller asked for, not the temporary one.
        return fail(text::path_utf8(target) + ": " + done.error());
    }
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("Datei kann nicht gelesen werden: " + text::path_utf8(path));
    std::ostringstream ss;
    // An empty file sets failbit on ss only, so it reads as an empty string and not as an error.
    ss << in.rdbuf();
    if (in.bad()) return fail("Lesefehler: " + text::path_utf8(path));
    return ss.str();
}

Result<std::filesystem::path> keep_damaged_aside(const std::filesystem::path& path) {
    const auto stamp = timefmt::file_stamp(std::chrono::system_clock::now());
    auto aside = path;
    aside += kDamagedInfix + stamp;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++n) {
        aside = path;
        aside += kDamagedInfix + stamp + "_" + std::to_string(n);
    }
    if (auto moved = platform::rename_path(path, aside); !moved) return fail(moved.error());
    return aside;
}

} // namespace zz::files
