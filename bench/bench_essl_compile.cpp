// Compile time per MB of shader source: hostile sources (macro chains, deep and wide
// type chains, many declarations, similar and plain names, #line __LINE__, a #line
// record and a warning on every line, wide structs,
// many overloads of one name, a fragment shader's chain of derivatives, a long
// straight-line vertex shader, a fragment shader that spills throughout, a long run of
// branches, values saved across a run of ifs, calls that each call the two functions before
// them, many values live at once, many values each changed under an if, or in a loop under an
// if, one value carried through many loops in a row, a vertex shader's chain of reads of a
// uniform array at run-time indices or of products with uniform matrices, many small loops each
// reading a uniform array) beside the anchor,
// an ordinary shader of many small functions, each at two sizes so that a cost growing
// faster than the size shows as a rising time per MB. The runs are interleaved over
// five repetitions; at the end each source's time per MB is printed with its ratio
// to the anchor's at the same size step (minimum and median). With --ratios-only the
// program instead prints the limits of the last two families (time and peak bytes of the
// compiler's allocations) as RATIO lines for scripts/bench.sh, with a REFERENCE line for the
// growth of many values live at once: the time of random reads over buffers the size of the
// two compiles' peaks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_ratio.h"
#include "essl/essl_compiler.h"

namespace {

void *bench_alloc(essl_size_t size) { return std::malloc(size == 0 ? 1 : size); }
void bench_free(void *p) { std::free(p); }

const char MAIN[] = "void main() { gl_Position = vec4(0.0); }\n";

std::string n_str(int i) { return std::to_string(i); }

std::string ordinary(int n)
{
    std::string src = "uniform vec4 u;\n";
    for (int i = 0; i < n; ++i)
        src += "vec4 f" + n_str(i) + "(vec4 a) { vec4 b = a * u + vec4(" + n_str(i) + ".0); return b.yzwx; }\n";
    return src + MAIN;
}

std::string macro_chain(int n)
{
    std::string src = "#define M0 1.0\n";
    for (int i = 1; i < n; ++i) src += "#define M" + n_str(i) + " M" + n_str(i - 1) + "\n";
    return src + "void main() { gl_Position = vec4(M" + n_str(n - 1) + "); }\n";
}

std::string macro_layers(int uses)
{
    std::string src = "#define M0 x;\n";
    for (int i = 1; i < 60; ++i) src += "#define M" + n_str(i) + " M" + n_str(i - 1) + "\n";
    src += "#define U1";
    for (int i = 0; i < 22; ++i) src += " M59";
    src += "\n#define U2";
    for (int i = 0; i < 22; ++i) src += " U1";
    src += "\n#define U3";
    for (int i = 0; i < uses; ++i) src += " U2";
    return src + "\nvoid main() { float x; U3 gl_Position = vec4(0.0); }\n";
}

// Layers of macros that end in invocations with empty replacements, whose arguments
// are invocations themselves: n uses of 64 such invocations each, nothing reaching the parser.
std::string empty_invocations(int uses)
{
    std::string src = "#define E(a)\n#define F(a) a a\n#define A E(F(1))E(F(1))E(F(1))E(F(1))\n"
                      "#define B A A A A\n#define C B B B B\nvoid main() {";
    for (int i = 0; i < uses; ++i) src += " C";
    return src + " gl_Position = vec4(0.0); }\n";
}

std::string struct_chain(int n)
{
    std::string src = "struct S0 { float f; };\n";
    for (int i = 1; i < n; ++i) src += "struct S" + n_str(i) + " { S" + n_str(i - 1) + " t; };\n";
    return src + "S" + n_str(n - 1) + " v;\n" + MAIN;
}

std::string struct_tree(int uses)
{
    std::string src = "struct S0 { float f; };\n";
    for (int i = 1; i <= 10; ++i)
        src += "struct S" + n_str(i) + " { S" + n_str(i - 1) + " a; S" + n_str(i - 1) + " b; };\n";
    src += "void main() { S10 v;\n";
    for (int i = 0; i < uses; ++i) src += "v.a = v.b;\n";
    return src + "gl_Position = vec4(0.0); }\n";
}

std::string line_directives(int n)
{
    std::string src;
    for (int i = 0; i < n; ++i) src += "#line __LINE__\n";
    return src + MAIN;
}

std::string uniforms(int n)
{
    std::string src;
    for (int i = 0; i < n; ++i) src += "uniform float u" + n_str(i) + ";\n";
    return src + MAIN;
}

std::string similar_names(int k)
{
    static const char *const pieces[3] = {"aF", "bA", "_P"};
    int n = 1;
    for (int i = 0; i < k; ++i) n *= 3;
    std::string src;
    for (int i = 0; i < n; ++i) {
        std::string name = "v";
        for (int j = 0, rest = i; j < k; ++j, rest /= 3) name += pieces[rest % 3];
        src += "float " + name + ";\n";
    }
    return src + MAIN;
}

// As many names as similar_names that differ in their number.
std::string plain_names(int k)
{
    int n = 1;
    for (int i = 0; i < k; ++i) n *= 3;
    std::string src;
    for (int i = 0; i < n; ++i) src += "float v" + n_str(i) + ";\n";
    return src + MAIN;
}

// A #line record and a warning on every line: messages at rising offsets among
// records, each placed by a walk that goes on from the last one.
std::string warnings_after_line_records(int n)
{
    std::string src;
    for (int i = 0; i < n; ++i) src += "#line " + n_str(2 * i + 1) + "\n#extension GL_VORA_unknown : warn\n";
    return src + MAIN;
}

std::string wide_struct(int n)
{
    std::string src = "struct S {";
    for (int i = 0; i < n; ++i) src += " float m" + n_str(i) + ";";
    return src + " };\n" + MAIN;
}

// n overloads of f, one per array size, and n calls of the oldest.
std::string overloads(int n)
{
    std::string src;
    for (int i = 1; i <= n; ++i) src += "float f(float a[" + n_str(i) + "]) { return a[0]; }\n";
    src += "void main() {\nfloat b[1];\nb[0] = 1.0;\nfloat x = 0.0;\n";
    for (int i = 0; i < n; ++i) src += "x += f(b);\n";
    return src + "gl_Position = vec4(x);\n}\n";
}

// A fragment shader summing n derivatives of derivatives: many values live at once for the
// pixel processor's register allocator.
std::string derivative_chain(int n)
{
    std::string src = "#extension GL_OES_standard_derivatives : enable\nprecision mediump float;\n"
                      "varying vec2 v;\nvoid main() {\nfloat a = 0.0;\n";
    for (int i = 0; i < n; ++i) src += "a += dFdx(dFdy(v.x));\n";
    return src + "gl_FragColor = vec4(a);\n}\n";
}

// A fragment shader reading the last member of a uniform struct of 4n floats n times.
std::string wide_uniform_struct_reads(int n)
{
    std::string src = "precision mediump float;\nstruct S {";
    for (int i = 0; i < 4 * n; ++i) src += " float m" + n_str(i) + ";";
    src += " };\nuniform S s;\nvoid main() { float x = 0.0;\n";
    for (int i = 0; i < n; ++i) src += "x += s.m" + n_str(4 * n - 1) + ";\n";
    return src + "gl_FragColor = vec4(x); }\n";
}

// A fragment shader calling f<n-1>, where each f<k> calls f<k-1>: a chain of inlining.
std::string call_chain(int n)
{
    std::string src = "precision mediump float;\nfloat f0(float a) { return a; }\n";
    for (int k = 1; k < n; ++k) src += "float f" + n_str(k) + "(float a) { return f" + n_str(k - 1) + "(a) + 1.0; }\n";
    return src + "void main() { gl_FragColor = vec4(f" + n_str(n - 1) + "(1.0)); }\n";
}

// A vertex shader computing n values before it sums them: all n stay live at once,
// so the back end spills and inserts words while the ranges are many.
std::string many_live_values(int n)
{
    std::string src = "attribute vec4 a0, a1;\nuniform vec4 u[8];\nvoid main() {\n";
    for (int i = 0; i < n; ++i)
        src += "vec4 t" + n_str(i) + " = a" + n_str(i % 2) + " * u[" + n_str(i % 8) + "] + " + n_str(i % 13) + ".5;\n";
    src += "vec4 s = vec4(0.0);\n";
    for (int i = n - 1; i >= 0; --i) src += "s = s * t" + n_str(i) + " + t" + n_str((i * 7) % n) + ";\n";
    return src + "gl_Position = s;\n}\n";
}

// A vertex shader of n statements in one block, each multiplying an attribute by
// a constant of its own and adding the previous result: hundreds of operations
// (the constants, the products) wait to be placed while the chain goes first.
std::string straight_line_vertex(int n)
{
    std::string src = "attribute vec4 a0, a1, a2;\nvarying vec4 v0, v1;\nvoid main() {\n"
                      "vec4 t0 = a0; vec4 t1 = a1; vec4 t2 = a2;\n";
    for (int i = 3; i < n + 3; ++i) {
        const std::string c = n_str(i % 97) + "." + n_str(i % 7);
        src += "vec4 t" + n_str(i) + " = a" + n_str(i % 3) + " * " + c + " + t" + n_str(i - 1) + ";\n";
    }
    return src + "v0 = t" + n_str(n + 2) + "; v1 = t" + n_str(n + 1) + ";\ngl_Position = t" + n_str(n) + ";\n}\n";
}

// A fragment shader of n statements in one block, alternately a scalar and a
// vector multiply-add on the running values: every statement reads the uniform
// anew, and those reads wait to be placed while the chain goes first.
std::string straight_line_fragment(int n)
{
    std::string src = "precision mediump float;\nuniform float u;\nuniform sampler2D t;\nvarying vec2 v;\n"
                      "void main() {\nfloat x = u;\nvec4 c = texture2D(t, v);\n";
    for (int i = 0; i < n; ++i)
        src += i % 2 == 0 ? "x = x * u + float(" + n_str(i % 7) + ");\n" : std::string("c = c * u + vec4(x);\n");
    return src + "gl_FragColor = vec4(x) + c;\n}\n";
}

// A fragment shader with n branches on a constant inside one loop: each folded
// branch must keep a way out of the loop.
std::string constant_branches_in_loop(int n)
{
    std::string src = "precision mediump float;\nuniform float u;\nvoid main() {\nfloat x = u;\n"
                      "for (int i = 0; i < 2; i++) {\n";
    for (int i = 0; i < n; ++i) src += "if (true) { x += u; }\n";
    return src + "}\ngl_FragColor = vec4(x);\n}\n";
}

// A fragment shader storing to n distinct elements of a local array, then reading
// one: n stores that stay live in one block for store-to-load forwarding.
std::string distinct_stores(int n)
{
    std::string src = "precision mediump float;\nuniform float u;\nvoid main() {\nfloat x = u;\nfloat a[" +
                      n_str(n) + "];\n";
    for (int i = 0; i < n; ++i) src += "a[" + n_str(i) + "] = x * u;\n";
    return src + "x += a[int(u)];\ngl_FragColor = vec4(x);\n}\n";
}

// A fragment shader of n statements that swap two components of a texel and
// add one of them to a running value: the allocator spills, and every spilled
// piece inserts a load or store word into the scheduled code.
std::string spilled_swaps(int n)
{
    std::string src = "precision mediump float;\nuniform float u;\nuniform sampler2D t;\nvarying vec2 v;\n"
                      "void main() {\nfloat x = u;\nvec4 c = texture2D(t, v);\n";
    for (int i = 0; i < n; ++i) src += "c.xy = c.yx * u + v; x = x + c.x;\n";
    return src + "gl_FragColor = vec4(x) + c;\n}\n";
}

// A fragment shader of n small if/else statements, every fifth else branch a
// discard: joins and the exit gather predecessors from the whole function.
std::string branchy_discards(int n)
{
    std::string src = "precision mediump float;\nuniform float u;\nuniform sampler2D t;\nvarying vec2 v;\n"
                      "void main() {\nfloat x = u;\nfloat y = v.x;\nvec4 c = texture2D(t, v);\n";
    for (int i = 0; i < n; ++i)
        src += "if (x > " + n_str(i % 7) + ".5) { x = x + 1.0; } else { " +
               (i % 5 == 0 ? std::string("discard;") : std::string("y = y * u;")) + " }\n";
    return src + "gl_FragColor = vec4(x, y, 0.0, 1.0) + c;\n}\n";
}

// A fragment shader whose loop has n updates of a, each heavy enough to stay a
// branch and followed by a conditional break, with an update of d and a
// conditional continue after every second one: the loop's exit joins n
// predecessors and its latch n / 2, and phi elimination merges one range per
// predecessor into the phi's.
std::string loop_breaks(int n)
{
    std::string src = "precision mediump float;\nuniform float b;\nvarying vec2 v;\n"
                      "void main() {\nfloat a = v.x;\nfloat d = v.y;\nfor (int i = 0; i < 4; i++) {\n";
    for (int i = 0; i < n; ++i) {
        src += "a = a * b + sin(a * b) * cos(b - a); if (a > " + n_str(i) + ".5) break;\n";
        if (i % 2 == 1) src += "d = d * a + sin(d * a) * cos(a - d); if (d > a) continue;\n";
    }
    return src + "}\ngl_FragColor = vec4(a, d, 0.0, 1.0);\n}\n";
}

// A loop with n breaks that each leave the carried value in a second variable:
// the exits' phi for that variable takes the same values as the one for the
// carried variable, so each of its n sources is split from one long range.
std::string break_values(int n)
{
    std::string src = "precision mediump float;\nuniform float b;\nvarying vec2 v;\n"
                      "void main() {\nfloat a = v.x;\nfloat d = v.y;\nfloat r = 0.0;\nfor (int i = 0; i < 100; i++) {\n";
    for (int i = 0; i < n; ++i) {
        src += "a = a * b + " + n_str(i % 7) + ".5; if (a > " + n_str(i % 7) + ".5) { r = a; break; } d = d + a;\n";
    }
    return src + "}\ngl_FragColor = vec4(a, d, r, 1.0);\n}\n";
}

// Twenty values assigned inside n nested ifs and read after them: every join
// has a phi for each value, and phi elimination inserts words for their moves.
std::string nested_assignments(int n)
{
    std::string src = "precision mediump float;\nuniform float u;\nvoid main() {\nfloat x = u;\n";
    for (int i = 0; i < 20; ++i) src += "float a" + n_str(i) + " = u;\n";
    for (int i = 0; i < n; ++i) src += "if (x > 0.1) {\n";
    for (int i = 0; i < 20; ++i) src += "a" + n_str(i) + " = x * " + n_str(i) + ".0;\n";
    src += std::string(n, '}') + "\nfloat r = 0.0;\n";
    for (int i = 0; i < 20; ++i) src += "r += a" + n_str(i) + ";\n";
    return src + "gl_FragColor = vec4(r);\n}\n";
}

// Twelve values, each copied before every one of n ifs in a row, assigned in it
// and read after it with its copy: phi elimination moves the old values, and
// register allocation colours the ranges of all those moves together.
std::string saved_assignments(int n)
{
    std::string src = "precision mediump float;\nuniform float u;\nvoid main() {\nfloat x = u;\nfloat r = 0.0;\n";
    for (int i = 0; i < 12; ++i) src += "float a" + n_str(i) + " = x + " + n_str(i) + ".5;\n";
    for (int k = 0; k < n; ++k) {
        const std::string b = "b" + n_str(k) + "_";
        for (int i = 0; i < 12; ++i) src += "float " + b + n_str(i) + " = a" + n_str(i) + ";\n";
        src += "if (x > " + n_str(k) + ".25) {\n";
        for (int i = 0; i < 12; ++i) src += "a" + n_str(i) + " = x * " + n_str(i) + ".0;\n";
        src += "}\n";
        for (int i = 0; i < 12; ++i) src += "r = r * a" + n_str(i) + " + " + b + n_str(i) + ";\n";
    }
    for (int i = 0; i < 12; ++i) src += "r = r * 0.5 + a" + n_str(i) + ";\n";
    return src + "gl_FragColor = vec4(r);\n}\n";
}

// Values live at once, each changed under an if before they are summed: the
// ifs become selects, all of which wait for the scheduler's choice at once.
std::string values_changed_under_ifs(int n)
{
    std::string src = "precision mediump float;\nvarying vec4 a;\nuniform vec4 u;\nvoid main() {\n";
    for (int i = 0; i < n; ++i) src += "vec4 t" + n_str(i) + " = a * " + n_str(i) + ".5 + u;\n";
    for (int i = 0; i < n; ++i)
        src += "if (a.x > " + n_str(i) + ".0) t" + n_str(i) + " = t" + n_str(i * 7 % n) + " * 2.0;\n";
    src += "vec4 s = t0;\n";
    for (int i = 1; i < n; ++i) src += "s += t" + n_str(i) + ";\n";
    return src + "gl_FragColor = s;\n}\n";
}

// The same with a loop in each if, which keeps the ifs as blocks: every block ends with all the
// values live, and the dense interference graph's ranges change their masks.
std::string values_changed_in_loops_under_ifs(int n)
{
    std::string src = "precision mediump float;\nvarying vec4 a;\nuniform vec4 u;\nvoid main() {\n";
    for (int i = 0; i < n; ++i) src += "vec4 t" + n_str(i) + " = a * " + n_str(i) + ".5 + u;\n";
    for (int i = 0; i < n; ++i)
        src += "if (a.x > " + n_str(i) + ".0) { for (int k = 0; k < 2; k++) t" + n_str(i) + " += t" +
               n_str(i * 7 % n) + "; }\n";
    src += "vec4 s = t0;\n";
    for (int i = 1; i < n; ++i) src += "s += t" + n_str(i) + ";\n";
    return src + "gl_FragColor = s;\n}\n";
}

// One value carried through n loops in a row: the phi at each loop's header takes as its entry
// source the range merged from every loop before it.
std::string loops_in_a_row(int n)
{
    std::string src = "precision mediump float;\nvarying vec4 a;\nuniform vec4 u;\nvoid main() {\nvec4 r = a;\n";
    for (int i = 0; i < n; ++i) src += "for (int i = 0; i < 8; i++) { r = r * u + a; }\n";
    return src + "gl_FragColor = r;\n}\n";
}

// A vertex shader reading a uniform array at a run-time index in each of n steps of one chain:
// the reads' address registers fill every word, so each read that comes late finds none below
// the top.
std::string indexed_uniform_reads(int n)
{
    std::string src = "attribute vec4 a;\nuniform vec4 U[64];\nvarying vec4 o;\nvoid main() {\n"
                      "vec4 r = a; int k = int(a.x);\n";
    for (int i = 0; i < n; ++i) src += "r += U[k + " + n_str(i % 60) + "] * r.yzwx;\n";
    return src + "o = r; gl_Position = a;\n}\n";
}

// A vertex shader multiplying one value by uniform matrices in turn, n times: the columns' loads
// come late and find the words below the top without a move to carry their values.
std::string uniform_matrix_chain(int n)
{
    std::string src = "attribute vec4 a;\nuniform vec4 u;\nuniform mat4 M[8];\nvarying vec4 o;\nvoid main() {\nvec4 r = a;\n";
    for (int i = 0; i < n; ++i) src += "r = M[" + n_str(i % 8) + "] * r + u;\n";
    return src + "o = r; gl_Position = a;\n}\n";
}

// A vertex shader of n small loops in a row, each reading a uniform array at its counter: ranges
// with many points, sorted again in every allocation round.
std::string loops_reading_a_uniform_array(int n)
{
    std::string src = "attribute vec4 a;\nuniform vec4 U[64];\nvarying vec4 o;\nvoid main() {\nvec4 r = a;\n";
    for (int i = 0; i < n; ++i) src += "for (int j = 0; j < 4; j++) r += U[j + " + n_str(i % 60) + "] * r.x;\n";
    return src + "o = r; gl_Position = a;\n}\n";
}

// A fragment shader with fwidth in each of n branches: every derivative is a
// control-dependent operation that the back end clones and then takes out of
// the dependence bookkeeping.
std::string derivatives_in_branches(int n)
{
    std::string src = "#extension GL_OES_standard_derivatives : enable\nprecision mediump float;\n"
                      "uniform float u;\nvarying vec2 v;\nvoid main() {\nfloat x = 0.0;\n";
    for (int i = 0; i < n; ++i) src += "if (u > " + n_str(i % 9) + ".5) { x += fwidth(v.x * " + n_str(i + 1) + ".0); }\n";
    return src + "gl_FragColor = vec4(x);\n}\n";
}

// Functions f0..f<n-1>, each from f2 on returning the sum of the two before it (one of them at
// half the argument): inlined, the body doubles with every second function.
std::string calls_of_two(int n, bool vertex)
{
    std::string src = vertex ? "attribute vec4 a;\n" : "precision mediump float;\nvarying vec4 a;\n";
    src += "float f0(float x) { return x * 1.5; }\nfloat f1(float x) { return x + 2.5; }\n";
    for (int k = 2; k < n; ++k)
        src += "float f" + n_str(k) + "(float x) { return f" + n_str(k - 1) + "(x) + f" + n_str(k - 2) +
               "(x * 0.5); }\n";
    return src + "void main() { " + (vertex ? "gl_Position" : "gl_FragColor") + " = vec4(f" + n_str(n - 1) +
           "(a.x)); }\n";
}

std::string calls_of_two_fragment(int n) { return calls_of_two(n, false); }

// A fragment shader computing n vectors before it sums them, straight line: all n are live at
// once, one dense interference graph for the pixel processor's register allocator.
std::string values_live_at_once(int n)
{
    std::string src = "precision mediump float;\nvarying vec4 a;\nuniform vec4 u;\nvoid main() {\n";
    for (int i = 0; i < n; ++i) src += "vec4 t" + n_str(i) + " = a * " + n_str(i) + ".5 + u;\n";
    src += "vec4 s = t0;\n";
    for (int i = 1; i < n; ++i) src += "s += t" + n_str(i) + ";\n";
    return src + "gl_FragColor = s;\n}\n";
}

void BM_compile(benchmark::State &state, std::string (*make)(int), shader_kind kind = SHADER_KIND_VERTEX_SHADER)
{
    const std::string src = make((int)state.range(0));
    const int len = (int)src.size();
    int result = 0;
    int warnings = 0;
    for (auto _ : state) {
        compiler_context *ctx = _essl_new_compiler(kind, src.data(), &len, 1, 0x10002, bench_alloc, bench_free);
        if (ctx == nullptr) {
            state.SkipWithError("no compiler");
            return;
        }
        result = _essl_run_compiler(ctx);
        warnings = _essl_get_n_warnings(ctx);
        _essl_destroy_compiler(ctx);
    }
    state.counters["source_KB"] = (double)src.size() / 1024.0;
    state.counters["result"] = result;
    state.counters["warnings"] = warnings;
    // Seconds per MB of source.
    state.counters["s_per_MB"] =
        benchmark::Counter((double)src.size() / 1e6, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

double minimum(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void shape(benchmark::internal::Benchmark *b, int small, int large)
{
    b->Arg(small)->Arg(large)->Repetitions(5)->ComputeStatistics("min", minimum)->Unit(benchmark::kMillisecond);
}

// The console output, and the seconds per MB of every run, by benchmark family and
// size step, for the ratios to the anchor (family 0).
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto c = r.counters.find("s_per_MB");
            if (c == r.counters.end()) continue;
            sample &s = samples_[{r.family_index, r.per_family_instance_index}];
            s.name = r.run_name.function_name + "/" + r.run_name.args;
            s.values.push_back(c->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const
    {
        std::printf("\n%-52s %12s %12s %10s %10s\n", "source", "ms/MB min", "ms/MB median", "ratio min",
                    "ratio med");
        for (const auto &e : samples_) {
            auto anchor = samples_.find({0, e.first.second});
            if (anchor == samples_.end() || e.second.values.empty()) continue;
            double mn = minimum(e.second.values), md = median(e.second.values);
            double amn = minimum(anchor->second.values), amd = median(anchor->second.values);
            std::printf("%-52s %12.2f %12.2f %10.2f %10.2f\n", e.second.name.c_str(), mn * 1e3, md * 1e3, mn / amn,
                        md / amd);
        }
    }

private:
    struct sample {
        std::string name;
        std::vector<double> values;
    };
    std::map<std::pair<int64_t, int64_t>, sample> samples_;
};

}  // namespace

BENCHMARK_CAPTURE(BM_compile, ordinary_functions, ordinary)->Apply([](auto *b) { shape(b, 1000, 8000); });
BENCHMARK_CAPTURE(BM_compile, macro_chain_used_once, macro_chain)->Apply([](auto *b) { shape(b, 125, 1000); });
BENCHMARK_CAPTURE(BM_compile, macro_chain_through_layers, macro_layers)->Apply([](auto *b) { shape(b, 2, 16); });
BENCHMARK_CAPTURE(BM_compile, empty_macro_invocations, empty_invocations)->Apply([](auto *b) { shape(b, 40, 320); });
BENCHMARK_CAPTURE(BM_compile, struct_chain, struct_chain)->Apply([](auto *b) { shape(b, 2500, 20000); });
BENCHMARK_CAPTURE(BM_compile, struct_tree, struct_tree)->Apply([](auto *b) { shape(b, 250, 2000); });
BENCHMARK_CAPTURE(BM_compile, line_directives, line_directives)->Apply([](auto *b) { shape(b, 2500, 20000); });
BENCHMARK_CAPTURE(BM_compile, uniforms, uniforms)->Apply([](auto *b) { shape(b, 6250, 50000); });
BENCHMARK_CAPTURE(BM_compile, wide_struct, wide_struct)->Apply([](auto *b) { shape(b, 8000, 64000); });
BENCHMARK_CAPTURE(BM_compile, overloads, overloads)->Apply([](auto *b) { shape(b, 250, 2000); });
BENCHMARK_CAPTURE(BM_compile, similar_names, similar_names)->Apply([](auto *b) { shape(b, 7, 9); });
BENCHMARK_CAPTURE(BM_compile, plain_names, plain_names)->Apply([](auto *b) { shape(b, 7, 9); });
BENCHMARK_CAPTURE(BM_compile, warnings_after_line_records, warnings_after_line_records)
    ->Apply([](auto *b) { shape(b, 2500, 20000); });
BENCHMARK_CAPTURE(BM_compile, derivative_chain, derivative_chain, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 100, 800); });
BENCHMARK_CAPTURE(BM_compile, wide_uniform_struct_reads, wide_uniform_struct_reads, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 125, 1000); });
BENCHMARK_CAPTURE(BM_compile, call_chain, call_chain, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 125, 1000); });
BENCHMARK_CAPTURE(BM_compile, constant_branches_in_loop, constant_branches_in_loop, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 500, 4000); });
BENCHMARK_CAPTURE(BM_compile, distinct_stores, distinct_stores, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 500, 4000); });
BENCHMARK_CAPTURE(BM_compile, straight_line_vertex, straight_line_vertex)->Apply([](auto *b) { shape(b, 200, 1600); });
BENCHMARK_CAPTURE(BM_compile, straight_line_fragment, straight_line_fragment, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 1000, 8000); });
BENCHMARK_CAPTURE(BM_compile, many_live_values, many_live_values)->Apply([](auto *b) { shape(b, 25, 100); });
BENCHMARK_CAPTURE(BM_compile, spilled_swaps, spilled_swaps, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 150, 1200); });
BENCHMARK_CAPTURE(BM_compile, branchy_discards, branchy_discards, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 500, 4000); });
BENCHMARK_CAPTURE(BM_compile, loop_breaks, loop_breaks, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 100, 800); });
BENCHMARK_CAPTURE(BM_compile, break_values, break_values, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 400, 3200); });
BENCHMARK_CAPTURE(BM_compile, nested_assignments, nested_assignments, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 50, 200); });
BENCHMARK_CAPTURE(BM_compile, saved_assignments, saved_assignments, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 8, 64); });
BENCHMARK_CAPTURE(BM_compile, calls_of_two, calls_of_two_fragment, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 12, 17); });
BENCHMARK_CAPTURE(BM_compile, values_live_at_once, values_live_at_once, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 250, 2000); });
BENCHMARK_CAPTURE(BM_compile, derivatives_in_branches, derivatives_in_branches, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 500, 4000); });
BENCHMARK_CAPTURE(BM_compile, values_changed_under_ifs, values_changed_under_ifs, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 250, 2000); });
BENCHMARK_CAPTURE(BM_compile, values_changed_in_loops_under_ifs, values_changed_in_loops_under_ifs,
                  SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 250, 2000); });
