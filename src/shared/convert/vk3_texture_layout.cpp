// The 16x16 block-interleaved layout and its reference copy routines.
#include "shared/convert/vk3_texture_layout.h"

#include <string.h>

#include "base/vora_debug.h"

// Converts texture images between plain rows and a layout of 16x16 tiles whose texels are stored
// in interleaved order. The swizzle entry point chooses a route from the two addressing modes; the
// tiled routes visit the image tile by tile and pass each tile to a routine that steps two spread
// counters and combines them into a slot number. Both directions compute the same slots, which
// makes one the inverse of the other. ETC data takes the same path with 4x4 blocks in place of
// texels, but only into the tiled layout. Tiles at the edges keep their full size in the tiled
// image.
const u8 vora_convert_block_interleave_lut[256] = {
      0,   1,   4,   5,  16,  17,  20,  21,  64,  65,  68,  69,  80,  81,  84,  85,
      3,   2,   7,   6,  19,  18,  23,  22,  67,  66,  71,  70,  83,  82,  87,  86,
     12,  13,   8,   9,  28,  29,  24,  25,  76,  77,  72,  73,  92,  93,  88,  89,
     15,  14,  11,  10,  31,  30,  27,  26,  79,  78,  75,  74,  95,  94,  91,  90,
     48,  49,  52,  53,  32,  33,  36,  37, 112, 113, 116, 117,  96,  97, 100, 101,
     51,  50,  55,  54,  35,  34,  39,  38, 115, 114, 119, 118,  99,  98, 103, 102,
     60,  61,  56,  57,  44,  45,  40,  41, 124, 125, 120, 121, 108, 109, 104, 105,
     63,  62,  59,  58,  47,  46,  43,  42, 127, 126, 123, 122, 111, 110, 107, 106,
    192, 193, 196, 197, 208, 209, 212, 213, 128, 129, 132, 133, 144, 145, 148, 149,
    195, 194, 199, 198, 211, 210, 215, 214, 131, 130, 135, 134, 147, 146, 151, 150,
    204, 205, 200, 201, 220, 221, 216, 217, 140, 141, 136, 137, 156, 157, 152, 153,
    207, 206, 203, 202, 223, 222, 219, 218, 143, 142, 139, 138, 159, 158, 155, 154,
    240, 241, 244, 245, 224, 225, 228, 229, 176, 177, 180, 181, 160, 161, 164, 165,
    243, 242, 247, 246, 227, 226, 231, 230, 179, 178, 183, 182, 163, 162, 167, 166,
    252, 253, 248, 249, 236, 237, 232, 233, 188, 189, 184, 185, 172, 173, 168, 169,
    255, 254, 251, 250, 239, 238, 235, 234, 191, 190, 187, 186, 175, 174, 171, 170
};

