// Fragment shaders compiled from source run on the device model's pixel
// processor and give the values the graph interpreter computes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

using pp_e2e::inputs;

// Every body in CASES is compiled behind this text. The extension directive has to come before any
// declaration, and the derivative case needs it for dFdx, dFdy and fwidth. The precision line is
// required because fragment shaders have no default precision for float.
const std::string PREAMBLE = std::string("#extension GL_OES_standard_derivatives : enable\n"
                                          "precision mediump float;\n") +
                              pp_e2e::STANDARD_UNIFORMS + "varying vec4 v;\nvarying vec2 uv;\n";

// Builds the input set afresh on each call, so a test can add entries to its own copy without
// affecting the others. Both executions of a shader must get the same set, or their results can't
// be compared.
inputs standard_inputs()
{
    inputs in = pp_e2e::standard_uniforms();
    // The signs matter to the cases. With v.z at -0.5 discard_taken really discards, and with v.x
    // at 0.25 discard_not_taken goes on to write v * 2.0, which is 0.5, 1.5, -1.0, 2.0.
    in["v"] = {0.25f, 0.75f, -0.5f, 1.0f};
    in["uv"] = {0.125f, 0.625f};
    return in;
}

struct shader_case {
    const char *name;
    const char *body;
};

// Each body may use only what PREAMBLE declares: the standard uniforms, v and uv. Both the plain
// run and the register sweep go through this table, so a new entry is tested with the default
// options and with every register setting. The name is used just to label failures.
const shader_case CASES[] = {
    {"constant", "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }"},
    {"uniform", "void main() { gl_FragColor = a; }"},
    {"varying", "void main() { gl_FragColor = v; }"},
    {"arithmetic", "void main() { gl_FragColor = a * 2.0 + b / 4.0 - vec4(s); }"},
    {"swizzles", "void main() { vec4 t = a.wzyx; t.xz = b.yw; t.y += s; gl_FragColor = t.wzyx * v.yyxx; }"},
    {"mix_of_inputs", "void main() { gl_FragColor = vec4(v.xy * uv, a.z + uv.y, b.w * s); }"},
    {"dot_length", "void main() { gl_FragColor = vec4(dot(a, b), dot(a.xyz, b.xyz), length(v.xy), length(b.xyz)); }"},
    {"normalize", "void main() { gl_FragColor = vec4(normalize(b.xyz), 1.0) + normalize(a); }"},
    {"min_max_clamp", "void main() { gl_FragColor = clamp(a, -0.5, 0.5) + max(a, b) - min(v, vec4(s)); }"},
    {"mix_step", "void main() { gl_FragColor = mix(a, b, s) + step(0.3, v) + smoothstep(0.0, 1.0, v); }"},
    {"floor_fract_mod", "void main() { gl_FragColor = floor(a) + fract(b) + mod(a, 0.625) + abs(v) * sign(a); }"},
    {"exp_log", "void main() { vec4 p = abs(b) + 0.5; gl_FragColor = vec4(exp2(s), log2(p.x), sqrt(p.y), inversesqrt(p.z)); }"},
    {"pow", "void main() { gl_FragColor = vec4(pow(abs(b.x) + 0.5, 1.5), pow(2.0, s), exp(s), log(abs(a.z))); }"},
    {"trigonometry", "void main() { gl_FragColor = vec4(sin(a.x), cos(b.y), sin(s * 3.0), cos(v.z)); }"},
    {"atan", "void main() { gl_FragColor = vec4(atan(b.y, b.x), atan(a.y, a.z), asin(s), acos(uv.x)); }"},
    {"matrix", "void main() { gl_FragColor = m * a + b * m; }"},
    {"tan_ceil", "void main() { gl_FragColor = vec4(tan(a.x + v.x), tan(v.y * 2.0), ceil(b.z + v.x), ceil(-3.0 * v.y)); }"},
    {"geometry", "void main() { gl_FragColor = vec4(cross(a.xyz, b.xyz), distance(a, v)) + reflect(a, normalize(b))"
                 " + refract(normalize(v), normalize(b), 0.5) + faceforward(a, b, v); }"},
    {"matrix_comp_mult", "void main() { gl_FragColor = matrixCompMult(m, mat4(v, v.yzwx, a, b)) * v; }"},
    {"uniform_array_constant_index", "void main() { gl_FragColor = arr[1] + arr[3].wzyx; }"},
    {"uniform_array_dynamic_index", "void main() { gl_FragColor = arr[n] * 2.0; }"},
    {"if_else", "void main() { vec4 c; if (a.x > b.x) c = a; else c = b * v; gl_FragColor = c; }"},
    {"select_chain", "void main() { float k = s > 0.5 ? 1.0 : (v.x > 0.0 ? 2.0 : 3.0); gl_FragColor = vec4(k) * a; }"},
    {"loop", "void main() { vec4 acc = vec4(0.0); for (int i = 0; i < 4; i++) acc += arr[i] * float(i + 1); gl_FragColor = acc; }"},
    {"loop_dynamic_bound", "void main() { vec4 acc = v; for (int i = 0; i < 8; i++) { if (i >= n) break; acc = acc * 0.5 + a; } gl_FragColor = acc; }"},
    {"discard_taken", "void main() { if (v.z < 0.0) discard; gl_FragColor = v; }"},
    {"discard_not_taken", "void main() { if (v.x < 0.0) discard; gl_FragColor = v * 2.0; }"},
    {"comparisons", "void main() { bvec4 c = lessThan(a, b); gl_FragColor = vec4(c) + vec4(any(c), all(c), a == b, a != b); }"},
    {"pressure", "void main() { vec4 p = a * b; vec4 q = a + v; vec4 r = b - v; vec4 t = a * s; vec4 u = p * q + r;"
                 " vec4 w = q * r - t; vec4 x = u * w + p; vec4 y = x - q * t; gl_FragColor = p + q + r + t + u + w + x + y; }"},
    {"frag_data", "void main() { gl_FragData[0] = a * v; }"},
    // Every lane of the quad has the same inputs: the derivatives are zero.
    {"derivatives", "void main() { gl_FragColor = vec4(dFdx(v.x), dFdy(v.y), fwidth(v.z), 1.0) + a; }"},
};