BENCHMARK_CAPTURE(BM_compile, loops_in_a_row, loops_in_a_row, SHADER_KIND_FRAGMENT_SHADER)
    ->Apply([](auto *b) { shape(b, 500, 4000); });
BENCHMARK_CAPTURE(BM_compile, indexed_uniform_reads, indexed_uniform_reads)->Apply([](auto *b) { shape(b, 400, 3200); });
BENCHMARK_CAPTURE(BM_compile, uniform_matrix_chain, uniform_matrix_chain)->Apply([](auto *b) { shape(b, 125, 1000); });
BENCHMARK_CAPTURE(BM_compile, loops_reading_a_uniform_array, loops_reading_a_uniform_array)
    ->Apply([](auto *b) { shape(b, 125, 1000); });

namespace {

// The compiler's live bytes through its allocator, and their peak.
size_t live_bytes = 0, peak_bytes = 0;

void *counting_alloc(essl_size_t size)
{
    size_t *p = static_cast<size_t *>(std::malloc(sizeof(size_t) * 2 + size));
    if (p == nullptr) return nullptr;
    p[0] = size;
    live_bytes += size;
    peak_bytes = std::max(peak_bytes, live_bytes);
    return p + 2;
}

void counting_free(void *q)
{
    if (q == nullptr) return;
    size_t *p = static_cast<size_t *>(q) - 2;
    live_bytes -= p[0];
    std::free(p);
}

struct compile_cost {
    double seconds;
    size_t peak;
    int result;
};

compile_cost compile_once(const std::string &src, shader_kind kind)
{
    const int len = (int)src.size();
    live_bytes = peak_bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    compiler_context *ctx = _essl_new_compiler(kind, src.data(), &len, 1, 0x10002, counting_alloc, counting_free);
    int result = ctx != nullptr ? _essl_run_compiler(ctx) : -1;
    if (ctx != nullptr) _essl_destroy_compiler(ctx);
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), peak_bytes, result};
}

