/*
 * Finds the highest refresh rate among the primary display's modes of the same kind and switches
 * to it, or goes back to the mode used before. A JSON file in the state folder links the two
 * directions: the switch writes it before it changes the display, and the way back reads it and
 * deletes it once the old mode is in force. Both directions test the wanted mode first, so a
 * refusal by Windows leaves display and file as they were. Nothing is kept in memory between
 * calls.
 */
#include "audits/refresh_rate.hpp"

#include "core/json.hpp"
#include "core/strict_read.hpp"
#include "core/time.hpp"
#include "platform/display_modes.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"

#include <fmt/format.h>

#include <system_error>

namespace zz::audits {
namespace {

using platform::DisplayModeInfo;
using platform::DisplayModeRequest;
using platform::ModeChange;

// A mode of the same kind as the one in use: same size, same colour depth when the
// current mode reports one, the same display flags and never interlaced.
bool same_kind(const DisplayModeInfo& mode, const DisplayModeInfo& current) {
    if (mode.width != current.width || mode.height != current.height) return false;
    if (current.bits_per_pel != 0 && mode.bits_per_pel != current.bits_per_pel) return false;
    // The flags are equal at this point, so an interlaced current mode matches nothing: the
    // highest rate then stays at the current one and no switch takes place.
    return mode.display_flags == current.display_flags && (mode.display_flags & platform::kDisplayFlagInterlaced) == 0;
}

Result<std::filesystem::path> backup_path() {
    const auto dir = shell::state_dir();
    if (!dir) return fail(std::string("kein Statusordner"));
    return *dir / kRefreshBackupFileName;
}

Json saved_json(const SavedDisplayMode& m) {
    return Json{{"width", m.width},       {"height", m.height},
                {"bits_per_pel", m.bits_per_pel}, {"frequency", m.frequency},
                {"display_flags", m.display_flags}, {"saved_at", m.saved_at}};
}

// The five numbers are required, and the error names the first one that is missing or cannot be
// read as a 32-bit unsigned number. A missing or non-text saved_at leaves that field empty, since
// the way back does not use it.
Result<SavedDisplayMode> parse_saved(const Json& j) {
    if (!j.is_object()) return fail(std::string("kein JSON-Objekt"));
    SavedDisplayMode m;
    auto field = [&](const char* key, std::uint32_t& out) -> Result<void> {
        const auto it = j.find(key);
        if (it == j.end()) return fail(fmt::format("Feld {} fehlt", key));
        auto v = json::Read<std::uint32_t>::from(*it);
        if (!v) return fail(fmt::format("{}: {}", key, v.error()));
        out = *v;
        return {};
    };
    for (auto [key, out] : {std::pair{"width", &m.width}, {"height", &m.height}, {"bits_per_pel", &m.bits_per_pel},
                            {"frequency", &m.frequency}, {"display_flags", &m.display_flags}})
        if (auto r = field(key, *out); !r) return fail(r.error());
    if (auto it = j.find("saved_at"); it != j.end() && it->is_string()) m.saved_at = it->get<std::string>();
    return m;
}

std::string refused_test(std::uint32_t w, std::uint32_t h, std::uint32_t hz, std::int32_t code) {
    return fmt::format("Windows CDS_TEST lehnte {}×{} @ {} Hz ab (Code {}). Sicherheitshalber unverändert.", w, h,
                       hz, code);
}

} // namespace

DisplayRefreshInfo display_refresh_info() {
    DisplayRefreshInfo info;
    const auto current = platform::primary_current_mode();
    if (!current) return info;
    info.mode_read = true;
    info.width = current->width;
    info.height = current->height;
    info.reported_hz = current->frequency;
    info.bits_per_pel = current->bits_per_pel;
    info.display_flags = current->display_flags;
    // A reported 0, 1 or 24 becomes 30 here; reported_hz keeps the raw number for the default-rate
    // check and the backup.
    info.current_hz = current->frequency < 31 ? 30 : current->frequency;
    // Starting from the current rate keeps max_hz from falling below current_hz. At 60 Hz with
    // matching modes of 59, 144 and 1200 Hz the result is 144: 59 is not higher and 1200 is above
    // the counted limit.
    info.max_hz = info.current_hz;
    // The first index without a mode ends the list; the limit stops the loop after 2049 queries if
    // that never comes.
    for (std::uint32_t index = 0; index <= kModeIndexLimit; ++index) {
        const auto mode = platform::primary_mode_at(index);
        if (!mode) break;
        if (same_kind(*mode, *current) && mode->frequency > info.max_hz && mode->frequency <= kHighestCountedHz)
            info.max_hz = mode->frequency;
    }
    return info;
}

Result<std::optional<SavedDisplayMode>> load_saved_display_mode() {
    auto path = backup_path();
    if (!path) return std::optional<SavedDisplayMode>{};
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) return std::optional<SavedDisplayMode>{};
    auto bytes = files::read_file(*path);
    if (!bytes) return fail(bytes.error());
    auto parsed = json::parse_strict(*bytes);
    if (!parsed) return fail(parsed.error());
    auto mode = parse_saved(*parsed);
    if (!mode) return fail(mode.error());
    return std::optional<SavedDisplayMode>{*mode};
}

