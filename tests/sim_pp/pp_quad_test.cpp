// Quads: derivatives and implicit levels of detail across the four lanes, lanes that branch
// apart, discards per lane, and the rules the interpreter checks for compiled code.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/vk3_texture_descriptor.h"
#include "sim/pp/pp_run.h"
#include "pp_asm.h"
#include "pp_programs.h"

namespace {

using namespace vora_sim::pp;
using namespace pp_asm;

/* The quad at pixels (10, 20) to (11, 21). */
PpProgramRun quad_run(const std::vector<u32> &words)
{
    PpProgramRun run;
    // The run keeps a pointer to the caller's words, not a copy, so the vector must live until the
    // program has run. A temporary passed within the same full expression as the run call lives
    // long enough.
    run.words = words.data();
    run.word_count = words.size();
    // Bit 0 of the lane number selects the column and bit 1 the row; positions are pixel centres,
    // so lane 3 sits at (11.5, 21.5).
    for (int i = 0; i < 4; ++i) {
        run.quad.lane[i].position[0] = 10.5f + (i & 1);
        run.quad.lane[i].position[1] = 20.5f + (i >> 1);
    }
    return run;
}

// Operation 31 passes its first operand through, so the second is only a filler. The mask picks
// the components written, with bit 0 for x: 0x2 writes y alone.
Fields mov4(u32 from, u32 to = 0, u32 mask = 0xF) { return vec_alu(31, vec(from), vec(0), to, mask); }
Fields pos_into(u32 reg) { return var(11, 0, 0, 15, 0, static_cast<int>(reg), 0xF); }

/* r1 = position; r1.z = x * y; then r0.x = d/dx (x * y), r0.y = d/dy (x * y), r0.z = d/dx x. */
std::vector<Word> derivative_program()
{
    // Scalar operands number single components as register * 4 + component: 4 and 5 are r1.x and
    // r1.y, and the destination 6 is r1.z. In the same way 12 * 4 is r12.x, the first embedded
    // constant.
    Word pos = word({{Unit::Var, pos_into(1)}, {Unit::Mul1, sca_alu(0, sca(4), sca(5), 6)}});
    // Swizzle 0x0A takes two bits per component from the low end, giving z, z, x, x. With mask
    // 0x5, r0.x gets the x derivative of r1.z and r0.z that of r1.x. Operation 20 differentiates
    // along x and 21 along y; both take the value and its negation as operands.
    Word derivatives = word({{Unit::Add4, vec_add(20, vec(1, 0x0A), vec(1, 0x0A, false, true), 0, 0x5)},
                             {Unit::Add1, sca_add(21, sca(6), sca(6, false, true), 1)}});
    // A word that needs values from the neighbouring lanes must carry this bit, or the interpreter
    // refuses the program.
    derivatives.rendezvous = true;
    return {pos, derivatives};
}

TEST(PpQuad, DerivativesAcrossTheQuad)
{
    std::vector<u32> words = program(derivative_program());
    PpProgramRun run = quad_run(words);
    run.quad.covered[3] = false; /* a helper lane still lends its values */
    PpProgramResult result;
    ASSERT_TRUE(vora_sim_pp_run_program(run, &result)) << result.error;
    // In the top row the difference along x is 11.5 * 20.5 - 10.5 * 20.5 = 20.5; in the bottom row
    // it is 21.5.
    for (int i = 0; i < 4; ++i) {
        const float *c = result.quad.lane[i].color;
        EXPECT_FLOAT_EQ(20.5f + (i >> 1), c[0]) << "lane " << i; /* d(xy)/dx = y of the row */
        EXPECT_FLOAT_EQ(10.5f + (i & 1), c[1]) << "lane " << i; /* d(xy)/dy = x of the column */
        EXPECT_FLOAT_EQ(1.0f, c[2]) << "lane " << i;
    }
}

TEST(PpQuad, ImplicitLevelOfDetailFromTheCoordinateFootprint)
{
    /* Four texels 0, 85, 170, 255; point sampling when minifying, bilinear when magnifying. */
    const u8 texels[4] = {0, 85, 170, 255};
    u32 td[16];
    vk3_texture_descriptor_set_defaults(td);
    VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_L_8);
    VORA_TD_SET_TEXTURE_DIMENSION_S(td, 4);
    // The descriptor counts addresses in units of 64 bytes.
    VORA_TD_SET_MIPMAP_ADDRESS_0(td, 0x1000u / 64u);
    VORA_TD_SET_POINT_SAMPLE_MINIFY(td, 1);
    // Across a width of 4 texels a step of 0.5 moves 2 texels per pixel, which minifies, and 0.01
    // moves 0.04, which magnifies. Lane 0 samples at the same coordinate both times, so only its
    // neighbours' coordinates can change the result.
    for (float step : {0.5f, 0.01f}) {
        PpProgramRun run = quad_run(pp_programs::kTexturing);
        run.env.descriptors = &td;
        run.env.descriptor_count = 1;
        run.env.memory = [&texels](u32 address, void *dst, size_t size) {
            // The lower bound is tested first because the subtraction would wrap for a smaller
            // address. Returning false refuses the access.
            if (address < 0x1000u || address - 0x1000u + size > 4) return false;
            std::memcpy(dst, texels + (address - 0x1000u), size);
            return true;
        };
        for (int i = 0; i < 4; ++i) {
            run.quad.lane[i].varyings[0] = 0.5f + (i & 1) * step;
            run.quad.lane[i].varyings[1] = 0.5f;
        }
        PpProgramResult result;
        ASSERT_TRUE(vora_sim_pp_run_program(run, &result)) << result.error;
        // Coordinate 0.5 is texel position 2.0. Point sampling takes texel 2, which is 170;
        // bilinear filtering lies midway between the centres of texels 1 and 2 and averages 85 and
        // 170.
        float want = step > 0.1f ? 170 / 255.0f : (85 + 170) / 2.0f / 255.0f;
        EXPECT_FLOAT_EQ(want, result.quad.lane[0].color[0]) << "coordinate step " << step;
    }
}