// The best of five rounds over the sources, one compile of each per round in turn, so that every
// size meets the machine and the heap in the same states (time and peak taken separately).
std::vector<compile_cost> best_of_five_rounds(const std::vector<std::string> &srcs, shader_kind kind)
{
    std::vector<compile_cost> best(srcs.size(), compile_cost{1e300, SIZE_MAX, 0});
    for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < srcs.size(); ++i) {
            const compile_cost c = compile_once(srcs[i], kind);
            best[i].seconds = std::min(best[i].seconds, c.seconds);
            best[i].peak = std::min(best[i].peak, c.peak);
            best[i].result = c.result;
        }
    }
    return best;
}

// A random cycle through the 64-byte lines of a buffer of the given size, walked once per line:
// reads that each wait for the one before, as many per byte at every size. Over buffers the size
// of two compiles' peaks, the ratio of their times is what the machine charges for the larger
// working set once it outgrows the caches, where the work is linear.
class line_cycle {
public:
    explicit line_cycle(size_t bytes) : lines_(bytes / 64 > 1 ? bytes / 64 : 2), buf_(lines_ * 64)
    {
        // Sattolo's shuffle: one cycle through every line.
        std::vector<uint32_t> next(lines_);
        for (size_t i = 0; i < lines_; ++i) next[i] = (uint32_t)i;
        std::mt19937_64 rng(1);
        for (size_t i = lines_ - 1; i > 0; --i) {
            std::swap(next[i], next[std::uniform_int_distribution<size_t>(0, i - 1)(rng)]);
        }
        for (size_t i = 0; i < lines_; ++i) std::memcpy(buf_.data() + i * 64, &next[i], sizeof(uint32_t));
    }
    void walk()
    {
        uint32_t at = 0;
        for (size_t i = 0; i < lines_; ++i) std::memcpy(&at, buf_.data() + (size_t)at * 64, sizeof at);
        benchmark::DoNotOptimize(at);
    }

private:
    size_t lines_;
    vora_bench::aligned_bytes buf_;
};