namespace {

/* Steps a spread counter (bit k of v in bit 2k) to the spread form of v + 1. */
constexpr u32 uorder_plus = 0xAAAAAAABu;
// Keeps the even bits, where a spread counter holds its value, and clears the odd ones that the
// addition fills.
constexpr u32 uorder_mask = 0x55555555u;

// The addend has its odd bits set, so a carry out of one even bit ripples through to the next. For
// the spread form of 1, binary 01 plus 1011 is 1100, and the mask leaves 0100, the spread form of
// 2.
inline u32 next_uorder(u32 uorder)
{
    return (uorder + uorder_plus) & uorder_mask;
}

// Puts bit k of y in bit 2k + 1 and the XOR of bit k of x and y in bit 2k. The two parts share no
// bits, so the addition cannot carry. For x = 2 and y = 3 the spread values are 4 and 5, giving 2
// * 5 + (5 ^ 4) = 11. Coordinates from 0 to 15 fill the slots 0 to 255.
inline u32 slot_of(u32 x_uorder, u32 y_uorder)
{
    return 2 * y_uorder + (y_uorder ^ x_uorder);
}

inline s32 min_s32(s32 a, s32 b)
{
    return a < b ? a : b;
}

// Multiplies in 64 bits, so a tall image with a large pitch does not overflow int, and a negative
// pitch gives a negative offset for bottom-up images.
inline ptrdiff_t row_offset(s64 row, s64 pitch)
{
    return (ptrdiff_t)(row * pitch);
}

/* Bytes per texel of a format whose texels are whole bytes. */
size_t whole_texel_bytes(vk3_texel_format texel_format)
{
    const s32 bpp = __vk3_texel_format_get_bpp(texel_format);
    VORA_DEBUG_ASSERT(bpp % 8 == 0, ("unsupported bits per texel: %d", bpp));
    return (size_t)bpp / 8;
}

/* Calls f(x0, y0, tile) for the 16x16 tiles of a width x height texture, row
 * of tiles by row of tiles; the counters are wide enough not to wrap. */
template <class F>
void for_each_tile(s32 width, s32 height, F f)
{
    // The tile number follows the visiting order, and tiles are stored in that order. A width of
    // 40 makes 3 tiles per row, so the tile at (0, 16) is number 3. A width or height of zero
    // makes no calls.
    size_t tile = 0;
    for (s64 y0 = 0; y0 < height; y0 += 16) {
        for (s64 x0 = 0; x0 < width; x0 += 16) f((s32)x0, (s32)y0, tile++);
    }
}

/* Inverse of the tile interleave: slots at src to a linear rectangle at dst. */
void _vk3_texture_deinterleave_2d(void *dst, const void *src, s32 width, s32 height, int dst_pitch,
                                  vk3_texel_format texel_format)
{
    const size_t texel_size = whole_texel_bytes(texel_format);
    u8 *d = (u8 *)dst;
    const u8 *s = (const u8 *)src;
    u32 y_uorder = 0;
    for (s32 v = 0; v < height; v++) {
        u32 x_uorder = 0;
        u8 *row = d + row_offset(v, dst_pitch);
        for (s32 u = 0; u < width; u++) {
            // Only slots inside the width and height are read, so the padding of an edge tile
            // never reaches the destination.
            memcpy(row + (size_t)u * texel_size, s + texel_size * slot_of(x_uorder, y_uorder), texel_size);
            x_uorder = next_uorder(x_uorder);
        }
        y_uorder = next_uorder(y_uorder);
    }
}

// The names give the source first and the destination second, the reverse of the parameter order
// of the functions below.
enum class swizzle_pair { linear_to_linear, blocked_to_linear, linear_to_blocked, blocked_to_blocked, rejected };

/* Checks a mode pair, printing the error banner for a rejected one. */
swizzle_pair classify_swizzle(vk3_texture_addressing_mode dest_mode, vk3_texture_addressing_mode src_mode)
{
    switch (dest_mode) {
    case VK3_TEXTURE_ADDRESSING_MODE_LINEAR:
        if (src_mode == VK3_TEXTURE_ADDRESSING_MODE_LINEAR) return swizzle_pair::linear_to_linear;
        if (src_mode == VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED) return swizzle_pair::blocked_to_linear;
        VORA_DEBUG_ERROR(("invalid src_mode %d", (int)src_mode));
        return swizzle_pair::rejected;
    case VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED:
        if (src_mode == VK3_TEXTURE_ADDRESSING_MODE_LINEAR) return swizzle_pair::linear_to_blocked;
        if (src_mode == VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED) return swizzle_pair::blocked_to_blocked;
        if (src_mode == VK3_TEXTURE_ADDRESSING_MODE_INVALID) {
            VORA_DEBUG_ERROR(("**Error** You tried to convert from an invalid texture!"));
        } else {
            VORA_DEBUG_ERROR(("invalid src_mode %d", (int)src_mode));
        }
        return swizzle_pair::rejected;
    case VK3_TEXTURE_ADDRESSING_MODE_INVALID:
        VORA_DEBUG_ERROR(("**Error** You tried to convert to an invalid texture!"));
        return swizzle_pair::rejected;
    // Reached by values other than the three modes named above, for instance an integer cast to
    // the enum.
    default:
        VORA_DEBUG_ERROR(("invalid dest_mode %d", (int)dest_mode));
        return swizzle_pair::rejected;
    }
}

} // namespace

