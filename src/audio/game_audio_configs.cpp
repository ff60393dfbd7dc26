/*
 * Puts fixed audio values into the settings files of four games and takes them back. The text
 * functions work on whole files as strings: they change the lines they have to and leave the other
 * lines and their line ends as they were. For Warzone, Fortnite and Rust, apply_to_file reads the
 * file, secures a backup, transforms the text and writes it if it changed. Counter-Strike 2 gets a
 * config file of its own and an exec line in autoexec.cfg instead. Restoring works from the
 * backups and deletes them, and the status list judges each game by its files on disk.
 */
#include "audio/game_audio_configs.hpp"

#include "audio/game_audio_files.hpp"
#include "core/text.hpp"
#include "platform/file_read.hpp"
#include "platform/whole_file.hpp"

#include <array>
#include <system_error>

namespace zz::audio {
namespace fs = std::filesystem;

namespace {

// One line of a settings file: its text and the line end it had ("\r\n", "\n", or
// nothing on a last line without one).
struct Line {
    std::string text;
    std::string end;
};

// "a\r\nb" gives {"a", "\r\n"} and {"b", ""}. An empty text gives no lines, and a line end at the
// very end adds no empty line. join_lines turns the result back into the same bytes, which is what
// lets an unchanged file compare equal.
std::vector<Line> split_lines(std::string_view s) {
    std::vector<Line> out;
    std::size_t start = 0;
    while (start < s.size()) {
        const auto lf = s.find('\n', start);
        if (lf == std::string_view::npos) {
            out.push_back({std::string(s.substr(start)), ""});
            break;
        }
        // The test lf > start keeps the look back inside the current line; for a text that begins
        // with "\n", s[lf - 1] would lie before its first byte.
        const bool cr = lf > start && s[lf - 1] == '\r';
        out.push_back({std::string(s.substr(start, lf - start - (cr ? 1 : 0))), cr ? "\r\n" : "\n"});
        start = lf + 1;
    }
    return out;
}

std::string join_lines(const std::vector<Line>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l.text + l.end;
    return out;
}

// The line end an added line gets: the file's own, CR LF when it has none yet.
std::string added_line_end(std::string_view s) {
    // A single CR LF decides, even in a file with mixed line ends.
    if (s.find("\r\n") != std::string_view::npos) return "\r\n";
    if (s.find('\n') != std::string_view::npos) return "\n";
    return "\r\n";
}

void append_line(std::vector<Line>& lines, std::string text, const std::string& end) {
    // A last line without an end gets one first; otherwise "a" followed by the new line "b" would
    // become the single line "ab".
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = end;
    lines.push_back({std::move(text), end});
}

std::string_view ltrim(std::string_view s) {
    // A line of nothing but blanks gives an empty view; passing npos to substr would throw.
    const auto at = s.find_first_not_of(" \t\r\v\f");
    return at == std::string_view::npos ? std::string_view() : s.substr(at);
}
std::string_view rtrim(std::string_view s) {
    const auto at = s.find_last_not_of(" \t\r\v\f");
    return at == std::string_view::npos ? std::string_view() : s.substr(0, at + 1);
}

// These values replace those of keys the file already has; a missing key is not added. They are
// kept as text with a fixed number of decimals, so that a second run yields the same bytes.
constexpr std::array<std::pair<const char*, const char*>, 8> kCodValues = {{
    {"MusicVolume", "0.000000"},
    {"WarTracksVolume", "0.000000"},
    {"CinematicVolume", "0.000000"},
    {"TelescopeVolume", "0.000000"},
    {"VoiceVolume", "0.350000"},
    {"EffectsVolume", "1.000000"},
    {"HitMarkersVolume", "0.700000"},
    {"AudioWantedChannelsNumber", "2"},
}};

// Unlike the Call of Duty values, these are appended when the file lacks the key.
constexpr std::array<std::pair<const char*, const char*>, 4> kRustValues = {{
    {"audio.speakers", "2"},
    {"audio.musicvolume", "0"},
    {"audio.musicvolumemenu", "0"},
    {"audio.game", "1.0"},
}};

constexpr const char* kFortniteSection = "[/Script/FortniteGame.FortGameUserSettings]";
constexpr const char* kFortniteKey = "bEnable3DHeadphones=";
constexpr const char* kFortniteLine = "bEnable3DHeadphones=True";
constexpr const char* kCs2Exec = "exec tindrel_core_audio";

// The half-open range of lines of Fortnite's user-settings section, if it is there.
std::optional<std::pair<std::size_t, std::size_t>> fortnite_section(const std::vector<Line>& lines) {
    // The first matching header counts, whatever its letter case. The range begins after it and
    // ends at the next line that starts with "[" or at the end of the file: a header at index 4
    // and the next one at index 9 give {5, 9}. A header directly followed by another gives an
    // empty range.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!text::iequals_ascii(rtrim(ltrim(lines[i].text)), kFortniteSection)) continue;
        std::size_t end = i + 1;
        while (end < lines.size() && !ltrim(lines[end].text).starts_with("[")) ++end;
        return std::pair{i + 1, end};
    }
    return std::nullopt;
}

std::string system_text(const std::string& error) {
    // The whole-file helpers name the file before the system's text.
    const auto colon = error.rfind(": ");
    // The last ": " is the cut, so "C:\x\a.ini: Access is denied" becomes "Access is denied"; the
    // colon of the drive has no blank after it. A text without the separator stays whole.
    return colon == std::string::npos ? error : error.substr(colon + 2);
}

Result<std::string> read_text(const fs::path& p) {
    auto bytes = files::read_file(p);
    if (!bytes) return fail(system_text(bytes.error()));
    return bytes;
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The backup before the first change. A file that is no longer what the last apply
// made of the backup was written by the game since: it becomes the new backup, so
// that a restore does not take the game's newer settings away.
Result<void> ensure_audio_backup(const fs::path& file, const std::string& current,
                                 std::string (*apply)(std::string_view)) {
    const auto backup = audio_backup_path(file);
    if (path_exists(backup)) {
        auto saved = files::read_file(backup);
        // The apply is replayed on the backup and compared with the file. If the backup says music
        // 0.8 and the file differs from it only by the applied 0, the two agree and the backup
        // stays. This needs an apply function whose result depends on nothing but its input. A
        // backup that cannot be read is replaced as well.
        if (saved && apply(*saved) == current) return {};
    }
    if (auto w = files::write_file_atomic(backup, current); !w)
        return fail("Backup fehlgeschlagen: " + system_text(w.error()));
    return {};
}

Result<void> apply_to_file(const std::optional<fs::path>& file, const char* missing,
                           std::string (*apply)(std::string_view)) {
    if (!file) return fail(std::string(missing));
    auto current = read_text(*file);
    if (!current) return fail("Lesefehler: " + current.error());
    // The backup must succeed before the game's file is touched; if it fails, the file stays as it
    // was.
    if (auto b = ensure_audio_backup(*file, *current, apply); !b) return b;
    const auto changed = apply(*current);
    // Only the write is spared here: the backup exists by now, even if the file already had all
    // the values.
    if (changed == *current) return {};
    if (auto w = files::write_file_atomic(*file, changed); !w) return fail("Schreibfehler: " + system_text(w.error()));
    return {};
}

Result<void> restore_from_backup(const fs::path& file) {
    const auto backup = audio_backup_path(file);
    auto saved = read_text(backup);
    if (!saved) return fail("Restore fehlgeschlagen: " + saved.error());
    if (auto w = files::write_file_atomic(file, *saved); !w)
        return fail("Restore fehlgeschlagen: " + system_text(w.error()));
    // The backup is deleted only after the file has been written, so a failed write leaves it for
    // another try. With it gone, the next apply takes a new backup from whatever the file holds
    // then.
    std::error_code ec;
    fs::remove(backup, ec);
    return {};
}

Result<void> apply_cs2() {
    const auto dir = find_cs2_cfg_dir();
    if (!dir) return fail(std::string("Counter-Strike 2 cfg-Ordner nicht gefunden."));
    const auto own = *dir / kCs2ConfigName;
    // The config is written before the exec line, so autoexec.cfg does not call a file that is not
    // there yet.
    if (auto w = files::write_file_atomic(own, cs2_audio_config_text()); !w)
        return fail("CS2 Config Fehler: " + system_text(w.error()));
    const auto autoexec = *dir / "autoexec.cfg";
    const auto current = path_exists(autoexec) ? files::read_file(autoexec).value_or("") : std::string();
    // The exec line from an earlier apply is enough: the config was just rewritten, and
    // autoexec.cfg and its backup stay untouched.
    if (current.find(kCs2Exec) != std::string::npos) return {};
    const auto backup = audio_backup_path(autoexec);
    Result<void> done;
    // An existing backup is kept. Where there was no autoexec.cfg, none is made, and restore_cs2
    // relies on that absence to recognise a file which the apply created.
    if (path_exists(autoexec) && !path_exists(backup))
        if (auto w = files::write_file_atomic(backup, current); !w) done = fail(w.error());
    // A default Result is a success, so this step is skipped only if the backup failed;
    // autoexec.cfg is not changed without one.
    if (done)
        if (auto w = files::write_file_atomic(autoexec, add_cs2_exec_line(current)); !w) done = fail(w.error());
    if (!done) {
        // Without its exec line the config does nothing: nothing is left half done.
        std::error_code ec;
        fs::remove(own, ec);
        return fail("CS2 Config Fehler: autoexec.cfg: " + system_text(done.error()));
    }
    return {};
}

Result<void> restore_cs2() {
    const auto dir = find_cs2_cfg_dir();
    if (!dir) return fail(std::string("CS2 cfg-Ordner nicht gefunden."));
    std::error_code ec;
    fs::remove(*dir / kCs2ConfigName, ec);
    const auto autoexec = *dir / "autoexec.cfg";
    const auto backup = audio_backup_path(autoexec);
    auto current = files::read_file(autoexec);
    // Without an autoexec.cfg to read there is no exec line to take out, and removing the config
    // was the whole restore.
    if (!current) return {};
    const auto saved = files::read_file(backup);
    std::optional<std::string> put_back;
    // If the backup plus the exec line gives the current file, nobody has edited it since, and the
    // backup's exact bytes return. For a backup "bind a b" without a line end, that also takes
    // away the CR LF the apply had added. If the file was edited, or there is no backup but other
    // content, only the exec line is removed and the edits stay.
    if (saved && add_cs2_exec_line(*saved) == *current)
        put_back = *saved;
    else if (saved || *current != std::string(kCs2Exec) + "\r\n")
        put_back = remove_cs2_exec_line(*current);
    // Otherwise the apply made the file: it goes again.
    if (!put_back) {
        fs::remove(autoexec, ec);
    } else if (*put_back != *current) {
        if (auto w = files::write_file_atomic(autoexec, *put_back); !w)
            return fail("Restore fehlgeschlagen: " + system_text(w.error()));
    }
    fs::remove(backup, ec);
    return {};
}

// Describes a game whose settings lie in one file and need no steps of their own, so that apply
// and restore can share their code. The entries below are filled by position, so a new or moved
// field must be matched in each of them.
struct GameFile {
    const char* name;
    std::optional<fs::path> (*find)();
    std::string (*apply)(std::string_view);
    const char* missing_apply;
    const char* missing_restore;
    const char* no_backup;
    const char* applied;
    const char* applied_en;
    const char* restored;
    const char* restored_en;
};

// The entries are static, so the returned pointer stays valid for the whole run. Any other id
// gives null, including "warzone" and "cs2", which the callers handle beforehand.
const GameFile* game_file(std::string_view id) {
    static const GameFile fortnite{"Fortnite",
                                   find_fortnite_settings_file,
                                   apply_fortnite_audio_values,
                                   "Fortnite GameUserSettings.ini nicht gefunden.",
                                   "Fortnite-Datei nicht gefunden.",
                                   "Kein Audio-Backup für Fortnite vorhanden.",
                                   "Fortnite: 3D-Kopfhörer-Ortung eingeschaltet.",
                                   "Fortnite: 3D headphone positioning switched on.",
                                   "Fortnite Original-Audio-Konfiguration wiederhergestellt.",
                                   "Fortnite's original audio settings restored."};
    static const GameFile rust{"Rust",
                               find_rust_client_cfg,
                               apply_rust_audio_values,
                               "Rust client.cfg nicht gefunden.",
                               "Rust-Datei nicht gefunden.",
                               "Kein Audio-Backup für Rust vorhanden.",
                               "Rust-Audio eingestellt: Stereo, Musik aus, Schritte voll.",
                               "Rust audio set: stereo, music off, footsteps at full volume.",
                               "Rust Original-Audio-Konfiguration wiederhergestellt.",
                               "Rust's original audio settings restored."};
    if (id == "fortnite") return &fortnite;
    if (id == "rust") return &rust;
    return nullptr;
}

Result<void> restore_warzone() {
    const auto files = collect_cod_config_files();
    if (files.empty()) return fail(std::string("Warzone-Datei nicht gefunden."));
    // Every options file with a backup: the game may have written a newer file since.
    bool any = false;
    for (const auto& f : files) {
        if (!path_exists(audio_backup_path(f))) continue;
        any = true;
        // The first failure ends the loop. Files restored before it have already lost their
        // backups, so another try goes on with the rest.
        if (auto r = restore_from_backup(f); !r) return r;
    }
    if (!any) return fail(std::string("Kein Audio-Backup für Warzone vorhanden."));
    return {};
}

} // namespace

// Rewrites the value of each known key in place and leaves all other lines alone. Running it on
// its own output changes nothing, which ensure_audio_backup and the unchanged test in
// apply_to_file build on.
std::string apply_cod_audio_values(std::string_view s) {
    auto lines = split_lines(s);
    for (auto& line : lines) {
        const auto t = ltrim(line.text);
        for (const auto& [key, value] : kCodValues) {
            const std::string_view k = key;
            if (!t.starts_with(k) || t.size() <= k.size()) continue;
            const char next = t[k.size()];
            // The character after the key must end the name: "MusicVolume@0 = 1.0" is a hit for
            // "MusicVolume", while "MusicVolumeMenu = 1.0" is not.
            if (next != ' ' && next != '=' && next != '@') continue;
            const auto eq = line.text.find('=');
            if (eq != std::string::npos) {
                // Indentation, name suffix and a trailing comment survive: "  MusicVolume@0 = 0.8
                // // 0 to 1" becomes "  MusicVolume@0 = 0.000000 // 0 to 1".
                const std::string left(rtrim(std::string_view(line.text).substr(0, eq)));
                const std::string rest = line.text.substr(eq + 1);
                const auto comment = rest.find("//");
                line.text = left + " = " + value + (comment == std::string::npos ? "" : " " + rest.substr(comment));
            }
            // A line belongs to one key, so the search stops here even if the line had no "=" and
            // stayed as it was.
            break;
        }
    }
    return join_lines(lines);
}

std::string apply_fortnite_audio_values(std::string_view s) {
    auto lines = split_lines(s);
    const auto end = added_line_end(s);
    const auto section = fortnite_section(lines);
    // Without the section, header and key are appended at the end; an empty text becomes just
    // these two lines, each with CR LF.
    if (!section) {
        append_line(lines, kFortniteSection, end);
        append_line(lines, kFortniteLine, end);
        return join_lines(lines);
    }
    bool matched = false;
    for (std::size_t i = section->first; i < section->second; ++i)
        if (ltrim(lines[i].text).starts_with(kFortniteKey)) {
            // Repeated lines of the key are all replaced, so it does not matter which of them the
            // game reads. The search stays within the section, since the same key under another
            // header is a different setting.
            lines[i].text = kFortniteLine;
            matched = true;
        }
    if (!matched) {
        // After the section's last line that is not blank.
        std::size_t at = section->second;
        while (at > section->first && rtrim(lines[at - 1].text).empty()) --at;
        // For a header at 0, a key at 1, a blank line at 2 and the next header at 3, the range is
        // {1, 3} and at becomes 2: the new line goes before the blank one, which still separates
        // the sections. If the line before it ends the file without a line end, it needs one
        // first.
        if (at > 0 && lines[at - 1].end.empty()) lines[at - 1].end = end;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{kFortniteLine, end});
    }
    return join_lines(lines);
}