void print_limit(const char *name, double measured, double limit)
{
    vora_bench::ratio q{name, measured / limit, measured / limit, 1.0, false, limit, measured};
    vora_bench::print(q);
}

// Calls of two: every n from 10 to 30 in both stages compiles or is refused within 2 s and 256 MB.
// Values live at once: 1000 -> 3000 at most 3.5 times the time and the bytes, 2000 within 1.5 s
// and 128 MB.
void print_limits()
{
    double worst_time = 0, worst_bytes = 0;
    for (int n = 10; n <= 30; ++n) {
        for (bool vertex : {false, true}) {
            compile_cost c = compile_once(calls_of_two(n, vertex), vertex ? SHADER_KIND_VERTEX_SHADER
                                                                              : SHADER_KIND_FRAGMENT_SHADER);
            std::printf("REFERENCE calls_of_two n=%d %s: %.3f s, %.1f MB, result %d\n", n,
                        vertex ? "vertex" : "fragment", c.seconds, (double)c.peak / 1e6, c.result);
            std::fflush(stdout);
            worst_time = std::max(worst_time, c.seconds);
            worst_bytes = std::max(worst_bytes, (double)c.peak);
        }
    }
    print_limit("calls_of_two n 10-30 s / 2 s", worst_time, 2.0);
    print_limit("calls_of_two n 10-30 bytes / 256 MB", worst_bytes, 256.0 * 1024 * 1024);
    const std::vector<compile_cost> live = best_of_five_rounds(
        {values_live_at_once(1000), values_live_at_once(2000), values_live_at_once(3000)}, SHADER_KIND_FRAGMENT_SHADER);
    const compile_cost &c1 = live[0], &c2 = live[1], &c3 = live[2];
    vora_bench::ratio t{"values_live_at_once 3000/1000 time", c3.seconds / c1.seconds, c3.seconds / c1.seconds, 3.5,
                        false, c1.seconds, c3.seconds};
    vora_bench::print(t);
    vora_bench::ratio m{"values_live_at_once 3000/1000 bytes", (double)c3.peak / (double)c1.peak,
                        (double)c3.peak / (double)c1.peak, 3.5, false, (double)c1.peak * 1e-9,
                        (double)c3.peak * 1e-9};
    vora_bench::print(m);
    {
        line_cycle small(c1.peak), large(c3.peak);
        char name[96];
        std::snprintf(name, sizeof name, "random reads over the peaks of 3000/1000 (linear: %.2f)",
                      (double)c3.peak / (double)c1.peak);
        vora_bench::print_reference(
            vora_bench::compare(name, false, 0, [&] { small.walk(); }, [&] { large.walk(); }, 1, 5));
    }
    print_limit("values_live_at_once 2000 s / 1.5 s", c2.seconds, 1.5);
    print_limit("values_live_at_once 2000 bytes / 128 MB", (double)c2.peak, 128.0 * 1024 * 1024);
}

}  // namespace

int main(int argc, char **argv)
{
    if (vora_bench::ratios_only(&argc, argv)) {
        print_limits();
        return 0;
    }
    std::vector<char *> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int n = (int)args.size();
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
