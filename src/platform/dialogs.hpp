#pragma once
// The system's own dialogs.
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace zz::platform {

// The native folder picker with this title; blocks until the user closes it. The
// chosen folder, or nothing when the user cancels; an error when the dialog cannot
// be shown at all.
Result<std::optional<std::filesystem::path>> pick_folder(std::string_view title);

} // namespace zz::platform