TEST(PpQuad, LanesBranchApartAndDiscardOnTheirOwn)
{
    /* Lanes of the left column (x < 11) jump over a word that sets r0.y; the right column
     * discards when its y is below 21 (lane 1). */
    Word pos = word({{Unit::Var, pos_into(1)}, {Unit::Branch, branch(0, kCmpLt, 4, 12 * 4)}}, {half_int(11)}); /* 11.0 */
    // Jump targets are indices into the list of instruction words, so 2 is the word named end.
    // Lanes at x = 10.5 pass the test against 11 and jump; those at 11.5 fall through.
    pos.jump_to = 2;
    // Sets r0.y from the second constant, then discards when r1.y is below the third constant, 21:
    // lane 1 at 20.5 goes, lane 3 at 21.5 stays.
    Word right = word({{Unit::Mul4, mov4(12, 0, 0x2)}, {Unit::Branch, branch(3, kCmpLt, 5, 12 * 4 + 2, 15)}},
                      {kOne, kOne, half_int(21)});
    Word end = word({{Unit::Add1, sca_add(31, sca(12 * 4), sca(0), 0)}}, {kTwo});
    PpProgramResult result;
    std::vector<u32> words = program({pos, right, end});
    ASSERT_TRUE(vora_sim_pp_run_program(quad_run(words), &result)) << result.error;
    const bool discarded[4] = {false, true, false, false};
    const float green[4] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(discarded[i], result.quad.lane[i].discarded) << "lane " << i;
        if (!discarded[i]) {
            EXPECT_EQ(green[i], result.quad.lane[i].color[1]) << "lane " << i;
        }
    }
    // Lane 0 runs the first and last words. Lane 1 runs the first two and stops at its discard;
    // had it gone on, it would count 3.
    EXPECT_EQ(2u, result.quad.lane[0].instructions);
    EXPECT_EQ(2u, result.quad.lane[1].instructions);

    /* A negative component of the mask discards (alt_kill): position - (11, 21) is negative in
     * x or y for every lane but lane 3. */
    Word shift = word({{Unit::Var, pos_into(1)}});
    // Setting the sign bit of a half float negates it, so adding these constants subtracts (11,
    // 21). Lane 1 gets (0.5, -0.5) and lane 3 gets (0.5, 0.5).
    Word minus = word({{Unit::Add4, vec_add(0, vec(1), vec(12), 1, 0x3)}}, {static_cast<u16>(half_int(11) | 0x8000), static_cast<u16>(half_int(21) | 0x8000)});
    // Looks at r1, given as 1 * 4, under the mask for x and y; z and w were not shifted and must
    // stay out of the decision.
    Word kill = word({{Unit::Branch, branch(8, kCmpAlways, 0, 0, 0, 1 * 4, 0x3)}});
    words = program({shift, minus, kill});
    ASSERT_TRUE(vora_sim_pp_run_program(quad_run(words), &result)) << result.error;
    const bool alt[4] = {true, true, true, false};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(alt[i], result.quad.lane[i].discarded) << "alt_kill lane " << i;
}

