// Generated fragment shaders run on the device model's pixel processor,
// checked against the program's CPU evaluation (whose equations the program
// tests check), and the generator's memory use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/essl_mem.h"
#include "essl/shadergen_interface.h"
#include "frontend/frontend.h"
#include "ir_eval.h"
#include "shadergen_support.h"
#include "shadergen_vorak3/shadergen_vorak3.h"
#include "shared/vk3_texel_format.h"
#include "shared/vk3_texture_descriptor.h"
#include "sim/pp/pp_run.h"

using namespace essl;
using namespace shadergen_test;

namespace {

// Fragment states are packed into words, compiled by the generator, run on a simulated quad and
// compared with a CPU evaluation of the same state. SetUp fills the textures, their descriptors
// and the named inputs; check reads the colour sources from that one set for both sides, so a
// difference points at the compiled program. Tests vary the state, and sometimes the inputs,
// before they call check. The last test stands apart: it goes through the public entry point with
// a counting allocator and looks at the container header and at leaks. REV is used for both the
// compiled program and the oracle.
constexpr unsigned REV = 0x00010000u;
constexpr u32 kTexBase = 0x10000;
// Slots 0-7 serve the plain units; an external unit u takes three planes from 8 + 3u, so unit 7
// ends at slot 31.
constexpr unsigned kSamplerSlots = 32;

// One 1x1 ARGB texture per sampler slot; slot k holds texel k * 8 + 16 in red,
// k * 4 + 64 in green, 200 - k * 2 in blue and 128 + k * 3 in alpha.
float texel(unsigned slot, unsigned c)
{
    // Slot 8, the first external plane, gives 80, 96, 184 and 152, so a lookup through the wrong
    // slot or a swapped channel changes the colour.
    const unsigned v[4] = {slot * 8 + 16, slot * 4 + 64, 200 - slot * 2, 128 + slot * 3};
    return static_cast<float>(v[c]) / 255.0f;
}

class FragmentOnPp : public essl_test::TargetTest {
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // tested here before the fixture is filled.
        TargetTest::SetUp();
        if (HasFatalFailure()) return;
        for (unsigned slot = 0; slot < kSamplerSlots; ++slot) {
            u32 *td = descriptors[slot];
            // Textures lie 64 bytes apart: slot 3 is at 0x100C0. This address, the offset written
            // below and the memory callback in check must agree.
            point_sampled_argb_descriptor(td, 1, kTexBase + 64 * slot);
            u32 argb = 0;
            // Alpha is shifted in first and ends in the top byte, blue in the lowest. Slot 0 (red
            // 16, green 64, blue 200, alpha 128) packs to 0x801040C8.
            const unsigned order[4] = {3, 0, 1, 2};
            for (unsigned k = 0; k < 4; ++k)
                argb = argb << 8 | static_cast<u32>(std::lround(texel(slot, order[k]) * 255.0f));
            std::memcpy(&texels[64 * slot], &argb, 4);
        }
        // Keys are symbol names, with an index for array elements; check builds the same keys. The
        // fog distance 0.75 separates the fog modes: the factor is 0.75 for linear, about 0.59 for
        // exp2(-d) and about 0.68 for exp2(-d * d).
        in.values = {{"var_PrimaryColor", {0.5f, 0.25f, 1.0f, 0.5f}},
                     {"var_SpecularColor", {0.125f, 0.75f, 0.5f, 0.375f}},
                     {"var_PrimaryColorTwosided[0]", {0.1f, 0.2f, 0.3f, 0.4f}},
                     {"var_PrimaryColorTwosided[1]", {0.6f, 0.7f, 0.8f, 0.9f}},
                     {"var_SpecularColorTwosided[0]", {0.9f, 0.8f, 0.7f, 0.6f}},
                     {"var_SpecularColorTwosided[1]", {0.15f, 0.35f, 0.55f, 0.75f}},
                     {"var_FogDist", {0.75f, 0, 0, 0}},
                     {"var_ClipPlaneSignedDist", {0.0f, 0, 0, 0}},
                     {"StageConstant0", {0.3f, 0.6f, 0.9f, 0.7f}},
                     {"ConstantColor", {0.0f, 0.5f, 1.0f, 0.25f}},
                     {"FogColor", {0.25f, 0.5f, 0.75f, 0.0f}},
                     {"ClipPlaneTie", {-1.0f, 0, 0, 0}},
                     {"AddConstToRes", {0.0625f, 0.0625f, 0.0625f, 0.0625f}},
                     {"gl_vora_YUVCoefficients[0]", {0.0625f, -0.125f, 0.25f, 1.1640625f}},
                     {"gl_vora_YUVCoefficients[1]", {0.0f, -0.390625f, 2.015625f, 0.0f}},
                     {"gl_vora_YUVCoefficients[2]", {1.59375f, -0.8125f, 0.0f, 0.0f}}};
        // With w = 1 a projective lookup divides by one and lands on the same point as a plain
        // one.
        for (unsigned u = 0; u < 8; ++u) in.values["var_TexCoord" + std::to_string(u)] = {0.5f, 0.5f, 0.0f, 1.0f};
        // Constant 0 is set above, so this starts at 1. Constant 2 has f = 0.25 and becomes 0.25,
        // 0.75, 0.0625, 0.5625.
        for (unsigned k = 1; k < 8; ++k) {
            const float f = static_cast<float>(k) / 8.0f;
            in.values["StageConstant" + std::to_string(k)] = {f, 1.0f - f, f * f, 0.5f + f / 4.0f};
        }
        // The oracle's lookup. The coordinate is ignored because a 1x1 texture has one texel; the
        // slot comes from the last digit of the name plus the plane offset. An external sampler
        // ending in 0 with offset 2 reads slot 0 + 2 + 8 = 10, the slot the simulated program
        // reaches through its descriptor.
        in.texture = [](const std::string &name, int offset, int, const vec4 &) {
            unsigned slot = static_cast<unsigned>(name.back() - '0') + static_cast<unsigned>(offset);
            if (name.find("External") != std::string::npos) slot += 8;
            return vec4{texel(slot, 0), texel(slot, 1), texel(slot, 2), texel(slot, 3)};
        };
    }