// Uses the same section search as the apply and then asks for the exact line the apply writes,
// letter case included; only blanks around it are ignored.
bool fortnite_3d_headphones_on(std::string_view s) {
    const auto lines = split_lines(s);
    const auto section = fortnite_section(lines);
    if (!section) return false;
    for (std::size_t i = section->first; i < section->second; ++i)
        if (rtrim(ltrim(lines[i].text)) == kFortniteLine) return true;
    return false;
}

std::string apply_rust_audio_values(std::string_view s) {
    auto lines = split_lines(s);
    // Taken from the original text once, so all appended lines get the same line end.
    const auto end = added_line_end(s);
    for (const auto& [key, value] : kRustValues) {
        const std::string written = std::string(key) + " \"" + value + "\"";
        const std::string_view k = key;
        bool matched = false;
        for (auto& line : lines) {
            const auto t = ltrim(line.text);
            if (!t.starts_with(k)) continue;
            // "audio.musicvolume" is also the beginning of "audio.musicvolumemenu". Only a blank,
            // a tab or the end of the line may follow the key, or the first entry would overwrite
            // the line of the second.
            if (t.size() > k.size() && t[k.size()] != ' ' && t[k.size()] != '\t') continue;
            line.text = written;
            matched = true;
        }
        // A missing key goes to the end of the file; with {"audio.speakers", "2"} the line reads
        // audio.speakers "2".
        if (!matched) append_line(lines, written, end);
    }
    return join_lines(lines);
}

