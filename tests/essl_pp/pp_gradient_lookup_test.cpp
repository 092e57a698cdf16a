// Gradient lookups run on the device model. The textures minify with point
// sampling and magnify bilinearly, so the level of detail the compiled code
// derives from the gradients and the hidden size table shows in the colour: a
// gradient lookup must give what an explicit-level lookup of the same sign
// gives, the sign computed here from the gradients independently.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "shared/vk3_texture_descriptor.h"
#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

// A 2D row of four L8 texels (0, 85, 170, 255), or a cube of 2 x 2 L8 faces whose
// face f holds 40f, 40f + 10, 40f + 20, 40f + 30; at GPU address 0x1000.
struct filtered_texture : pp_e2e::texture {
    explicit filtered_texture(bool cube)
    {
        vk3_texture_descriptor_set_defaults(td);
        VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_L_8);
        VORA_TD_SET_MIPMAP_ADDRESS_0(td, 0x1000u / 64u);
        VORA_TD_SET_POINT_SAMPLE_MINIFY(td, 1);
        VORA_TD_SET_POINT_SAMPLE_MAGNIFY(td, 0);
        if (cube) {
            VORA_TD_SET_TEXTURE_FORMAT(td, 4);
            VORA_TD_SET_TEXTURE_DIMENSION_S(td, 2);
            VORA_TD_SET_TEXTURE_DIMENSION_T(td, 2);
            texels.assign(6 * 64, 0);  // each face starts on a 64-byte boundary
            for (unsigned f = 0; f < 6; ++f)
                for (unsigned i = 0; i < 4; ++i) texels[f * 64 + i] = (unsigned char)(40 * f + 10 * i);
        } else {
            VORA_TD_SET_TEXTURE_DIMENSION_S(td, 4);
            texels = {0, 85, 170, 255};
        }
        descriptor = td;
        base = 0x1000;
    }
    filtered_texture(const filtered_texture &) = delete;
    filtered_texture &operator=(const filtered_texture &) = delete;
    unsigned td[16];
};

float lookup(const std::string &decls, const std::string &expr, const pp_e2e::inputs &in, bool cube)
{
    const std::string src = "#extension GL_EXT_shader_texture_lod : require\nprecision mediump float;\n" + decls +
                            "void main() { gl_FragColor = " + expr + "; }\n";
    filtered_texture tex(cube);
    const pp_e2e::outcome r = pp_e2e::run_on_model(src, in, {}, &tex);
    EXPECT_TRUE(r.compiled) << expr << ": " << r.log;
    EXPECT_TRUE(r.ran) << expr << ": " << r.run_error;
    return r.color[0];
}

