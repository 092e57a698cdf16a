// A surface specifier's fields as a tuple, so that tests compare two specifiers field by field:
// the struct has padding, which a copy need not carry and which may hold anything.
#ifndef VORA_TESTS_SURFACE_SPECIFIER_FIELDS_H
#define VORA_TESTS_SURFACE_SPECIFIER_FIELDS_H

#include <tuple>

#include "shared/vora_surface_specifier.h"

namespace vora_test {

inline auto specifier_fields(const vora_surface_specifier &s)
{
    return std::make_tuple(s.width, s.height, s.pitch, s.pixel_format, s.texel_format, s.pixel_layout, s.texel_layout,
                           s.red_blue_swap, s.reverse_order, s.premultiplied_alpha, s.colorspace, s.alpha_to_one);
}

}  // namespace vora_test

#endif
