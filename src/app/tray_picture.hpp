#pragma once
// The tray icon's picture: a 32 x 32 PNG of the program's own icon.
#include <string_view>

namespace zz::shell {

std::string_view tray_picture_png();

} // namespace zz::shell
