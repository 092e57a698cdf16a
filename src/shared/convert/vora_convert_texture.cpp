// The texture converter: checks a conversion request, then carries it out by
// the first route that fits, from dedicated whole-tile copiers down to the
// per-texel slow paths.
#include "shared/convert/vora_convert_internal.h"

namespace vora_convert {
namespace {

/* Formats the general path converts (both must be listed). */
bool _conversion_supported(u32 format)
{
    switch (format) {
    case VK3_TEXEL_FORMAT_L_1:
    case VK3_TEXEL_FORMAT_A_1:
    case VK3_TEXEL_FORMAT_I_1:
    case VK3_TEXEL_FORMAT_L_4:
    case VK3_TEXEL_FORMAT_A_4:
    case VK3_TEXEL_FORMAT_I_4:
    case VK3_TEXEL_FORMAT_AL_44:
    case VK3_TEXEL_FORMAT_L_8:
    case VK3_TEXEL_FORMAT_A_8:
    case VK3_TEXEL_FORMAT_I_8:
    case VK3_TEXEL_FORMAT_RGB_565:
    case VK3_TEXEL_FORMAT_ARGB_1555:
    case VK3_TEXEL_FORMAT_ARGB_4444:
    case VK3_TEXEL_FORMAT_AL_88:
    case VK3_TEXEL_FORMAT_RGB_888:
    case VK3_TEXEL_FORMAT_ARGB_8888:
    case VK3_TEXEL_FORMAT_xRGB_8888:
    // This format, VIRTUAL_DEPTH16 and VIRTUAL_STENCIL_DEPTH_8_24 are accepted here but also
    // listed in _conversion_not_color. The general path tests both lists, so it still refuses
    // them, and only the earlier routes can carry them.
    case VK3_TEXEL_FORMAT_VIRTUAL_DEPTH32:
    case VK3_TEXEL_FORMAT_VIRTUAL_DEPTH16:
    case VK3_TEXEL_FORMAT_VIRTUAL_STENCIL_DEPTH_8_24:
    case VK3_TEXEL_FORMAT_VIRTUAL_RGB888:
        return true;
    default:
        return false;
    }
}

/* Formats that are not colour: the general path refuses a request with either. */
bool _conversion_not_color(u32 format)
{
    switch (format) {
    case VK3_TEXEL_FORMAT_PAL_4:
    case VK3_TEXEL_FORMAT_PAL_8:
    case VK3_TEXEL_FORMAT_FLXTC:
    case VK3_TEXEL_FORMAT_ETC:
    case VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8:
    case VK3_TEXEL_FORMAT_CONVOLUTION_TEXTURE_64:
    case VK3_TEXEL_FORMAT_RGB_16_16_16:
    case VK3_TEXEL_FORMAT_RGB_FP16:
    case VK3_TEXEL_FORMAT_VERBATIM_COPY32:
    case VK3_TEXEL_FORMAT_YCCA:
    case VK3_TEXEL_FORMAT_NO_TEXTURE:
    case VK3_TEXEL_FORMAT_VIRTUAL_DEPTH32:
    case VK3_TEXEL_FORMAT_VIRTUAL_DEPTH16:
    case VK3_TEXEL_FORMAT_VIRTUAL_STENCIL_DEPTH_8_24:
    case VK3_TEXEL_FORMAT_VIRTUAL_DEPTH_STENCIL_16_0:
    case VK3_TEXEL_FORMAT_VIRTUAL_DEPTH_STENCIL_24_0:
    case VK3_TEXEL_FORMAT_VIRTUAL_DEPTH_STENCIL_0_4:
    case VK3_TEXEL_FORMAT_VIRTUAL_DEPTH_STENCIL_0_8:
    // Some formats are refused by plain number: the cases here and, in the default branch, the
    // closed range 54 to 62. Both ends of that range count, while 53 and 63 give false unless a
    // case above names them.
    case 33:
    case 39:
    case 40:
    case 41:
    case 42:
    case 43:
    case 48:
    case 49:
    case 51:
    case 52:
        return true;
    default:
        return format >= 54 && format <= 62;
    }
}

/* Formats of the vector unit's fast conversions (both must be listed). */
bool _qvec_conversion_supported(u32 format)
{
    // This list is narrower than _conversion_supported: it leaves out the 1-bit and 4-bit formats,
    // AL_44 and the depth formats. It answers _vora_convert_can_do_fastpath alone, so a change
    // here does not alter which requests _vora_convert_texture accepts.
    switch (format) {
    case VK3_TEXEL_FORMAT_L_8:
    case VK3_TEXEL_FORMAT_A_8:
    case VK3_TEXEL_FORMAT_I_8:
    case VK3_TEXEL_FORMAT_RGB_565:
    case VK3_TEXEL_FORMAT_ARGB_1555:
    case VK3_TEXEL_FORMAT_ARGB_4444:
    case VK3_TEXEL_FORMAT_AL_88:
    case VK3_TEXEL_FORMAT_RGB_888:
    case VK3_TEXEL_FORMAT_ARGB_8888:
    case VK3_TEXEL_FORMAT_xRGB_8888:
    case VK3_TEXEL_FORMAT_VIRTUAL_RGB888:
        return true;
    default:
        return false;
    }
}

// Neither alpha_to_one nor texel_layout is compared. Equal formats therefore do not by themselves
// mean that texels may be copied unchanged: a route that copies has to look at forced alpha and at
// the layouts separately.
bool _same_conversion_formats(const vora_surface_specifier *formata, const vora_surface_specifier *formatb)
{
    VORA_DEBUG_ASSERT_POINTER(formata);
    VORA_DEBUG_ASSERT_POINTER(formatb);
    return formata->texel_format == formatb->texel_format && formata->red_blue_swap == formatb->red_blue_swap &&
           formata->reverse_order == formatb->reverse_order &&
           formata->premultiplied_alpha == formatb->premultiplied_alpha &&
           formata->colorspace == formatb->colorspace;
}

bool is_blocked(vk3_texture_addressing_mode mode)
{
    return mode == VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED;
}

// Rounds up to a multiple of 16, so 17 gives 32 and 32 stays 32. Blocked surfaces are made of
// 16x16 tiles, so a texel's index has to be computed from a width of whole tiles, not from the
// visible width.
u32 align16(u32 v)
{
    return (v + 15) & ~15u;
}

s32 align_pitch16(s32 pitch)
{
    // The sum is made in 64 bits because adding 15 to a pitch near the top of the s32 range would
    // overflow. A pitch of 0x7FFFFFF8 rounds to 0x80000000, which no s32 holds, so the result is
    // capped at 0x7FFFFFF0, the largest multiple of 16 that fits.
    const s64 aligned = ((s64)pitch + 15) & ~(s64)15;
    return aligned > 0x7FFFFFFF ? (s32)0x7FFFFFF0 : (s32)aligned;
}

bool misaligned(const void *p, s32 bytespp)
{
    // The mask test below works for powers of two only. Sizes such as 3 bytes, and the 0 that
    // sub-byte formats give, have no natural alignment and count as aligned.
    if (bytespp <= 0 || (bytespp & (bytespp - 1)) != 0) return false;
    return ((uintptr_t)p & (uintptr_t)(bytespp - 1)) != 0;
}

/* Byte offset of texel (x, y) for `bytespp`-byte texels in a surface that is
 * blocked (with width_aligned) or addressed as linear (with pitch). */
ptrdiff_t texel_offset(bool blocked, u32 x, u32 y, u32 width_aligned, s32 pitch, s32 bytespp)
{
    // A blocked surface is addressed by width_aligned alone and a linear one by pitch alone, so a
    // caller may pass both and let the layout decide which one counts.
    if (blocked) return (ptrdiff_t)(blocked_index(x, y, width_aligned) * (size_t)bytespp);
    return row_offset(y, pitch) + (ptrdiff_t)((size_t)x * (size_t)bytespp);
}

u32 load_texel(const u8 *p, s32 bytes)
{
    // Bytes are gathered from the lowest up, so the bytes 11 22 33 (hex) of a 24-bit texel give
    // 0x00332211. The result does not depend on the CPU's byte order or on p being aligned. At
    // most 4 bytes fit.
    u32 t = 0;
    /* Texels are little-endian in memory, as on the GPU. */
    for (s32 k = 0; k < bytes; k++) t |= (u32)p[k] << (8 * k);
    return t;
}

void store_texel(u8 *p, u32 t, s32 bytes)
{
    // The mirror of load_texel: the lowest byte goes first, and bits of t above the texel size are
    // dropped. A 3-byte texel thus leaves the byte after it untouched, which matters because that
    // byte belongs to its neighbour.
    for (s32 k = 0; k < bytes; k++) p[k] = (u8)(t >> (8 * k));
}

/* Copies rows of width * src_bytespp bytes between two linear rectangles. */
void _tex_l_to_tex_l_partial(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 dst_pitch, s32 src_pitch,
                             s32 src_bytespp)
{
    // The size is whole bytes per texel, so a sub-byte format would give 0 here and copy nothing.
    // Callers keep those formats away from this function. Only the row's texels are written, so
    // padding between destination rows is preserved.
    const size_t bytes = (size_t)conv_rect->width * (size_t)src_bytespp;
    const u8 *s = src + row_offset(conv_rect->sy, src_pitch) + (size_t)conv_rect->sx * (size_t)src_bytespp;
    u8 *d = dst + row_offset(conv_rect->dy, dst_pitch) + (size_t)conv_rect->dx * (size_t)src_bytespp;
    for (u32 row = 0; row < conv_rect->height; row++) {
        memcpy(d, s, bytes);
        // The pitches are signed, so a negative one walks the rows upwards through memory.
        s += src_pitch;
        d += dst_pitch;
    }
}

vora_convert_rectangle moved_rect(const vora_convert_request *req, u32 startx, u32 width, u32 starty, u32 height)
{
    // Works on a copy, so the request keeps its own rectangle. The start is added to the source
    // and destination corners alike, which keeps the two sides in step when only a part of the
    // rectangle is converted.
    vora_convert_rectangle r = req->rect;
    r.sx += startx;
    r.dx += startx;
    r.sy += starty;
    r.dy += starty;
    r.width = width;
    r.height = height;
    return r;
}

/* Texels copied unchanged, addressed per texel where a side is blocked. */
void _vora_convert_texture_slowpath_passthrough(vora_convert_request *convert_request, u32 startx, u32 width,
                                                u32 starty, u32 height, s32 src_bytespp, u32 src_width_aligned,
                                                u32 dst_width_aligned, vora_bool src_blocked, vora_bool dst_blocked)
{
    vora_convert_request *req = convert_request;
    vora_convert_rectangle rect = moved_rect(req, startx, width, starty, height);
    const u8 *src = (const u8 *)req->src_ptr;
    u8 *dst = (u8 *)req->dst_ptr;
    u8 *dst_nonpre = (u8 *)req->dst_nonpre_ptr;

    // Linear into blocked has a dedicated copier for each texel size. Each runs once per
    // destination, and the loop skips the second one when it is null. Only the source pitch is
    // passed, as the blocked side is addressed by its aligned width.
    if (!src_blocked && dst_blocked) {
        u8 *targets[2] = {dst, dst_nonpre};
        for (u8 *target : targets) {
            if (!target) continue;
            switch (src_bytespp) {
            case 1:
                _tex8_l_to_tex8_b_partial(target, src, &rect, req->src_pitch, dst_width_aligned);
                break;
            case 2:
                _tex16_l_to_tex16_b_partial(target, src, &rect, req->src_pitch, dst_width_aligned);
                break;
            case 3:
                _tex24_l_to_tex24_b_partial(target, src, &rect, req->src_pitch, dst_width_aligned);
                break;
            case 4:
                _tex32_l_to_tex32_b_partial(target, src, &rect, req->src_pitch, dst_width_aligned);
                break;
            default:
                break;
            }
        }
        return;
    }
    // A blocked source is read texel by texel, because neighbours in a row need not be adjacent in
    // memory. The destination may be blocked or linear here; texel_offset picks the addressing
    // from dst_blocked.
    if (src_blocked) {
        for (u32 v = 0; v < rect.height; v++) {
            for (u32 u = 0; u < rect.width; u++) {
                const u8 *s = src + texel_offset(true, rect.sx + u, rect.sy + v, src_width_aligned, req->src_pitch,
                                                 src_bytespp);
                // One offset serves both destinations, so the second buffer must have the same
                // layout, aligned width and pitch as the first.
                const ptrdiff_t off = texel_offset(dst_blocked != 0, rect.dx + u, rect.dy + v, dst_width_aligned,
                                                   req->dst_pitch, src_bytespp);
                memcpy(dst + off, s, (size_t)src_bytespp);
                if (dst_nonpre) memcpy(dst_nonpre + off, s, (size_t)src_bytespp);
            }
        }
        return;
    }
    // Both sides are linear at this point, so whole rows can be copied at once.
    _tex_l_to_tex_l_partial(dst, src, &rect, req->dst_pitch, req->src_pitch, src_bytespp);
    /* The second destination is addressed like the first and gets the same texels. */
    if (dst_nonpre) _tex_l_to_tex_l_partial(dst_nonpre, src, &rect, req->dst_pitch, req->src_pitch, src_bytespp);
}

/* Texels converted one by one through the channel set. */
void _vora_convert_texture_slowpath_non_passthrough(vora_convert_request *convert_request, u32 startx, u32 width,
                                                    u32 starty, u32 height, s32 src_bpp, s32 dst_bpp,
                                                    vora_bool src_blocked, vora_bool dst_blocked,
                                                    u32 conv_rules_nonpre, u32 conv_rules_premult,
                                                    vora_bool pass_through, vora_bool same_formats)
{
    vora_convert_request *req = convert_request;
    const vora_convert_rectangle rect = moved_rect(req, startx, width, starty, height);
    const u8 *src = (const u8 *)req->src_ptr;
    u8 *dst = (u8 *)req->dst_ptr;
    u8 *dst_nonpre = (u8 *)req->dst_nonpre_ptr;
    const u32 src_width_aligned = align16(req->src_format.width);
    const u32 dst_width_aligned = align16(req->dst_format.width);
    // For 1-bit and 4-bit formats these divisions give 0. The sub-byte cases below therefore work
    // from the texel's bit position and never use the byte counts.
    const s32 src_bytes = src_bpp / 8;
    const s32 dst_bytes = dst_bpp / 8;

    for (u32 v = 0; v < rect.height; v++) {
        const u32 sy = rect.sy + v;
        const u32 dy = rect.dy + v;
        for (u32 u = 0; u < rect.width; u++) {
            const u32 sx = rect.sx + u;
            const u32 dx = rect.dx + u;

            u32 texel = 0;
            switch (src_bpp) {
            case 1:
                // The leftmost texel of a byte is its lowest bit. For sx = 10 the byte is 10 >> 3
                // = 1 and the bit is 10 & 7 = 2.
                texel = (src[row_offset(sy, req->src_pitch) + (sx >> 3)] >> (sx & 7)) & 1u;
                break;
            case 4: {
                const u8 byte = src[row_offset(sy, req->src_pitch) + (sx >> 1)];
                // Even texels lie in the low half of the byte and odd ones in the high half. For
                // sx = 5 this is the high half of byte 2.
                texel = (sx & 1) ? (u32)(byte >> 4) : (u32)(byte & 0xF);
                break;
            }
            case 8:
            case 16:
            case 24:
            case 32:
                texel = load_texel(src + texel_offset(src_blocked != 0, sx, sy, src_width_aligned, req->src_pitch,
                                                      src_bytes),
                                   src_bytes);
                break;
            default:
                VORA_DEBUG_ASSERT(0, ("Not yet implemented"));
                break;
            }

            // With pass_through the raw bits go straight to the store. That is how sub-byte
            // formats are copied unchanged, since the block copiers of the pass-through function
            // deal in whole bytes.
            const u32 premult = pass_through ? texel
                                             : _vora_convert_texel(&req->src_format, &req->dst_format, texel,
                                                                   conv_rules_premult, req->source);
            /* The texel for the non-premultiplied destination, when there is one. */
            const auto nonpre = [&]() -> u32 {
                // This is a lambda so that the second conversion runs only if there is a second
                // destination. Equal formats need no conversion here, even when the first
                // destination is being premultiplied from the same texel.
                return same_formats ? texel
                                    : _vora_convert_texel(&req->src_format, &req->dst_format, texel,
                                                          conv_rules_nonpre, req->source);
            };
            switch (dst_bpp) {
            case 1:
            case 4: {
                /* Sub-byte texels share their byte: its other texels are kept. */
                const ptrdiff_t off = row_offset(dy, req->dst_pitch) + (dst_bpp == 1 ? dx >> 3 : dx >> 1);
                const u32 shift = dst_bpp == 1 ? dx & 7 : (dx & 1) * 4;
                // For a 4-bit texel at dx = 5 the byte offset is 2, the shift is 4 and the field
                // is 0xF0, so the low half, which is texel 4, survives the store. Because this
                // reads, changes and writes back a byte, two threads must not convert texels that
                // share one.
                const u32 field = (dst_bpp == 1 ? 1u : 0xFu) << shift;
                dst[off] = (u8)((dst[off] & ~field) | ((premult << shift) & field));
                if (dst_nonpre) dst_nonpre[off] = (u8)((dst_nonpre[off] & ~field) | ((nonpre() << shift) & field));
                break;
            }
            case 8:
            case 16:
            case 24:
            case 32: {
                const ptrdiff_t off =
                    texel_offset(dst_blocked != 0, dx, dy, dst_width_aligned, req->dst_pitch, dst_bytes);
                store_texel(dst + off, premult, dst_bytes);
                if (dst_nonpre) store_texel(dst_nonpre + off, nonpre(), dst_bytes);
                break;
            }
            default:
                VORA_DEBUG_ASSERT(0, ("Not yet implemented"));
                break;
            }
        }
    }
}

/* The converting routes unpack with the source key and pack with the
 * destination key: refuse a pair of specifiers either side cannot take. */
bool texel_keys_convertible(const vora_convert_request *req)
{
    return texel_unpack_supported(&req->src_format) && texel_pack_supported(&req->dst_format);
}

/* What a request is, derived once before its route is chosen. */
struct conversion {
    // Both pointers lead into the request that derive_conversion was given, so a conversion must
    // not outlive that request.
    const vora_surface_specifier *src_fmt;
    const vora_surface_specifier *dst_fmt;
    s32 src_bpp, dst_bpp, src_bytespp, dst_bytespp;
    // Kept in 64 bits so that four large u32 values cannot wrap to 0 and pass for a rectangle at
    // the origin.
    u64 offsets; /* sx + sy + dx + dy */
    bool ptrs_unaligned, store_nonpre_data, subbyte_format, alpha_to_one;
    bool both_linear, do_swizzle, do_deswizzle, src_blocked, dst_blocked, both_blocked;
    bool same_formats, subarea, both_32b_argb, rbswap_mismatch;
    /* Equal texel formats and premultiplication states: the byte swaps move
     * channels but never convert them. */
    bool same_texels;
};

conversion derive_conversion(const vora_convert_request *req)
{
    const vora_surface_specifier &src_fmt = req->src_format;
    const vora_surface_specifier &dst_fmt = req->dst_format;
    const vora_convert_rectangle &rect = req->rect;
    // The structure starts out uninitialised and every field is assigned below. A field added to
    // it has to be set here as well, before a route predicate reads it.
    conversion c;
    c.src_fmt = &src_fmt;
    c.dst_fmt = &dst_fmt;
    // A format without a size gives 0 here. Such a request passes through the derivation
    // harmlessly, as nothing divides by the size, and _vora_convert_texture refuses it before it
    // tries a route.
    c.src_bpp = vk3::texel_format_bpp_or_zero((u32)src_fmt.texel_format);
    c.dst_bpp = vk3::texel_format_bpp_or_zero((u32)dst_fmt.texel_format);
    c.src_bytespp = c.src_bpp >> 3;
    c.dst_bytespp = c.dst_bpp >> 3;
    c.offsets = (u64)rect.sx + rect.sy + rect.dx + rect.dy;
    c.ptrs_unaligned = misaligned(req->src_ptr, c.src_bytespp) || misaligned(req->dst_ptr, c.dst_bytespp);
    c.store_nonpre_data = req->dst_nonpre_ptr != NULL;
    // Only the source size is examined. The routes that rely on this flag alone also demand equal
    // formats, which makes the destination size the same.
    c.subbyte_format = c.src_bpp % 8 != 0;
    c.alpha_to_one = src_fmt.alpha_to_one || dst_fmt.alpha_to_one;
    c.src_blocked = is_blocked(src_fmt.texel_layout);
    c.dst_blocked = is_blocked(dst_fmt.texel_layout);
    c.both_linear = src_fmt.texel_layout == VK3_TEXTURE_ADDRESSING_MODE_LINEAR &&
                    dst_fmt.texel_layout == VK3_TEXTURE_ADDRESSING_MODE_LINEAR;
    c.do_swizzle = src_fmt.texel_layout == VK3_TEXTURE_ADDRESSING_MODE_LINEAR && c.dst_blocked;
    c.do_deswizzle = c.src_blocked && dst_fmt.texel_layout == VK3_TEXTURE_ADDRESSING_MODE_LINEAR;
    c.both_blocked = c.src_blocked && c.dst_blocked;
    c.same_formats = _same_conversion_formats(&src_fmt, &dst_fmt);
    // Comparing the sums is enough because the caller has already checked that the rectangle lies
    // inside the destination. With width and height each no larger than the texture's, the sums
    // match only if both are equal: 64x32 within 64x64 gives 96 against 128, a subarea.
    c.subarea = c.offsets > 0 || (u64)rect.width + rect.height != (u64)dst_fmt.width + dst_fmt.height;
    c.both_32b_argb =
        src_fmt.pixel_format == VORA_PIXEL_FORMAT_A8R8G8B8 && dst_fmt.pixel_format == VORA_PIXEL_FORMAT_A8R8G8B8;
    c.rbswap_mismatch = src_fmt.red_blue_swap != dst_fmt.red_blue_swap;
    c.same_texels = src_fmt.texel_format == dst_fmt.texel_format &&
                    src_fmt.premultiplied_alpha == dst_fmt.premultiplied_alpha;
    return c;
}

/* The alpha bits of a format set, where it keeps them: at the top of the
 * texel, or at the bottom with reverse_order. xRGB_8888 counts its unused
 * top byte as alpha; a format without alpha gives 0. */
u64 alpha_bits_of(const vora_surface_specifier *format, s32 bpp)
{
    const u32 a = format->texel_format == VK3_TEXEL_FORMAT_xRGB_8888
                      ? 8u
                      : (u32)__vk3_texel_format_get_abits(format->texel_format);
    // Rejects the widths for which the shifts below would be undefined or meaningless. The answer
    // 0 means that there is no alpha to force.
    if (a == 0 || a > 32 || bpp <= 0 || bpp > 64 || (u32)bpp < a) return 0;
    // Eight alpha bits in a 32-bit texel give 0xFF, moved up by 24 to 0xFF000000, or left at
    // 0x000000FF with reverse_order. One alpha bit in 16 gives 1 << 15 = 0x8000.
    const u64 bits = ((u64)1 << a) - 1;
    return format->reverse_order ? bits : bits << ((u32)bpp - a);
}

/* The alpha bits of a 32-bit format. */
u32 alpha_mask_of(const vora_surface_specifier *format, s32 bpp)
{
    // Texels wider than 32 bits get an empty mask, since the mask loops work on 32-bit words. This
    // 0 does not mean that such a format lacks alpha; alpha_forced asks alpha_bits_of directly for
    // that reason.
    return bpp <= 32 ? (u32)alpha_bits_of(format, bpp) : 0u;
}

/* Half-float alpha: all ones is not one, so OR-ing a mask cannot force it. */
bool float_alpha(const vora_surface_specifier *format)
{
    return format->texel_format == VK3_TEXEL_FORMAT_A_FP16 || format->texel_format == VK3_TEXEL_FORMAT_AL_FP16 ||
           format->texel_format == VK3_TEXEL_FORMAT_ARGB_FP16;
}

/* Whether alpha_to_one changes the texels of this format at all (wider
 * formats than 32 bits included, which the copiers cannot force). */
bool alpha_forced(const conversion &c)
{
    // A format without alpha bits answers false even with the flag set, so it can still take the
    // quick whole-texture copy.
    return c.alpha_to_one && alpha_bits_of(c.src_fmt, c.src_bpp) != 0;
}

/* Route 1: 32-bit texels of one format, alpha forced, into a linear or blocked destination. */
bool route_alpha_to_one_32(const conversion &c)
{
    // With blocked-to-blocked and blocked-to-linear excluded, a source in the blocked layout never
    // gets here, so the code of this route may read the source by its pitch.
    return c.alpha_to_one && c.same_formats && c.src_bpp == 32 && !c.both_blocked && !c.do_deswizzle &&
           !float_alpha(c.src_fmt);
}

/* Route 2: red/blue swap between linear 8888 surfaces. */
bool route_linear_rb_swap(const conversion &c)
{
    // pixel_format and texel_format are separate fields, so the 32-bit sizes are tested as well:
    // both loops of this route step through memory 4 bytes at a time. A second destination is
    // excluded because neither loop writes one.
    return c.both_linear && c.both_32b_argb && c.rbswap_mismatch && c.src_fmt->colorspace == c.dst_fmt->colorspace &&
           !c.store_nonpre_data && c.src_bpp == 32 && c.dst_bpp == 32;
}

/* Within route 2: the bytes are exchanged and nothing else changes. */
bool route_linear_rb_swap_bytes_only(const conversion &c)
{
    // A change of byte order, premultiplication or forced alpha alters more than the places of red
    // and blue. Such a request stays in route 2 but goes through _vora_convert_texel.
    return !c.alpha_to_one && c.src_fmt->reverse_order == c.dst_fmt->reverse_order && c.same_texels;
}

/* Route 3, first branch: a whole texture interleaved unchanged. */
bool route_whole_interleave_copy(const conversion &c)
{
    // The copiers behind this take the destination's width and height and no rectangle, which is
    // why a subarea has to be ruled out. Subareas go on to the general path, which uses the
    // partial copiers.
    return c.do_swizzle && !c.subbyte_format && !c.subarea && c.same_formats && !c.store_nonpre_data &&
           !alpha_forced(c);
}

/* Route 3, second branch: premultiplied with a non-premultiplied copy. The
 * copier takes any alignment, so the texels never depend on where the
 * buffers lie; a source that is premultiplied already is not premultiplied
 * again (the general path keeps its colours). */
bool route_whole_interleave_premult(const conversion &c)
{
    return c.do_swizzle && !c.subbyte_format && !c.subarea && c.same_formats && c.store_nonpre_data &&
           c.src_fmt->texel_format == VK3_TEXEL_FORMAT_ARGB_8888 && c.src_fmt->red_blue_swap &&
           !c.src_fmt->alpha_to_one && c.src_fmt->premultiplied_alpha != VORA_SURFACE_ALPHAFORMAT_PRE;
}

/* Route 3, third branch: a whole texture interleaved with red and blue
 * exchanged, at any alignment (the copier takes it), as route 2 does. */
bool route_whole_interleave_rb_swap(const conversion &c)
{
    // Formats must differ here, and the remaining terms narrow that difference down to
    // red_blue_swap. Without them the byte swap would silently drop a change of colour space, byte
    // order or premultiplication.
    return c.do_swizzle && !c.subbyte_format && !c.subarea && !c.same_formats && c.rbswap_mismatch &&
           c.src_bpp == 32 && c.dst_bpp == 32 && !c.store_nonpre_data &&
           c.src_fmt->colorspace == c.dst_fmt->colorspace &&
           c.src_fmt->reverse_order == c.dst_fmt->reverse_order && c.same_texels && !c.alpha_to_one;
}

/* Route 4: plain copy between linear surfaces. */
bool route_plain_linear_copy(const conversion &c)
{
    // Offsets and subareas are allowed, as the copy can go row by row. A second destination is
    // not, because this route writes only dst; such a request continues to the general path.
    return !c.alpha_to_one && !c.subbyte_format && c.both_linear && c.same_formats && !c.store_nonpre_data;
}

/* Route 5: ETC blocks into the blocked layout. */
bool route_etc(const conversion &c)
{
    return c.src_fmt->texel_format == VK3_TEXEL_FORMAT_ETC && c.dst_fmt->texel_format == VK3_TEXEL_FORMAT_ETC &&
           c.do_swizzle;
}

} // namespace
} // namespace vora_convert

