/*
 * Decides where the program keeps its files: a folder under LOCALAPPDATA for ordinary data and a
 * protected one under ProgramData for elevated processes. DataDirs makes each decision on first
 * use behind its own once flag and stores the outcome, and the free functions at the end go
 * through one instance for the process. The user folder is best effort and yields a path even when
 * moving the earlier folder or creating the new one fails. The secure folder is strict: it must
 * pass the owner and access list tests, or the caller gets an error.
 */
#include "shell/data_dirs.hpp"

#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/files.hpp"
#include "platform/security.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <system_error>

namespace zz::shell {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& p) {
    return text::path_utf8(p);
}

// Unreadable attributes count as not plain, and so does a link or junction, even one that leads to
// a real folder.
bool is_plain_folder(const fs::path& p) {
    auto attrs = platform::path_attributes(p);
    return attrs && attrs->directory && !attrs->reparse_point;
}

// Best effort: the folder of the earlier product stays reachable under its old name.
void link_legacy_to(const fs::path& legacy, const fs::path& fresh) {
    (void)platform::create_junction(legacy, fresh);
}

// Moves every entry of legacy that fresh does not have yet; then removes legacy
// when that left it empty.
void merge_legacy_into(const fs::path& legacy, const fs::path& fresh) {
    // An enumeration error ends the loop early. What was not visited stays in legacy, which then
    // is not empty and survives the removal below.
    std::error_code ec;
    // Stepped with an error code: a folder that cannot be read further must not
    // end the start-up.
    for (fs::directory_iterator it(legacy, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename();
        // The entry in fresh wins. If legacy holds a.json and b.json and fresh holds b.json, only
        // a.json moves; b.json keeps legacy from being removed.
        if (platform::path_attributes(fresh / name)) continue;
        (void)platform::rename_path(it->path(), fresh / name);
    }
    // fs::remove deletes a folder only when it is empty. The junction takes legacy's own name, so
    // it can be made only after the removal succeeded.
    if (fs::remove(legacy, ec) && !ec) link_legacy_to(legacy, fresh);
}

// With no legacy folder, or with a junction in its place, the answer is fresh at once. A real
// legacy folder is renamed when fresh is missing and merged when both exist.
fs::path decide_user_data_dir() {
    const fs::path base = platform::environment_path("LOCALAPPDATA").value_or(platform::temp_directory());
    const fs::path legacy = base / kLegacyFolderName;
    const fs::path fresh = base / kUserDataFolderName;
    if (!platform::path_exists_following_links(legacy)) return fresh;
    // The junction an earlier migration left behind.
    if (auto attrs = platform::path_attributes(legacy); attrs && attrs->reparse_point) return fresh;
    if (!platform::path_exists_following_links(fresh)) {
        // If the rename fails, this run goes on using the legacy folder, so the existing data
        // stays in use.
        if (!platform::rename_path(legacy, fresh)) return legacy;
        link_legacy_to(legacy, fresh);
        return fresh;
    }
    merge_legacy_into(legacy, fresh);
    return fresh;
}

// An existing folder is reused only if it passes the trust test; otherwise it is renamed aside,
// never repaired in place, and a new one is made under the freed name.
Result<fs::path> make_secure_root() {
    if (!is_elevated()) return fail("Geschützter Speicher braucht Administratorrechte.");
    const auto program_data = platform::known_folder_path(platform::KnownFolder::program_data);
    if (!program_data) return fail("ProgramData-Ordner nicht ermittelbar.");
    const fs::path secure = *program_data / kSecureFolderName;
    if (is_trusted_secure_dir(secure)) return secure;

    if (platform::path_attributes(secure)) {
        // Whatever holds the name is kept, only moved out of the way.
        const fs::path aside = *program_data / (std::string(kSecureFolderName) + ".untrusted-" +
                                                timefmt::compact_stamp(timefmt::Clock::now()));
        if (auto moved = platform::rename_path(secure, aside); !moved)
            return fail(fmt::format("Ein fremder Ordner {} blockiert den geschützten Speicher: {}",
                                    shown(secure), moved.error()));
    }
    if (auto made = platform::create_directory_with_sddl(secure, kSecureFolderSddl); !made) {
        if (made.error().descriptor_failed)
            return fail("Sicherheitsbeschreibung konnte nicht erstellt werden.");
        return fail(fmt::format("{}: {}", shown(secure), made.error().os_error));
    }
    // Successful creation is not taken as proof: the folder on disk must pass the same test as an
    // existing one.
    if (!is_trusted_secure_dir(secure))
        return fail(fmt::format("{} konnte nicht abgesichert werden.", shown(secure)));
    return secure;
}

// One plain name: no separator, drive, stream or parent step can lead out of the
// secure folder.
bool is_single_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The unsigned type keeps UTF-8 bytes from 0x80 up out of the control character test, so a
    // name with umlauts passes, while "a\b" and "C:" are refused.
    for (unsigned char c : name)
        if (c < 0x20 || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    // Windows drops trailing dots and spaces from names, so "state." would otherwise reach the
    // folder "state".
    return name.back() != '.' && name.back() != ' ';
}

} // namespace