// Works in units of `texels_per_block` texels: width and height count such units, and the pitch is
// the distance in bytes between rows of units. With 1 it moves single texels, with 16 it moves ETC
// blocks. The caller limits both dimensions to one tile.
void _vk3_texture_interleave_2d(void *dst, const void *src, s32 width, s32 height, int src_pitch,
                                vk3_texel_format texel_format, s32 texels_per_block)
{
    const s32 bpp = __vk3_texel_format_get_bpp(texel_format);
    VORA_DEBUG_ASSERT(texel_format == VK3_TEXEL_FORMAT_ETC || bpp % 8 == 0, ("unsupported bits per texel: %d", bpp));
    // Serves the check only; the copy below moves whole units whatever the element size.
    const s32 elem_size = __vk3_texel_format_get_bytes_per_copy_element(texel_format);
    VORA_DEBUG_ASSERT(elem_size == 1 || elem_size == 2 || elem_size == 4, ("Unknown copy size for element"));
    // Rounds up to whole bytes. An ETC block has 16 texels of 4 bits, so (64 + 7) >> 3 gives 8
    // bytes.
    const size_t bytes_per_block = ((size_t)texels_per_block * (size_t)bpp + 7) >> 3;
    u8 *d = (u8 *)dst;
    const u8 *s = (const u8 *)src;
    u32 y_uorder = 0;
    for (s32 v = 0; v < height; v++) {
        u32 x_uorder = 0;
        const u8 *row = s + row_offset(v, src_pitch);
        for (s32 u = 0; u < width; u++) {
            /* memcpy moves the elements whatever the alignment of either side. */
            memcpy(d + bytes_per_block * slot_of(x_uorder, y_uorder), row + (size_t)u * bytes_per_block,
                   bytes_per_block);
            x_uorder = next_uorder(x_uorder);
        }
        y_uorder = next_uorder(y_uorder);
    }
}

// Linear texels to tiles. Each tile advances the destination by 256 texels, even when the image
// covers only part of it: a width of 20 gives a second tile with 4 used columns, and its remaining
// slots are not written. The destination must therefore have room for both dimensions rounded up
// to 16.
void _vk3_texture_interleave_16x16_blocked(void *dest, const void *src, s32 width, s32 height, int src_pitch,
                                           vk3_texel_format texel_format)
{
    const s32 bpp = __vk3_texel_format_get_bpp(texel_format);
    VORA_DEBUG_ASSERT(bpp % 8 == 0, ("unsupported bits per texel: %d", bpp));
    const size_t texel_size = (size_t)(bpp + 7) / 8;
    u8 *d = (u8 *)dest;
    const u8 *s = (const u8 *)src;
    for_each_tile(width, height, [&](s32 x0, s32 y0, size_t tile) {
        _vk3_texture_interleave_2d(d + texel_size * tile * 256, s + texel_size * (size_t)x0 + row_offset(y0, src_pitch),
                                   min_s32(width - x0, 16), min_s32(height - y0, 16), src_pitch, texel_format, 1);
    });
}

void _vk3_texture_interleave_16x16_blocked_etc(void *dest, const void *src, s32 width, s32 height, int src_pitch,
                                               vk3_texel_format texel_format)
{
    VORA_DEBUG_ASSERT(texel_format == VK3_TEXEL_FORMAT_ETC, ("Invalid texel format, only ETC is supported here"));
    VORA_DEBUG_ASSERT(__vk3_texel_format_get_bpp(texel_format) == 4, ("Bits per texel should be 4 for ETC"));
    /* One row of 4x4 blocks spans four texel rows, and never less than one 8-byte block; a
     * bottom-up source (negative pitch) keeps its direction. */
    s64 block_row_pitch = 4 * (s64)src_pitch;
    // A level 2 texels wide may have a pitch of 1 byte; four rows then make 4 bytes, which is
    // raised to 8. A pitch of zero also becomes 8.
    if (block_row_pitch > -8 && block_row_pitch < 8) block_row_pitch = block_row_pitch < 0 ? -8 : 8;
    u8 *d = (u8 *)dest;
    const u8 *s = (const u8 *)src;
    for_each_tile(width, height, [&](s32 x0, s32 y0, size_t tile) {
        /* Partly covered blocks at the edges are counted, so no texel is lost. */
        const s32 blocks_across = (min_s32(width - x0, 16) + 3) / 4;
        // With a height of 18 the second row of tiles covers 2 texel rows, and (2 + 3) / 4 still
        // gives one row of blocks.
        const s32 blocks_down = (min_s32(height - y0, 16) + 3) / 4;
        // A tile holds 16 blocks of 8 bytes, hence 128. Four bits per texel over a block height of
        // 4 make 2 bytes per texel column, so x0 = 16 starts 32 bytes, or four blocks, into the
        // row. Dividing y0 by 4 turns texel rows into block rows.
        _vk3_texture_interleave_2d(d + tile * 128, s + 2 * (size_t)x0 + row_offset(y0 / 4, block_row_pitch),
                                   blocks_across, blocks_down, (int)block_row_pitch, texel_format, 16);
    });
}

