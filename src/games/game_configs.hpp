#pragma once
// The tuning profiles for the settings files of eleven games: where each game keeps
// its file, whether the profile is in place, and applying and restoring it with a
// one-time copy of the file as it was.
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zz::optimizer {
struct CpuProfile;
}

namespace zz::games {

struct GameConfigEntry {
    std::string game_id;
    std::string game_name;
    bool detected = false;
    std::string config_path;
    bool optimized = false;
    bool has_backup = false;
    std::string expected_fps_gain;
    std::string summary;
    std::string summary_de;
    // The game runs right now: a profile written now would be overwritten by it.
    bool running = false;
};
void to_json(Json& j, const GameConfigEntry& entry);

// The folders a scan starts from, as Windows path texts. A variable that is not set
// (or empty) is nothing here: the files below it count as not found, never as a
// path relative to the program's folder.
struct GameConfigRoots {
    std::optional<std::string> local_app_data;
    std::optional<std::string> app_data;
    std::optional<std::string> user_profile;
    std::vector<std::string> steam_libraries;
};
GameConfigRoots current_game_config_roots();

// Where a game's file was found: the path as shown and the path that opens it.
struct FoundConfigFile {
    std::string text;
    std::filesystem::path local;
};
std::optional<FoundConfigFile> find_game_config_file(std::string_view game_id, const GameConfigRoots& roots);

// "game_config_backups" in the user data folder; looking it up creates nothing.
std::filesystem::path game_config_backups_dir();
// "{game_id}.bak" in the backup folder: the file as it was before the first change.
std::filesystem::path game_config_backup_path(const std::filesystem::path& backups_dir,
                                              std::string_view game_id);
// "{game_id}.created": the file did not exist before the first change and was
// created by it; it holds the bytes that change wrote.
std::filesystem::path game_config_created_marker_path(const std::filesystem::path& backups_dir,
                                                      std::string_view game_id);

// The eleven rows, detected games first, each group in the profiles' own order.
std::vector<GameConfigEntry> scan_game_configs(const GameConfigRoots& roots,
                                               const std::filesystem::path& backups_dir);
std::vector<GameConfigEntry> scan_game_configs();

// The text of a settings file as the editors see it, and what is needed to write it
// back in the file's own form: its byte-order mark, its encoding (UTF-16 files are
// edited as UTF-8 and written back as UTF-16; any other file is edited as the bytes
// it holds, so an ANSI file keeps its bytes).
struct SettingsText {
    enum class Encoding { bytes, utf16le, utf16be };
    Encoding encoding = Encoding::bytes;
    std::string bom;
    std::string body;
};
Result<SettingsText> decode_settings_text(std::string_view raw);
std::string encode_settings_text(const SettingsText& text);

// The line editors. Lines keep their own endings; a line they add takes the file's
// line break (CRLF when the file has one, else LF when it has one, else CRLF), and a
// file that ended with a line break still does.
//
// key + separator at the start of a line (after white space): each such line becomes
// key, separator, value without indentation. Without one, the line is added: in a
// file with [sections], at the end of the section of its neighbour in related_keys
// (the profile's keys in order; the nearest earlier one of the same family, the text
// up to the first ".", that the file holds, else the nearest later one), else at the
// end of the file.
std::string set_ini_value(std::string_view text, std::string_view key, char separator, std::string_view value,
                          std::span<const std::string_view> related_keys = {});
// "key" at the start of a trimmed line: the line keeps its indentation and becomes
// "key", two tabs, "value". Nothing is added.
std::string set_quoted_cvar(std::string_view text, std::string_view key, std::string_view value);
// key@... lines of a Call of Duty player file: the value after the first " = " is
// replaced, a trailing " //" comment kept. Nothing is added.
std::string set_cod_player_value(std::string_view text, std::string_view key, std::string_view value);
// key "value" lines of a Rust client.cfg; added at the end when missing.
std::string set_cfg_value(std::string_view text, std::string_view key, std::string_view value);
// <key value="2" /> and <key value="3" /> elements get the value.
std::string set_xml_value(std::string_view text, std::string_view key, std::string_view value);

// The Call of Duty worker count for this processor.
std::uint32_t cod_worker_count(const optimizer::CpuProfile& cpu);

// The profile's changes applied to the text of a game's file (not Roblox); the
// worker count is used by Call of Duty alone.
std::string apply_profile_to_text(std::string_view game_id, std::string_view file_name, std::string_view text,
                                  std::uint32_t cod_workers);
// Roblox: the six members set in the file's object (an unreadable or non-object file
// gives an object of just those), names in byte order, indented by two spaces, with
// the old file's byte-order mark, line break and final line break.
std::string apply_roblox_profile(std::optional<std::string_view> old_bytes);

// Commands apply_game_config and restore_game_config on given roots and backup folder.
Result<std::vector<GameConfigEntry>> apply_game_config(std::string_view game_id, const GameConfigRoots& roots,
                                                       const std::filesystem::path& backups_dir);
Result<std::vector<GameConfigEntry>> restore_game_config(std::string_view game_id,
                                                         const GameConfigRoots& roots,
                                                         const std::filesystem::path& backups_dir);

// Writes the whole file; a read-only file is made writable for the write and made
// read-only again afterwards.
Result<void> write_game_config(const std::filesystem::path& path, std::string_view bytes);

// Settings files larger than this are not read.
inline constexpr std::uint64_t kMaxGameConfigBytes = 16ull * 1024 * 1024;

} // namespace zz::games