TEST(PpQuad, ControlTransfers)
{
    /* main: call f, then r0.y = 2 and end; f: r0.x = 1, return. */
    Word call = word({{Unit::Branch, branch(4, kCmpAlways)}});
    call.jump_to = 2;
    call.stop = true;
    Word after = word({{Unit::Add1, sca_add(31, sca(12 * 4), sca(0), 1)}}, {kTwo});
    // The word that ends the program is not the last in the list here, so the end mark is set by
    // hand and the list goes to assemble_program directly.
    after.eop = true;
    Word f = word({{Unit::Add1, sca_add(31, sca(12 * 4), sca(0), 0)}, {Unit::Branch, branch(5, kCmpAlways)}}, {kOne});
    f.stop = true;
    std::vector<u32> words = assemble_program({call, after, f});
    PpProgramResult result;
    ASSERT_TRUE(vora_sim_pp_run_program(quad_run(words), &result)) << result.error;
    // The 1 shows that the function ran, and the 2 below that it returned to the word after the
    // call.
    EXPECT_EQ(1.0f, result.quad.lane[0].color[0]);
    EXPECT_EQ(2.0f, result.quad.lane[0].color[1]);

    /* A relative jump by r1.x words (the distance to the last word) skips the middle word. */
    Word set = word({{Unit::Add1, sca_add(31, sca(12 * 4), sca(0), 4)}}, {kOne});
    // The jump distance is read from scalar 4, which is r1.x, written by the word before.
    Word rel = word({{Unit::Branch, branch(6, kCmpAlways, 0, 0, 0, 4)}});
    rel.stop = true;
    Word skipped = word({{Unit::Add1, sca_add(31, sca(12 * 4), sca(0), 0)}}, {kFive});
    Word last = word({{Unit::Add1, sca_add(31, sca(12 * 4), sca(0), 1)}}, {kThree});
    last.eop = true;
    // The distance is in 32-bit code words, not instructions, and counts from the start of the
    // jumping word. Assembling that word and the skipped one on their own gives their encoded
    // size.
    u32 distance = static_cast<u32>(assemble_program({rel, skipped}).size());
    // Replaces the constant the word was built with, which only held the place until the distance
    // was known.
    set.c0 = {half_int(distance)};
    words = assemble_program({set, rel, skipped, last});
    ASSERT_TRUE(vora_sim_pp_run_program(quad_run(words), &result)) << result.error;
    // A value of 5 here would mean that the skipped word had run.
    EXPECT_EQ(0.0f, result.quad.lane[0].color[0]);
    EXPECT_EQ(3.0f, result.quad.lane[0].color[1]);

    /* A conditional end: taken for the left column only. */
    Word pos = word({{Unit::Var, pos_into(1)}, {Unit::Branch, branch(1, kCmpLt, 4, 12 * 4)}}, {half_int(11)});
    Word mark = word({{Unit::Add1, sca_add(31, sca(12 * 4), sca(0), 0)}}, {kOne});
    words = program({pos, mark});
    ASSERT_TRUE(vora_sim_pp_run_program(quad_run(words), &result)) << result.error;
    // Lane 0 ended at its first word and keeps the initial zero, while lane 1 went on to the word
    // that writes 1.
    EXPECT_EQ(0.0f, result.quad.lane[0].color[0]);
    EXPECT_EQ(1.0f, result.quad.lane[1].color[0]);
}

