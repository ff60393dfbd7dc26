#pragma once
// Where the four games of the sound studio keep their audio settings: the Steam
// libraries, the newest Call of Duty options file, the Counter-Strike 2 cfg folder,
// Rust's client.cfg, Fortnite's GameUserSettings.ini, and a file's audio backup.
// Nothing here writes or remembers anything.
#include <filesystem>
#include <optional>
#include <vector>

namespace zz::audio {

std::vector<std::filesystem::path> steam_library_roots();
// Every Call of Duty options file of the player folders, the newest first (files
// whose time cannot be read last, equal times in the order found).
std::vector<std::filesystem::path> collect_cod_config_files();
std::optional<std::filesystem::path> find_cod_config_file();
std::optional<std::filesystem::path> find_cs2_cfg_dir();
std::optional<std::filesystem::path> find_fortnite_settings_file();
std::optional<std::filesystem::path> find_rust_client_cfg();
// The file's full path with ".audio.bak" appended to its name.
std::filesystem::path audio_backup_path(const std::filesystem::path& file);

} // namespace zz::audio