// restore_cs2 calls this on the backup to rebuild what the apply wrote. If the output changes,
// files written before no longer match and are restored by removing the line instead.
std::string add_cs2_exec_line(std::string_view autoexec) {
    std::string out(autoexec);
    if (out.find(kCs2Exec) != std::string::npos) return out;
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    return out + kCs2Exec + "\r\n";
}

std::string remove_cs2_exec_line(std::string_view autoexec) {
    auto lines = split_lines(autoexec);
    // Only a line that holds nothing but the command goes; blanks around it do not matter, but a
    // line with further text after it stays.
    std::erase_if(lines, [](const Line& l) { return rtrim(ltrim(l.text)) == kCs2Exec; });
    return join_lines(lines);
}

// The file is generated as a whole and holds no settings of the user, so the apply may overwrite
// it without a backup and the restore simply deletes it.
std::string cs2_audio_config_text() {
    static constexpr const char* kLines[] = {
        "// Tindrel Core v13.1 \u2014 Pro Footstep Audio Config",
        "snd_headphone_eq \"1\"",
        "snd_spatialize_lerp \"0.5\"",
        "snd_steamaudio_enable_perspective_correction \"1\"",
        "snd_menumusic_volume \"0\"",
        "snd_roundstart_volume \"0\"",
        "snd_roundend_volume \"0\"",
        "snd_deathcamera_volume \"0\"",
        "snd_tensecondwarning_volume \"0.15\"",
    };
    std::string out;
    for (const char* l : kLines)
        out += std::string(l) + "\r\n";
    return out;
}

