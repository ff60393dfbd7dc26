#pragma once
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zz::platform {

using WindowHandle = std::uintptr_t;

inline constexpr int kSwShow = 5;
inline constexpr int kSwRestore = 9;

// FindWindowW with no class name.
std::optional<WindowHandle> find_window_by_title(std::string_view title);
bool show_window(WindowHandle window, int show_command);
bool set_foreground_window(WindowHandle window);

// Names the process for the Windows shell (taskbar grouping, notifications).
Result<void> set_app_user_model_id(std::string_view id);

} // namespace zz::platform