using namespace vora_convert;

void _vora_convert_request_initialize(vora_convert_request *convert_request, void *dst_ptr, s32 dst_pitch,
                                      const vora_surface_specifier *dst_format, const void *src_ptr, s32 src_pitch,
                                      const vora_surface_specifier *src_format, void *dst_nonpre_ptr,
                                      s32 dst_nonpre_pitch, const vora_convert_rectangle *rect,
                                      vora_bool src_is_voramem, vora_bool dst_is_voramem, vora_bool alpha_clamp,
                                      vora_convert_request_source source)
{
    VORA_DEBUG_ASSERT_POINTER(convert_request);
    VORA_DEBUG_ASSERT_POINTER(dst_format);
    VORA_DEBUG_ASSERT_POINTER(rect);
    VORA_DEBUG_ASSERT_POINTER(src_format);
    // The two format specifiers and the rectangle are copied into the request, so the caller's own
    // may go away afterwards. The pixel buffers are merely pointed at and must stay valid until
    // the conversion is done. Null buffers are accepted here and refused later by
    // _vora_convert_texture.
    const bool dst_blocked = is_blocked(dst_format->texel_layout);
    convert_request->src_ptr = src_ptr;
    convert_request->dst_ptr = dst_ptr;
    convert_request->dst_nonpre_ptr = dst_nonpre_ptr;
    // Only a blocked side has its pitch rounded: 20 becomes 32 there, while a linear side keeps
    // 20, since changing it would make every row after the first start at the wrong byte. The
    // second destination follows the layout of the first.
    convert_request->dst_pitch = dst_blocked ? align_pitch16(dst_pitch) : dst_pitch;
    convert_request->dst_nonpre_pitch = dst_blocked ? align_pitch16(dst_nonpre_pitch) : dst_nonpre_pitch;
    convert_request->src_pitch = is_blocked(src_format->texel_layout) ? align_pitch16(src_pitch) : src_pitch;
    convert_request->src_is_voramem = src_is_voramem;
    convert_request->dst_is_voramem = dst_is_voramem;
    convert_request->alpha_clamp = alpha_clamp;
    convert_request->source = source;
    convert_request->src_format = *src_format;
    convert_request->dst_format = *dst_format;
    convert_request->rect = *rect;
}