OwnerDaclTrust owner_and_dacl_trust(const fs::path& path) {
    // If the security data cannot be read, both flags stay false and the folder counts as
    // untrusted.
    auto security = platform::read_file_security(path);
    if (!security) return {};
    OwnerDaclTrust trust;
    trust.owner_trusted = security->owner_sid == platform::kSidAdministrators ||
                          security->owner_sid == platform::kSidLocalSystem;
    trust.dacl_protected = security->control && (*security->control & platform::kSeDaclProtected) != 0;
    return trust;
}

bool is_trusted_secure_dir(const fs::path& path) {
    if (!is_plain_folder(path)) return false;
    const auto trust = owner_and_dacl_trust(path);
    return trust.owner_trusted && trust.dacl_protected;
}

fs::path DataDirs::user_data_dir() {
    // The path is returned even when creating the folder fails, so callers must still expect file
    // errors.
    std::call_once(user_once_, [this] {
        user_ = decide_user_data_dir();
        std::error_code ec;
        fs::create_directories(user_, ec);
    });
    return user_;
}

const Result<fs::path>& DataDirs::secure_root() {
    // A failure is stored as well: later calls get the same error without another attempt.
    std::call_once(secure_once_, [this] { secure_ = make_secure_root(); });
    return secure_;
}

Result<fs::path> DataDirs::secure_subdir(std::string_view name) {
    const auto& root = secure_root();
    if (!root) return fail(root.error());
    if (!is_single_folder_name(name)) return fail(fmt::format("Ungültiger Ordnername: {}", name));
    const fs::path dir = *root / text::path_from_utf8(name);
    // A missing sub-folder is created without a descriptor of its own; the inheritable entries of
    // the secure folder supply its rights.
    if (!platform::path_attributes(dir)) {
        if (auto made = platform::create_directory(dir); !made) return fail(made.error());
        return dir;
    }
    if (is_plain_folder(dir)) return dir;
    return fail(fmt::format("{} ist kein normaler Ordner.", shown(dir)));
}

// An elevated process never falls back to the user folder: a failed secure folder gives nothing.
std::optional<fs::path> DataDirs::state_dir() {
    if (!is_elevated()) return user_data_dir();
    auto dir = secure_subdir(kStateFolderName);
    if (!dir) return std::nullopt;
    return *dir;
}

DataDirs& process_data_dirs() {
    static DataDirs dirs;
    return dirs;
}

fs::path user_data_dir() {
    return process_data_dirs().user_data_dir();
}
std::optional<fs::path> state_dir() {
    return process_data_dirs().state_dir();
}
Result<fs::path> secure_subdir(std::string_view name) {
    return process_data_dirs().secure_subdir(name);
}

} // namespace zz::shell
