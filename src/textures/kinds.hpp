#pragma once
// How a DDS file's header maps to the optimiser's format kinds, and which DXGI
// format a re-encode writes so that the game samples the texture as before.
#include "textures/dds.hpp"
#include "textures/plan.hpp"

#include <optional>

namespace zz::textures {

// Nothing for a format the optimiser does not handle.
std::optional<TextureFormatKind> texture_format_kind(const DdsTexture& texture);

// The DXGI format a re-encode to target writes for a source of this format: the
// source's colour space (sRGB) and signedness (SNORM) are kept. Nothing when the
// target cannot keep them or the source's meaning is unknown (UINT, typeless), so
// the texture is left alone.
std::optional<DxgiFormat> target_dxgi_format(const DdsTexture& source, TextureFormatKind target);

} // namespace zz::textures