vora_bool _vora_convert_can_do_fastpath(vora_convert_request *convert_request, vora_bool blocked_offset,
                                        vora_bool do_swizzle, vora_bool ptrs_unaligned, vora_bool same_formats,
                                        vora_bool store_nonpre_data, vora_bool subbyte_format)
{
    VORA_DEBUG_ASSERT_POINTER(convert_request);
    // Any of these three rules the fast path out, whatever the formats are.
    if (ptrs_unaligned || subbyte_format || blocked_offset) return VORA_FALSE;
    // An unchanged interleave moves texels without looking into them, so the format lists do not
    // matter. In the other cases the channels are touched, and both formats must be known to the
    // vector unit.
    if (do_swizzle && same_formats && !store_nonpre_data) return VORA_TRUE;
    return (_qvec_conversion_supported((u32)convert_request->src_format.texel_format) &&
            _qvec_conversion_supported((u32)convert_request->dst_format.texel_format))
               ? VORA_TRUE
               : VORA_FALSE;
}

void _vora_convert_tex32_l_to_tex32_l_swap(const vora_convert_request *convert_request, vora_bool ptrs_unaligned)
{
    (void)ptrs_unaligned;
    VORA_DEBUG_ASSERT_POINTER(convert_request);
    const vora_convert_request *req = convert_request;
    VORA_DEBUG_ASSERT(req->src_format.texel_layout == VK3_TEXTURE_ADDRESSING_MODE_LINEAR,
                      ("Src must be VK3_TEXTURE_ADDRESSING_MODE_LINEAR"));
    VORA_DEBUG_ASSERT(req->dst_format.texel_layout == VK3_TEXTURE_ADDRESSING_MODE_LINEAR,
                      ("Dst must be VK3_TEXTURE_ADDRESSING_MODE_LINEAR"));
    VORA_DEBUG_ASSERT(req->src_format.pixel_format == VORA_PIXEL_FORMAT_A8R8G8B8,
                      ("Src pixel formtat must be VORA_PIXEL_FORMAT_A8R8G8B8"));
    VORA_DEBUG_ASSERT(req->dst_format.pixel_format == VORA_PIXEL_FORMAT_A8R8G8B8,
                      ("Dst pixel formtat must be VORA_PIXEL_FORMAT_A8R8G8B8"));
    VORA_DEBUG_ASSERT(req->src_format.red_blue_swap != req->dst_format.red_blue_swap,
                      ("Src and dst red_blue_swap flags must be different"));
    VORA_DEBUG_ASSERT(req->src_format.reverse_order == req->dst_format.reverse_order,
                      ("Src and dst reverse_order flags must be equal"));
    // The mask selects the two bytes that trade places. In the usual order these are bytes 0 and
    // 2; with reverse_order alpha sits at the bottom, so they are bytes 1 and 3.
    const u32 mask = req->dst_format.reverse_order == 1 ? 0xFF00FF00u : 0x00FF00FFu;
    const vora_convert_rectangle &r = req->rect;
    const u8 *s = (const u8 *)req->src_ptr + row_offset(r.sy, req->src_pitch) + (size_t)r.sx * 4;
    u8 *d = (u8 *)req->dst_ptr + row_offset(r.dy, req->dst_pitch) + (size_t)r.dx * 4;
    for (u32 row = 0; row < r.height; row++) {
        for (u32 col = 0; col < r.width; col++) {
            const u32 t = load32(s + (size_t)col * 4);
            // Rotating by 16 bits puts each of the two bytes where the other was. With mask
            // 0x00FF00FF, 0x11223344 rotates to 0x33441122; the masked part 0x00440022 joins the
            // kept part 0x11003300 to give 0x11443322.
            const u32 rotated = (t >> 16) | (t << 16);
            store32(d + (size_t)col * 4, (mask & rotated) | (t & ~mask));
        }
        s += req->src_pitch;
        d += req->dst_pitch;
    }
}