    // Generates the shader, runs it on one quad and checks it against the CPU evaluation.
    // Generates the shader for `s`; null when the back end refuses it. The
    // container is the caller's to free.
    translation_unit *generate(const fragment_shadergen_state &s, u32 **data, u32 *size)
    {
        return _fragment_shadergen_internal_generate_shader(&pool, &s, data, size, REV);
    }

    // Frees the container when check returns, including the early returns taken by a failing
    // ASSERT.
    struct freed {
        u32 *p;
        ~freed() { essl_test::malloc_free(p); }
    };

    // Compiles the state, places the inputs at the addresses the compiler assigned, runs the quad
    // and compares each lane with the oracle. A failing ASSERT leaves this function but not the
    // calling test, so a loop over cases goes on to the next one.
    void check(const char *name, const fragment_shadergen_state &s, float tolerance = 2e-3f)
    {
        u32 *data = nullptr;
        u32 size = 0;
        translation_unit *tu = generate(s, &data, &size);
        ASSERT_NE(nullptr, tu) << name;
        const freed container{data};
        const std::vector<u32> words = program_words(data, size);
        ASSERT_FALSE(words.empty()) << name;
        // The last 128 floats are the conversion rows of eight external samplers, 16 floats each,
        // starting at 80.
        float uniforms[80 + 128] = {};
        vora_sim::pp::PpProgramRun run;
        for (symbol_list *l = tu->uniforms; l != nullptr; l = l->next) {
            const symbol *sym = l->sym;
            const std::string sname(sym->name.ptr, sym->name.len);
            // A negative address would index before the array, and samplers reach the program
            // through descriptors, not uniforms.
            if (sym->address < 0 || sname.find("Sampler") != std::string::npos) continue;
            auto v = in.values.find(sname);
            // A uniform without a value here stays zero.
            if (v == in.values.end()) continue;
            for (unsigned c = 0; c < 4 && sym->address + c < 208; ++c) uniforms[sym->address + c] = v->second[c];
        }
        // The rows go to fixed places: row r of external unit 0 starts at 80 + 4r, so row 2 fills
        // 88-91. The other external units' rows stay zero, so a case that converts YUV must use
        // unit 0.
        for (unsigned row = 0; row < 3; ++row) {
            auto v = in.values.find("gl_vora_YUVCoefficients[" + std::to_string(row) + "]");
            if (v != in.values.end())
                for (unsigned c = 0; c < 4; ++c) uniforms[80 + 4 * row + c] = v->second[c];
        }
        // The run borrows pointers to the code, uniforms and descriptors, so these must stay alive
        // until the program has run.
        run.words = words.data();
        run.word_count = words.size();
        run.env.uniforms = uniforms;
        run.env.uniform_count = 208;
        run.env.descriptors = descriptors;
        run.env.descriptor_count = kSamplerSlots;
        run.env.memory = [this](u32 address, void *dst, size_t n) {
            // The lower bound is tested first because the subtraction is unsigned and would wrap
            // for a smaller address. The valid range is 0x10000 to 0x107FF.
            if (address < kTexBase || address - kTexBase + n > sizeof texels) return false;
            std::memcpy(dst, texels + (address - kTexBase), n);
            return true;
        };
        // The four lanes get identical inputs, so a single oracle result serves for the whole
        // quad.
        for (int lane = 0; lane < 4; ++lane) {
            vora_sim::pp::FragmentInput &f = run.quad.lane[lane];
            f.front_facing = in.front_facing != 0.0f;
            for (symbol_list *l = tu->fragment_varyings; l != nullptr; l = l->next) {
                const symbol *sym = l->sym;
                if (sym->address < 0) continue;
                const std::string sname(sym->name.ptr, sym->name.len);
                const bool array = sym->type->basic_type == TYPE_ARRAY_OF;
                // Two-sided colours are arrays of two elements, four components apart: element 1
                // of a varying at address 8 starts at 12.
                for (unsigned e = 0; e < (array ? 2u : 1u); ++e) {
                    auto v = in.values.find(array ? sname + "[" + std::to_string(e) + "]" : sname);
                    if (v == in.values.end()) continue;
                    const unsigned n = _essl_get_type_vec_size(array ? sym->type->child_type : sym->type);
                    // Copies as many components as the type has, so a scalar such as the fog
                    // distance does not overwrite a varying packed next to it.
                    for (unsigned c = 0; c < n; ++c) f.varyings[sym->address + 4 * e + c] = v->second[c];
                }
            }
        }
        vora_sim::pp::PpProgramResult result;
        ASSERT_TRUE(vora_sim_pp_run_program(run, &result)) << name << ": " << result.error;
        // The back end rewrites the program it compiles: the oracle is a fresh build.
        translation_unit *oracle = _fragment_shadergen_build_program(&pool, &s, REV, nullptr);
        ASSERT_NE(nullptr, oracle) << name;
        const fragment_result want = evaluate_fragment(oracle, in);
        for (int lane = 0; lane < 4; ++lane) {
            EXPECT_EQ(want.discarded, result.quad.lane[lane].discarded) << name;
            // A discarded fragment has no colour to compare.
            if (want.discarded) continue;
            for (unsigned c = 0; c < 4; ++c)
                EXPECT_NEAR(want.color[c], result.quad.lane[lane].color[c], tolerance) << name << " component " << c;
        }
    }