// The outcome of one case. When ok is false, why begins with the stage that stopped it (oracle,
// compile or model), or holds the text that agree wrote about the mismatch.
struct result_line {
    std::string name;
    bool ok;
    std::string why;
};

// Runs each case on the interpreter and on the model and records a line for it whatever happens,
// so one broken shader doesn't hide the results of those after it. The lines come back in table
// order.
std::vector<result_line> run_all(const pp_e2e::compile_options &opts)
{
    std::vector<result_line> out;
    const inputs in = standard_inputs();
    for (const shader_case &c : CASES) {
        const std::string src = std::string(PREAMBLE) + c.body + "\n";
        pp_e2e::outcome oracle = pp_e2e::run_on_interpreter(src, in);
        pp_e2e::outcome model = pp_e2e::run_on_model(src, in, opts);
        result_line r{c.name, false, ""};
        // The stages are tested in the order in which they depend on each other. Without an
        // interpreter result there is nothing to compare with, so that failure is reported ahead
        // of any from the model, and agree is reached only when both sides ran.
        if (!oracle.ran) {
            r.why = "oracle: " + oracle.log + oracle.run_error;
        } else if (!model.compiled) {
            r.why = "compile: " + model.log;
        } else if (!model.ran) {
            r.why = "model: " + model.run_error;
        } else {
            r.ok = pp_e2e::agree(model, oracle, &r.why);
        }
        out.push_back(r);
    }
    return out;
}

