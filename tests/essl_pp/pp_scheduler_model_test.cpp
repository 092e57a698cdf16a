// Scheduled code run on the device model's pixel processor: shaders that
// exercise the scheduler's unit choices, folding and block exits, compiled by
// the PP back end and compared with values computed here.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "common/output_buffer.h"
#include "middle/dominator.h"
#include "pp_preschedule_support.h"
#include "sim/pp/pp_run.h"

using namespace essl;

namespace pp_test {
namespace {

// Compiles small shaders with the PP back end, runs the resulting words on the device model and
// compares the colour of lane 0 with values worked out in C++. In each round the shader is built
// first, because the addresses of its uniforms and varyings are looked up in the compiled tu; the
// inputs are then written at those addresses and the program is run. One test reorders the blocks
// between the front end and the driver, so it takes the compile steps one by one. The tests call
// next() at the end of each round, after the last use of that shader's tu.
class PpSchedulerModelTest : public PpLoweredTest {
protected:
    // Compiles the shader through the PP back end; the code of its entry function.
    bool build(const std::string &src, std::vector<u32> *code)
    {
        if (!compile(src)) return false;
        // The driver has to be given an output buffer, but the test never reads it: the words to
        // run come from emit() on the entry function, after the driver has succeeded.
        output_buffer out;
        if (!_essl_output_buffer_init(&out, &pool)) return false;
        if (!_essl_vorak3_driver(&pool, fe->err_context, fe->typestor_context, desc, tu, &out, opts)) return false;
        return emit(tu->entry_point, code);
    }
    // Finds a symbol by exact name and returns its address, which the tests use as an index into
    // the float arrays given to the model. The result is -1 if the list has no such name, so
    // callers must check it before indexing.
    int address_of(symbol_list *l, const char *name)
    {
        // Symbol names carry a length, so the lengths are compared first; memcmp then reads no
        // further than either name, and "a" does not match a longer name that begins with it.
        for (; l != nullptr; l = l->next)
            if (l->sym->name.len == static_cast<int>(std::strlen(name)) &&
                std::memcmp(l->sym->name.ptr, name, std::strlen(name)) == 0)
                return l->sym->address;
        return -1;
    }
    // Returns the front end's error log, which the tests print when a compile step fails. The
    // buffer has one byte more than the log size for the terminator, and the string is then cut at
    // the first zero byte so that no padding is printed.
    std::string flog()
    {
        size_t size = _essl_error_get_log_size(fe->err_context);
        std::string buf(size + 1, '\0');
        _essl_error_get_log(fe->err_context, &buf[0], buf.size());
        buf.resize(std::strlen(buf.c_str()));
        return buf;
    }
};

// Runs each body with x = 0.5 and again with x = 2, while y stays 1. Comparisons and the if/else
// therefore go both ways, and each expected value comes from the lambda beside the body.
TEST_F(PpSchedulerModelTest, UniformArithmetic)
{
    struct Case {
        const char *body;
        std::function<void(const float *a, const float *b, float x, float y, float *out)> want;
    } cases[] = {
        {"gl_FragColor = a * b + a;",
         [](const float *a, const float *b, float, float, float *o) { for (int i = 0; i < 4; ++i) o[i] = a[i] * b[i] + a[i]; }},
        {"gl_FragColor = clamp(a * b, 0.0, 1.0);",
         [](const float *a, const float *b, float, float, float *o) {
             for (int i = 0; i < 4; ++i) o[i] = std::fmin(std::fmax(a[i] * b[i], 0.0f), 1.0f);
         }},
        {"gl_FragColor = (a + b) * 4.0;",
         [](const float *a, const float *b, float, float, float *o) { for (int i = 0; i < 4; ++i) o[i] = (a[i] + b[i]) * 4.0f; }},
        {"gl_FragColor = x * a;",
         [](const float *a, const float *, float x, float, float *o) { for (int i = 0; i < 4; ++i) o[i] = x * a[i]; }},
        {"gl_FragColor = vec4(a.w, b.z * 2.0, a.x + b.y, 1.0);",
         [](const float *a, const float *b, float, float, float *o) { o[0] = a[3]; o[1] = b[2] * 2.0f; o[2] = a[0] + b[1]; o[3] = 1.0f; }},
        {"gl_FragColor = vec4(x < y, x >= y, float(x == y), 1.0);",
         [](const float *, const float *, float x, float y, float *o) { o[0] = x < y; o[1] = x >= y; o[2] = x == y; o[3] = 1.0f; }},
        {"if (x > y) gl_FragColor = a; else gl_FragColor = b * a;",
         [](const float *a, const float *b, float x, float y, float *o) { for (int i = 0; i < 4; ++i) o[i] = x > y ? a[i] : b[i] * a[i]; }},
        {"gl_FragColor = vec4(dot(a, b), length(a.xy), dot(a.xy, b.xy), (a.x + a.y) + x);",
         [](const float *a, const float *b, float x, float, float *o) {
             o[0] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
             o[1] = std::sqrt(a[0] * a[0] + a[1] * a[1]);
             o[2] = a[0] * b[0] + a[1] * b[1];
             o[3] = a[0] + a[1] + x;
         }},
        {"gl_FragColor = a / b + vec4(1.0 / x);",
         [](const float *a, const float *b, float x, float, float *o) { for (int i = 0; i < 4; ++i) o[i] = a[i] / b[i] + 1.0f / x; }},
        // Run-time component access and update.
        {"gl_FragColor = vec4(a[int(y)], a[int(y) + 1], 0.0, 1.0);",
         [](const float *a, const float *, float, float, float *o) { o[0] = a[1]; o[1] = a[2]; o[2] = 0.0f; o[3] = 1.0f; }},
        {"vec4 c = a; c[int(y)] = x; gl_FragColor = c;",
         [](const float *a, const float *, float x, float, float *o) { for (int i = 0; i < 4; ++i) o[i] = i == 1 ? x : a[i]; }},
        {"gl_FragColor = vec4(mod(x, 0.75), sign(x - 1.0), pow(x, 2.0), max(a.y, 0.0));",
         [](const float *a, const float *, float x, float, float *o) {
             // For mod, x = 2 gives 2 - 0.75 * floor(2.67) = 0.5, and x = 0.5 is below the divisor
             // and stays 0.5. The sign is -1 for x = 0.5 and 1 for x = 2.
             o[0] = x - 0.75f * std::floor(x / 0.75f); o[1] = x > 1.0f ? 1.0f : x < 1.0f ? -1.0f : 0.0f;
             o[2] = x * x; o[3] = std::fmax(a[1], 0.0f);
         }},
        {"gl_FragColor = clamp(a * 2.0, 0.0, 1.0) + max(b, 0.0);",
         [](const float *a, const float *b, float, float, float *o) {
             for (int i = 0; i < 4; ++i) o[i] = std::fmin(std::fmax(a[i] * 2.0f, 0.0f), 1.0f) + std::fmax(b[i], 0.0f);
         }},
        {"gl_FragColor = vec4(float(int(x * 7.0) / 2), floor(a.y), fract(a.z + 0.25), ceil(a.w));",
         [](const float *a, const float *, float x, float, float *o) {
             // The division must be an integer one: x = 0.5 gives int(3.5) = 3 and 3 / 2 = 1, not
             // 1.5. With a.y = -1.25 the floor is -2, which truncation would turn into -1.
             o[0] = static_cast<float>(static_cast<int>(x * 7.0f) / 2); o[1] = std::floor(a[1]);
             o[2] = a[2] + 0.25f - std::floor(a[2] + 0.25f); o[3] = std::ceil(a[3]);
         }},
        {"vec4 c = a; for (int i = 0; i < 3; ++i) c = c * b; gl_FragColor = c;",
         [](const float *a, const float *b, float, float, float *o) { for (int i = 0; i < 4; ++i) o[i] = a[i] * b[i] * b[i] * b[i]; }},
    };
    // The products a * b are 0.75, -0.625, -0.5 and 2.25, so the clamp to 0..1 is met below,
    // inside and above its range. No component of b is zero, since one body divides by b.
    const float a[4] = {0.5f, -1.25f, 2.0f, 0.75f}, b[4] = {1.5f, 0.5f, -0.25f, 3.0f};
    for (const float xy : {0.5f, 2.0f}) {
        // The lambdas for run-time component access assume y = 1: they expect a[int(y)] to be a[1]
        // and a[int(y) + 1] to be a[2]. Another y would need other expected values there.
        const float x = xy, y = 1.0f;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.body);
            SCOPED_TRACE(x);
            std::vector<u32> code;
            ASSERT_TRUE(build(std::string("precision mediump float;\nuniform vec4 a, b; uniform float x, y;\n"
                                          "void main() {\n") + c.body + "\n}\n",
                              &code))
                << flog();
            std::vector<float> uniforms(64, 0.0f);
            const int pa = address_of(tu->uniforms, "a"), pb = address_of(tu->uniforms, "b");
            const int px = address_of(tu->uniforms, "x"), py = address_of(tu->uniforms, "y");
            for (int i = 0; i < 4; ++i) {
                // A body need not use all four uniforms, and one missing from the list has address
                // -1; writing without this check would land before the start of the vector.
                if (pa >= 0) uniforms[pa + i] = a[i];
                if (pb >= 0) uniforms[pb + i] = b[i];
            }
            if (px >= 0) uniforms[px] = x;
            if (py >= 0) uniforms[py] = y;
            vora_sim::pp::PpProgramRun run;
            // The run holds plain pointers to the code and uniform vectors, so both must stay
            // alive and must not be resized until the program has run.
            run.words = code.data();
            run.word_count = code.size();
            run.env.uniforms = uniforms.data();
            run.env.uniform_count = static_cast<u32>(uniforms.size());
            vora_sim::pp::PpProgramResult result;
            ASSERT_TRUE(vora_sim_pp_run_program(run, &result)) << result.error;
            float want[4];
            c.want(a, b, x, y, want);
            // The tolerance is absolute near zero and grows with the value: 0.002 for an expected
            // 0, and 0.014 for an expected -6.
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(want[i], result.quad.lane[0].color[i], 2e-3f * (1 + std::fabs(want[i]))) << i;
            next();
        }
    }
}

