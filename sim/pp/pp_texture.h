// The texture unit's sampler: reads a 64-byte texture descriptor (sixteen little-endian words,
// descriptor bit n in bit n % 32 of word n / 32) and filters texels of mip level 0.
//
// Idealised semantics where the descriptor's documented fields stop:
// - Only level 0 is read (its address is the only one a descriptor names); the level of detail
//   chooses the magnification filter (lod <= 0) or the minification filter (lod > 0), each point
//   or bilinear by its POINT_SAMPLE bit.
// - Texel fields are listed from the most significant bit down, as the texel formats name them
//   (ARGB_8888: A in bits 31-24); red/blue swap exchanges the R and B fields, order inversion
//   reverses the list. A texel of n bits is read little-endian from (n + 7) / 8 bytes; unsigned
//   fields of n bits read as value / (2^n - 1), FP16 fields as half-precision floats. Luminance
//   fills R, G and B; intensity fills R, G, B and A; a format without alpha reads A = 1.
// - Normalised coordinates address the texture as s * width, non-normalised ones in texels; the
//   texel centres lie at +0.5. A cube map's coordinate arrives from the varying unit as (s, t,
//   major axis, face) with s, t in [0, 1]; its six faces follow each other from level 0's
//   address in face order, each rounded up to 64 bytes, and every face clamps to its edges.
// Sub-byte texels, palettes, compressed and depth/stencil formats, shadow comparison, 3D
// textures, the border and mirrored-clamp wrap modes and the interleaved addressing modes are
// refused as unmodelled.
#ifndef VORA_SIM_PP_TEXTURE_H
#define VORA_SIM_PP_TEXTURE_H

#include <cstddef>
#include <functional>
#include <string>

#include "base/vora_types.h"

namespace vora_sim {
namespace pp {

/* Reads `size` bytes at GPU byte address `address`; false when unmapped. */
using MemoryRead = std::function<bool(u32 address, void *dst, size_t size)>;

/* Field of a descriptor from bit `low` to bit `high` inclusive (at most 32 bits). */
u32 td_field(const u32 *td, u32 high, u32 low);

enum class SampleFault { None, Program, Memory, Unmodelled };

/* Samples the texture of descriptor `td` at `coord` (x = s, y = t, cube maps z = major axis,
 * w = face) with level of detail `lod`; the colour goes to `rgba`. */
SampleFault sample_texture(const u32 td[16], const MemoryRead &read, const float coord[4], float lod, float rgba[4],
                           std::string *error);

} // namespace pp
} // namespace vora_sim

#endif