// Tiles back to linear rows, with the same tile numbering and a step of 256 texels in the source.
// Only texels inside the image are written, so bytes between the end of a row and the next pitch
// step keep their content.
void _vk3_texture_deinterleave_16x16_blocked(void *dest, const void *src, s32 width, s32 height, int dst_pitch,
                                             vk3_texel_format texel_format)
{
    const size_t texel_size = whole_texel_bytes(texel_format);
    u8 *d = (u8 *)dest;
    const u8 *s = (const u8 *)src;
    for_each_tile(width, height, [&](s32 x0, s32 y0, size_t tile) {
        _vk3_texture_deinterleave_2d(d + row_offset(y0, dst_pitch) + texel_size * (size_t)x0,
                                     s + texel_size * tile * 256, min_s32(width - x0, 16), min_s32(height - y0, 16),
                                     dst_pitch, texel_format);
    });
}

// Copies or converts an image according to the two addressing modes. The result is
// VORA_ERR_NO_ERROR on every path: an unsupported pair or format writes nothing and is reported
// only through the debug output, so callers cannot detect it from the return value.
vora_err_code _vk3_texture_swizzle(void *dest, vk3_texture_addressing_mode dest_mode, const void *src,
                                   vk3_texture_addressing_mode src_mode, s32 width, s32 height,
                                   vk3_texel_format format, int dst_pitch, int src_pitch)
{
    const swizzle_pair pair = classify_swizzle(dest_mode, src_mode);
    if (pair == swizzle_pair::rejected) return VORA_ERR_NO_ERROR;
    // Negative sizes become zero before the unsigned arithmetic below, where they would turn into
    // huge lengths.
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    /* The application chooses the format: one without a size copies nothing. */
    const s32 bpp = vk3::texel_format_bpp_or_zero((u32)format);
    const bool is_etc = format == VK3_TEXEL_FORMAT_ETC;
    u8 *d = (u8 *)dest;
    const u8 *s = (const u8 *)src;

    switch (pair) {
    case swizzle_pair::linear_to_linear: {
        // Rounds a row up to whole bytes: 5 texels of 4 bits are 20 bits and take 3 bytes. Rows
        // are copied one at a time because the two pitches may differ.
        const size_t row_bytes = (size_t)(((s64)width * bpp + 7) / 8);
        for (s32 row = 0; row < height; row++) {
            memcpy(d + row_offset(row, dst_pitch), s + row_offset(row, src_pitch), row_bytes);
        }
        break;
    }
    case swizzle_pair::blocked_to_blocked: {
        // The tiled image is stored in full tiles, so both sides are rounded up to 16. A 20x10
        // image is copied as 32x16, which is 1024 bytes at 16 bits per texel. The pitches play no
        // part here.
        const u64 w = ((u64)width + 15) & ~(u64)15;
        const u64 h = ((u64)height + 15) & ~(u64)15;
        memcpy(d, s, (size_t)(((u64)bpp * h * w + 7) / 8));
        break;
    }
    case swizzle_pair::linear_to_blocked:
    case swizzle_pair::blocked_to_linear:
        // Zero needs its own test because 0 % 8 is 0 as well. ETC is let through only on the way
        // into tiles; the way back is refused because it works on whole-byte texels.
        if ((bpp == 0 || bpp % 8 != 0) && !(is_etc && pair == swizzle_pair::linear_to_blocked)) {
            VORA_DEBUG_ERROR(("unsupported bits per texel: %d", bpp));
            break;
        }
        if (pair == swizzle_pair::blocked_to_linear) {
            _vk3_texture_deinterleave_16x16_blocked(dest, src, width, height, dst_pitch, format);
        } else if (is_etc) {
            // Comes before the element size test, so ETC does not depend on that lookup.
            _vk3_texture_interleave_16x16_blocked_etc(dest, src, width, height, src_pitch, format);
        } else if (vk3::texel_format_copy_size_or_zero((u32)format) == 0) {
            VORA_DEBUG_ERROR(("Unknown copy size for element"));
        } else {
            _vk3_texture_interleave_16x16_blocked(dest, src, width, height, src_pitch, format);
        }
        break;
    // Already handled by the early return; the case is listed so that the switch names every
    // enumerator.
    case swizzle_pair::rejected:
        break;
    }
    return VORA_ERR_NO_ERROR;
}
