// Whether a generated fragment shader serves another state.
#include <gtest/gtest.h>

#include "essl/shadergen_interface.h"
#include "shadergen_support.h"
#include "shadergen_vorak3/shadergen_vorak3.h"

using namespace essl;
using namespace shadergen_test;

namespace {

TEST(FragmentStateEquivalence, Table)
{
    // Stage 0 on, reading texture 0 and texture 2; stage 2 off.
    fragment_shadergen_state base{};
    base.bits[0] = 3u | ARG_PRIMARY_COLOR << 16 | ARG_STAGE_RESULT_0 << 21;
    base.bits[1] = stage_word(COMBINE_MODULATE, ARG_TEXTURE_0, OPERAND_SRC_COLOR, ARG_TEXTURE_0 + 2, OPERAND_SRC_COLOR);
    base.bits[2] = stage_word(COMBINE_MODULATE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA, ARG_TEXTURE_0 + 2, OPERAND_SRC_ALPHA);
    struct eq_case {
        const char *name;
        unsigned word;
        u32 flip;
        int equivalent;
    };
    const eq_case cases[] = {
        {"same state", 0, 0, 1},
        {"enable bit of stage 3", 0, 1u << 6, 0},
        {"input source", 0, 1u << 16, 0},
        {"result source", 0, 1u << 21, 0},
        {"flat shading", 0, 1u << 26, 0},
        {"fog", 0, 1u << 27, 0},
        {"two-sided lighting", 0, 1u << 29, 0},
        {"rounding", 0, 1u << 30, 0},
        {"clip plane", 0, 1u << 31, 0},
        {"enabled stage's rgb word", 1, 1u << 24, 0},
        {"enabled stage's alpha word", 2, 1u << 27, 0},
        {"enabled stage's unused alpha bits", 2, 1u << 30, 0},
        {"disabled stage, no unit read", 3, 0xFFFFFFFFu, 1},
        {"disabled stage 1's sources", 3, 0x00FFFFFFu, 1},
        // Stage 2 is off but stage 0 samples texture 2: its kind and point-coordinate bit matter
        // (comparing the words of enabled stages alone would call these two equivalent).
        {"texturing kind of a unit read by another stage", 5, 4u << 29, 0},
        {"point coordinates of a unit read by another stage", 6, 1u << 29, 0},
        {"other bits of that disabled stage", 5, 0x1FFFFFFFu, 1},
        {"stage 7 alpha word", 16, 0xFFu, 1},
    };
    for (const eq_case &ec : cases) {
        fragment_shadergen_state other = base;
        other.bits[ec.word] ^= ec.flip;
        EXPECT_EQ(ec.equivalent, _fragment_shadergen_states_equivalent(&base, &other)) << ec.name;
        EXPECT_EQ(ec.equivalent, _gles_fragment_shadergen_states_equivalent(&other, &base)) << ec.name;
    }
    // A unit named as the input or result source counts as read.
    fragment_shadergen_state a{}, b{};
    a.bits[0] = b.bits[0] = ARG_TEXTURE_0 << 16 | ARG_INPUT_COLOR << 21;
    b.bits[1] = static_cast<u32>(TEXTURE_CUBE) << 29;
    EXPECT_EQ(0, _fragment_shadergen_states_equivalent(&a, &b));
    a.bits[0] = b.bits[0] = ARG_PRIMARY_COLOR << 16 | (ARG_TEXTURE_0 + 5) << 21;
    a.bits[11] = b.bits[11] = 0;
    b.bits[12] = 1u << 29;
    EXPECT_EQ(0, _fragment_shadergen_states_equivalent(&a, &b));
    b.bits[12] = 0;
    b.bits[1] = 0x12345678u;
    EXPECT_EQ(1, _fragment_shadergen_states_equivalent(&a, &b));
}

}  // namespace
