// The compiled shader must not depend on where the caller's allocator puts the
// compiler's memory: a second compilation whose blocks come from an arena that
// grows downwards, with gaps between them, turns any ordering by address (of a
// hash table's slots, a sort key or a tie-break) into different code.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/essl/pp_end_to_end_support.h"
#include "tests/support/essl/test_kit.h"

namespace {

// Hands out blocks from the top of a buffer downwards, each after a gap that
// varies, so later blocks have lower addresses; frees nothing.
struct downward_arena {
    std::vector<unsigned char> buffer;
    size_t top = 0;
    unsigned count = 0;
};
downward_arena *g_arena = nullptr;

void *arena_alloc(essl_size_t size)
{
    downward_arena &a = *g_arena;
    const size_t gap = 16u * (1u + a.count++ % 7u);
    const size_t need = ((static_cast<size_t>(size) + 15u) & ~static_cast<size_t>(15u)) + gap;
    if (need > a.top) return nullptr;
    a.top -= need;
    return a.buffer.data() + a.top;
}

void arena_free(void *) {}

using essl_test::malloc_alloc;
using essl_test::malloc_free;
using result = essl_test::compile_result;

result compile(const std::string &src, int registers, bool store_workaround, alloc_func alloc, free_func free_fn)
{
    return essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, src, 0x10000,
                              {{COMPILER_OPTION_NUM_VORAK3_REGISTERS, registers},
                               {COMPILER_OPTION_VORAK3_STORE_WORKAROUND, store_workaround ? 1 : 0}},
                              alloc, free_fn);
}

// Loops with phi nodes, a function with an inout parameter, arrays indexed at
// run time and more live values than registers, so that liveness, spilling,
// stack allocation and scheduling all have choices to make.
const char SHADER[] = "precision mediump float;\n"
                      "uniform vec4 a;\nuniform vec4 b;\nuniform float s;\nuniform vec4 arr[4];\n"
                      "uniform mat4 m;\nuniform int n;\n"
                      "varying vec4 v0;\nvarying vec3 v1;\n"
                      "vec2 f(vec2 p, inout vec4 q)\n"
                      "{\n"
                      "    for (int i = 3; i > 0; i--) {\n"
                      "        if (a.x != abs(dot(v1.xzx, p.yyx))) q = q.yzwx * 0.5;\n"
                      "        q += clamp(p.xyyx, -1.0, 1.0);\n"
                      "    }\n"
                      "    return q.zw + min(fract(b.xy), v1.xy);\n"
                      "}\n"
                      "void main()\n"
                      "{\n"
                      "    vec4 t0 = a.wwwy;\n"
                      "    vec4 la[3];\n"
                      "    la[0] = m[3];\n"
                      "    la[1] = -v0;\n"
                      "    la[2] = t0.zyyz * v1.x;\n"
                      "    vec4 t5 = t0;\n"
                      "    for (int i = 0; i < 3; i++) {\n"
                      "        t0.yx = t5.zy + arr[i].xy;\n"
                      "        t5 = t5 * s + la[i];\n"
                      "    }\n"
                      "    vec4 q = v0 * b;\n"
                      "    vec2 r = f(t0.xy, q);\n"
                      "    la[int(s * 4.0)] += m * q;\n"
                      "    gl_FragColor = la[n].wzyx + t5 + vec4(r, q.x, arr[n].w) + normalize(v1).xyzx;\n"
                      "}\n";

TEST(PpDeterminism, CodeDoesNotDependOnWhereTheCompilersMemoryLies)
{
    downward_arena arena;
    arena.buffer.resize(size_t(64) << 20);
    g_arena = &arena;
    for (int registers : {3, 6}) {
        for (bool workaround : {false, true}) {
            const result heap = compile(SHADER, registers, workaround, malloc_alloc, malloc_free);
            ASSERT_EQ(0, heap.result) << heap.log;
            arena.top = arena.buffer.size();
            arena.count = 0;
            const result down = compile(SHADER, registers, workaround, arena_alloc, arena_free);
            ASSERT_EQ(0, down.result) << down.log;
            EXPECT_TRUE(heap.binary == down.binary) << "registers " << registers << (workaround ? ", store workaround" : "");
        }
    }
    g_arena = nullptr;
}

