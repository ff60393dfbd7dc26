#pragma once
// Folder listings with the sizes the file system keeps in them, and plain buffered
// reads of whole files in chunks (for walks over large game folders).
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

namespace zz::platform {

struct FolderEntry {
    std::filesystem::path path;
    bool directory = false;
    // A link, junction or other reparse point; its target is not looked at.
    bool reparse_point = false;
    std::uint64_t size = 0; // as the listing reports it (0 for folders)
    // The last-write time as the listing reports it, only for ordering entries.
    std::int64_t last_write = 0;
};

// One folder's entries ("." and ".." left out), from FindFirstFileExW/FindNextFileW;
// an error when the folder cannot be listed. Entries that fail to read are left out.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& dir);

// Opens the file for reading, sharing read, write and delete, and reads it from the
// start into buffer chunk by chunk; after each chunk on_chunk gets its length and
// returns whether to go on. End of file or a read error ends the file. False when
// the file cannot be opened.
bool read_file_chunks(const std::filesystem::path& path, std::span<std::byte> buffer,
                      const std::function<bool(std::size_t)>& on_chunk);

} // namespace zz::platform