// Reorders the blocks of the entry function (entry first and exit last kept) so
// that exactly one conditional branch has neither successor directly next, every
// other one keeping its fall-through, and rebuilds the graph's sequences. The
// middle end never leaves this shape; the scheduler must still cope with it.
bool separate_branch_from_successors(mempool *pool, symbol *func)
{
    control_flow_graph *g = func->control_flow_graph;
    std::vector<basic_block *> order;
    for (basic_block *b = g->entry_block; b != nullptr; b = b->next) order.push_back(b);
    // Entry and exit stay in place, so with fewer than four blocks there is at most one block to
    // move and no other order to try.
    if (order.size() < 4) return false;
    // The indices start in ascending order, which std::next_permutation needs in order to visit
    // every arrangement; the first one tried is the existing order.
    std::vector<size_t> middle;
    for (size_t k = 1; k + 1 < order.size(); ++k) middle.push_back(k);
    std::vector<basic_block *> moved(order.size());
    do {
        moved.front() = order.front();
        moved.back() = order.back();
        for (size_t k = 0; k < middle.size(); ++k) moved[k + 1] = order[middle[k]];
        unsigned without_fall_through = 0;
        for (size_t k = 0; k + 1 < moved.size(); ++k) {
            const basic_block *c = moved[k];
            // Only blocks with two successors count, and either successor coming next is enough
            // for a fall-through. The last block has nothing after it and is not looked at.
            if (c->n_successors == 2 && c->successors[0] != moved[k + 1] && c->successors[1] != moved[k + 1])
                ++without_fall_through;
        }
        // In a do-while loop, continue jumps to the condition, so this moves on to the next
        // permutation. Nothing in the graph has been changed up to this point.
        if (without_fall_through != 1) continue;
        // The first order that fits is written into the next links. The dominance pass has to run
        // after that, since the sequences built from the old links no longer match the block
        // order.
        for (size_t k = 0; k + 1 < moved.size(); ++k) moved[k]->next = moved[k + 1];
        moved.back()->next = nullptr;
        return _essl_compute_dominance_information(pool, func) != 0;
    } while (std::next_permutation(middle.begin(), middle.end()));
    // No order fits; the blocks keep their original links and the caller's assertion fails.
    return false;
}