// Warzone and Counter-Strike 2 have branches of their own; the other known ids come from
// game_file, and an unknown id is an error. Success carries the message in German and English.
Result<TwinText> apply_game_audio_config(std::string_view game_id) {
    if (game_id == "warzone") {
        if (auto r = apply_to_file(find_cod_config_file(), "Keine Call of Duty / Warzone Konfigurationsdatei gefunden.",
                                   apply_cod_audio_values);
            !r)
            return fail(r.error());
        return TwinText{"Warzone-Audio eingestellt: Musik aus, Schritte voll, Stereo.",
                        "Warzone audio set: music off, footsteps at full volume, stereo."};
    }
    if (game_id == "cs2") {
        if (auto r = apply_cs2(); !r) return fail(r.error());
        return TwinText{"CS2-Audio eingestellt: klarer EQ und 3D-Kopfhörer-Ortung.",
                        "CS2 audio set: clear EQ and 3D headphone positioning."};
    }
    if (const auto* g = game_file(game_id)) {
        if (auto r = apply_to_file(g->find(), g->missing_apply, g->apply); !r) return fail(r.error());
        return TwinText{g->applied, g->applied_en};
    }
    return fail("Unbekanntes Spiel: " + std::string(game_id));
}

Result<TwinText> restore_game_audio_config(std::string_view game_id) {
    if (game_id == "warzone") {
        if (auto r = restore_warzone(); !r) return fail(r.error());
        return TwinText{"Warzone Original-Audio-Konfiguration wiederhergestellt.",
                        "Warzone's original audio settings restored."};
    }
    if (game_id == "cs2") {
        if (auto r = restore_cs2(); !r) return fail(r.error());
        return TwinText{"CS2 Audio-Override entfernt.", "CS2 audio override removed."};
    }
    if (const auto* g = game_file(game_id)) {
        const auto file = g->find();
        if (!file) return fail(std::string(g->missing_restore));
        // Tested here so that a missing backup gives the game's own message and not the read error
        // of restore_from_backup.
        if (!path_exists(audio_backup_path(*file))) return fail(std::string(g->no_backup));
        if (auto r = restore_from_backup(*file); !r) return fail(r.error());
        return TwinText{g->restored, g->restored_en};
    }
    return fail("Unbekanntes Spiel: " + std::string(game_id));
}