TEST(PpQuad, RulesForCompiledCodeAreChecked)
{
    // Register 13 is the second embedded constant, and swizzle 0xE4 keeps the components in order.
    // The word is refused as the first of a program but accepted behind an empty one, as the end
    // of this test shows.
    Word reads_c1 = word({{Unit::Var, var(4, 0, 0, 13, 0xE4, 0, 0xF)}}, {}, {kOne});
    Word derivatives_no_bit = derivative_program()[1];
    // The word is otherwise the one DerivativesAcrossTheQuad runs with success, so the missing bit
    // alone causes the refusal.
    derivatives_no_bit.rendezvous = false;
    Word call = word({{Unit::Branch, branch(4, kCmpAlways)}});
    call.jump_to = 1;
    // The load takes its index from r12.x, an embedded constant, in the first word of a called
    // function, where the same limit holds as at the start of a program.
    Word callee = word({{Unit::Load, load(0, 0, 0, 12 * 4)}}, {kZero});
    /* Left lanes jump to one derivative word, right lanes fall through to another. */
    Word split = word({{Unit::Var, pos_into(1)}, {Unit::Branch, branch(0, kCmpLt, 4, 12 * 4)}}, {half_int(11)});
    // Left lanes wait at d2 and right lanes at d1. Both words need the whole quad, so neither
    // group can be served.
    split.jump_to = 2;
    Word d1 = derivative_program()[1];
    d1.eop = true;
    Word d2 = derivative_program()[1];
    Word deep = word({{Unit::Branch, branch(4, kCmpAlways)}});
    // The call targets its own word, so it nests until the depth limit of 64 stops it.
    deep.jump_to = 0;
    /* r1 = r0 * r0.x in the lookup unit's vector form; r2.x = r0[0] by the store unit. */
    const Fields lut_by_scalar = {{3, 2}, {0xE4, 8}, {0, 4}, {0, 8}, {0xF, 4}, {1, 4}};
    const Fields ld_subreg = store(5, 0, 0, 2 * 4, 0, false, 0);
    /* The derivative word beside a stack store, or beside a load at the index in r0.x. */
    Word derivatives_storing = derivative_program()[1];
    derivatives_storing.units.push_back({Unit::Store, store(3, 0, 0, 0, 0, false, 0)});
    // Load operation 0 reads a uniform and 3 reads the stack, both at the index in r0.x. Beside a
    // derivative the first is refused and the second accepted, so the two programs differ in this
    // operation alone.
    auto derivatives_loading = [](u32 load_op) {
        Word w = derivative_program()[1];
        w.units.insert(w.units.begin(), {Unit::Load, load(load_op, 0, 0, 0)});
        return w;
    };
    // The reason need only occur somewhere in the error text. The fault kind separates programs
    // that break a rule from features the model does not cover.
    struct Case {
        const char *name;
        std::vector<u32> words;
        RunFault fault;
        const char *reason;
    } cases[] = {
        {"pad word missing", program({reads_c1}), RunFault::Program, "first word of a program or function reads the embedded constant register 13 in its varying unit"},
        {"called function's first word", program({call, callee}), RunFault::Program, "register 12 in its load unit"},
        {"load result without a load", program({word({{Unit::Mul4, mov4(15)}})}), RunFault::Program, "without a load unit"},
        {"load result read by the texture unit", program({word({{Unit::Var, var(0, 1, 0, 15, 0, -1, 0)},
                                                                 {Unit::Tex, tex(0, 0xE4, true, 1, 15 * 4)},
                                                                 {Unit::Load, load(0, 0, 0)}})}),
         RunFault::Program, "at the step that produces it"},
        {"rendezvous bit missing", program({derivative_program()[0], derivatives_no_bit}), RunFault::Program, "lacks the rendezvous bit"},
        {"lanes meet different derivative words", assemble_program({split, d1, d2}), RunFault::Program, "meet different words"},
        {"write to a pseudo register", program({word({{Unit::Mul4, mov4(0, 15)}})}), RunFault::Program, "pseudo register 15"},
        {"return without a call", program({word({{Unit::Branch, branch(5, kCmpAlways)}})}), RunFault::Program, "return without a call"},
        {"endless recursion", program({deep}), RunFault::Program, "calls nest deeper than 64"},
        {"uniform beyond the uniforms", program({word({{Unit::Load, load(0, 2, 3)}})}), RunFault::Program, "outside the 0 uniform components"},
        {"alt_kill under a comparison", program({word({{Unit::Branch, branch(8, kCmpLt, 0, 0, 0, 0, 1)}})}), RunFault::Unmodelled, "alt_kill"},
        {"stack beyond its rows", program({word({{Unit::Store, store(3, 0, 2, 0, 0, false, 0)}})}), RunFault::Program, "outside the 0 components"},
        {"varying beyond the varyings", program({word({{Unit::Var, var(0, 3, 0, 15, 12 << 2, 0, 0xF)}})}), RunFault::Program, "outside the 48"},
        {"a call that moves the stack", program({word({{Unit::Branch, branch(4, kCmpNever, 0, 0, 2)}})}), RunFault::Unmodelled, "moves the stack pointer"},
        {"multiplier w1", program({word({{Unit::Mul4, vec_alu(4, vec(0), vec(0), 0, 0xF)}})}), RunFault::Unmodelled, "mul_w1 is not modelled"},
        {"lookup vector result beside a sub-register load", program({word({{Unit::Lut, lut_by_scalar}, {Unit::Store, ld_subreg}})}),
         RunFault::Program, "need the same resource"},
        {"first arctangent step beside a stack store",
         program({word({{Unit::Lut, {{1, 2}, {9, 4}, {0, 1}, {0, 1}, {1, 6}, {0, 1}, {0, 1}, {0, 6}, {0x7, 4}, {1, 4}}},
                        {Unit::Store, store(3, 0, 0, 0, 0, false, 0)}})}),
         RunFault::Program, "need the same resource"},
        {"derivative beside a stack store", program({derivative_program()[0], derivatives_storing}), RunFault::Program,
         "needs the neighbouring fragments holds a stack store"},
        {"derivative beside a uniform read at an index", program({derivative_program()[0], derivatives_loading(0)}),
         RunFault::Program, "needs the neighbouring fragments holds a uniform read at a run-time index"},
    };
    // These runs get no uniforms, stack rows or descriptors, which is why some expected messages
    // speak of 0 components.
    for (const Case &c : cases) {
        PpProgramResult result;
        EXPECT_FALSE(vora_sim_pp_run_program(quad_run(c.words), &result)) << c.name;
        EXPECT_EQ(c.fault, result.fault) << c.name << ": " << result.error;
        EXPECT_NE(std::string::npos, result.error.find(c.reason)) << c.name << ": " << result.error;
    }

    /* The same constant read behind a pad word is fine. */
    PpProgramResult result;
    // The 1 read below can only come from the embedded constant, so this also checks that the
    // value arrives.
    EXPECT_TRUE(vora_sim_pp_run_program(quad_run(program({word({}), reads_c1})), &result)) << result.error;
    EXPECT_EQ(1.0f, result.quad.lane[2].color[0]);

    /* A stack read at an index may share the derivative's word. */
    std::vector<u32> stack_read = program({derivative_program()[0], derivatives_loading(3)});
    PpProgramRun run = quad_run(stack_read);
    // Without stack rows the read itself would be out of bounds and hide what is being tested.
    run.env.stack_rows = 4;
    EXPECT_TRUE(vora_sim_pp_run_program(run, &result)) << result.error;

    /* A scalar lookup function beside the sub-register load needs no shared resource. */
    EXPECT_TRUE(vora_sim_pp_run_program(quad_run(program({word({{Unit::Lut, lut_fn(0, 0, 1)}, {Unit::Store, ld_subreg}})})),
                                        &result))
        << result.error;
}

} // namespace