// The routes are tried in order and the first match wins, so a later predicate may see only what
// the earlier ones left. Each VORA_FALSE return comes before the first store, which means that a
// refused request leaves the destinations as they were.
vora_bool _vora_convert_texture(vora_convert_request *convert_request)
{
    if (convert_request == NULL) {
        VORA_DEBUG_ERROR(("Null pointer convert_request"));
        return VORA_FALSE;
    }
    vora_convert_request *req = convert_request;
    const vora_surface_specifier &src_fmt = req->src_format;
    const vora_surface_specifier &dst_fmt = req->dst_format;
    const vora_convert_rectangle &rect = req->rect;

    if (req->src_ptr == NULL || req->dst_ptr == NULL) {
        VORA_DEBUG_ERROR(("Invalid conversion request. Need valid src and dst pointers!"));
        return VORA_FALSE;
    }
    /* 64-bit sums: a rectangle far outside must not wrap back inside. */
    if ((u64)rect.dx + rect.width > dst_fmt.width || (u64)rect.dy + rect.height > dst_fmt.height) {
        VORA_DEBUG_ERROR(("Invalid conversion request. Need valid area!"));
        return VORA_FALSE;
    }
    if (src_fmt.texel_format == VK3_TEXEL_FORMAT_xRGB_8888 && src_fmt.reverse_order) {
        VORA_DEBUG_ERROR(("HW issue 10983 violated. xRGB format with reverse order flag is unsupported."));
        return VORA_FALSE;
    }
    if (__vk3_texel_format_is_alpha(src_fmt.texel_format) && src_fmt.alpha_to_one) {
        VORA_DEBUG_ERROR(("src_format is alpha only and has alpha_to_one set which makes no sense."));
        return VORA_FALSE;
    }
    if (__vk3_texel_format_is_alpha(dst_fmt.texel_format) && dst_fmt.alpha_to_one) {
        VORA_DEBUG_ERROR(("dst_format is alpha only and has alpha_to_one set which makes no sense."));
        return VORA_FALSE;
    }
    // Derived only after the area check above, because the subarea flag relies on the rectangle
    // lying inside the destination.
    const conversion c = derive_conversion(req);
    // Different layouts are handled only when one side is linear and the other blocked. Any other
    // mixture stops here, so the routes below need not consider it.
    if (c.src_fmt->texel_layout != c.dst_fmt->texel_layout && !c.do_swizzle && !c.do_deswizzle) return VORA_FALSE;
    /* A format without a size has nothing the converter could copy. */
    if (c.src_bpp == 0 || c.dst_bpp == 0) return VORA_FALSE;

    const u32 src_width_aligned = align16(src_fmt.width);
    const u32 dst_width_aligned = align16(dst_fmt.width);
    const u8 *src = (const u8 *)req->src_ptr;
    u8 *dst = (u8 *)req->dst_ptr;
    u8 *dst_nonpre = (u8 *)req->dst_nonpre_ptr;

    /* Alpha forced to one on 32-bit texels of one format. */
    if (route_alpha_to_one_32(c)) {
        // The formats are equal in this route, so the mask taken from the source fits the
        // destination too. It is 0 for a format without alpha, and the route is then a plain copy.
        const u32 mask = alpha_mask_of(&src_fmt, c.src_bpp);
        if (c.do_swizzle) {
            if (!c.subarea) {
                tex32_l_to_tex32_b_or_mask(dst, dst_nonpre, src, dst_fmt.width, dst_fmt.height, req->src_pitch,
                                           mask);
            } else {
                tex32_l_to_tex32_b_or_mask_partial(dst, dst_nonpre, src, &rect, req->src_pitch, dst_width_aligned,
                                                   mask);
            }
            return VORA_TRUE;
        }
        const u8 *s = src + row_offset(rect.sy, req->src_pitch) + (size_t)rect.sx * (size_t)c.src_bytespp;
        // Kept as an offset, not as a pointer, so that the same value addresses both destinations.
        const ptrdiff_t d_off = row_offset(rect.dy, req->dst_pitch) + (ptrdiff_t)((size_t)rect.dx * c.dst_bytespp);
        for (u32 row = 0; row < rect.height; row++) {
            const ptrdiff_t row_off = d_off + row_offset(row, req->dst_pitch);
            for (u32 col = 0; col < rect.width; col++) {
                const u32 t = load32(s + (size_t)col * 4) | mask;
                store32(dst + row_off + (ptrdiff_t)col * 4, t);
                if (dst_nonpre) store32(dst_nonpre + row_off + (ptrdiff_t)col * 4, t);
            }
            s += req->src_pitch;
        }
        return VORA_TRUE;
    }

    /* Red/blue swap between linear 8888 surfaces. */
    if (route_linear_rb_swap(c)) {
        if (route_linear_rb_swap_bytes_only(c)) {
            _vora_convert_tex32_l_to_tex32_l_swap(req, c.ptrs_unaligned ? VORA_TRUE : VORA_FALSE);
            return VORA_TRUE;
        }
        // The alpha bits are set before the conversion, so the converter sees an opaque texel
        // whatever the source held. Without the source's flag the mask is 0 and changes nothing.
        const u32 mask = src_fmt.alpha_to_one ? alpha_mask_of(&src_fmt, c.src_bpp) : 0u;
        /* Each texel goes through the channel set: both keys must be known. */
        if (!texel_keys_convertible(req)) return VORA_FALSE;
        const u32 rules = _vora_convert_setup_conversion_rules(&src_fmt, &dst_fmt);
        const u8 *s = src + row_offset(rect.sy, req->src_pitch) + (size_t)rect.sx * 4;
        u8 *d = dst + row_offset(rect.dy, req->dst_pitch) + (size_t)rect.dx * 4;
        for (u32 row = 0; row < rect.height; row++) {
            for (u32 col = 0; col < rect.width; col++) {
                const u32 t = load32(s + (size_t)col * 4) | mask;
                store32(d + (size_t)col * 4, _vora_convert_texel(&src_fmt, &dst_fmt, t, rules, req->source));
            }
            s += req->src_pitch;
            d += req->dst_pitch;
        }
        return VORA_TRUE;
    }

    /* Whole-texture interleave. */
    if (route_whole_interleave_copy(c)) {
        const u32 w = dst_fmt.width;
        const u32 h = dst_fmt.height;
        switch (c.src_bpp) {
        case 8:
            _vora_convert_tex8_l_to_tex8_b(dst, src, w, h, req->src_pitch);
            break;
        case 16:
            _vora_convert_tex16_l_to_tex16_b(dst, src, w, h, req->src_pitch);
            break;
        case 24:
            _vora_convert_tex24_l_to_tex24_b(dst, src, w, h, req->src_pitch);
            break;
        case 32:
            /* Its loads and stores do not depend on alignment. */
            _vora_convert_tex32_l_to_tex32_b(dst, src, w, h, req->src_pitch);
            break;
        // Texel sizes without a case of their own, such as 64 bits, go to the generic interleave,
        // which is told the format instead of relying on a fixed size.
        default:
            _vk3_texture_interleave_16x16_blocked(dst, src, (s32)w, (s32)h, req->src_pitch, dst_fmt.texel_format);
            break;
        }
        return VORA_TRUE;
    }
    if (route_whole_interleave_premult(c)) {
        _vora_convert_tex32_l_to_tex32_b_premult(dst, dst_nonpre, src, dst_fmt.width, dst_fmt.height,
                                                 req->src_pitch, src_fmt.reverse_order);
        return VORA_TRUE;
    }
    if (route_whole_interleave_rb_swap(c)) {
        // The same two masks as in the linear swap: the bytes that hold red and blue move up by
        // one when reverse_order is set. Either side's flag would do, as the route demands that
        // they agree.
        const u32 mask = src_fmt.reverse_order ? 0xFF00FF00u : 0x00FF00FFu;
        _vora_convert_tex32_l_to_tex32_b_swap(dst, src, dst_fmt.width, dst_fmt.height, req->src_pitch, mask);
        return VORA_TRUE;
    }

    /* Plain copy between linear surfaces. */
    if (route_plain_linear_copy(c)) {
        // One block copy is possible only if rows are equally spaced and the rectangle covers the
        // full destination. The source may still begin at a later row, because sy enters through
        // row_offset. A zero or negative pitch would not give a usable byte count, so it takes the
        // row loop.
        if (req->src_pitch > 0 && req->src_pitch == req->dst_pitch && (u64)rect.sx + rect.dx == 0 &&
            (u64)rect.width + rect.height == (u64)dst_fmt.width + dst_fmt.height) {
            /* The rows and the padding between them, up to the last texel of the last row: a
             * client's image need not be padded after its last row. */
            const size_t bytes = rect.height == 0 ? 0
                                                  : (size_t)req->src_pitch * (rect.height - 1) +
                                                        (size_t)rect.width * (size_t)c.src_bytespp;
            memcpy(dst + row_offset(rect.dy, req->dst_pitch), src + row_offset(rect.sy, req->src_pitch), bytes);
        } else {
            vora_convert_rectangle r = rect;
            _tex_l_to_tex_l_partial(dst, src, &r, req->dst_pitch, req->src_pitch, c.src_bytespp);
        }
        return VORA_TRUE;
    }

    /* ETC: 8-byte blocks of 4x4 texels into the blocked layout. */
    if (route_etc(c)) {
        // The copy below starts at block (0, 0) on both sides and never adds an offset, so a moved
        // rectangle cannot be served.
        if (c.offsets > 0) return VORA_FALSE;
        // Rounds up to whole blocks: 5 texels need 2 blocks, and 1 texel needs 1. The sum is
        // 64-bit so that a width near the u32 limit does not wrap to 0.
        const u32 wb = (u32)(((u64)rect.width + 3) >> 2);
        const u32 hb = (u32)(((u64)rect.height + 3) >> 2);
        /* Rows of blocks are at least one block apart, as in the layout's own ETC interleave: a
         * texture one or two texels wide has a texel-row pitch of one byte, while its blocks take
         * eight bytes per row of blocks. */
        s64 block_pitch = 4 * (s64)req->src_pitch;
        if (block_pitch >= 0 && block_pitch < 8) block_pitch = 8;
        u32 xfull = wb & ~3u;
        u32 yfull = hb & ~3u;
        u32 xover, yover;
        // The split is into whole 4x4 tiles of blocks and a remainder. For 5x5 blocks xfull and
        // yfull are 4 and each remainder is 1. For 5x2 there is no full tile, so both full counts
        // drop to 0 and the right-hand loop covers everything.
        if (xfull > 0 && yfull > 0) {
            xover = wb - xfull;
            yover = hb - yfull;
        } else {
            xfull = yfull = 0;
            xover = wb;
            yover = hb;
        }
        const auto copy_block = [&](u32 bx, u32 by, size_t tile) {
            // A tile holds 16 slots of 8 bytes, 128 in total, and the table gives the slot within
            // it. The table's rows are 16 entries apart although only 4x4 blocks are used, so
            // block (5, 6) reads entry 2 * 16 + 1 = 33.
            const size_t slot = tile * 16 + vora_convert_block_interleave_lut[(by % 4) * 16 + bx % 4];
            memcpy(dst + slot * 8, src + row_offset(by, block_pitch) + (size_t)bx * 8, 8);
        };
        /* Tiles lie in the destination's rows of tiles, which a rectangle
         * narrower than the texture does not span. */
        const size_t tiles_across = ((((size_t)dst_fmt.width + 3) >> 2) + 3) >> 2;
        const auto tile_of = [&](u32 bx, u32 by) { return (size_t)(by / 4) * tiles_across + bx / 4; };
        for (u32 y = 0; y < yfull; y += 4) {
            for (u32 x = 0; x < xfull; x += 4) {
                const size_t tile = tile_of(x, y);
                for (u32 j = 0; j < 4; j++) {
                    for (u32 i = 0; i < 4; i++) copy_block(x + i, y + j, tile);
                }
            }
        }
        // The columns right of the full tiles, over the whole height, including the bottom corner.
        if (xover) {
            for (u32 y = 0; y < hb; y++) {
                for (u32 x = xfull; x < wb; x++) copy_block(x, y, tile_of(x, y));
            }
        }
        if (yover) {
            // The rows below the full tiles, only as far as xfull, because the loop above has
            // already copied the corner.
            for (u32 y = yfull; y < hb; y++) {
                for (u32 x = 0; x < xfull; x++) copy_block(x, y, tile_of(x, y));
            }
        }
        return VORA_TRUE;
    }

    /* Depth and stencil into textures. */
    if (c.do_swizzle) {
        struct depth_route {
            vk3_texel_format src, dst;
            void (*whole)(u8 *, const u8 *, u32, u32, s32);
            void (*partial)(u8 *, const u8 *, vora_convert_rectangle *, s32, u32);
        };
        // Each row pairs a source and destination format with a whole-texture copier and a
        // rectangle copier. A depth source that matches no row falls through to the general path
        // and is refused there.
        static const depth_route routes[] = {
            {VK3_TEXEL_FORMAT_VIRTUAL_DEPTH32, VK3_TEXEL_FORMAT_L_16, _vora_convert_tex32_l_to_tex16_b,
             _tex32_l_to_tex16_b_partial},
            {VK3_TEXEL_FORMAT_VIRTUAL_DEPTH16, VK3_TEXEL_FORMAT_L_16, _vora_convert_tex16_l_to_tex16_b,
             _tex16_l_to_tex16_b_partial},
            {VK3_TEXEL_FORMAT_VIRTUAL_STENCIL_DEPTH_8_24, VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8,
             _vora_convert_tex8_24_l_to_tex24_8_b, _tex8_24_l_to_tex24_8_b_partial},
        };
        for (const depth_route &route : routes) {
            if (src_fmt.texel_format != route.src || dst_fmt.texel_format != route.dst) continue;
            if (!c.subarea) {
                route.whole(dst, src, dst_fmt.width, dst_fmt.height, req->src_pitch);
            } else {
                // The partial copiers take a non-const rectangle, so they get a copy and the
                // request stays unchanged.
                vora_convert_rectangle r = rect;
                route.partial(dst, src, &r, req->src_pitch, dst_width_aligned);
            }
            return VORA_TRUE;
        }
    }

    /* General path. */
    const u32 sf = (u32)src_fmt.texel_format;
    const u32 df = (u32)dst_fmt.texel_format;
    if (!_conversion_supported(sf) || !_conversion_supported(df) || _conversion_not_color(sf) ||
        _conversion_not_color(df)) {
        return VORA_FALSE;
    }
    const u32 conv_rules_nonpre = _vora_convert_setup_conversion_rules(&src_fmt, &dst_fmt);
    // The extra bit is set only when there is a second destination. The first destination is then
    // converted with these rules, while the second uses the plain ones.
    const u32 conv_rules_premult = conv_rules_nonpre | (c.store_nonpre_data ? 8u : 0u);
    bool pass_through = c.same_formats && !c.alpha_to_one;
    if (req->source == VORA_CONVERT_SOURCE_OPENVG || req->source == VORA_CONVERT_SOURCE_SHARED) {
        // For these two sources, a bit that the plain rules lacked means the first destination
        // must be converted even between equal formats. Pass-through is then withdrawn, as copying
        // would give both destinations the same texels.
        pass_through = pass_through && conv_rules_premult == conv_rules_nonpre;
    }
    // Unchanged texels of at least a byte can be moved as they are. Smaller ones take the
    // per-texel function below, still with pass_through set, because their stores must merge into
    // shared bytes.
    if (pass_through && c.src_bpp >= 8) {
        _vora_convert_texture_slowpath_passthrough(req, 0, rect.width, 0, rect.height, c.src_bytespp,
                                                   src_width_aligned, dst_width_aligned, c.src_blocked, c.dst_blocked);
    } else {
        // Pass-through texels never reach the channel set, so their keys need no support. All
        // others are checked here, once, before any texel is written.
        if (!pass_through && !texel_keys_convertible(req)) return VORA_FALSE;
        /* 8888 into 4444 with colours unchanged: a quantiser picked once for the
         * pair, run through the tile walk of the fast copiers. */
        const bool rules_apply =
            req->source == VORA_CONVERT_SOURCE_OPENVG || req->source == VORA_CONVERT_SOURCE_SHARED;
        quantiser_4444 q;
        // The source must not be blocked, since the quantising loops are given only its pitch. q
        // is filled in by pick_quantiser_4444 and must not be read unless that call succeeds, so
        // it stands last in the condition.
        if (!pass_through && !c.src_blocked &&
            (!rules_apply || conversion_rules_keep_colors(&dst_fmt, conv_rules_premult)) &&
            pick_quantiser_4444(&src_fmt, &dst_fmt, &q)) {
            if (c.do_swizzle && !c.subarea) {
                tex32_l_to_tex4444_b(dst, dst_nonpre, src, dst_fmt.width, dst_fmt.height, req->src_pitch, q);
            } else {
                // Takes the cases the whole-texture walk cannot: a subarea of a blocked
                // destination, or a linear destination. It gets both the aligned width and the
                // pitch, plus the flag that tells which layout applies.
                tex32_l_to_tex4444_partial(dst, dst_nonpre, src, &rect, req->src_pitch, c.dst_blocked,
                                           dst_width_aligned, req->dst_pitch, q);
            }
            return VORA_TRUE;
        }
        _vora_convert_texture_slowpath_non_passthrough(req, 0, rect.width, 0, rect.height, c.src_bpp, c.dst_bpp,
                                                       c.src_blocked, c.dst_blocked, conv_rules_nonpre,
                                                       conv_rules_premult, pass_through, c.same_formats);
    }
    return VORA_TRUE;
}