// A conditional jump of which neither successor follows it in output order gets
// a word with an unconditional jump after it; falling through into the next
// block would run the wrong code (here the loop's increment instead of a return).
TEST_F(PpSchedulerModelTest, ConditionalJumpWithoutFallThrough)
{
    // For i = 0 the loop continues, for i = 1 it negates a, and for i = 2 it returns a, so f(x) is
    // -x. The break at i = 3 and the final 1.0 are not reached, and a result of 1.0 or x would
    // show that a wrong path was taken.
    const char *src =
        "precision mediump float;\nuniform float x;\n"
        "float f(float a) { for (int i = 0; i < 6; i++) { if (i == 0) continue; else if (i == 1) { } "
        "else if (i == 3) break; else return a; a = -a; } return 1.0; }\n"
        "void main() { gl_FragColor = vec4(f(x)); }\n";
    for (const float x : {-0.5f, 1.5f}) {
        SCOPED_TRACE(x);
        std::vector<u32> code;
        ASSERT_TRUE(compile(src)) << flog();
        // The reordering must come after the front end has built the graph and before the driver
        // schedules it, which is why build() is not used here.
        ASSERT_TRUE(separate_branch_from_successors(&pool, tu->entry_point));
        output_buffer out;
        ASSERT_TRUE(_essl_output_buffer_init(&out, &pool));
        ASSERT_TRUE(_essl_vorak3_driver(&pool, fe->err_context, fe->typestor_context, desc, tu, &out, opts)) << flog();
        ASSERT_TRUE(emit(tu->entry_point, &code));
        bool two_jumps = false;
        for (unsigned i = 0; i < cfg()->n_blocks; ++i) {
            basic_block *b = cfg()->output_sequence[i];
            auto *last = static_cast<vk3_instruction_word *>(b->latest_instruction_word);
            auto *before = last != nullptr ? last->predecessor : nullptr;
            // Looks for a block whose last word jumps always and whose word before that also has a
            // branch. Without this check the test could pass on the colour alone, even if the
            // reordering had not led to the pair of jumps.
            if (b->source != nullptr && last != nullptr && last->branch != nullptr && before != nullptr &&
                before->branch != nullptr && last->branch->compare_function == VK3_CMP_ALWAYS)
                two_jumps = true;
        }
        EXPECT_TRUE(two_jumps);
        std::vector<float> uniforms(16, 0.0f);
        const int px = address_of(tu->uniforms, "x");
        ASSERT_GE(px, 0);
        uniforms[px] = x;
        vora_sim::pp::PpProgramRun run;
        run.words = code.data();
        run.word_count = code.size();
        run.env.uniforms = uniforms.data();
        run.env.uniform_count = static_cast<u32>(uniforms.size());
        vora_sim::pp::PpProgramResult result;
        ASSERT_TRUE(vora_sim_pp_run_program(run, &result)) << result.error;
        EXPECT_FLOAT_EQ(-x, result.quad.lane[0].color[0]);
        next();
    }
}

