#pragma once
// The system's own dialogs.
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zz::platform {

// The native folder picker with this title; blocks until the user closes it. The
// chosen folder, or nothing when the user cancels; an error when the dialog cannot
// be shown at all.
Result<std::optional<std::filesystem::path>> pick_folder(std::string_view title);

// The native open-file dialog for several files: this title, one file-type filter
// (its name and its patterns, "*.mp3;*.wav"), no start folder, no parent window.
// It runs on the calling thread in a single-threaded apartment of its own. The
// chosen files in the dialog's order, or nothing when the user cancels; an error
// when it cannot be shown.
Result<std::optional<std::vector<std::filesystem::path>>> pick_open_files(std::string_view title,
                                                                          std::string_view filter_name,
                                                                          std::string_view filter_patterns);

} // namespace zz::platform