// Runs the table with default options. Failures are added one by one rather than asserted, so a
// single run names every shader that differs.
TEST(PpEndToEnd, ShadersGiveTheInterpreterValues)
{
    std::vector<result_line> results = run_all({});
    int passed = 0;
    for (const result_line &r : results) {
        if (r.ok) {
            ++passed;
        } else {
            ADD_FAILURE() << r.name << ": " << r.why;
        }
    }
    std::printf("PP end to end: %d of %zu shaders run with the interpreter's values\n", passed, results.size());
}

// A varying array read at a negated run-time index: the negation folds into the varying unit's
// index operand.
TEST(PpEndToEnd, VaryingArrayAtANegatedIndex)
{
    // The index expressions stay within the three elements only for suitable k: -k needs k from -2
    // to 0, and k + 2 needs the same range.
    const std::string src = "precision mediump float;\nvarying vec4 t[3];\nvarying float k0;\n"
                            "void main() { int k = int(k0); gl_FragColor = t[-k] + t[k + 2]; }\n";
    // The twelve floats fill t element by element. With k0 at -2.0, k is -2, so t[-k] is t[2] = 9,
    // 10, 11, 12 and t[k + 2] is t[0] = 1, 2, 3, 4; the expected colour is 10, 12, 14, 16. A lost
    // negation would index outside the array.
    const inputs in = {{"t", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, {"k0", {-2.0f}}};
    std::string why;
    EXPECT_TRUE(pp_e2e::model_agrees(src, in, {}, &why)) << why;
}

}  // namespace

namespace {

// Fewer registers mean more spilling and split words, the store workaround
// other layouts and operand rules; each combination either computes the same
// values or gives up with the allocation error.
TEST(PpEndToEnd, RegisterCountsAndStoreWorkaroundKeepTheValues)
{
    const inputs in = standard_inputs();
    int compiled = 0, refused = 0;
    for (const shader_case &c : CASES) {
        const std::string src = std::string(PREAMBLE) + c.body + "\n";
        // The interpreter takes no compile options, so one run per shader serves as the reference
        // for all ten combinations below. If it fails, the assertion ends the whole test.
        pp_e2e::outcome oracle = pp_e2e::run_on_interpreter(src, in);
        ASSERT_TRUE(oracle.ran) << c.name;
        for (int regs : {2, 3, 4, 8, 12}) {
            for (bool workaround : {false, true}) {
                // The trace is scoped to one pass of the inner loop, so a failure message carries
                // the shader and the exact combination that produced it.
                SCOPED_TRACE(std::string(c.name) + " registers " + std::to_string(regs) +
                             (workaround ? " with" : " without") + " the store workaround");
                pp_e2e::outcome model = pp_e2e::run_on_model(src, in, {regs, workaround});
                // Refusing to compile is acceptable only when the log contains F0002. Any other
                // compile error fails the expectation, though it still counts as refused and the
                // sweep goes on.
                if (!model.compiled) {
                    EXPECT_NE(std::string::npos, model.log.find("F0002")) << model.log;
                    ++refused;
                    continue;
                }
                ++compiled;
                EXPECT_TRUE(model.ran) << model.run_error;
                // EXPECT_TRUE doesn't leave the loop, so this keeps agree from comparing the
                // values of a run that didn't finish.
                if (!model.ran) continue;
                std::string why;
                EXPECT_TRUE(pp_e2e::agree(model, oracle, &why)) << why;
            }
        }
    }
    std::printf("PP register sweep: %d compiled and agreed, %d refused with F0002\n", compiled, refused);
}

}  // namespace