// Feeds the same varying to all four lanes and checks both whether lane 0 was discarded and, if it
// was kept, its colour.
TEST_F(PpSchedulerModelTest, VaryingsAndDiscards)
{
    struct Case {
        const char *body;
        std::function<bool(const float *v, float *out)> want;  // false: discarded
    } cases[] = {
        {"gl_FragColor = v * 2.0;", [](const float *v, float *o) { for (int i = 0; i < 4; ++i) o[i] = v[i] * 2.0f; return true; }},
        {"gl_FragColor = vec4(v.x, v.y * 2.0, v.z + v.w, 1.0);",
         [](const float *v, float *o) { o[0] = v[0]; o[1] = v[1] * 2.0f; o[2] = v[2] + v[3]; o[3] = 1.0f; return true; }},
        {"if (v.x < 0.0) discard; gl_FragColor = v.wzyx;",
         [](const float *v, float *o) { for (int i = 0; i < 4; ++i) o[i] = v[3 - i]; return v[0] >= 0.0f; }},
        {"gl_FragColor = vec4(sin(v.x), exp2(v.y), inversesqrt(v.z), atan(v.w, v.x));",
         [](const float *v, float *o) {
             o[0] = std::sin(v[0]); o[1] = std::exp2(v[1]); o[2] = 1.0f / std::sqrt(v[2]); o[3] = std::atan2(v[3], v[0]);
             return true;
         }},
    };
    // The first input is kept by the discard test and the second, with v.x = -0.75, is discarded.
    // Both have a positive v.z for inversesqrt, and the second puts atan(2.0, -0.75) beyond a
    // quarter turn, where a plain atan(y / x) would give another angle.
    const float inputs[2][4] = {{0.25f, 1.5f, 4.0f, -0.5f}, {-0.75f, -1.0f, 0.5f, 2.0f}};
    for (const Case &c : cases) {
        for (const float *in : inputs) {
            SCOPED_TRACE(c.body);
            SCOPED_TRACE(in[0]);
            std::vector<u32> code;
            ASSERT_TRUE(build(std::string("precision mediump float;\nvarying vec4 v;\nvoid main() {\n") + c.body + "\n}\n",
                              &code))
                << flog();
            const int pv = address_of(tu->fragment_varyings, "v");
            ASSERT_GE(pv, 0);
            vora_sim::pp::PpProgramRun run;
            run.words = code.data();
            run.word_count = code.size();
            for (auto &lane : run.quad.lane)
                for (int i = 0; i < 4; ++i) lane.varyings[pv + i] = in[i];
            vora_sim::pp::PpProgramResult result;
            ASSERT_TRUE(vora_sim_pp_run_program(run, &result)) << result.error;
            float want[4];
            const bool kept = c.want(in, want);
            // The discard flag is compared for every input, but the colour only for kept
            // fragments, as a discarded one has no colour to compare.
            EXPECT_EQ(!kept, result.quad.lane[0].discarded);
            if (kept) {
                for (int i = 0; i < 4; ++i)
                    EXPECT_NEAR(want[i], result.quad.lane[0].color[i], 4e-3f * (1 + std::fabs(want[i]))) << i;
            }
            next();
        }
    }
}

