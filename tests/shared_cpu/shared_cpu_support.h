// Helpers shared by the shared-rendering CPU tests: specifier builders,
// captured driver output, checks that end the process, reference layouts.
#ifndef TESTS_SHARED_CPU_SUPPORT_H
#define TESTS_SHARED_CPU_SUPPORT_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "shared/convert/vora_convert.h"

namespace shared_cpu_test {

struct spec_flags {
    vora_bool rbswap = VORA_FALSE;
    vora_bool revorder = VORA_FALSE;
    vora_surface_colorspace colorspace = VORA_SURFACE_COLORSPACE_lRGB;
    vora_surface_alphaformat alpha = VORA_SURFACE_ALPHAFORMAT_NONPRE;
    vora_bool alpha_to_one = VORA_FALSE;
    vora_pixel_format pixel_format = VORA_PIXEL_FORMAT_NONE;
};

inline vora_surface_specifier texture_spec(vk3_texel_format format, vk3_texture_addressing_mode layout, u16 w, u16 h,
                                           spec_flags f = {})
{
    vora_surface_specifier s;
    const vora_pixel_layout playout = layout == VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED
                                          ? VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS
                                          : VORA_PIXEL_LAYOUT_LINEAR;
    _vora_surface_specifier_ex(&s, w, h, 0, f.pixel_format, format, playout, layout, f.rbswap, f.revorder,
                               f.colorspace, f.alpha, f.alpha_to_one);
    return s;
}

/* Everything the driver prints on standard output while fn runs. */
inline std::string captured_output(const std::function<void()> &fn)
{
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

/* Slot of (x, y) in a 16x16 tile, from the bit definition. */
inline u32 slot_by_bits(u32 x, u32 y)
{
    u32 i = 0;
    for (u32 k = 0; k < 4; k++) {
        i |= (((x >> k) ^ (y >> k)) & 1u) << (2 * k);
        i |= ((y >> k) & 1u) << (2 * k + 1);
    }
    return i;
}

inline std::vector<u8> random_bytes(size_t n, u32 seed)
{
    std::mt19937 gen(seed);
    std::vector<u8> v(n);
    for (auto &b : v) b = (u8)gen();
    return v;
}

inline size_t blocked_bytes(u32 w, u32 h, u32 bytes_per_texel)
{
    return (size_t)((w + 15) / 16) * ((h + 15) / 16) * 256 * bytes_per_texel;
}

} // namespace shared_cpu_test

/* The internal checks print on standard output; the child sends it to
 * standard error, where the death test looks for the message. */
#define EXPECT_CHECK_FAILS(statement, regex) \
    EXPECT_DEATH(                            \
        {                                    \
            fflush(stdout);                  \
            dup2(2, 1);                      \
            statement;                       \
        },                                   \
        regex)

#endif
