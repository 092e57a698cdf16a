// A small texture for the PP end-to-end tests: four L8 texels 0, 85, 170 and
// 255 in a row at GPU address 0x1000, point sampled.
#ifndef ESSL_TEST_PP_ROW_TEXTURE_H
#define ESSL_TEST_PP_ROW_TEXTURE_H

#include "shared/vk3_texture_descriptor.h"
#include "tests/support/essl/pp_end_to_end_support.h"

namespace pp_e2e {

struct row_texture : texture {
    row_texture()
    {
        vk3_texture_descriptor_set_defaults(td);
        VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_L_8);
        VORA_TD_SET_TEXTURE_DIMENSION_S(td, 4);
        VORA_TD_SET_MIPMAP_ADDRESS_0(td, 0x1000u / 64u);
        VORA_TD_SET_POINT_SAMPLE_MINIFY(td, 1);
        VORA_TD_SET_POINT_SAMPLE_MAGNIFY(td, 1);
        descriptor = td;
        base = 0x1000;
        texels = {0, 85, 170, 255};
    }
    row_texture(const row_texture &) = delete;
    row_texture &operator=(const row_texture &) = delete;
    unsigned td[16];
};

}  // namespace pp_e2e

#endif