// (g0 + g0) + (u0 + p35.yy), a scalar sum added to a vec2, was made a pair
// addition whose first operand read a second component of the scalar, which
// the back end's liveness found never written: checked builds stopped on an
// assertion, the others failed with an empty log. The shader compiles, and
// gives on the model what the graph interpreter computes.
TEST(PpDeterminism, LivenessSeesEveryReadComponentDefined)
{
    const char src[] =
                             "precision mediump float;\n"
                             "uniform vec2 u0;\n"
                             "uniform float u1;\n"
                             "uniform float u2;\n"
                             "varying vec4 v0;\n"
                             "varying vec3 v1;\n"
                             "float g0 = (-1.25);\n"
                             "vec2 f34(vec4 p35)\n"
                             "{\n"
                             "    vec2 t36 = clamp(min(fract(u0), v1.xy), -8.0, 8.0);\n"
                             "    if ((any(greaterThan((u0.x + v0), (v1.xxxz / 4.0))) || ((v0.x / (abs(u1) + 1.0)) < fract(t36.y)))) {\n"
                             "        for (int i37 = 3; i37 > 0; i37--) {\n"
                             "        }\n"
                             "    }\n"
                             "    for (int i40 = 0; i40 < 1; i40++) {\n"
                             "        if ((!(fract(float(i40)) < 2.25))) {\n"
                             "            t36 = clamp((((((-2.75) + p35.z) * mix(v1.x, float(i40), fract(v0.w))) + ((g0 + g0) + (u0 + p35.yy))) * (vec2(float(i40)) - floor((vec2(float(i40)) - vec2((-3.75)))))), -8.0, 8.0);\n"
                             "        }\n"
                             "    }\n"
                             "    return clamp(((((u0.y / (abs(v1.z) + 1.0)) == u2) && all(greaterThanEqual(vec4(u0.x, v0.x, t36.x, v0.w), v0))) ? (-abs(vec2(3.75))) : (u0 / (abs(abs((v0.xz * v0.zy))) + vec2(1.0)))), -8.0, 8.0);\n"
                             "}\n"
                             "void main()\n"
                             "{\n"
                             "    if ((any(lessThan(v0.wwx, (u0.x - v1))) && ((v0.x / (abs(0.75) + 1.0)) >= min(u1, u0.y)))) {\n"
                             "    }\n"
                             "    vec2 t41 = clamp(normalize(vec2(1.50) + abs((vec2(vec2(v1.zx)) / (-2.0)))), -8.0, 8.0);\n"
                             "    g0 = clamp(u1, -8.0, 8.0);\n"
                             "    if ((!((t41).x != ((-3.25) * u2)))) {\n"
                             "        t41 = f34(clamp(((-t41.xxyx) * normalize(vec4(0.25) + abs((v0.yzzx / 2.0)))), -8.0, 8.0));\n"
                             "    }\n"
                             "}\n";
    const result r = compile(src, 6, false, malloc_alloc, malloc_free);
    EXPECT_EQ(0, r.result) << r.log;

    pp_e2e::inputs in;
    in["u0"] = {0.75f, -1.5f};
    in["u1"] = {0.5f};
    in["u2"] = {-2.25f};
    in["v0"] = {1.25f, -0.5f, 2.0f, -3.0f};
    in["v1"] = {-1.0f, 0.25f, 3.5f};
    for (int registers : {3, 6}) {
        pp_e2e::compile_options o;
        o.registers = registers;
        std::string why;
        EXPECT_TRUE(pp_e2e::model_agrees(src, in, o, &why)) << "registers " << registers << ": " << why;
    }
}

}  // namespace