TEST(PpGradientLookup, TwoDimensionalLevelComesFromGradientsAndSizeTable)
{
    const std::string decls = "uniform sampler2D s;\nvarying vec2 uv;\n";
    pp_e2e::inputs in;
    in["uv"] = {0.4f, 0.5f};
    in["gl_vora_textureGRADEXT_sizes"] = {4.0f, 1.0f};
    const float point = lookup(decls, "texture2DLodEXT(s, uv, 2.0)", in, false);
    const float bilinear = lookup(decls, "texture2DLodEXT(s, uv, -2.0)", in, false);
    ASSERT_NEAR(85 / 255.0f, point, 2e-3f);
    ASSERT_NEAR(93.5f / 255.0f, bilinear, 2e-3f);
    const struct {
        const char *expr;
        float width, height;
        bool minified;  // 0.5 * log2 of the larger squared, size-weighted gradient > 0
    } cases[] = {
        {"texture2DGradEXT(s, uv, vec2(0.5, 0.0), vec2(0.0))", 4, 1, true},       // level 1
        {"texture2DGradEXT(s, uv, vec2(0.1, 0.0), vec2(0.0))", 4, 1, false},      // level -1.3
        {"texture2DGradEXT(s, uv, vec2(0.5, 0.0), vec2(0.0))", 1, 1, false},      // the table's width: level -1
        {"texture2DGradEXT(s, uv, vec2(0.0), vec2(0.0, 0.5))", 4, 4, true},       // the table's height: level 1
        {"texture2DGradEXT(s, uv, vec2(0.0), vec2(0.0, 0.5))", 4, 1, false},      // level -1
        {"texture2DGradEXT(s, uv, vec2(0.1, 0.0), vec2(0.5, 0.0))", 4, 1, true},  // the larger gradient counts
        {"texture2DProjGradEXT(s, vec3(uv * 2.0, 2.0), vec2(0.5, 0.0), vec2(0.0))", 4, 1, true},
        {"texture2DProjGradEXT(s, vec4(uv * 2.0, 0.0, 2.0), vec2(0.1, 0.0), vec2(0.0))", 4, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        in["gl_vora_textureGRADEXT_sizes"] = {c.width, c.height};
        EXPECT_NEAR(c.minified ? point : bilinear, lookup(decls, c.expr, in, false), 2e-3f);
    }
}

// The face's s and t of a direction (the cube-map selection rule) over the major axis's magnitude, halved.
void face_projection(const float v[3], int face, float st[2])
{
    static const int axes[6][3] = {{-3, -2, 1}, {3, -2, 1}, {1, 3, 2}, {1, -3, 2}, {1, -2, 3}, {-1, -2, 3}};
    const int *a = axes[face];
    const float major = std::fabs(v[a[2] - 1]);
    for (int k = 0; k < 2; ++k) st[k] = 0.5f * (a[k] < 0 ? -v[-a[k] - 1] : v[a[k] - 1]) / major;
}

TEST(PpGradientLookup, CubeLevelComesFromTheFaceProjectionsOfTheGradients)
{
    const std::string decls = "uniform samplerCube s;\nvarying vec3 d;\n";
    const float dirs[6][3] = {{1, 0.1f, 0.2f}, {-1, 0.1f, 0.2f}, {0.1f, 1, 0.2f},
                              {0.1f, -1, 0.2f}, {0.1f, 0.2f, 1}, {0.1f, 0.2f, -1}};
    const struct {
        float dx[3], dy[3];
    } gradients[] = {
        {{0.5f, 0.5f, 0.5f}, {0, 0, 0}}, {{0.01f, 0.01f, 0.01f}, {0, 0, 0}}, {{0, 0, 0}, {0.5f, 0.5f, 0.5f}},
        {{0, 0.6f, 0}, {0.02f, 0, 0.02f}}, {{0.02f, 0, 0}, {0, 0, 0.3f}},
    };
    for (int face = 0; face < 6; ++face) {
        const float *d = dirs[face];
        pp_e2e::inputs in;
        in["d"] = {d[0], d[1], d[2]};
        in["gl_vora_textureGRADEXT_sizes"] = {2.0f, 2.0f};
        // The graphics library's face table: signed one-based indices of s, t and the major axis.
        in["gl_vora_CubeGradEncConst"] = {-3, -2, 1, -1, 3, -2, 1, -1, 1, 3, 2, -1,
                                          1, -3, 2, -1, 1, -2, 3, -1, -1, -2, 3, -1};
        const float point = lookup(decls, "textureCubeLodEXT(s, d, 2.0)", in, true);
        const float bilinear = lookup(decls, "textureCubeLodEXT(s, d, -2.0)", in, true);
        // A texel of the face the direction selects.
        ASSERT_NEAR((40 * face + 15) / 255.0f, point, 16 / 255.0f) << "face " << face;
        ASSERT_GT(std::fabs(point - bilinear), 5e-3f) << "face " << face;
        for (const auto &g : gradients) {
            float c[2], level = -INFINITY;
            face_projection(d, face, c);
            for (const float *delta : {g.dx, g.dy}) {
                const float moved[3] = {d[0] + delta[0], d[1] + delta[1], d[2] + delta[2]};
                float m[2];
                face_projection(moved, face, m);
                const float sx = (c[0] - m[0]) * 2.0f, sy = (c[1] - m[1]) * 2.0f;
                level = std::fmax(level, 0.5f * std::log2(sx * sx + sy * sy));
            }
            const std::string expr = "textureCubeGradEXT(s, d, vec3(" + std::to_string(g.dx[0]) + ", " +
                                     std::to_string(g.dx[1]) + ", " + std::to_string(g.dx[2]) + "), vec3(" +
                                     std::to_string(g.dy[0]) + ", " + std::to_string(g.dy[1]) + ", " +
                                     std::to_string(g.dy[2]) + "))";
            SCOPED_TRACE(expr + " face " + std::to_string(face) + " level " + std::to_string(level));
            ASSERT_GT(std::fabs(level), 0.2f) << "a case too near level 0 to tell the filters apart";
            EXPECT_NEAR(level > 0 ? point : bilinear, lookup(decls, expr, in, true), 2e-3f);
        }
        // The first three components of a wider vector as the coordinate: the same lookup.
        pp_e2e::inputs wide = in;
        wide.erase("d");
        wide["d4"] = {d[0], d[1], d[2], 7.0f};
        EXPECT_EQ(lookup(decls, "textureCubeGradEXT(s, d, vec3(0.5), vec3(0.0))", in, true),
                  lookup("uniform samplerCube s;\nvarying vec4 d4;\n",
                         "textureCubeGradEXT(s, d4.xyz, vec3(0.5), vec3(0.0))", wide, true))
            << "face " << face;
    }
}

}  // namespace
