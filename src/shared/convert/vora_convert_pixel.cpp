// Row converters between client pixel formats and RGBA8888.
#include "shared/convert/vora_convert_pixel.h"

#include <string.h>

#include "base/vora_debug.h"

namespace {

// Converts rows of pixels between the packed 16-bit or byte-per-channel client formats and
// RGBA8888. Two lookup functions map a format to a static layout entry, and a null result means
// that the format belongs to the other family or to neither. The checked wrappers assert on null,
// and the exported getters copy their entries out as four ints in R, G, B, A or byte order. Each
// row converter fetches its layout once before the loop, then treats every pixel independently. No
// state is kept between calls.
struct packed_format {
    int shift[4]; /* R, G, B, A */
    int size[4];
};

/* The packed formats, or null for any other. */
const packed_format *packed(vora_convert_pixel_format format)
{
    static const packed_format r5g6b5 = {{11, 5, 0, 0}, {5, 6, 5, 0}};
    static const packed_format r4g4b4a4 = {{12, 8, 4, 0}, {4, 4, 4, 4}};
    static const packed_format r5g5b5a1 = {{11, 6, 1, 0}, {5, 5, 5, 1}};
    switch (format) {
    case VORA_CONVERT_PIXEL_FORMAT_R5G6B5:
        return &r5g6b5;
    case VORA_CONVERT_PIXEL_FORMAT_R4G4B4A4:
        return &r4g4b4a4;
    case VORA_CONVERT_PIXEL_FORMAT_R5G5B5A1:
        return &r5g5b5a1;
    default:
        return nullptr;
    }
}

// Describes one pixel as byte positions, once for each direction. The directions differ where
// channels are lost: L8 spreads its one byte over R, G and B when read, but takes only R when
// written.
struct byte_format {
    int size;
    int to_rgba[4];   /* source byte of output R, G, B, A; -1: 255 */
    int from_rgba[4]; /* RGBA byte of destination byte 0 to 3; -1: not written */
};

/* The byte-per-channel formats, or null for any other. */
const byte_format *bytewise(vora_convert_pixel_format format)
{
    static const byte_format r8g8b8 = {3, {0, 1, 2, -1}, {0, 1, 2, -1}};
    static const byte_format r8g8b8a8 = {4, {0, 1, 2, 3}, {0, 1, 2, 3}};
    static const byte_format l8 = {1, {0, 0, 0, -1}, {0, -1, -1, -1}};
    static const byte_format l8a8 = {2, {0, 0, 0, 1}, {0, 3, -1, -1}};
    static const byte_format a8 = {1, {-1, -1, -1, 0}, {3, -1, -1, -1}};
    switch (format) {
    case VORA_CONVERT_PIXEL_FORMAT_R8G8B8:
        return &r8g8b8;
    case VORA_CONVERT_PIXEL_FORMAT_R8G8B8A8:
        return &r8g8b8a8;
    case VORA_CONVERT_PIXEL_FORMAT_L8:
        return &l8;
    case VORA_CONVERT_PIXEL_FORMAT_L8A8:
        return &l8a8;
    case VORA_CONVERT_PIXEL_FORMAT_A8:
        return &a8;
    default:
        return nullptr;
    }
}

// For callers that need a packed format. The reference points at static data, so it stays valid
// after the call.
const packed_format &checked_packed(vora_convert_pixel_format format)
{
    const packed_format *p = packed(format);
    VORA_DEBUG_ASSERT(p != nullptr, ("Invalid format 0x%x", (unsigned)format));
    return *p;
}

const byte_format &checked_bytewise(vora_convert_pixel_format format)
{
    const byte_format *b = bytewise(format);
    VORA_DEBUG_ASSERT(b != nullptr, ("Invalid format 0x%x", (unsigned)format));
    return *b;
}

} // namespace

// The cast to unsigned keeps a sign bit from being shifted in. A size of 0 makes the mask 0, so an
// absent channel reads as 0. With shift 11 and size 5, 0xF800 gives 31.
int _vora_extract_value(int v, int shift, int size)
{
    return (int)(((unsigned)v >> shift) & ((1u << size) - 1u));
}

// The low bits are filled with zeros, so full scale falls short of 255: a 5-bit 31 becomes 248 and
// a 1-bit 1 becomes 128. The value must already fit in size bits, or the result exceeds a byte.
int _vora_expand_to_8bit(int v, const int size)
{
    VORA_DEBUG_ASSERT(size <= 7, ("source format is bigger than destination (%d bits)", size));
    return (int)((unsigned)v << (8 - size));
}

void _vora_convert_get_16bit_shifts(int *shift, vora_convert_pixel_format format)
{
    memcpy(shift, checked_packed(format).shift, sizeof(int) * 4);
}