namespace {

// The shader bodies of the middle end's differential test, as written there
// (string literals after each case name), with the vertex output renamed.
std::vector<std::pair<std::string, std::string>> differential_shaders()
{
    // Stays empty when VORA_SOURCE_DIR is undefined or the file can't be opened, as the first
    // getline then fails. The caller turns an empty list into a skip.
    std::vector<std::pair<std::string, std::string>> out;
#ifdef VORA_SOURCE_DIR
    std::ifstream in(std::string(VORA_SOURCE_DIR) + "/tests/essl_middle/differential_test.cpp");
    std::string line, name, body;
    bool in_body = false;
    // Appends the text between the first and last quote of a line to acc, and returns false if
    // there is no such pair. Only the two-character sequence \n is turned into a real newline;
    // other escapes stay as written.
    auto literal = [](const std::string &l, std::string *acc) {
        size_t b = l.find('"'), e = l.rfind('"');
        if (b == std::string::npos || e <= b) return false;
        std::string s = l.substr(b + 1, e - b - 1);
        for (size_t p = s.find("\\n"); p != std::string::npos; p = s.find("\\n", p)) s.replace(p, 2, "\n");
        *acc += s;
        return true;
    };
    while (std::getline(in, line)) {
        // A case opens with exactly four spaces, a brace and a quote, six characters, so the name
        // starts at index 6. For a line starting with {"loop", the closing quote is at 10 and
        // substr(6, 4) gives loop. This parser depends on the layout of that file, so reformatting
        // it can change which cases are found.
        if (!in_body && line.compare(0, 6, "    {\"") == 0) {
            size_t e = line.find('"', 6);
            name = line.substr(6, e - 6);
            body.clear();
            in_body = true;
            // The body may begin on the same line as the name. Searching after the name's closing
            // quote keeps the name out of the shader text.
            std::string rest = line.substr(e + 1);
            if (rest.find('"') != std::string::npos) literal(rest, &body);
            continue;
        }
        if (!in_body) continue;
        // Adjacent string literals are joined just as the compiler would join them, as long as
        // each line starts with a quote after its indentation.
        const size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && line[first] == '"') {
            literal(line, &body);
            continue;
        }
        // The first line that doesn't start with a quote ends the body. That line is used up here
        // and isn't tested as the start of another case.
        in_body = false;
        // The 11 is the length of gl_Position. The replacement doesn't contain that name, so the
        // loop ends once all uses are renamed.
        size_t p;
        while ((p = body.find("gl_Position")) != std::string::npos) body.replace(p, 11, "gl_FragColor");
        // Entries without a main function are dropped, since they aren't complete shaders.
        if (body.find("void main") != std::string::npos) out.emplace_back(name, body);
    }
#endif
    return out;
}

TEST(PpEndToEnd, DifferentialShadersOfTheMiddleEndAgree)
{
    const std::vector<std::pair<std::string, std::string>> shaders = differential_shaders();
    if (shaders.empty()) GTEST_SKIP() << "differential shaders not found";
    inputs in = standard_inputs();
    // The source prefix below doesn't declare um, so a shader that reads it has to declare it in
    // its own text.
    in["um"] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    int passed = 0;
    for (const auto &sh : shaders) {
        SCOPED_TRACE(sh.first);
        // This prefix replaces PREAMBLE: it uses highp and declares only a, b, s and n. Further
        // inputs must come from the shader's own declarations.
        const std::string src = "precision highp float;\nuniform vec4 a;\nuniform vec4 b;\nuniform float s;\n"
                                "uniform int n;\n" + sh.second + "\n";
        pp_e2e::outcome oracle = pp_e2e::run_on_interpreter(src, in);
        // A shader that fails to run on either side ends the test at once, while a mere difference
        // in values is recorded below and the loop continues.
        ASSERT_TRUE(oracle.ran) << oracle.log << oracle.run_error;
        pp_e2e::outcome model = pp_e2e::run_on_model(src, in);
        ASSERT_TRUE(model.compiled) << model.log;
        ASSERT_TRUE(model.ran) << model.run_error;
        std::string why;
        if (pp_e2e::agree(model, oracle, &why)) {
            ++passed;
        } else {
            ADD_FAILURE() << why;
        }
    }
    std::printf("PP differential shaders: %d of %zu agree with the interpreter\n", passed, shaders.size());
}

}  // namespace
