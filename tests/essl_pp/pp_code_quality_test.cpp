// What simple fragment shaders compile to: a constant colour and a plain
// texture read each take one instruction, and texturing runs on the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/essl/pp_end_to_end_support.h"
#include "tests/support/essl/pp_row_texture.h"
#include "sim/pp/pp_disasm.h"

namespace {

std::string listing(const std::vector<unsigned> &code)
{
    std::string text;
    std::vector<u32> words(code.begin(), code.end());
    vora_sim::pp::disassemble_program(words.data(), words.size(), &text);
    return text;
}

// Counts the '@' characters in the listing, so the result is right only while the disassembler
// prints exactly one per instruction and none elsewhere.
int instruction_count(const std::string &text)
{
    int n = 0;
    for (size_t p = text.find('@'); p != std::string::npos; p = text.find('@', p + 1)) ++n;
    return n;
}

TEST(PpCodeQuality, ConstantColourIsOneInstructionEndingTheProgram)
{
    pp_e2e::outcome r =
        pp_e2e::run_on_model("precision mediump float;\nvoid main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }\n", {});
    ASSERT_TRUE(r.ran) << r.log << r.run_error;
    const std::string text = listing(r.code);
    EXPECT_EQ(1, instruction_count(text)) << text;
    // With the count above at one, finding the marker anywhere in the text places it on that
    // single instruction.
    EXPECT_NE(std::string::npos, text.find("eop")) << text;
    const float want[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(want[i], r.color[i]);
}

using pp_e2e::row_texture;

// Shared by the two tests below, so that the sampled value and the instruction count are checked
// on the same program. The coordinate 0.625 is where the tests expect the texture to give 170/255.
pp_e2e::outcome plain_texture_read(const row_texture &tex)
{
    pp_e2e::inputs in;
    in["uv"] = {0.625f, 0.5f};
    return pp_e2e::run_on_model(
        "precision mediump float;\nuniform sampler2D s;\nvarying vec2 uv;\n"
        "void main() { gl_FragColor = texture2D(s, uv); }\n",
        in, {}, &tex);
}

TEST(PpCodeQuality, TextureReadSamplesTheTexture)
{
    row_texture tex;
    pp_e2e::outcome r = plain_texture_read(tex);
    ASSERT_TRUE(r.compiled) << r.log;
    ASSERT_TRUE(r.ran) << r.run_error;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(170 / 255.0f, r.color[i], 1e-3f) << listing(r.code);
}

TEST(PpCodeQuality, TextureReadIsOneInstruction)
{
    row_texture tex;
    pp_e2e::outcome r = plain_texture_read(tex);
    ASSERT_TRUE(r.ran) << r.log << r.run_error;
    const std::string text = listing(r.code);
    EXPECT_EQ(1, instruction_count(text)) << text;
}

// Offsetting the coordinate by a constant makes the lookup depend on arithmetic before it as well
// as feed arithmetic after it. 0.125 + 0.5 is 0.625, the same point that the plain read samples.
TEST(PpCodeQuality, TextureResultFeedsArithmetic)
{
    row_texture tex;
    pp_e2e::inputs in;
    in["uv"] = {0.125f, 0.5f};
    in["k"] = {0.5f, 2.0f, -1.0f, 1.0f};
    pp_e2e::outcome r = pp_e2e::run_on_model(
        "precision mediump float;\nuniform sampler2D s;\nuniform vec4 k;\nvarying vec2 uv;\n"
        "void main() { vec4 t = texture2D(s, uv + vec2(0.5, 0.0)); gl_FragColor = t * k + k.yxwz; }\n",
        in, {}, &tex);
    ASSERT_TRUE(r.compiled) << r.log;
    ASSERT_TRUE(r.ran) << r.run_error;
    const float l = 170 / 255.0f;
    // k.yxwz is (2, 0.5, 1, -1), so with l about 0.667 the colour is about (2.333, 1.833, 0.333).
    // The first two exceed 1, so the test also needs the model to return the colour unclamped.
    const float want[3] = {l * 0.5f + 2.0f, l * 2.0f + 0.5f, -l + 1.0f};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(want[i], r.color[i], 2e-3f) << listing(r.code);
}

// An external image: without the conversion flag the lookup of the sampler's
// own slot; with it, Y, U and V from three slots combined by the coefficients.
TEST(PpCodeQuality, ExternalSamplerConvertsOnlyWhenFlagged)
{
    row_texture one;
    u32 three[3][16];
    // Three copies of one descriptor make all three lookups return the same l. The expected colour
    // therefore depends on the sum of the weights per channel, and a swap of two slots would go
    // unnoticed.
    for (auto &d : three) std::memcpy(d, one.td, sizeof d);
    pp_e2e::texture tex = one;
    // The texture keeps only a pointer to the array, so the array has to outlive both runs of the
    // loop.
    tex.descriptor = &three[0][0];
    tex.descriptor_count = 3;
    const char src[] =
        "#extension GL_OES_EGL_image_external : enable\nprecision mediump float;\n"
        "uniform samplerExternalOES s;\nvarying vec2 uv;\n"
        "void main() { gl_FragColor = texture2D(s, uv); }\n";
    const float l = 170 / 255.0f;
    for (bool convert : {false, true}) {
        SCOPED_TRACE(convert);
        pp_e2e::inputs in;
        in["uv"] = {0.625f, 0.5f};
        // The first three values are the offsets and the fourth, 0.5, is the Y weight shared by
        // all channels. The next two groups of four hold the U and V weights per channel, and the
        // thirteenth value is the conversion flag.
        in["gl_vora_YUVCoefficients"] = {0.1f, 0.2f, 0.3f, 0.5f, 0.25f, 0.0f, -0.25f, 0.0f,
                                         0.0f, 0.5f, 0.125f, 0.0f, convert ? 1.0f : 0.0f, 0, 0, 0};
        pp_e2e::outcome r = pp_e2e::run_on_model(src, in, {}, &tex);
        ASSERT_TRUE(r.compiled) << r.log;
        ASSERT_TRUE(r.ran) << r.run_error;
        // Red is 0.1 + (0.5 + 0.25 + 0) * l, green 0.2 + (0.5 + 0 + 0.5) * l and blue 0.3 + (0.5 -
        // 0.25 + 0.125) * l, or about 0.6, 0.867 and 0.55.
        const float want[4] = {0.1f + 0.75f * l, std::min(1.0f, 0.2f + l), 0.3f + 0.375f * l, 1.0f};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(convert ? want[i] : l, r.color[i], 2e-3f) << listing(r.code);
        if (convert) {
            EXPECT_EQ(1.0f, r.color[3]);
        }
    }
}

}  // namespace