Result<RefreshRates> fix_max_monitor_refresh_rate() {
    const auto info = display_refresh_info();
    if (!info.mode_read) return fail(std::string(kModeUnreadable));
    // A reported 1 shows up as current_hz 30, so without this stop the comparison below would take
    // a substitute rate for the real one.
    if (info.hardware_default_rate())
        return fail(fmt::format("Der Bildschirm meldet keine feste Bildwiederholrate (Windows meldet {} Hz, die "
                                "Standardrate der Hardware). Sicherheitshalber unverändert.",
                                info.reported_hz));
    if (info.current_hz >= info.max_hz) return RefreshRates{info.current_hz, info.max_hz};

    const DisplayModeRequest request{.frequency = info.max_hz, .display_flags = info.display_flags};
    const auto tested = platform::change_primary_mode(request, ModeChange::test);
    if (!tested) return fail(std::string(kModeUnreadable));
    if (*tested != 0) return fail(refused_test(info.width, info.height, info.max_hz, *tested));

    // The mode in use is kept before it is replaced; an older kept mode stays, it is
    // the one the player had before the first switch.
    const auto path = backup_path();
    if (!path) return fail("Der bisherige Bildmodus konnte nicht gesichert werden (" + path.error() +
                           "). Sicherheitshalber unverändert.");
    // An unreadable backup stops the switch, because overwriting it could lose the only record of
    // the earlier mode.
    const auto kept = load_saved_display_mode();
    if (!kept)
        return fail("Die gespeicherte Sicherung des Bildmodus ist unlesbar (" + kept.error() +
                    "). Sicherheitshalber unverändert.");
    // Remembers whether this call made the file, so that a failed switch deletes its own backup
    // and not an older one.
    bool wrote = false;
    if (!*kept) {
        // The raw reported_hz is kept, not current_hz: a 24 Hz mode must come back as 24 and not
        // as the raised 30.
        const SavedDisplayMode now{info.width,       info.height,         info.bits_per_pel,
                                   info.reported_hz, info.display_flags, timefmt::now_rfc3339(0)};
        if (auto w = files::write_file_atomic(*path, json::dump_pretty(saved_json(now))); !w)
            return fail("Der bisherige Bildmodus konnte nicht gesichert werden (" + w.error() +
                        "). Sicherheitshalber unverändert.");
        wrote = true;
    }
    const auto applied = platform::change_primary_mode(request, ModeChange::apply);
    if (!applied || *applied != 0) {
        // Nothing changed: no mode to put back either.
        std::error_code ec;
        if (wrote) std::filesystem::remove(*path, ec);
        if (!applied) return fail(std::string(kModeUnreadable));
        return fail(fmt::format("Refresh-Rate-Wechsel auf {} Hz fehlgeschlagen (Code {}).", info.max_hz, *applied));
    }
    return RefreshRates{info.max_hz, info.max_hz};
}

Result<RefreshRates> restore_monitor_refresh_rate() {
    const auto kept = load_saved_display_mode();
    if (!kept) return fail("Die gespeicherte Sicherung des Bildmodus ist unlesbar (" + kept.error() + ").");
    if (!*kept) return fail(std::string("Es ist kein früherer Bildmodus gespeichert."));
    const auto& m = **kept;
    const DisplayModeRequest request{m.width, m.height, m.bits_per_pel, m.frequency, m.display_flags};
    const auto tested = platform::change_primary_mode(request, ModeChange::test);
    if (!tested) return fail(std::string(kModeUnreadable));
    if (*tested != 0) return fail(refused_test(m.width, m.height, m.frequency, *tested));
    // If this fails, the backup file stays and the call can be repeated.
    const auto applied = platform::change_primary_mode(request, ModeChange::apply);
    if (!applied) return fail(std::string(kModeUnreadable));
    if (*applied != 0)
        return fail(fmt::format("Zurücksetzen auf {} Hz fehlgeschlagen (Code {}).", m.frequency, *applied));
    // The file has to go after a successful restore: the next switch keeps a backup it finds, and
    // would then hold on to this old mode instead of saving the one it replaces. A failed deletion
    // does not turn the result into an error.
    if (auto path = backup_path()) {
        std::error_code ec;
        std::filesystem::remove(*path, ec);
    }
    // Read again because the restored mode may have another size, and with it another highest
    // rate.
    const auto info = display_refresh_info();
    return RefreshRates{info.current_hz, info.max_hz};
}

} // namespace zz::audits