    // Shared by the simulated run and the oracle. Changes a test makes stay in force for its later
    // check calls.
    fragment_inputs in;
    u32 descriptors[kSamplerSlots][16];
    unsigned char texels[64 * kSamplerSlots] = {};
};

// One state that uses stage 0 at most: w0 is the global word, rgb and alpha are the two words of
// that stage.
struct env_case {
    const char *name;
    u32 w0, rgb, alpha;
};

constexpr unsigned T0 = ARG_TEXTURE_0, P = ARG_PRIMARY_COLOR, C = OPERAND_SRC_COLOR, A = OPERAND_SRC_ALPHA;

TEST_F(FragmentOnPp, ColoursFogAndRounding)
{
    // The first argument of globals holds the enable bits: 3 turns on both parts of stage 0, and 0
    // passes the chosen source straight to the result. The subtract case gives 0.375, 0, 0.5 with
    // alpha 0.125, green being clamped from -0.5. Both dot3 cases give 4 * 0.175 = 0.7 in RGB;
    // dot3 rgba also puts it in alpha, where dot3 rgb keeps the primary's 0.5.
    const env_case cases[] = {
        {"primary colour", globals(0, P, P), 0, 0},
        {"constant colour", globals(0, P, ARG_CONSTANT_COLOR), 0, 0},
        {"modulate colours", globals(3, P, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_MODULATE, ARG_SPECULAR_COLOR, C, P, C), stage_word(COMBINE_MODULATE, ARG_SPECULAR_COLOR, A, P, A)},
        {"add signed", globals(3, P, ARG_STAGE_RESULT_0), stage_word(COMBINE_ADD_SIGNED, ARG_CONSTANT_0, C, P, C),
         stage_word(COMBINE_ADD_SIGNED, ARG_CONSTANT_0, A, P, A)},
        {"subtract", globals(3, P, ARG_STAGE_RESULT_0), stage_word(COMBINE_SUBTRACT, P, C, ARG_SPECULAR_COLOR, C),
         stage_word(COMBINE_SUBTRACT, P, A, ARG_SPECULAR_COLOR, A)},
        {"interpolate", globals(3, P, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_INTERPOLATE, ARG_SPECULAR_COLOR, C, P, C, ARG_CONSTANT_0, A),
         stage_word(COMBINE_INTERPOLATE, ARG_SPECULAR_COLOR, A, P, A, ARG_CONSTANT_0, A)},
        {"dot3 rgb", globals(3, P, ARG_STAGE_RESULT_0), stage_word(COMBINE_DOT3_RGB, ARG_CONSTANT_0, C, P, C),
         stage_word(COMBINE_REPLACE, P, A)},
        {"dot3 rgba", globals(3, P, ARG_STAGE_RESULT_0), stage_word(COMBINE_DOT3_RGBA, ARG_CONSTANT_0, C, P, C),
         stage_word(COMBINE_REPLACE, P, A)},
        {"scaled rgb", globals(3, P, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_MODULATE, ARG_SPECULAR_COLOR, C, P, C, 0, 0, SCALE_TWO), stage_word(COMBINE_REPLACE, P, A)},
        {"fog linear", globals(0, P, P, FOG_LINEAR), 0, 0},
        {"fog exp", globals(0, P, P, FOG_EXP), 0, 0},
        {"fog exp2", globals(0, P, P, FOG_EXP2), 0, 0},
        {"two-sided", globals(0, P, P) | 1u << 29, 0, 0},
        {"rounding", globals(0, P, P) | 1u << 30, 0, 0},
    };
    for (const env_case &ec : cases) {
        // Zeroed words leave the other stages off.
        fragment_shadergen_state s{};
        s.bits[0] = ec.w0;
        s.bits[1] = ec.rgb;
        s.bits[2] = ec.alpha;
        check(ec.name, s);
    }
}

