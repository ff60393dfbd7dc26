#pragma once
// Files the simulated machine brings along (launcher manifests, picture caches):
// laid out under the simulation root when the machine is set up, never over a file
// that is already there.
#include "core/json.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zz::sim {

struct SeedFile {
    std::string path;       // Windows path
    std::string text;       // the file's contents, or
    std::string picture;    // a title: a generated JPEG cover showing it, or
    std::uint64_t size = 0; // a sparse file of this many bytes (large game files)
};

struct DiskState {
    std::vector<SeedFile> seed_files;
};

ZZ_JSON_LENIENT(SeedFile, path, text, picture, size)
ZZ_JSON_LENIENT(DiskState, seed_files)

struct Machine;
// Writes the machine's seed files that are missing.
void lay_out_seed_files(const Machine& m);
// A JPEG cover picture of w x h pixels with the title written on it.
std::string cover_picture(const std::string& title, int w, int h);

} // namespace zz::sim

namespace zz::sim {
// The default PC's installed games: Steam with two libraries and its picture cache,
// Epic manifests, GOG and Ubisoft keys, and the uninstall entries of the other
// launchers, with their install folders.
void add_default_games(Machine& m);
// The settings files of a few of those games, as the games write them.
void add_default_game_configs(Machine& m);
} // namespace zz::sim