void _vora_convert_get_16bit_component_size(int *size, vora_convert_pixel_format format)
{
    memcpy(size, checked_packed(format).size, sizeof(int) * 4);
}

void _vora_convert_get_from_8bit_to_rgba8888_byte_indices(int *index, vora_convert_pixel_format format)
{
    memcpy(index, checked_bytewise(format).to_rgba, sizeof(int) * 4);
}

void _vora_convert_get_from_rgba8888_to_8bit_byte_indices(int *index, vora_convert_pixel_format format)
{
    memcpy(index, checked_bytewise(format).from_rgba, sizeof(int) * 4);
}

int _vora_convert_pixel_format_get_size(vora_convert_pixel_format format)
{
    // Packed formats are tested first because checked_bytewise asserts on them.
    if (packed(format)) return 2;
    return checked_bytewise(format).size;
}

vora_convert_method _vora_convert_pixel_format_get_convert_method(vora_convert_pixel_format format)
{
    if (packed(format)) return VORA_CONVERT_PACKED;
    // Called for its assertion alone, so a format in neither table is reported here.
    checked_bytewise(format);
    return VORA_CONVERT_8BITS;
}

void _vora_convert_16bit_to_rgba8888(u8 *dst, const u16 *src, int count, vora_convert_pixel_format src_format)
{
    int shift[4], size[4];
    _vora_convert_get_16bit_shifts(shift, src_format);
    _vora_convert_get_16bit_component_size(size, src_format);
    // R5G6B5 has no alpha field and would extract 0, so 255 is ORed in afterwards to make the
    // pixel opaque. Where alpha has a field, ORing 0 leaves it alone. For example, 0xFFFF in
    // R5G6B5 becomes 248, 252, 248, 255.
    const int implicit_alpha = size[3] == 0 ? 255 : 0;
    for (int n = 0; n < count; n++) {
        u16 v;
        // Copying through memcpy puts no alignment demand on the row.
        memcpy(&v, &src[n], sizeof v);
        for (int c = 0; c < 4; c++) {
            dst[4 * n + c] = (u8)_vora_expand_to_8bit(_vora_extract_value(v, shift[c], size[c]), size[c]);
        }
        dst[4 * n + 3] = (u8)(dst[4 * n + 3] | implicit_alpha);
    }
}

// Keeps the top bits of each channel without rounding, so a row widened by
// _vora_convert_16bit_to_rgba8888 comes back unchanged. In R5G6B5 a red of 200 is stored as 200 >>
// 3 = 25 at bit 11.
void _vora_convert_rgba8888_to_16bit(u16 *dst, const u8 *src, int count, vora_convert_pixel_format src_format)
{
    int shift[4], size[4];
    _vora_convert_get_16bit_shifts(shift, src_format);
    _vora_convert_get_16bit_component_size(size, src_format);
    for (int n = 0; n < count; n++) {
        unsigned v = 0;
        for (int c = 0; c < 4; c++) {
            if (size[c] == 0) continue;
            v += (unsigned)(src[4 * n + c] >> (8 - size[c])) << shift[c];
        }
        const u16 out = (u16)v;
        memcpy(&dst[n], &out, sizeof out);
    }
}

// The output is wider than the input for all but R8G8B8A8, so converting in place would overwrite
// source pixels before they are read. A8 becomes white with the source byte as alpha.
void _vora_convert_8bit_to_rgba8888(u8 *dst, const u8 *src, int count, vora_convert_pixel_format src_format)
{
    int index[4];
    _vora_convert_get_from_8bit_to_rgba8888_byte_indices(index, src_format);
    const int pixel_size = _vora_convert_pixel_format_get_size(src_format);
    for (int n = 0; n < count; n++) {
        for (int c = 0; c < 4; c++) dst[c] = index[c] < 0 ? 255 : src[index[c]];
        src += pixel_size;
        dst += 4;
    }
}

void _vora_convert_rgba8888_to_8bit(u8 *dst, const u8 *src, int count, vora_convert_pixel_format src_format)
{
    int index[4];
    _vora_convert_get_from_rgba8888_to_8bit_byte_indices(index, src_format);
    const int pixel_size = _vora_convert_pixel_format_get_size(src_format);
    for (int n = 0; n < count; n++) {
        for (int c = 0; c < 4; c++) {
            // Entries at or past the pixel size are -1, so a narrow pixel never writes into its
            // neighbour. Luminance is a copy of red, not a weighted sum.
            if (index[c] >= 0) dst[c] = src[index[c]];
        }
        src += 4;
        dst += pixel_size;
    }
}
