// 32-bit layout of the shared rendering records that the graphics library reads
// and writes: the texture descriptor, the channel-width records, the surface
// specifier and the conversion rectangle.
#include <stddef.h>

#include "shared/convert/vora_convert.h"
#include "shared/vk3_texture_descriptor.h"

// Fixes sizes and field offsets at compile time, so a changed field or enumeration width stops the
// build instead of silently shifting data. The descriptor and the enumerations are checked by size
// alone, the records with named fields by where those fields lie.
static_assert(sizeof(vk3_td) == 64 && VK3_TD_SIZE == 64 && VK3_TD_WORDS == 16, "texture descriptor is 16 words");

static_assert(sizeof(__vk3_texel_format_bpc) == 32, "channel widths are eight words");
// The size alone would still hold if two channels were swapped, so each offset is pinned: channel
// n, counted from 0, sits at 4 * n, with i last at 28.
static_assert(offsetof(__vk3_texel_format_bpc, r) == 0 && offsetof(__vk3_texel_format_bpc, g) == 4 &&
                  offsetof(__vk3_texel_format_bpc, b) == 8 && offsetof(__vk3_texel_format_bpc, a) == 12 &&
                  offsetof(__vk3_texel_format_bpc, d) == 16 && offsetof(__vk3_texel_format_bpc, s) == 20 &&
                  offsetof(__vk3_texel_format_bpc, l) == 24 && offsetof(__vk3_texel_format_bpc, i) == 28,
              "channel widths in the order r g b a d s l i");

// The offsets 8, 12, 16 and 20 checked below leave four bytes for each format and layout field.
static_assert(sizeof(vora_pixel_format) == 4 && sizeof(vk3_texel_format) == 4 &&
                  sizeof(vk3_texture_addressing_mode) == 4 && sizeof(vora_pixel_layout) == 4,
              "format enumerations are 32 bits");
// The first seven fields have exact offsets; from red_blue_swap on only the order is checked, so
// widths and padding there may differ.
static_assert(offsetof(vora_surface_specifier, width) == 0 && offsetof(vora_surface_specifier, height) == 2 &&
                  offsetof(vora_surface_specifier, pitch) == 4 && offsetof(vora_surface_specifier, pixel_format) == 8 &&
                  offsetof(vora_surface_specifier, texel_format) == 12 &&
                  offsetof(vora_surface_specifier, pixel_layout) == 16 &&
                  offsetof(vora_surface_specifier, texel_layout) == 20 &&
                  offsetof(vora_surface_specifier, red_blue_swap) < offsetof(vora_surface_specifier, reverse_order) &&
                  offsetof(vora_surface_specifier, reverse_order) <
                      offsetof(vora_surface_specifier, premultiplied_alpha) &&
                  offsetof(vora_surface_specifier, premultiplied_alpha) < offsetof(vora_surface_specifier, colorspace) &&
                  offsetof(vora_surface_specifier, colorspace) < offsetof(vora_surface_specifier, alpha_to_one),
              "surface specifier fields in their order");

// Six four-byte fields, 6 * 4 = 24, leave no padding, with height last at 20.
static_assert(sizeof(vora_convert_rectangle) == 24 && offsetof(vora_convert_rectangle, sx) == 0 &&
                  offsetof(vora_convert_rectangle, sy) == 4 && offsetof(vora_convert_rectangle, dx) == 8 &&
                  offsetof(vora_convert_rectangle, dy) == 12 && offsetof(vora_convert_rectangle, width) == 16 &&
                  offsetof(vora_convert_rectangle, height) == 20,
              "conversion rectangle is six words");
