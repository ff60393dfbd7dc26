/*
 * Reads and replaces whole files and converts paths to and from UTF-8, reporting file errors as
 * Result messages. Writing goes through a temporary file that is renamed only after its flush
 * succeeded, so the order of those two platform calls is what protects the old content.
 */
#include "core/files.hpp"

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <type_traits>

namespace zz::files {

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    auto tmp = target;
    // Process id plus counter keeps concurrent writers apart, both between processes and between
    // threads, even for the same target.
    tmp += ".tmp-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(counter++);
    auto done = platform::write_file_flushed(tmp, bytes);
    if (done) done = platform::replace_file(tmp, target);
    if (!done) {
        // The error_code overload does not throw, so a failed clean-up cannot hide the write or
        // rename error reported below.
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        // The message names the file the caller asked for, not the temporary one.
        return fail(text::path_utf8(target) + ": " + done.error());
    }
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("Datei kann nicht gelesen werden: " + path.string());
    std::ostringstream ss;
    // An empty file only sets failbit on ss here, so the caller gets an empty string, not an
    // error.
    ss << in.rdbuf();
    if (in.bad()) return fail("Lesefehler: " + path.string());
    return ss.str();
}

namespace {
// A template, so only the branch of the platform's path type is compiled.
template <class Native> std::string native_to_utf8(const Native& native) {
    if constexpr (std::is_same_v<typename Native::value_type, wchar_t>)
        return text::utf16_to_utf8(std::u16string(native.begin(), native.end()));
    else
        return text::sanitize_utf8(native);
}
} // namespace

std::string path_to_utf8(const std::filesystem::path& path) {
    return native_to_utf8(path.native());
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    // The char8_t string makes the path constructor convert from UTF-8 instead of the narrow
    // system encoding.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

} // namespace zz::files