namespace {

/* Words of random unit fields either run or fail with a reason; they never crash the model. */
TEST(PpQuad, RandomProgramsFailCleanly)
{
    // The fixed seed gives the same programs on each run, so a failing round can be repeated.
    std::mt19937 rng(11);
    static const float uniforms[8] = {0, 1, 2, 3, -1, 0.5f, 4, 8};
    u32 td[16];
    vk3_texture_descriptor_set_defaults(td);
    VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_L_8);
    // Address 1 in units of 64 bytes is byte 64, the one byte the memory callback below serves.
    VORA_TD_SET_MIPMAP_ADDRESS_0(td, 1);
    const u8 texel = 0x80;
    int ran = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<Word> words;
        int n = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < n; ++i) {
            Word w;
            for (int u = 0; u < vora_sim::pp::kUnitCount; ++u) {
                if (rng() % 3 != 0) continue;
                Fields f;
                // Fills the unit's full width with random bits in fields of at most 32. A 40-bit
                // unit would get a field of 32 and one of 8 masked with 0xFF. The full field skips
                // the mask because shifting a 32-bit 1 by 32 is undefined.
                for (unsigned left = vora_sim::pp::kUnitWidth[u]; left > 0;) {
                    unsigned take = left > 32 ? 32 : left;
                    f.push_back({take == 32 ? rng() : rng() & ((1u << take) - 1u), take});
                    left -= take;
                }
                w.units.push_back({static_cast<Unit>(u), f});
            }
            if (rng() % 2) w.c0 = {static_cast<u16>(rng()), static_cast<u16>(rng()), static_cast<u16>(rng()), static_cast<u16>(rng())};
            // Mask 0x43FF clears the sign and all exponent bits of the half float but the top one.
            // The value is then either below 2^-14 or from 2 up to just under 4, and never
            // negative, infinite or NaN. The third component is a whole number from 1 to 8.
            if (rng() % 2) w.c1 = {static_cast<u16>(rng() & 0x43FF), 0, half_int(1 + rng() % 8)};
            w.rendezvous = rng() % 2;
            words.push_back(w);
        }
        // Gives a program that does not branch away a defined end.
        words.back().eop = true;
        std::vector<u32> code = assemble_program(words);
        PpProgramRun run = quad_run(code);
        // Random branches can form endless loops; the limit turns these into ordinary failures.
        run.instruction_limit = 200;
        run.env.uniforms = uniforms;
        run.env.uniform_count = 8;
        run.env.stack_rows = 2;
        run.env.stack_pointer = 1;
        run.env.descriptors = &td;
        run.env.descriptor_count = 1;
        run.env.memory = [&texel](u32 address, void *dst, size_t size) {
            if (address != 64 || size != 1) return false;
            std::memcpy(dst, &texel, 1);
            return true;
        };
        for (int i = 0; i < 4; ++i) {
            // The varyings repeat the values -1, 0, 1, 2, 3, so negative coordinates occur too.
            for (u32 k = 0; k < vora_sim::pp::kVaryingComponents; ++k) run.quad.lane[i].varyings[k] = static_cast<float>(k % 5) - 1.0f;
        }
        PpProgramResult result;
        if (vora_sim_pp_run_program(run, &result)) {
            ++ran;
        } else {
            EXPECT_FALSE(result.error.empty());
            EXPECT_NE(RunFault::None, result.fault);
        }
    }
    // Guards against a test that passes because every random program is refused.
    EXPECT_GT(ran, 0);
}

} // namespace