// Lookups need the back end's texture rule to accept a lookup whose sampler
// is resolved into its address record (no sampler operand).
TEST_F(FragmentOnPp, TextureEnvironment)
{
    // Bits 29-31 of a stage's RGB word select the texturing kind of the unit with the same number;
    // bit 29 of its alpha word replaces the coordinate with the point coordinate.
    const env_case cases[] = {
        {"modulate", globals(3, P, ARG_STAGE_RESULT_0), stage_word(COMBINE_MODULATE, T0, C, P, C),
         stage_word(COMBINE_MODULATE, T0, A, P, A)},
        {"add signed", globals(3, P, ARG_STAGE_RESULT_0), stage_word(COMBINE_ADD_SIGNED, T0, C, P, C),
         stage_word(COMBINE_ADD_SIGNED, T0, A, P, A)},
        {"subtract", globals(3, P, ARG_STAGE_RESULT_0), stage_word(COMBINE_SUBTRACT, P, C, T0, C),
         stage_word(COMBINE_SUBTRACT, P, A, T0, A)},
        {"interpolate", globals(3, P, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_INTERPOLATE, T0, C, P, C, ARG_CONSTANT_0, A),
         stage_word(COMBINE_INTERPOLATE, T0, A, P, A, ARG_CONSTANT_0, A)},
        {"dot3 rgb", globals(3, P, ARG_STAGE_RESULT_0), stage_word(COMBINE_DOT3_RGB, T0, C, P, C),
         stage_word(COMBINE_REPLACE, T0, A)},
        {"dot3 rgba", globals(3, P, ARG_STAGE_RESULT_0), stage_word(COMBINE_DOT3_RGBA, T0, C, P, C),
         stage_word(COMBINE_REPLACE, T0, A)},
        {"fog linear", globals(3, P, ARG_STAGE_RESULT_0, FOG_LINEAR), stage_word(COMBINE_MODULATE, T0, C, P, C),
         stage_word(COMBINE_MODULATE, T0, A, P, A)},
        {"projective", globals(3, P, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_REPLACE, T0, C) | static_cast<u32>(TEXTURE_2D_PROJ_W) << 29, stage_word(COMBINE_REPLACE, T0, A)},
        {"point sprite", globals(3, P, ARG_STAGE_RESULT_0), stage_word(COMBINE_MODULATE, T0, C, P, C),
         stage_word(COMBINE_MODULATE, T0, A, P, A) | 1u << 29},
        {"external yuv", globals(3, P, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_MODULATE, T0, C, P, C) | static_cast<u32>(TEXTURE_EXTERNAL) << 29,
         stage_word(COMBINE_MODULATE, T0, A, P, A)},
        {"external without transform", globals(3, P, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_REPLACE, T0, C) | static_cast<u32>(TEXTURE_EXTERNAL_NO_TRANSFORM) << 29,
         stage_word(COMBINE_REPLACE, T0, A)},
    };
    // Compiles the first case alone, so that a back end refusing lookups ends the test with one
    // clear message instead of a failure for each case.
    fragment_shadergen_state probe{};
    probe.bits[0] = cases[0].w0;
    probe.bits[1] = cases[0].rgb;
    probe.bits[2] = cases[0].alpha;
    u32 *data = nullptr;
    u32 size = 0;
    ASSERT_NE(nullptr, generate(probe, &data, &size)) << "the PP back end refuses the generated lookups";
    essl_test::malloc_free(data);
    for (const env_case &ec : cases) {
        fragment_shadergen_state s{};
        s.bits[0] = ec.w0;
        s.bits[1] = ec.rgb;
        s.bits[2] = ec.alpha;
        // The tolerance is just above one 8-bit step, 1/255 or about 0.0039.
        check(ec.name, s, 4e-3f);
    }
    // Two stages read one unit, sampled once.
    fragment_shadergen_state s{};
    // 0xF enables both parts of stages 0 and 1. The previous result, taken as the final source,
    // means stage 7; the disabled stages 2-7 pass stage 1's result on. Red is 0.5 * 24/255 +
    // 24/255, about 0.141.
    s.bits[0] = globals(0xF, P, ARG_PREVIOUS_STAGE_RESULT);
    s.bits[1] = stage_word(COMBINE_MODULATE, T0 + 1, C, P, C);
    s.bits[2] = stage_word(COMBINE_MODULATE, T0 + 1, A, P, A);
    s.bits[3] = stage_word(COMBINE_ADD, ARG_PREVIOUS_STAGE_RESULT, C, T0 + 1, C);
    s.bits[4] = stage_word(COMBINE_ADD, ARG_PREVIOUS_STAGE_RESULT, A, T0 + 1, A);
    check("shared unit", s, 4e-3f);
}

