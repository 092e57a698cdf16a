// Random fragment shaders compiled for the PP and run on the device model's
// pixel processor give the values the graph interpreter computes before the
// back end, at several register counts and option settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "pp_differential_support.h"
#include "tests/support/essl/pp_end_to_end_support.h"
#include "tests/support/essl/random_shader.h"
#include "tests/support/essl/revision_classes.h"

namespace {

using pp_diff::comparable_on_the_pp;
using pp_diff::compile_options_for;
using pp_diff::describe;
using pp_diff::differs;

const std::string PREAMBLE = std::string("precision mediump float;\n") + pp_e2e::STANDARD_UNIFORMS;

// The shader agrees with the interpreter at each register count, also with the
// store workaround when asked.
void expect_agrees(const std::string &src, const pp_e2e::inputs &in, std::initializer_list<int> registers,
                   bool with_store_workaround)
{
    for (int regs : registers) {
        for (bool workaround : {false, true}) {
            if (workaround && !with_store_workaround) continue;
            pp_e2e::compile_options o;
            o.registers = regs;
            o.store_workaround = workaround;
            EXPECT_EQ("", differs(src, in, o)) << describe(o) << "\n" << src;
        }
    }
}

// Each body, as main() of a shader with the shared uniforms and the varyings v0
// (vec4) and v1 (vec2), agrees with the interpreter as expect_agrees checks.
void expect_bodies_agree(std::initializer_list<const char *> bodies, std::initializer_list<int> registers,
                         bool with_store_workaround)
{
    pp_e2e::inputs in = pp_e2e::standard_uniforms();
    in["v0"] = {0.5f, -1.5f, 2.25f, 3.0f};
    in["v1"] = {-0.75f, 1.25f};
    for (const char *body : bodies)
        expect_agrees(PREAMBLE + "varying vec4 v0;\nvarying vec2 v1;\nvoid main() {\n" + body + "}\n", in,
                      registers, with_store_workaround);
}

// A loop's phi move, placed in the lookup unit, wrote the whole vector while
// only its x component flows back; the dead components landed on the loop
// counter and another value that the allocator had put in the same register,
// so the loop never ended. With three registers the allocator packs them so.
TEST(PpRandomDifferential, PhiMoveWritesOnlyTheComponentsThatFlowOn)
{
    const std::string src = std::string(PREAMBLE) +
                            "void main() {\n"
                            "    vec4 t0 = a.wwwy;\n"
                            "    vec3 t1 = t0.xzy;\n"
                            "    vec4 la2[3];\n"
                            "    la2[0] = m[3];\n"
                            "    la2[1] = -vec4(3.0, 1.0, 1.5, 0.125);\n"
                            "    la2[2] = t1.zyyz;\n"
                            "    vec2 t3 = vec2(0.125, 4.0);\n"
                            "    vec4 t5 = t0;\n"
                            "    for (int i7 = 0; i7 < 3; i7++) {\n"
                            "        t0.yx = t5.zy;\n"
                            "    }\n"
                            "    vec2 t8 = la2[2].yy;\n"
                            "    float t9 = s;\n"
                            "    if (0.25 > 0.0) {\n"
                            "        for (int i13 = 0; i13 < 1; i13++) {\n"
                            "            t9 -= a.z / 1.0;\n"
                            "            t5.ywz = t0.wxx;\n"
                            "        }\n"
                            "    }\n"
                            "    float t14 = t3.y;\n"
                            "    vec4 la16[3];\n"
                            "    la16[0] = arr[0];\n"
                            "    la16[1] = m[0];\n"
                            "    la16[2] = t0.yzyx;\n"
                            "    la16[int(s * 4.0)] += m * vec4(t14);\n"
                            "    gl_FragColor = t8.x + arr[n].w + t5 + t9;\n"
                            "}\n";
    const pp_e2e::inputs in = pp_e2e::standard_uniforms();
    expect_agrees(src, in, {3, 4, 6}, true);
}

// A vec2 or vec3 indexed at run time is read and written through the
// sub-register units, which name its register whole; its operand swizzle is
// the identity cut to its size, in place. The emitter took only the full
// four-component identity and stopped the process on the others.
TEST(PpRandomDifferential, RunTimeIndexOfVec2AndVec3)
{
    const std::string src = std::string(PREAMBLE) +
                            "varying vec2 v0;\n"
                            "uniform vec3 u0;\n"
                            "void main() {\n"
                            "    vec3 t = u0 * v0.y;\n"
                            "    t[n - 1] = u0[n];\n"
                            "    vec2 w = v0;\n"
                            "    w[n - 1] += 2.0;\n"
                            "    gl_FragColor = vec4(t, w[n - 1] + u0[n - 2]);\n"
                            "}\n";
    pp_e2e::inputs in = pp_e2e::standard_uniforms();
    in["u0"] = {-1.0f, 1.25f, -1.75f};
    in["v0"] = {0.5f, -1.5f};
    expect_agrees(src, in, {2, 6}, true);
}

// The three-component length becomes the hardware normalisation, whose w
// component holds the length; when its operand turns constant only after the
// lowering, constant folding of that four-component normalisation must fill w
// with the length as well, or the length reads 0.
TEST(PpRandomDifferential, LengthOfAVec3ThatTurnsConstantLate)
{
    const std::string src = "precision mediump float;\n"
                            "void main() { float x = 2.0; gl_FragColor = vec4(length(vec3(x, 3.0, 6.0))); }\n";
    EXPECT_EQ("", differs(src, {}, {}));
}

// Loops nesting do-while loops, with constant conditions and continue: the
// empty block that merges values just before an inner loop's header stays when
// the loop reads those values directly, or they are left outside the graph.
TEST(PpRandomDifferential, NestedDoWhileLoopsKeepTheValuesTheyRead)
{
    const char *const bodies[] = {
        "for (int i = 0; i < 3; i++) { for (int j = 0; j < 2; j++) { do { x += 0.5; } while (x < 2.0); } }\n",
        "for (int i = 0; i < 3; i++) { do { do { x *= 1.5; } while (x < 2.0); } while (1.0 > 0.0 && x < 9.0); }\n",
        "for (int i = 0; i < 3; i++) {\n"
        "  for (int j = 0; j < 2; j++) { do { x += 0.5; } while (x < 2.0); if (1.0 > 0.0) continue; x += u; }\n"
        "}\n",
    };
    for (const char *body : bodies) {
        const std::string src = std::string("precision mediump float;\nuniform float u;\nvoid main() {\nfloat x = u;\n") +
                                body + "gl_FragColor = vec4(x * 0.125);\n}\n";
        for (float u : {0.25f, 3.5f}) EXPECT_EQ("", differs(src, {{"u", {u}}}, {})) << "u = " << u << "\n" << src;
    }
}

// Stack frames: a vec2[2] placed after a vec2[3] at column 2 of a row would
// run into the next one; the frame must hold that row too, or the array's
// second element is written above the frame.
TEST(PpRandomDifferential, Vec2ArraysOnTheStackStayInsideTheFrame)
{
    const std::string src = "precision mediump float;\n"
                            "uniform vec3 u0;\n"
                            "varying vec2 v0;\n"
                            "void main() {\n"
                            "    vec2 a[3];\n"
                            "    vec2 b[2];\n"
                            "    a[0] = u0.xy; a[1] = u0.yz; a[2] = u0.zx;\n"
                            "    b[0] = v0; b[1] = v0.yx;\n"
                            "    int k = int(v0.x + 2.75);\n"
                            "    gl_FragColor = vec4(a[k], b[k - 1]);\n"
                            "}\n";
    pp_e2e::inputs in;
    in["u0"] = {-1.0f, 1.25f, -1.25f};
    in["v0"] = {-1.5f, -1.25f};
    EXPECT_EQ("", differs(src, in, {}));
}

// (x.s + x.t) + z becomes one pair addition of a four-component swizzle of x
// and z, whose result lane i sums components 2i and 2i+1 of the first operand.
// With lane 1 alone live, or both, every one of those components must be
// computed and read; with one lane dead its components are neither.
TEST(PpRandomDifferential, PairAdditionReadsTheComponentsOfItsLiveLanes)
{
    const auto bodies = {
        "    vec2 r = (v0.xz + v0.yw) + v1;\n    gl_FragColor = vec4(r.y);\n",
        "    vec2 r = (v0.xz + v0.yw) + v1;\n    gl_FragColor = vec4(r.x);\n",
        "    vec2 r = (v0.xz + v0.yw) + v1;\n    gl_FragColor = r.xyyx;\n",
        "    vec4 c = vec4(v1, v0.x * 2.0, a.y);\n    vec2 r = (c.xz + c.yw) + v1.yx;\n"
        "    gl_FragColor = vec4(r.y, 1.0, 2.0, 3.0);\n",
        "    vec4 c = vec4(v1, v0.x * 2.0, a.y);\n    vec2 r = (c.xz + c.yw) + v1.yx;\n    gl_FragColor = r.yxxy;\n",
        "    vec4 q = v0;\n    for (int i = 0; i < 3; i++) q = q * 0.5 + a;\n"
        "    vec2 r = (q.zx + q.wy) + b.xy;\n    gl_FragColor = vec4(r.y, r.y, 0.0, 1.0);\n",
        "    vec4 q = v0;\n    for (int i = 0; i < 3; i++) q = q * 0.5 + a;\n"
        "    vec2 r = (q.zx + q.wy) + b.xy;\n    gl_FragColor = vec4(r, q.x, 1.0);\n",
    };
    expect_bodies_agree(bodies, {2, 3, 6}, true);
}

// A scalar sum added to a vec2, (f + f) + z, has the shape of a pair addition,
// but taking the scalar f as if it had two components made a first operand
// that read a second component f does not have: checked builds stopped in
// liveness, the others failed without a message or gave wrong values. Such
// an addition stays as it is.
TEST(PpRandomDifferential, PairAdditionOfAScalarSumAndAVec2)
{
    const auto bodies = {
        "    float f = floor(v0.x);\n    gl_FragColor = vec4(dot(vec2(-3.75, -0.5), vec2(0.75) + (f + f)));\n",
        "    float f = v0.y * a.x;\n    vec2 r = (f + f) + v1;\n    gl_FragColor = vec4(r, r.yx);\n",
        "    float f = v0.y * a.x;\n    vec2 r = v1.yx + (f + v0.y * a.x);\n    gl_FragColor = vec4(r.y, 0.0, r.x, 1.0);\n",
        "    vec2 r = (v0.z + v0.w) + v1;\n    gl_FragColor = r.yxyx;\n",
    };
    expect_bodies_agree(bodies, {3, 6}, false);
}

// A replicating swizzle of a vector that becomes constant late is narrowed to its
// scalar, leaving a scalar product typed as a vector; folding it fills every component.
TEST(PpRandomDifferential, ConstantScalarProductTypedAsAVector)
{
    const auto bodies = {
        "    vec4 q = vec4(-1.5, -2.5, -2.75, 3.75);\n    q.x = 1.0;\n    gl_FragColor = q.wwww * 0.2;\n",
        "    vec4 q = vec4(-1.5, -2.5, -2.75, 3.75);\n    q.y = v0.x;\n    gl_FragColor = q.zzzz * q.wwww + v0;\n",
        "    vec3 q = vec3(0.5, 2.0, -4.0);\n    q.x = 3.0;\n    gl_FragColor = vec4(0.25 * q.zzz, 1.0);\n",
    };
    expect_bodies_agree(bodies, {3, 6}, false);
}

// With the store workaround every column of a mat2 on the stack takes a whole
// row, so the matrix takes two rows and the struct's next member starts after
// both: placing it after a mat2 of four components put it on the second column.
TEST(PpRandomDifferential, MemberAfterAMat2WithTheStoreWorkaround)
{
    const std::string src = "precision mediump float;\n"
                            "struct S { mat2 m; vec4 v; };\n"
                            "uniform vec3 u0;\n"
                            "float g = -4.0;\n"
                            "void main() {\n"
                            "    if (u0.z > 5.0) {\n"
                            "    } else {\n"
                            "        g *= ((g >= 1.0) ? S(mat2(u0.zz, u0.yy), vec4(1.0)) : S(mat2(g), u0.xzxx)).m[1][0];\n"
                            "    }\n"
                            "    gl_FragColor = vec4(g) + u0.zxxy;\n"
                            "}\n";
    expect_agrees(src, {{"u0", {1.0f, -2.25f, 3.0f}}}, {2, 6, 12}, true);
}

// With three registers the word that ends the inner loop holds the phi move of
// g2 in the vector multiplier next to the scalar multiplier's last read of the
// old g2.w, and is split into three words for want of registers. The read must
// still see the old value, not the one the move writes: else the second outer
// round skips the update of g3.
TEST(PpRandomDifferential, SplitWordKeepsTheValueAMultiplierReadsBeforeTheOtherWrites)
{
    const std::string src = "precision mediump float;\n"
                            "uniform float u0;\n"
                            "void main() {\n"
                            "    vec4 g2 = vec4(4.0);\n"
                            "    vec4 g3 = vec4(-2.0, -1.0, 2.75, 2.0);\n"
                            "    for (int i = 0; i < 3; i++) {\n"
                            "        for (int j = 0; j < 4; j++) {\n"
                            "            if (g2.w < 1.25) continue;\n"
                            "            if (u0 > -100.0) g3.wxy += g3.zyx;\n"
                            "            g2.w *= g2.x;\n"
                            "        }\n"
                            "        g2 = g3;\n"
                            "    }\n"
                            "    gl_FragColor = g2;\n"
                            "}\n";
    expect_agrees(src, {{"u0", {2.75f}}}, {2, 3, 6}, true);
}

// At two registers the do-while's counter is spilled after the word that holds the loop's back
// edge, which also ends the program when the loop exits: the inserted word took the branch, and
// the end marker must go with it, or the program stops after the first round and never reaches
// the second round's discard.
TEST(PpRandomDifferential, EndMarkerMovesWithTheBackEdgeIntoAnInsertedWord)
{
    const std::string src = "precision mediump float;\n"
                            "varying vec3 v1;\n"
                            "varying vec3 v2;\n"
                            "float g1 = 1.25;\n"
                            "void main() {\n"
                            "    vec3 t3 = clamp(v2, -8.0, 8.0);\n"
                            "    vec2 t4 = clamp(v2.xy * v2.xy + 1.0, -8.0, 8.0);\n"
                            "    if (!(g1 < 1.0)) {\n"
                            "        for (int i = 0; i < 1; i++) t3 -= clamp(t4.xyy, -1.0, 1.0);\n"
                            "    }\n"
                            "    vec3 t11 = t3 * v2.zyy;\n"
                            "    int w = 0;\n"
                            "    do {\n"
                            "        w++;\n"
                            "        if (!(t4.x >= 3.25)) discard;\n"
                            "        t4 = clamp(t11.zx, -8.0, 8.0);\n"
                            "    } while (w < 2);\n"
                            "    vec3 t15 = clamp(v1.yzx, -8.0, 8.0);\n"
                            "    gl_FragColor = clamp(normalize(vec4(2.0) + abs(t15.yxzz)), -8.0, 8.0) + t15.yxxy;\n"
                            "}\n";
    expect_agrees(src, {{"v1", {-2.25f, 4.0f, 0.0f}}, {"v2", {3.0f, 2.5f, -2.5f}}}, {2, 3}, true);
}

// The branch to the if reads r3[2], loaded from the stack in its own word, where the lookup unit
// already moves that load's result into a register for another reader. The branch shared that
// move, but the lookup unit writes at the word's last stage, after the branch has read: the
// branch tested whatever the register held before (at 4, 6 and 8 registers, a value below 0.5).
// The loops, the dead t9 and the loop's update of r6[2] shape the schedule that puts both in one
// word.
TEST(PpRandomDifferential, BranchDoesNotShareAMoveThatWritesAfterItReads)
{
    const std::string src =
        "precision mediump float;\n"
        "uniform vec2 u0;\n"
        "uniform float u1;\n"
        "varying float v0;\n"
        "vec2 g2 = vec2(-1.25);\n"
        "void main()\n"
        "{\n"
        "    vec3 r3[3];\n"
        "    r3[0] = vec3(u0.y);\n"
        "    r3[1] = vec3(-1.25);\n"
        "    r3[2] = vec3(v0);\n"
        "    int w4 = 0;\n"
        "    while (w4 < 3 && v0 > -1.25) {\n"
        "        w4++;\n"
        "    }\n"
        "    vec4 r6[3];\n"
        "    r6[0] = vec4(u1);\n"
        "    r6[1] = clamp(u0.yxxy / (abs(r3[1].z - r3[2].x) + 1.0), -8.0, 8.0);\n"
        "    r6[2] = r3[2].zzyx * -1.25;\n"
        "    if (r3[2].y < 0.5) {\n"
        "        g2 = -r6[1].yw;\n"
        "        float t9 = r6[2].w >= 4.0 ? u0.y : r6[0].y;\n"
        "    }\n"
        "    int w10 = 0;\n"
        "    do {\n"
        "        w10++;\n"
        "        r6[2].yzx *= mat3(r3[0], u0.yyx, r3[w10].yyy * r3[0]);\n"
        "    } while (w10 < 1 && u1 > r3[1].y && u0.x >= r6[1].x);\n"
        "    gl_FragColor = g2.xyxy;\n"
        "}\n";
    expect_agrees(src, {{"u0", {1.0f, 4.0f}}, {"u1", {3.0f}}, {"v0", {1.25f}}}, {4, 6, 8}, false);
}

// Spill costs weigh each use by ten per enclosing loop: values used ten loops
// deep must still get a cost (it overflowed, turned negative, and such a value
// was never spilled; a sanitizer build stops on the overflow).
TEST(PpRandomDifferential, SpillCostsOfValuesUsedTenLoopsDeep)
{
    std::string src = "precision mediump float;\nvarying vec4 v;\nuniform vec4 u;\nvoid main() {\n";
    for (int i = 0; i < 8; ++i) src += "vec4 a" + std::to_string(i) + " = v * " + std::to_string(i + 1) + ".5;\n";
    for (int i = 0; i < 10; ++i) src += "for (int i" + std::to_string(i) + " = 0; i" + std::to_string(i) + " < 1; i" + std::to_string(i) + "++) {\n";
    for (int i = 0; i < 8; ++i) {
        const std::string a = "a" + std::to_string(i), b = "a" + std::to_string((i + 1) % 8);
        src += a + " = " + a + " * 0.5 + " + b + " * 0.25 + u;\n";
    }
    src += std::string(10, '}') + "\ngl_FragColor = a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7;\n}\n";
    pp_e2e::inputs in;
    in["v"] = {0.5f, -1.5f, 2.25f, 3.0f};
    in["u"] = {0.25f, 0.5f, -0.75f, 1.0f};
    expect_agrees(src, in, {4, 6}, false);
}

// Odd seeds: plain shaders; even seeds: every feature of the generator.
essl_random::options generator_options(unsigned seed)
{
    essl_random::options o;
    if (seed % 2 == 0) o = essl_random::all_features();
    o.discard = seed % 3 == 0;
    o.float_precision = "mediump";
    return o;
}

// Runs count random fragment shaders from seed `first` under the options `options_for` gives each
// seed (with a word for the failure message); stops after five disagreements.
void run_campaign(unsigned first, unsigned count,
                  pp_e2e::compile_options (*options_for)(unsigned seed, const char **what))
{
    unsigned failures = 0, checked = 0;
    for (unsigned seed = first; seed < first + count && failures < 5; ++seed) {
        std::mt19937 rng(seed);
        essl_random::shader_interface iface;
        const std::string src = essl_random::random_fragment_shader(rng, generator_options(seed), &iface);
        if (!comparable_on_the_pp(src)) continue;
        ++checked;
        const pp_e2e::inputs in = pp_e2e::random_inputs(rng, iface);
        const char *what = "";
        const pp_e2e::compile_options o = options_for(seed, &what);
        const std::string why = differs(src, in, o);
        if (!why.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ", " << describe(o) << what << ": " << why << "\n" << src;
        }
    }
    EXPECT_LE(count / 4, checked);
}

// Set PP_RANDOM_FIRST / PP_RANDOM_COUNT to search more seeds locally.
TEST(PpRandomDifferential, RandomFragmentShadersGiveTheInterpreterValues)
{
    run_campaign(essl_test::env_count("PP_RANDOM_FIRST", 1), essl_test::env_count("PP_RANDOM_COUNT", 300),
                 [](unsigned seed, const char **) { return compile_options_for(seed); });
}

// The same with the optimisation switches off: the loop-entry rewrite and
// global-variable inlining both off, and every switch but inlining off, on
// alternate seeds. Set PP_OFF_FIRST / PP_OFF_COUNT to search more seeds locally.
TEST(PpRandomDifferential, RandomFragmentShadersWithOptimisationsOffGiveTheInterpreterValues)
{
    run_campaign(essl_test::env_count("PP_OFF_FIRST", 1), essl_test::env_count("PP_OFF_COUNT", 150),
                 [](unsigned seed, const char **what) {
                     const pp_e2e::compile_options base = compile_options_for(seed);
                     const bool all_off = seed % 2 == 1;
                     *what = all_off ? ", optimisations off" : ", loop entry and globals off";
                     return all_off ? base.optimisations_off() : base.loop_entry_and_globals_off();
                 });
}

}  // namespace

namespace {

// Element i of a float array filled with distinct values.
std::vector<float> numbered(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 997) * 0.125f - 60.0f;
    return v;
}

}  // namespace

// Constant offsets past what an instruction's offset field holds (element
// 2048 of a vec4 array and beyond) go partly into the field and the rest is
// added at run time; they failed as an internal compiler error.
TEST(PpRandomDifferential, ConstantOffsetsBeyondTheOffsetField)
{
    pp_e2e::inputs in;
    in["u"] = numbered(4000 * 4);
    in["w"] = numbered(3000);
    const std::string src =
        "precision mediump float;\n"
        "uniform vec4 u[4000];\n"
        "uniform float w[3000];\n"
        "void main() {\n"
        "    gl_FragColor = u[2048] + u[3999] * 0.5 + u[7] - vec4(w[2999], w[8], 1.0, 2.0) * 0.25;\n"
        "}\n";
    expect_agrees(src, in, {4, 8}, true);
}