void to_json(Json& j, const GameAudioConfigStatus& s) {
    j = Json::object();
    j["game_id"] = s.game_id;
    j["game_name"] = s.game_name;
    j["detected"] = s.detected;
    j["config_path"] = json::nullable(s.config_path);
    j["optimized"] = s.optimized;
    j["has_backup"] = s.has_backup;
    j["summary_de"] = s.summary_de;
    j["summary_en"] = s.summary_en;
}

std::vector<GameAudioConfigStatus> game_audio_config_statuses() {
    // A missing or unreadable file gives an empty text, in which the searches below find nothing,
    // so the game then counts as not optimised.
    const auto contents = [](const std::optional<fs::path>& p) {
        return p ? files::read_file(*p).value_or("") : std::string();
    };
    const auto path_text = [](const std::optional<fs::path>& p) -> std::optional<std::string> {
        if (!p) return std::nullopt;
        return platform::windows_path_text(*p);
    };
    std::vector<GameAudioConfigStatus> out;
    {
        const auto cod = collect_cod_config_files();
        // The first file found stands for the game in path and text, whereas has_backup looks at
        // all of them, as restore_warzone does.
        const auto file = cod.empty() ? std::nullopt : std::optional(cod.front());
        const auto t = contents(file);
        GameAudioConfigStatus s{"warzone", "Call of Duty: Warzone", file.has_value(), path_text(file), false, false,
                                "Musik, WarTracks & Cinematics 0%, Effekte/Steps 100%, 2ch Kopfhörer.",
                                "Music, WarTracks & Cinematics 0%, Effects/Steps 100%, 2ch headphone."};
        // A search for marks in the text, not a replay of the apply: the names must occur,
        // "MusicVolume" also with an "@" after it, and "= 0.000000" must appear somewhere with the
        // spacing the apply writes.
        s.optimized = file.has_value() && t.find("MusicVolume") != std::string::npos &&
                      t.find("MusicVolume@") != std::string::npos && t.find("= 0.000000") != std::string::npos &&
                      t.find("WarTracksVolume") != std::string::npos &&
                      t.find("AudioWantedChannelsNumber") != std::string::npos;
        for (const auto& f : cod)
            s.has_backup = s.has_backup || path_exists(audio_backup_path(f));
        out.push_back(std::move(s));
    }
    {
        const auto dir = find_cs2_cfg_dir();
        const auto file = dir ? std::optional(*dir / kCs2ConfigName) : std::nullopt;
        // The config file of its own answers both questions: if it exists, the settings count as
        // applied and can be undone. Whether the game is detected depends on the cfg folder alone.
        const bool there = file.has_value() && path_exists(*file);
        out.push_back({"cs2", "Counter-Strike 2", dir.has_value(), path_text(file), there, there,
                       "Crisp EQ, SteamAudio HRTF AN, Rundenmusik AUS, 10s-Bomben-Warnung AN.",
                       "Crisp EQ, SteamAudio HRTF ON, round music OFF, 10s bomb warning ON."});
    }
    {
        const auto file = find_fortnite_settings_file();
        out.push_back({"fortnite", "Fortnite", file.has_value(), path_text(file), fortnite_3d_headphones_on(contents(file)),
                       file.has_value() && path_exists(audio_backup_path(*file)),
                       "3D-Kopfhörer-Ortung (HRTF) AN & hohe räumliche Präzision.",
                       "3D Headphones HRTF spatial audio ON & high precision."});
    }
    {
        const auto file = find_rust_client_cfg();
        const auto t = contents(file);
        // Looks for the spelling the apply writes, one blank and the value in quotes. The blank
        // also keeps "audio.musicvolumemenu" from passing for "audio.musicvolume".
        out.push_back({"rust", "Rust", file.has_value(), path_text(file),
                       t.find("audio.musicvolume \"0\"") != std::string::npos &&
                           t.find("audio.speakers \"2\"") != std::string::npos,
                       file.has_value() && path_exists(audio_backup_path(*file)), "Pro Stereo 2ch Ortung, Musik 0%, Ingame-Steps 100%.",
                       "Pro Stereo 2ch imaging, Music 0%, in-game steps 100%."});
    }
    return out;
}

} // namespace zz::audio