TEST_F(FragmentOnPp, ClipPlaneTie)
{
    fragment_shadergen_state s{};
    s.bits[0] = globals(0, ARG_PRIMARY_COLOR, ARG_PRIMARY_COLOR) | 1u << 31;
    struct clip_case {
        float d, tie;
    };
    // At distance zero the sign of the tie decides; otherwise the sign of distance times tie does,
    // and a negative value discards. The first and third cases are discarded, the second and
    // fourth kept.
    for (const clip_case cc : {clip_case{0.0f, -1.0f}, clip_case{0.0f, 1.0f}, clip_case{-2.0f, 1.0f},
                               clip_case{2.0f, 1.0f}}) {
        in.values["var_ClipPlaneSignedDist"] = {cc.d, 0, 0, 0};
        in.values["ClipPlaneTie"] = {cc.tie, 0, 0, 0};
        check(("clip " + std::to_string(cc.d) + " tie " + std::to_string(cc.tie)).c_str(), s);
    }
}

// Arbitrary states without texture sources: the model and the evaluation agree.
TEST_F(FragmentOnPp, ArbitraryColourStates)
{
    // A fixed seed makes the sequence of states the same on each run; the arithmetic wraps at 32
    // bits.
    u32 x = 777;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x;
    };
    unsigned ran = 0;
    for (int i = 0; i < 300 && ran < 40; ++i) {
        fragment_shadergen_state s{};
        for (u32 &w : s.bits) w = next();
        for (unsigned k = 1; k < 17; ++k) {
            // Clears bit 4 of each byte: source numbers drop to 0-15 and the scale field to 0 or
            // 1. This comes before the texture test below because it changes the source numbers
            // that test looks at.
            s.bits[k] &= ~0x10101010u;
            for (unsigned f = 0; f < 3; ++f) {
                const unsigned src = (s.bits[k] >> (8 * f)) & 31u;
                if (src >= ARG_TEXTURE_0 && src < ARG_TEXTURE_0 + 8)
                    s.bits[k] = (s.bits[k] & ~(31u << (8 * f))) | static_cast<u32>(ARG_SPECULAR_COLOR) << (8 * f);
            }
        }
        // Redraws the two 5-bit source fields of the global word, the input colour from 0-11 and
        // the result from 20-28.
        s.bits[0] = (s.bits[0] & ~(0x3FFu << 16)) | (next() % 12) << 16 | (20 + next() % 9) << 21;
        // States the program builder refuses are skipped without being counted; up to 300 draws
        // are made to reach 40 that build.
        if (_fragment_shadergen_build_program(&pool, &s, REV, nullptr) == nullptr) continue;
        ++ran;
        in.values["var_FogDist"] = {static_cast<float>(next() % 100) / 50.0f, 0, 0, 0};
        // Distances run from -2 to 2 and include zero. The tie keeps its -1 from SetUp, so here
        // positive distances and zero discard and negative ones are kept.
        in.values["var_ClipPlaneSignedDist"] = {static_cast<float>(next() % 5) - 2.0f, 0, 0, 0};
        check(("state " + std::to_string(i)).c_str(), s, 4e-3f);
    }
    // Catches a builder that refuses so many states that the comparison above hardly runs.
    EXPECT_EQ(40u, ran);
}

