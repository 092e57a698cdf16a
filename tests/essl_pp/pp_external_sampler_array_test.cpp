// Lookups through the elements of an array of external samplers, run on the
// device model: each element reads its own four rows of colour-conversion
// coefficients.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/vk3_texture_descriptor.h"
#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

// Twelve sampler slots, each an L8 row of four texels 0, 85, 170, 255 at GPU
// address 0x1000, point sampled.
struct slot_texture : pp_e2e::texture {
    slot_texture()
    {
        for (unsigned *td : tds) {
            vk3_texture_descriptor_set_defaults(td);
            VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_L_8);
            VORA_TD_SET_TEXTURE_DIMENSION_S(td, 4);
            VORA_TD_SET_MIPMAP_ADDRESS_0(td, 0x1000u / 64u);
            VORA_TD_SET_POINT_SAMPLE_MINIFY(td, 1);
            VORA_TD_SET_POINT_SAMPLE_MAGNIFY(td, 1);
        }
        descriptor = &tds[0][0];
        descriptor_count = 12;
        base = 0x1000;
        texels = {0, 85, 170, 255};
    }
    unsigned tds[12][16];
};

// Element 0 samples its slot as it is (flag 0); element 1 converts (flag 1)
// with coefficients that give the colour (0.25, 0.5, 0.75) whatever it
// samples; a third sampler after them converts to (0.5, 0.25, 0.125).
pp_e2e::inputs conversion_rows()
{
    pp_e2e::inputs in;
    in["uv"] = {0.625f, 0.5f};
    in["n"] = {1.0f};
    std::vector<float> rows(12 * 4, 0.0f);
    const float colours[2][3] = {{0.25f, 0.5f, 0.75f}, {0.5f, 0.25f, 0.125f}};
    for (int k = 0; k < 2; ++k) {
        const int first = 4 * (k + 1);
        for (int i = 0; i < 3; ++i) rows[4 * first + i] = colours[k][i];
        rows[4 * (first + 3)] = 1.0f;
    }
    in["gl_vora_YUVCoefficients"] = rows;
    return in;
}

TEST(PpExternalSamplerArray, EachElementReadsItsOwnCoefficientRows)
{
    const float texel = 170 / 255.0f;
    const struct {
        const char *lookup;
        float want[4];
    } cases[] = {
        {"texture2D(e[1], uv)", {0.25f, 0.5f, 0.75f, 1.0f}},
        {"texture2D(e[0], uv)", {texel, texel, texel, 1.0f}},
        {"texture2D(e[0], uv) * 0.5 + texture2D(e[1], uv) * 2.0",
         {texel * 0.5f + 0.5f, texel * 0.5f + 1.0f, texel * 0.5f + 1.5f, 2.5f}},
        // A run-time element index.
        {"texture2D(e[n], uv)", {0.25f, 0.5f, 0.75f, 1.0f}},
        {"texture2D(e[n - 1], uv)", {texel, texel, texel, 1.0f}},
        {"loop()", {texel + 0.25f, texel + 0.5f, texel + 0.75f, 2.0f}},
        // A single external sampler after the array.
        {"texture2D(f, uv) + texture2D(e[n], uv)", {0.75f, 0.75f, 0.875f, 2.0f}},
        {"texture2D(f, uv) + texture2D(e[0], uv)", {0.5f + texel, 0.25f + texel, 0.125f + texel, 2.0f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lookup);
        slot_texture tex;
        const std::string src = std::string("#extension GL_OES_EGL_image_external : require\n"
                                            "precision mediump float;\n"
                                            "uniform samplerExternalOES e[2];\n"
                                            "uniform samplerExternalOES f;\n"
                                            "uniform int n;\n"
                                            "varying vec2 uv;\n"
                                            "vec4 loop() { vec4 t = vec4(0.0); for (int i = 0; i < 2; i++) t += texture2D(e[i], uv);"
                                            " return t; }\n"
                                            "void main() { gl_FragColor = ") +
                                c.lookup + "; }\n";
        const pp_e2e::outcome r = pp_e2e::run_on_model(src, conversion_rows(), {}, &tex);
        ASSERT_TRUE(r.compiled) << r.log;
        ASSERT_TRUE(r.ran) << r.run_error;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.want[i], r.color[i], 3e-3f) << "component " << i;
    }
}

}  // namespace
