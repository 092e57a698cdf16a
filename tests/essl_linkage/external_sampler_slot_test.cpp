// Two external samplers of one compiled fragment shader, linked and run on the
// PP model: each sampler's three planes lie at the descriptor slots the
// program's sampler cache gives it, and its coefficient rows at its own
// metadata cells; the converted colours are computed by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/vora_base_context.h"
#include "essl/essl_compiler.h"
#include "shared/binary_shader/bs_object.h"
#include "shared/vk3_texture_descriptor.h"
#include "tests/binary_shader/bs_compile.h"
#include "tests/binary_shader/bs_test_builder.h"
#include "tests/support/essl/pp_end_to_end_support.h"
#include "tests/support/vora_test_support.h"

namespace {

class ExternalSamplers : public vora_test::ModelContextTest {};

/* Planes hold single L8 texels; an L8 texel reads (L, L, L, 1). */
TEST_F(ExternalSamplers, EachSamplerReadsItsOwnPlanesAndCoefficients)
{
    /* The 2D sampler puts the external ones after the first slot; b is
     * declared first but a sorts first. */
    const std::string source =
        "#extension GL_OES_EGL_image_external : require\n"
        "precision mediump float; uniform samplerExternalOES b; uniform sampler2D n; uniform samplerExternalOES a;\n"
        "void main() { vec2 p = vec2(0.5); vec4 x = texture2D(a, p); vec4 y = texture2D(b, p);\n"
        "  gl_FragColor = vec4(x.r, x.b, y.r, y.b) * texture2D(n, p).r; }\n";
    const bst::B container = bst::compile(SHADER_KIND_FRAGMENT_SHADER, source);
    bst::Shader fs;
    ASSERT_EQ(VORA_ERR_NO_ERROR, fs.load(BS_GL_FRAGMENT_SHADER, container)) << fs.log();
    bs_program po;
    __vora_program_binary_state_init(&po);
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_link_binary_shaders(ctx_, &po, nullptr, &fs.so)) << bst::log_text(&po.log);
    s32 yuv_cell = -1;
    ASSERT_NE(nullptr, bs_symbol_lookup(po.uniform_symbols, "gl_vora_YUVCoefficients", nullptr, &yuv_cell, nullptr));
    /* Per external sampler: its Y, U and V texels and its rows c0, c1, c2, flag. */
    struct yuv {
        unsigned char planes[3];
        float rows[16];
    };
    const yuv of_a = {{40, 80, 120}, {0, 0, 0, 0.5f, 0.25f, 0, 0, 0, 0, 0, 0.25f, 0, 1, 0, 0, 0}};
    const yuv of_b = {{160, 200, 240}, {0.125f, 0, 0.125f, 0.25f, 0, 0, 0.5f, 0, 0.5f, 0, 0, 0, 1, 0, 0, 0}};
    const u32 slots = po.samplers.td_remap_table_size;
    ASSERT_EQ(7u, slots);
    std::vector<unsigned> descriptors(16 * slots, 0);
    pp_e2e::texture tex;
    tex.base = 0x1000;
    tex.texels.assign(64 * slots, 0);
    pp_e2e::inputs in;
    std::vector<float> &coefficients = in["gl_vora_YUVCoefficients"];
    for (u32 n = 0; n < po.samplers.num_samplers; n++) {
        const bs_sampler_info &info = po.samplers.info[n];
        const std::string name = info.symbol->name;
        const bool external = name != "n";
        EXPECT_EQ(external, info.YUV != VORA_FALSE) << name;
        for (u32 q = 0; q < (external ? 3u : 1u); q++) {
            const u32 slot = info.td_remap_table_index + q;
            ASSERT_LT(slot, slots);
            unsigned *td = &descriptors[16 * slot];
            vk3_texture_descriptor_set_defaults(td);
            VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_L_8);
            VORA_TD_SET_TEXTURE_DIMENSION_S(td, 1);
            VORA_TD_SET_MIPMAP_ADDRESS_0(td, (0x1000u + 64u * slot) / 64u);
            VORA_TD_SET_POINT_SAMPLE_MINIFY(td, 1);
            VORA_TD_SET_POINT_SAMPLE_MAGNIFY(td, 1);
            tex.texels[64 * slot] = !external ? 255 : name == "a" ? of_a.planes[q] : of_b.planes[q];
        }
        if (external) {
            const size_t at = static_cast<size_t>(info.YUV_metadata_index - yuv_cell);
            coefficients.resize(std::max(coefficients.size(), at + 16), 0.0f);
            for (size_t k = 0; k < 16; k++) coefficients[at + k] = (name == "a" ? of_a : of_b).rows[k];
        }
    }
    __vora_program_binary_state_reset(&po);
    tex.descriptor = descriptors.data();
    tex.descriptor_count = slots;
    const pp_e2e::outcome r = pp_e2e::run_on_model(source, in, {}, &tex);
    ASSERT_TRUE(r.ran) << r.log << r.run_error;
    /* a: R = 0.5 Y + 0.25 U = 40, B = 0.5 Y + 0.25 V = 50;
     * b: R = 0.125 + 0.25 Y + 0.5 V = 191.875, B = 0.125 + 0.25 Y + 0.5 U = 171.875 (of 255). */
    const float want[4] = {40.0f, 50.0f, 191.875f, 171.875f};
    for (int c = 0; c < 4; c++) EXPECT_NEAR(want[c], r.color[c] * 255.0f, 1.0f) << "component " << c;
}

}  // namespace
