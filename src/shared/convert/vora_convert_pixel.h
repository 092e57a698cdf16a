// Row converters between the graphics library's client pixel formats and
// RGBA8888 (four bytes per pixel in the order R, G, B, A).
#ifndef VORA_SHARED_CONVERT_VORA_CONVERT_PIXEL_H
#define VORA_SHARED_CONVERT_VORA_CONVERT_PIXEL_H

#include "base/vora_types.h"

// Declares row converters to and from RGBA8888, with the layout queries they are built on. A
// caller can ask for a format's convert method, then use the 16-bit converters for packed formats
// or the 8-bit converters for byte-per-channel ones.
VORA_C_BEGIN

typedef enum vora_convert_pixel_format {
    // Values 0 to 2 belong to the 16-bit converters and 5 to 9 to the 8-bit ones; a format given
    // to the wrong family trips an assertion.
    VORA_CONVERT_PIXEL_FORMAT_R5G6B5 = 0,
    VORA_CONVERT_PIXEL_FORMAT_R4G4B4A4 = 1,
    VORA_CONVERT_PIXEL_FORMAT_R5G5B5A1 = 2,
    VORA_CONVERT_PIXEL_FORMAT_L16A16 = 3,
    VORA_CONVERT_PIXEL_FORMAT_R16G16B16A16 = 4,
    VORA_CONVERT_PIXEL_FORMAT_R8G8B8 = 5,
    VORA_CONVERT_PIXEL_FORMAT_R8G8B8A8 = 6,
    VORA_CONVERT_PIXEL_FORMAT_L8 = 7,
    VORA_CONVERT_PIXEL_FORMAT_L8A8 = 8,
    VORA_CONVERT_PIXEL_FORMAT_A8 = 9
} vora_convert_pixel_format;

typedef enum vora_convert_method {
    VORA_CONVERT_8BITS = 0,
    VORA_CONVERT_16BITS = 1,
    VORA_CONVERT_PACKED = 2
} vora_convert_method;

// In all four converters count is in pixels, not bytes, and a count of zero or less writes
// nothing.
VORA_EXPORT void _vora_convert_16bit_to_rgba8888(u8 *dst, const u16 *src, int count,
                                                 vora_convert_pixel_format src_format);
// Here and in _vora_convert_rgba8888_to_8bit, src_format names the layout written to dst, since
// the source is RGBA8888.
VORA_EXPORT void _vora_convert_rgba8888_to_16bit(u16 *dst, const u8 *src, int count,
                                                 vora_convert_pixel_format src_format);
VORA_EXPORT void _vora_convert_8bit_to_rgba8888(u8 *dst, const u8 *src, int count,
                                                vora_convert_pixel_format src_format);
VORA_EXPORT void _vora_convert_rgba8888_to_8bit(u8 *dst, const u8 *src, int count,
                                                vora_convert_pixel_format src_format);

// Each of these four getters fills an array of four ints supplied by the caller.
VORA_EXPORT void _vora_convert_get_16bit_shifts(int *shift, vora_convert_pixel_format format);
VORA_EXPORT void _vora_convert_get_16bit_component_size(int *size, vora_convert_pixel_format format);
VORA_EXPORT void _vora_convert_get_from_8bit_to_rgba8888_byte_indices(int *index, vora_convert_pixel_format format);
VORA_EXPORT void _vora_convert_get_from_rgba8888_to_8bit_byte_indices(int *index, vora_convert_pixel_format format);
VORA_EXPORT int _vora_convert_pixel_format_get_size(vora_convert_pixel_format format);
VORA_EXPORT vora_convert_method _vora_convert_pixel_format_get_convert_method(vora_convert_pixel_format format);

/* The field of `size` bits at `shift`, and its widening to 8 bits by a left shift. */
int _vora_extract_value(int v, int shift, int size);
int _vora_expand_to_8bit(int v, const int size);

VORA_C_END

#endif
