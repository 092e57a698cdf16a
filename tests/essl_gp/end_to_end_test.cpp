// Vertex shaders compiled from source run on the GP model and give the values
// of the graph interpreter, with every spill path exercised through small
// work-register counts.
#include <gtest/gtest.h>

#include "tests/support/essl/gp_end_to_end.h"

namespace gp_test {
namespace {

// The first four numbers scale the position and the last four are added to it.
const named_values VIEWPORT = {{"gl_vora_ViewportTransform", {10, 20, 0.5f, 0, 5, 6, 0.5f, 0}},
                               {"gl_vora_PointSizeParameters", {1, 64, 0, 0}}};

named_values with_viewport(named_values v)
{
    // insert() keeps keys that are already there, so a test can pass its own viewport values and
    // they win over these.
    v.insert(VIEWPORT.begin(), VIEWPORT.end());
    return v;
}

TEST(GpEndToEnd, ViewportTransformOfThePosition)
{
    for (bool globals : {true, false}) {
        const e2e_options o = globals ? e2e_options() : e2e_options().globals_kept();
        e2e_result r = compile_and_run("attribute vec4 p; void main() { gl_Position = p; }",
                                       with_viewport({{"p", {2, 4, 1, 2}}}), o);
        ASSERT_TRUE(r.ok()) << r.message;
        // After division by w = 2 the position is (1, 2, 0.5). Scale and offset give 1 * 10 + 5 =
        // 15, 2 * 20 + 6 = 46 and 0.5 * 0.5 + 0.5 = 0.75; the last component is 1 / w = 0.5.
        std::vector<float> want = {15, 46, 0.75f, 0.5f};
        EXPECT_EQ(want, r.model[0]["gl_Position"]);
        std::string why;
        EXPECT_TRUE(outputs_match(r, &why)) << why;
    }
}

}  // namespace
}  // namespace gp_test

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace gp_test {
namespace {

struct corpus_shader {
    std::string name;
    std::string source;
};

// The differential corpus of the middle-end tests, read from its source: each
// case is {"name", "body" "body"..., reference}.
std::vector<corpus_shader> differential_corpus()
{
    // A file that cannot be opened gives an empty text, no start marker and an empty result.
    // Callers have to check for that, or their loops would pass without running a shader.
    std::ifstream f(VORA_SOURCE_DIR "/tests/essl_middle/differential_test.cpp");
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    std::vector<corpus_shader> out;
    size_t pos = text.find("const shader_case CASES[] = {");
    const size_t end = text.find("struct variant", pos);
    // Declares the uniforms that the bodies share; corpus_inputs() supplies a value for each of
    // these names.
    const std::string preamble = "uniform vec4 a;\nuniform vec4 b;\nuniform float s;\nuniform int n;\n";
    // A failed find returns npos, the largest size_t, which is never below end, so the loop also
    // stops when no further case follows.
    while (pos != std::string::npos && (pos = text.find("{\"", pos)) < end) {
        size_t q = text.find('"', pos + 2);
        corpus_shader c;
        c.name = text.substr(pos + 2, q - pos - 2);
        size_t p = text.find_first_not_of(" \n,", q + 1);
        std::string body;
        // Adjacent string literals form one body, as they do for the compiler, so the pieces are
        // joined until something other than a quote follows.
        while (p < end && text[p] == '"') {
            size_t e = p + 1;
            for (; text[e] != '"'; ++e) {
                // An escaped n becomes a line break and any other escaped character stands for
                // itself, so an escaped quote does not end the literal.
                if (text[e] == '\\') {
                    ++e;
                    body += text[e] == 'n' ? '\n' : text[e];
                } else {
                    body += text[e];
                }
            }
            p = text.find_first_not_of(" \n", e + 1);
        }
        pos = p;
        // A name with no string after it is not a shader case. pos has already moved past it, so
        // skipping it cannot repeat the search at the same place.
        if (body.empty()) continue;
        c.source = preamble + body;
        out.push_back(c);
    }
    return out;
}

named_values corpus_inputs(std::mt19937 &rng)
{
    std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
    named_values v = VIEWPORT;
    // Values in a braced list are drawn from left to right, so a given generator state leads to
    // the same components each time.
    for (const char *name : {"a", "b"}) v[name] = {dist(rng), dist(rng), dist(rng), dist(rng)};
    v["s"] = {dist(rng)};
    // Integers travel as floats in named_values; drawing a whole number keeps the conversion
    // exact.
    v["n"] = {static_cast<float>(std::uniform_int_distribution<int>(0, 6)(rng))};
    // The preamble does not declare this one, yet every shader of the corpus is given it, whether
    // it uses it or not.
    v["um"] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f};
    return v;
}

struct variant {
    const char *name;
    e2e_options opts;
};

// 16 registers; 2 to 4 registers without the constant-store workaround, so
// that spilling reaches constant-register memory; every workaround at 16;
// globals left in memory.
const variant VARIANTS[] = {{"16 registers", e2e_options::with_registers(16)},
                            {"globals kept", e2e_options().globals_kept()},
                            {"4 registers", e2e_options::with_registers(4)},
                            {"3 registers", e2e_options::with_registers(3)},
                            {"2 registers", e2e_options::with_registers(2)},
                            {"workarounds", e2e_options().all_workarounds()}};

// The generator is taken by reference and moves on with each set, so sets differ from each other
// and from those of later calls.
std::vector<named_values> input_sets(std::mt19937 &rng, int n)
{
    std::vector<named_values> sets;
    for (int i = 0; i < n; ++i) sets.push_back(corpus_inputs(rng));
    return sets;
}

// Under the constant-store workaround a shader that needs more work
// registers than there are fails cleanly with this error.
bool insufficient_registers(const e2e_result &r)
{
    // Both conditions are needed: another back-end error, or the same text from another stage,
    // must still fail the test.
    return r.reached == e2e_result::stage::back_end &&
           r.message.find("Insufficient VoraGX work register space") != std::string::npos;
}

TEST(GpEndToEnd, DifferentialCorpusAtEveryWorkRegisterCount)
{
    std::vector<corpus_shader> corpus = differential_corpus();
    ASSERT_GE(corpus.size(), 30u) << "the differential corpus was not found";
    // The seed is fixed, but one generator serves all variants and shaders, so adding a shader or
    // variant changes the inputs of those that follow it.
    std::mt19937 rng(7);
    for (const variant &v : VARIANTS) {
        for (const corpus_shader &c : corpus) {
            SCOPED_TRACE(std::string(v.name) + ": " + c.name);
            e2e_result r = compile_and_run(c.source, input_sets(rng, 3), v.opts);
            // Only variants with the workaround may run out of registers. In the others the values
            // must spill, and a failure to compile is an error.
            if (v.opts.constant_store_workaround && insufficient_registers(r)) continue;
            ASSERT_TRUE(r.ok()) << r.message;
            std::string why;
            EXPECT_TRUE(outputs_match(r, &why)) << why;
        }
    }
}

// Typical vertex shaders: transforms, lighting, skinning through indexed
// uniform arrays, loops and the expanded built-in functions.
const char *const WORKLOAD[] = {
    "attribute vec4 pos; uniform mat4 mvp; void main() { gl_Position = mvp * pos; }",
    "attribute vec4 pos; attribute vec3 nrm; uniform mat4 mvp; uniform mat3 nm; uniform vec3 light;\n"
    "varying vec4 col;\n"
    "void main() { vec3 n = normalize(nm * nrm); float d = max(dot(n, normalize(light)), 0.0);\n"
    "  vec3 h = normalize(light + vec3(0.0, 0.0, 1.0)); float sp = pow(max(dot(n, h), 0.0), 8.0);\n"
    "  col = vec4(vec3(0.1) + d * vec3(0.7, 0.6, 0.5) + sp, 1.0); gl_Position = mvp * pos; }",
    "attribute vec4 pos; attribute vec4 idx; attribute vec4 wgt; uniform mat4 bones[6]; uniform mat4 mvp;\n"
    "void main() { vec4 p = vec4(0.0);\n"
    "  for (int i = 0; i < 4; i++) { p += wgt[i] * (bones[int(idx[i])] * pos); }\n"
    "  gl_Position = mvp * p; }",
    "attribute vec4 pos; uniform float t; varying vec4 v;\n"
    "void main() { v = vec4(exp(pos.x * 0.25), log(abs(pos.y) + 1.0), sin(pos.z + t), atan(pos.w, t + 2.0));\n"
    "  gl_Position = vec4(pow(abs(pos.x) + 0.5, 2.5), exp2(pos.y * 0.5), log2(abs(pos.z) + 2.0), 1.0); }",
    "attribute vec4 pos; uniform int n; varying float acc;\n"
    "void main() { float a = 0.0; for (int i = 0; i < 8; i++) { if (i >= n) break; a += pos[i - (i / 4) * 4] * float(i); }\n"
    "  acc = a; gl_Position = pos; }",
};

named_values workload_inputs(std::mt19937 &rng)
{
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    auto many = [&](int n) {
        std::vector<float> v;
        for (int i = 0; i < n; ++i) v.push_back(dist(rng));
        return v;
    };
    named_values v = VIEWPORT;
    v["pos"] = many(4);
    v["nrm"] = many(3);
    v["light"] = many(3);
    v["mvp"] = many(16);
    v["nm"] = many(9);
    // Six matrices of 16 floats, to fill bones[6].
    v["bones"] = many(96);
    v["wgt"] = many(4);
    // Fixed and not drawn, because these index bones[6]: they must be whole numbers from 0 to 5.
    v["idx"] = {0.0f, 5.0f, 2.0f, 3.0f};
    v["t"] = many(1);
    // The range covers both ends of the loop it limits: 0 breaks out in the first pass and 8 never
    // breaks, since i stops at 7.
    v["n"] = {static_cast<float>(std::uniform_int_distribution<int>(0, 8)(rng))};
    return v;
}

TEST(GpEndToEnd, TypicalWorkloads)
{
    std::mt19937 rng(11);
    for (const variant &v : VARIANTS) {
        for (const char *src : WORKLOAD) {
            SCOPED_TRACE(std::string(v.name) + ": " + src);
            std::vector<named_values> sets;
            // Inputs are drawn anew for each shader and variant, three sets at a time; names a
            // shader does not use are passed as well.
            for (int i = 0; i < 3; ++i) sets.push_back(workload_inputs(rng));
            e2e_result r = compile_and_run(src, sets, v.opts);
            if (v.opts.constant_store_workaround && insufficient_registers(r)) continue;
            ASSERT_TRUE(r.ok()) << r.message;
            std::string why;
            EXPECT_TRUE(outputs_match(r, &why, 2e-4f)) << why;
        }
    }
}

// Each built-in function computed at run time, over whole, fractional, negative, zero and
// signed-zero components, among them those the random programs do not draw (ceil, tan,
// asin, acos, exp2, log2, matrixCompMult, the boolean vector functions).
TEST(GpEndToEnd, EveryBuiltInFunctionGivesTheInterpreterValues)
{
    // Clamps and offsets keep arguments inside a function's domain: abs(a) + 0.1 is at least 0.1,
    // so log and inversesqrt never see zero, and the 100.0 among the values reaches exp as 8.
    // Boolean vectors are turned into numbers, and a factor of 2.0 keeps two results apart in one
    // component: 3 means that both comparisons hold.
    const char *const exprs[] = {
        "radians(a)", "degrees(a)", "sin(a)", "cos(a)", "tan(a)", "asin(clamp(a, -1.0, 1.0))",
        "acos(clamp(a, -1.0, 1.0))", "atan(a)", "atan(a, b)", "pow(abs(a) + 0.1, clamp(b, -3.0, 3.0))",
        "exp(clamp(a, -8.0, 8.0))", "log(abs(a) + 0.1)", "exp2(clamp(a, -8.0, 8.0))", "log2(abs(a) + 0.1)",
        "sqrt(abs(a))", "inversesqrt(abs(a) + 0.1)", "abs(a)", "sign(a)", "floor(a)", "ceil(a)", "fract(a)",
        "mod(a, b)", "mod(a, 3.0)", "min(a, b)", "max(a, b.x)", "clamp(a, -1.0, 1.0)", "mix(a, b, 0.25)",
        "mix(a, b, fract(a))", "step(a, b)", "smoothstep(-1.0, 2.0, a)",
        "vec4(length(a), distance(a, b), dot(a, b), 0.0)", "normalize(a + 0.5)", "vec4(cross(a.xyz, b.xyz), 0.0)",
        "faceforward(a, b, a.wzyx)", "reflect(a, b)", "refract(normalize(a + 0.5), normalize(b + 0.5), 0.5)",
        "vec4(matrixCompMult(mat2(a), mat2(b)))", "vec4(lessThan(a, b)) + 2.0 * vec4(greaterThanEqual(a, b.yxwz))",
        "vec4(equal(a, b)) + vec4(notEqual(a, a))",
        "vec4(any(lessThan(a, b)), all(lessThan(a, b)), not(lessThan(a, b)).xy)"};
    const std::vector<float> values[] = {{1.5f, -1.5f, 2.0f, -0.0f}, {0.0f, 3.0f, -3.0f, 0.25f},
                                         {-2.5f, 7.0f, 0.75f, -6.0f}, {100.0f, -0.3f, 1e-3f, 6.0f},
                                         {2.0f, -2.0f, 0.5f, -0.5f}};
    std::vector<named_values> sets;
    // Each row serves once as a and once as b, and never meets itself: set 4 pairs row 4 with row
    // (4 + 2) % 5 = 1. The constant 5 must follow the number of rows above.
    for (size_t i = 0; i < 5; ++i) sets.push_back(with_viewport({{"a", values[i]}, {"b", values[(i + 2) % 5]}}));
    for (const char *e : exprs) {
        SCOPED_TRACE(e);
        // The arguments are attributes, so their values are unknown at compile time and the
        // function has to be computed by the emitted code.
        const std::string src = std::string("attribute vec4 a; attribute vec4 b; varying vec4 o;\nvoid main() { o = ") +
                                e + "; gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
        const e2e_result r = compile_and_run(src, sets);
        ASSERT_TRUE(r.ok()) << r.message;
        std::string why;
        EXPECT_TRUE(outputs_match(r, &why, 1e-3f)) << why;
    }
}

// A loop left by continue, break and return in one function: the middle end
// leaves a conditional branch with neither successor next in the block order,
// and the back end must still give it one to fall through to.
TEST(GpEndToEnd, LoopLeftByContinueBreakAndReturn)
{
    const char *src =
        "attribute float in0; varying float out0;\n"
        "float func(float a) {\n"
        "  for (int i = 0; i < 6; i++) {\n"
        "    if (i == 0) continue; else if (i == 1) { } else if (i == 3) break; else return a;\n"
        "    a = -a;\n"
        "  }\n"
        "  return 1.0;\n"
        "}\n"
        "void main() { out0 = func(in0); gl_Position = vec4(0.0); }";
    // Each row is an input and its result. Pass 0 continues, pass 1 negates a, and pass 2 returns
    // it, so -0.5 gives 0.5; the break at 3 and the final return 1.0 stay in the code but are not
    // reached. For 0.0 the result may be -0.0, which compares equal.
    const float rows[][2] = {{-0.5f, 0.5f}, {1.5f, -1.5f}, {0.0f, 0.0f}};
    std::vector<named_values> sets;
    for (const auto &row : rows) sets.push_back(with_viewport({{"in0", {row[0]}}}));
    for (const variant &v : VARIANTS) {
        SCOPED_TRACE(v.name);
        e2e_result r = compile_and_run(src, sets, v.opts);
        if (v.opts.constant_store_workaround && insufficient_registers(r)) continue;
        ASSERT_TRUE(r.ok()) << r.message;
        // The hand-worked results are checked besides the interpreter's, so a mistake made before
        // the two paths part would show here.
        for (size_t i = 0; i < sets.size(); ++i) EXPECT_EQ(std::vector<float>{rows[i][1]}, r.model[i]["out0"]) << i;
        std::string why;
        EXPECT_TRUE(outputs_match(r, &why)) << why;
    }
}

// A program as long as the limit compiles; one word over fails with F0003.
TEST(GpEndToEnd, ProgramLengthLimit)
{
    const char *src = "attribute vec4 p; uniform vec4 a; void main() { gl_Position = p * a + a.wzyx; }";
    named_values in = with_viewport({{"p", {1, 2, 3, 4}}, {"a", {1, 1, 1, 1}}});
    // The first compilation measures the program, so the test need not know its length and still
    // holds when code generation changes.
    e2e_result full = compile_and_run(src, in);
    ASSERT_TRUE(full.ok()) << full.message;
    e2e_options o;
    o.instruction_words = static_cast<int>(full.words);
    EXPECT_TRUE(compile_and_run(src, in, o).ok());
    // One word less than the program needs; the message must name both the measured length and
    // this lower limit.
    o.instruction_words -= 1;
    e2e_result r = compile_and_run(src, in, o);
    EXPECT_EQ(e2e_result::stage::back_end, r.reached);
    EXPECT_NE(std::string::npos, r.message.find("F0003: Shader too long. This shader is " + std::to_string(full.words) +
                                                " instruction words long, but\n            VoraGX only supports up "
                                                "to " + std::to_string(full.words - 1) + " instruction words."))
        << r.message;
}

// The loop's limits and the clean failures of register allocation.
TEST(GpEndToEnd, AllocationLimitsFailCleanly)
{
    const std::string fits = "attribute vec4 p; void main() { gl_Position = p * 2.0; }";
    // Needs a shader that does not fit the registers at the first attempt; the assertion below
    // catches a corpus in which this name no longer exists.
    std::string spills;
    for (const corpus_shader &c : differential_corpus())
        if (c.name == "matrix_products") spills = c.source;
    ASSERT_FALSE(spills.empty());
    std::mt19937 rng(3);
    e2e_options none;
    // With no further rounds allowed, a shader that fits at once still compiles, while one that
    // has to spill fails with F0002.
    none.max_iterations = 0;
    EXPECT_TRUE(compile_and_run(fits, with_viewport({{"p", {1, 2, 3, 4}}}), none).ok());
    e2e_result r = compile_and_run(spills, corpus_inputs(rng), none);
    EXPECT_EQ(e2e_result::stage::back_end, r.reached);
    EXPECT_NE(std::string::npos, r.message.find("F0002: VoraGX register allocation failed for vertex shader.")) << r.message;

    e2e_options few = e2e_options::with_registers(2);
    // Set here because with_registers() leaves the workaround off, and without it the values could
    // spill and no register shortage would be reported.
    few.constant_store_workaround = true;
    r = compile_and_run(spills, corpus_inputs(rng), few);
    EXPECT_EQ(e2e_result::stage::back_end, r.reached);
    EXPECT_NE(std::string::npos, r.message.find("F0003: Insufficient VoraGX work register space for vertex shader.\n"
                                                "            ")) << r.message;
    // Matched apart from the first part of the message, so the number of registers needed, which
    // stands between them, is free to change.
    EXPECT_NE(std::string::npos, r.message.find("registers needed, but only 2 registers are available.\n"
                                                "            Note that VoraGX hardware revisions r0p3 and newer do "
                                                "not have\n            this limitation.\n")) << r.message;
}

}  // namespace
}  // namespace gp_test