// Only the returned block outlives the call; a failing allocation anywhere
// gives null and leaks nothing.
TEST(FragmentGenerator, MemoryUseAndCores)
{
    fragment_shadergen_state s{};
    s.bits[0] = globals(3, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0, FOG_EXP) | 1u << 31;
    s.bits[1] = stage_word(COMBINE_MODULATE, ARG_SPECULAR_COLOR, OPERAND_SRC_COLOR, ARG_PRIMARY_COLOR, OPERAND_SRC_COLOR);
    s.bits[2] = stage_word(COMBINE_MODULATE, ARG_SPECULAR_COLOR, OPERAND_SRC_ALPHA, ARG_PRIMARY_COLOR, OPERAND_SRC_ALPHA);
    struct core_case {
        unsigned rev;
        u32 core;
    };
    // The core number in the header follows the revision: 5 for the family 0 revision, 7 for the
    // two others.
    for (const core_case cc : {core_case{0x00000006u, 5}, core_case{0x00010000u, 7}, core_case{0x00030000u, 7}}) {
        failing_allocator::reset();
        u32 size = 0;
        u32 *c = _gles_fragment_shadergen_generate_shader(&s, &size, cc.rev, failing_allocator::alloc,
                                                          failing_allocator::release);
        ASSERT_NE(nullptr, c) << std::hex << cc.rev;
        EXPECT_EQ(1u, failing_allocator::live());
        EXPECT_EQ(0, std::memcmp(c, "QBC1", 4));
        EXPECT_EQ(0, std::memcmp(c + 2, "CFRA", 4));
        EXPECT_EQ(cc.core, c[4]);
        // The size word does not count the tag and itself, the first 8 bytes.
        EXPECT_EQ(size - 8, c[1]);
        failing_allocator::release(c);
    }
    failing_allocator::reset();
    u32 size = 0;
    // This revision is refused: the result is null and no allocation may remain.
    EXPECT_EQ(nullptr, _gles_fragment_shadergen_generate_shader(&s, &size, 0x00020000u, failing_allocator::alloc,
                                                                failing_allocator::release));
    EXPECT_EQ(0u, failing_allocator::live());
    // Fail each allocation in turn.
    failing_allocator::reset();
    u32 *c =
        _gles_fragment_shadergen_generate_shader(&s, &size, REV, failing_allocator::alloc, failing_allocator::release);
    ASSERT_NE(nullptr, c);
    failing_allocator::release(c);
    // A successful run tells how many allocations there are to fail; the count must be read before
    // the next reset.
    const unsigned n = failing_allocator::calls();
    for (unsigned k = 1; k <= n; ++k) {
        failing_allocator::reset(k, false);
        c = _gles_fragment_shadergen_generate_shader(&s, &size, REV, failing_allocator::alloc,
                                                     failing_allocator::release);
        EXPECT_EQ(nullptr, c) << "allocation " << k;
        // Releases a block returned against expectation, so that the leak check below reports real
        // leaks alone.
        failing_allocator::release(c);
        EXPECT_EQ(0u, failing_allocator::live()) << "allocation " << k;
    }
}

}  // namespace
