#pragma once
// A small folder of generated textures in the user data folder, so the optimiser
// can be tried without a game.
#include "core/result.hpp"
#include "textures/image.hpp"

#include <string>

namespace zz::textures {

inline constexpr std::string_view kDemoFolderName = "demo_textures_sandbox";

// The folder's path as text, or the first error.
Result<std::string> create_demo_texture_sandbox_impl();

// The generated pictures, by the file's name without extension.
Image demo_stone_wall_albedo();
Image demo_crate_metal_rough();
Image demo_rock_cliff_normal();
Image demo_hud_compass_icon();

} // namespace zz::textures
