/*
 * Packs fragment state words, describes a one-row texture and extracts the program from a compiled
 * container. The helpers share no state and can be called in any order. The packers shift without
 * masking, so a value too wide for its field runs into its neighbour.
 */
#include "shadergen_support.h"

#include <cstdlib>
#include <cstring>

#include "shared/vk3_texture_descriptor.h"

namespace shadergen_test {

u32 stage_word(unsigned comb, unsigned s0, unsigned o0, unsigned s1, unsigned o1, unsigned s2, unsigned o2,
               unsigned scale)
{
    return s0 | o0 << 5 | s1 << 8 | o1 << 13 | s2 << 16 | o2 << 21 | comb << 24 | scale << 27;
}

u32 globals(unsigned enables, unsigned input, unsigned result, unsigned fog)
{
    return enables | input << 16 | result << 21 | fog << 27;
}

void point_sampled_argb_descriptor(u32 *td, unsigned width, u32 address)
{
    vk3_texture_descriptor_set_defaults(td);
    VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_ARGB_8888);
    VORA_TD_SET_TEXTURE_DIMENSION_S(td, width);
    VORA_TD_SET_TEXTURE_DIMENSION_T(td, 1);
    VORA_TD_SET_MIPMAP_ADDRESS_0(td, address / 64u);
    VORA_TD_SET_POINT_SAMPLE_MINIFY(td, 1);
    VORA_TD_SET_POINT_SAMPLE_MAGNIFY(td, 1);
}

std::vector<u32> program_words(const u32 *c, u32 size)
{
    const u32 n = size / 4;
    // Each block is a tag, a byte count and the payload, so 40 payload bytes advance i by 12
    // words.
    for (u32 i = 5; i + 1 < n;) {
        const u32 payload = c[i + 1] / 4;
        if (std::memcmp(&c[i], "DBIN", 4) == 0) return std::vector<u32>(c + i + 2, c + i + 2 + payload);
        i += 2 + payload;
    }
    return {};
}

}  // namespace shadergen_test
