// Generated fragment shaders with external (YUV) texture units, linked as the
// graphics library links them and run on the device model's pixel processor:
// the planes lie at the units' fixed sampler slots, the coefficient rows where
// the program's sampler cache puts them, and the colours are computed by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/vora_base_context.h"
#include "essl/shadergen_interface.h"
#include "shadergen_support.h"
#include "shadergen_vorak3/shadergen_vorak3.h"
#include "shared/binary_shader/bs_object.h"
#include "shared/vk3_texel_format.h"
#include "shared/vk3_texture_descriptor.h"
#include "sim/pp/pp_run.h"
#include "tests/binary_shader/bs_compile.h"
#include "tests/binary_shader/bs_test_builder.h"
#include "tests/support/vora_test_support.h"

using namespace essl;
using namespace shadergen_test;

namespace {

constexpr unsigned REV = 0x00010000u;
constexpr u32 kTexBase = 0x10000;

class ExternalUnits : public vora_test::ModelContextTest {};

// Coefficient rows c0, c1, c2 and the flag row of one conversion.
struct conversion {
    float rows[16];
};
// R = 0.5 Y + 0.25 U, B = 0.5 Y + 0.25 V.
const conversion kP = {{0, 0, 0, 0.5f, 0.25f, 0, 0, 0, 0, 0, 0.25f, 0, 1, 0, 0, 0}};
// R = 0.125 + 0.25 Y + 0.5 V, B = 0.125 + 0.25 Y + 0.5 U.
const conversion kQ = {{0.125f, 0, 0.125f, 0.25f, 0, 0, 0.5f, 0, 0.5f, 0, 0, 0, 1, 0, 0, 0}};
// The rows of an image that needs no conversion.
const conversion kNone = {{0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0, 0, 0, 0}};

// Stage 0 keeps the red of unit a, stage 1 the blue of unit b, stage 2 adds
// them. External unit u's planes are sampler slots 8 + 3u to 10 + 3u (a unit
// without conversion samples the first); planes hold single L8 texels, which
// read (L, L, L, 1). The coefficient rows of each unit go where the linked
// program's sampler cache puts its sampler's.
TEST_F(ExternalUnits, EachUnitReadsItsOwnPlanesAndCoefficients)
{
    struct unit {
        unsigned kind;
        const conversion *rows;
        unsigned char texels[3];
    };
    const struct {
        const char *name;
        unsigned a, b;
        unit units[2];
        float red, blue;
    } cases[] = {
        {"two conversions", 0, 1, {{TEXTURE_EXTERNAL, &kP, {40, 80, 120}}, {TEXTURE_EXTERNAL, &kQ, {160, 200, 240}}},
         40.0f, 171.875f},
        {"conversion, then plain", 0, 1,
         {{TEXTURE_EXTERNAL, &kP, {40, 80, 120}}, {TEXTURE_EXTERNAL_NO_TRANSFORM, &kNone, {100, 0, 0}}}, 40.0f, 100.0f},
        {"plain, then conversion", 0, 1,
         {{TEXTURE_EXTERNAL_NO_TRANSFORM, &kNone, {100, 0, 0}}, {TEXTURE_EXTERNAL, &kQ, {160, 200, 240}}}, 100.0f,
         171.875f},
        {"one conversion on unit 1", 1, 1, {{TEXTURE_2D, nullptr, {0, 0, 0}}, {TEXTURE_EXTERNAL, &kP, {160, 200, 240}}},
         130.0f, 140.0f},
    };
    const u32 C = OPERAND_SRC_COLOR, A = OPERAND_SRC_ALPHA;
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        fragment_shadergen_state s{};
        s.bits[0] = globals(0x3F, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0 + 2);
        s.bits[1] = stage_word(COMBINE_MODULATE, ARG_TEXTURE_0 + tc.a, C, ARG_CONSTANT_0, C);
        s.bits[3] = stage_word(COMBINE_MODULATE, ARG_TEXTURE_0 + tc.b, C, ARG_CONSTANT_0 + 1, C);
        s.bits[5] = stage_word(COMBINE_ADD, ARG_STAGE_RESULT_0, C, ARG_STAGE_RESULT_0 + 1, C);
        for (unsigned k = 2; k <= 6; k += 2) s.bits[k] = stage_word(COMBINE_REPLACE, ARG_PRIMARY_COLOR, A);
        for (unsigned u = 0; u < 2; ++u) s.bits[1 + 2 * u] |= tc.units[u].kind << 29;
        u32 size = 0;
        u32 *c = _gles_fragment_shadergen_generate_shader(&s, &size, REV, essl_test::malloc_alloc,
                                                          essl_test::malloc_free);
        ASSERT_NE(nullptr, c);
        bst::B b;
        b.d.assign(reinterpret_cast<u8 *>(c), reinterpret_cast<u8 *>(c) + size);
        const std::vector<u32> words = program_words(c, size);
        essl_test::malloc_free(c);
        bst::Shader fs;
        ASSERT_EQ(VORA_ERR_NO_ERROR, fs.load(BS_GL_FRAGMENT_SHADER, b)) << fs.log();
        bst::Shader vs;
        ASSERT_EQ(VORA_ERR_NO_ERROR,
                  vs.load(BS_GL_VERTEX_SHADER,
                          bst::compile(SHADER_KIND_VERTEX_SHADER,
                                       "attribute vec4 p; varying vec4 var_TexCoord0, var_TexCoord1, var_PrimaryColor;\n"
                                       "void main() { var_TexCoord0 = p; var_TexCoord1 = p; var_PrimaryColor = p;"
                                       " gl_Position = p; }\n")))
            << vs.log();
        bs_program po;
        __vora_program_binary_state_init(&po);
        ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_link_binary_shaders(ctx_, &po, &vs.so, &fs.so)) << bst::log_text(&po.log);
        std::vector<float> uniforms(po.fragment_shader_uniforms.array,
                                    po.fragment_shader_uniforms.array + po.fragment_shader_uniforms.cellsize);
        for (u32 n = 0; n < po.samplers.num_samplers; n++) {
            const bs_sampler_info &info = po.samplers.info[n];
            const std::string name = info.symbol->name;
            if (info.YUV == VORA_FALSE || name.compare(0, 20, "StageSamplerExternal") != 0) continue;
            const conversion *rows = tc.units[name[20] - '0'].rows;
            ASSERT_NE(nullptr, rows) << name;
            ASSERT_LE(static_cast<size_t>(info.YUV_metadata_index) + 16, uniforms.size());
            std::copy(rows->rows, rows->rows + 16, uniforms.begin() + info.YUV_metadata_index);
        }
        __vora_program_binary_state_reset(&po);
        // "StageConstant0" and "StageConstant1".
        const float constants[8] = {1, 0, 0, 1, 0, 0, 1, 1};
        std::copy(constants, constants + 8, uniforms.begin() + 44);
        u32 descriptors[32][16];
        unsigned char texels[64 * 32] = {};
        for (unsigned slot = 0; slot < 32; ++slot) {
            u32 *td = descriptors[slot];
            vk3_texture_descriptor_set_defaults(td);
            VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_L_8);
            VORA_TD_SET_TEXTURE_DIMENSION_S(td, 1);
            VORA_TD_SET_MIPMAP_ADDRESS_0(td, (kTexBase + 64 * slot) / 64u);
            VORA_TD_SET_POINT_SAMPLE_MINIFY(td, 1);
            VORA_TD_SET_POINT_SAMPLE_MAGNIFY(td, 1);
        }
        for (unsigned u = 0; u < 2; ++u)
            if (tc.units[u].kind != TEXTURE_2D)
                for (unsigned q = 0; q < 3; ++q) texels[64 * (8 + 3 * u + q)] = tc.units[u].texels[q];
        vora_sim::pp::PpProgramRun run;
        run.words = words.data();
        run.word_count = words.size();
        run.env.uniforms = uniforms.data();
        run.env.uniform_count = static_cast<u32>(uniforms.size());
        run.env.descriptors = descriptors;
        run.env.descriptor_count = 32;
        run.env.memory = [&texels](u32 address, void *dst, size_t n) {
            if (address < kTexBase || address - kTexBase + n > sizeof texels) return false;
            std::memcpy(dst, texels + (address - kTexBase), n);
            return true;
        };
        for (int lane = 0; lane < 4; ++lane)
            for (float &v : run.quad.lane[lane].varyings) v = 0.5f;
        vora_sim::pp::PpProgramResult result;
        ASSERT_TRUE(vora_sim_pp_run_program(run, &result)) << result.error;
        EXPECT_NEAR(tc.red, result.quad.lane[0].color[0] * 255.0f, 1.0f);
        EXPECT_NEAR(tc.blue, result.quad.lane[0].color[2] * 255.0f, 1.0f);
    }
}

}  // namespace
