#pragma once
// The list of backup sessions and the restore of one session's original textures.
#include "core/json.hpp"
#include "core/result.hpp"
#include "textures/manifest.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zz::textures {

struct TextureRestoreResult {
    std::string session_id;
    std::uint64_t files_restored = 0;
    std::uint64_t sha256_verified_count = 0;
    std::vector<std::string> errors;
};

Json to_json_value(const TextureRestoreResult& result);

// Every session whose manifest reads, the latest first.
std::vector<BackupSessionManifest> list_texture_backups();
// "session_" with eight digits, "_" and six digits.
bool is_session_id(std::string_view id);
Result<TextureRestoreResult> restore_texture_backup_impl(std::string_view session_id);

} // namespace zz::textures