// Derivatives read the neighbouring fragments of the quad: lanes 0 and 1 form
// the top row, lanes 0 and 2 the left column.
TEST_F(PpSchedulerModelTest, Derivatives)
{
    for (const bool scale : {false, true}) {
        SCOPED_TRACE(scale);
        // The option has to be set before build(), because it decides whether the compiled shader
        // multiplies its derivatives by the hidden uniform.
        opts->vorak3_derivative_scale = scale;
        std::vector<u32> code;
        ASSERT_TRUE(build("#extension GL_OES_standard_derivatives : enable\nprecision mediump float;\n"
                          "varying vec4 v;\nvoid main() { gl_FragColor = vec4(dFdx(v.x), dFdy(v.y), fwidth(v.z), 1.0); }\n",
                          &code))
            << flog();
        const int pv = address_of(tu->fragment_varyings, "v");
        // The hidden uniform is required only in the round with scaling; in the other round the
        // address is not used, so -1 does no harm there.
        const int ps = address_of(tu->uniforms, "gl_vora_DerivativeScale");
        ASSERT_GE(pv, 0);
        std::vector<float> uniforms(16, 0.0f);
        if (scale) {
            ASSERT_GE(ps, 0);
            // The two factors differ in size and sign, so using the wrong one shows up: dFdx
            // becomes 3 * 2 = 6 and dFdy becomes 5 * -1 = -5.
            uniforms[ps] = 2.0f;
            uniforms[ps + 1] = -1.0f;
        }
        vora_sim::pp::PpProgramRun run;
        run.words = code.data();
        run.word_count = code.size();
        run.env.uniforms = uniforms.data();
        run.env.uniform_count = static_cast<u32>(uniforms.size());
        // x grows by 3 to the right, y by 5 downwards, z by 1 and 2.
        for (int lane = 0; lane < 4; ++lane) {
            // Bit 0 of the lane number is the column and bit 1 the row, so lane 3 is at column 1,
            // row 1. For z this gives 0, 1, 2 and 3 in lanes 0 to 3.
            const float col = static_cast<float>(lane & 1), row = static_cast<float>(lane >> 1);
            run.quad.lane[lane].varyings[pv + 0] = 3.0f * col;
            run.quad.lane[lane].varyings[pv + 1] = 5.0f * row;
            run.quad.lane[lane].varyings[pv + 2] = col + 2.0f * row;
        }
        vora_sim::pp::PpProgramResult result;
        ASSERT_TRUE(vora_sim_pp_run_program(run, &result)) << result.error;
        const float sx = scale ? 2.0f : 1.0f, sy = scale ? -1.0f : 1.0f;
        EXPECT_FLOAT_EQ(3.0f * sx, result.quad.lane[0].color[0]);
        EXPECT_FLOAT_EQ(5.0f * sy, result.quad.lane[0].color[1]);
        // fwidth applies the x factor to both of its terms: 2 * 1 + 2 * 2 = 6 with scaling and 1 +
        // 2 = 3 without. Taking the y factor for the second term would give 4.
        EXPECT_FLOAT_EQ(std::fabs(sx) * 1.0f + std::fabs(sx) * 2.0f, result.quad.lane[0].color[2]);
        next();
    }
}

}  // namespace
}  // namespace pp_test
