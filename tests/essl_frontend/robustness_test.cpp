// Malformed and extreme shader text: truncation, deep nesting, very many
// declarations, huge literals, macro explosion and allocation failures all end in
// a clean result within bounded time.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "compiler_context.h"
#include "frontend_test_support.h"
#include "tests/support/essl/test_kit.h"

using namespace essl;
using essl_test::front_end;
using essl_test::stage;

namespace {

// Seven global statements plus extension, macro and conditional lines. Besides the parse tests,
// the truncation, compile driver and allocation failure tests below also use this text, so an edit
// here moves their counts too.
const char sample_shader[] =
    "#version 100\n"
    "#extension GL_OES_standard_derivatives : enable\n"
    "#define SCALE(x) ((x) * 2.0)\n"
    "#if defined(GL_ES) && __VERSION__ >= 100\n"
    "precision mediump float;\n"
    "#else\n"
    "#error no\n"
    "#endif\n"
    "struct Light { vec3 dir; float power[2]; };\n"
    "uniform Light lights[2];\n"
    "varying vec2 uv; /* comment */\n"
    "uniform sampler2D tex;\n"
    "float shade(in Light l, vec3 n) { return max(dot(l.dir, n), 0.0) * l.power[1]; }\n"
    "void main() {\n"
    "  vec4 c = texture2D(tex, uv);\n"
    "  for (int i = 0; i < 2; ++i) { c.rgb += SCALE(shade(lights[i], vec3(0.0, 0.0, 1.0))); }\n"
    "  if (c.a < 0.5) discard; else c.a = fwidth(uv.x) > 1e-3 ? 1.0 : .5;\n"
    "  gl_FragColor = c; // done\n"
    "}\n";

// Builds n copies of s with one up-front reservation. n must not be negative, since the cast to
// size_t would turn it into an enormous size.
std::string repeat(const std::string &s, int n)
{
    std::string out;
    out.reserve(s.size() * (size_t)n);
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

bool contains(const std::string &haystack, const std::string &needle) { return haystack.find(needle) != std::string::npos; }

// struct S1 { S0 t; }; ... up to S<n-1>, each type one level deeper, and a variable of the last.
std::string struct_chain(int n)
{
    // n must be at least 1. For n = 3 the text declares S0, S1 and S2 and ends with "S2 v;". No
    // braces nest in the source, so the depth lies in the types alone.
    std::string src = "struct S0 { float f; };\n";
    for (int i = 1; i < n; ++i)
        src += "struct S" + std::to_string(i) + " { S" + std::to_string(i - 1) + " t; };\n";
    return src + "S" + std::to_string(n - 1) + " v;\n";
}

}  // namespace

TEST(Robustness, SampleShaderParsesCleanly)
{
    front_end f(sample_shader);
    ASSERT_NE(f.parse(), nullptr);
    EXPECT_EQ(f.log(), "");
    // The text has seven global statements, counting the precision statement, yet the root holds
    // six children.
    EXPECT_EQ(f.root()->hdr.n_children, 6u);
}

TEST(Robustness, EveryTruncationOfAValidShader)
{
    const std::string full(sample_shader);
    // 13 is the length of "void main() {", so a prefix of body_start characters ends just after
    // the opening brace. body_end is the index of the last closing brace, so a prefix of that
    // length stops just before it. Both ends of the range therefore leave main() open.
    const size_t body_start = full.find("void main() {") + 13;
    const size_t body_end = full.rfind('}');
    for (size_t len = 0; len <= full.size(); ++len) {
        front_end f(full.substr(0, len));
        node *root = f.parse();
        // Broken text still has to yield a root node. Errors show up in the error count and the
        // log, not as a null result.
        ASSERT_NE(root, nullptr) << len;
        // Every cut inside the body of main() leaves it unclosed.
        if (len >= body_start && len <= body_end) {
            EXPECT_GT(f.n_errors(), 0u) << len;
        }
    }
}

TEST(Robustness, DeepNestingIsRefusedWithOneError)
{
    const int n = 100000;
    const std::string nesting_error = "L0001: Maximum nesting depth exceeded\n";
    // Some rows open nothing that needs closing: a chain of "a + " groups to the left, so each sum
    // becomes the left operand of the next, and [0], .x and the comma build up depth in the same
    // way. The bound has to hold for such trees as well as for brackets.
    const std::string cases[] = {
        "float x = " + repeat("(", n) + "1.0" + repeat(")", n) + ";",
        "void f() { float x = " + repeat("-", n) + "1.0; }",
        "void f() { " + repeat("{", n) + repeat("}", n) + " }",
        "void f() { float a; a = " + repeat("a + ", n) + "a; }",
        "void f() { float a; a = " + repeat("a = ", n) + "a; }",
        "float g(float x); void f() { float a = " + repeat("g(", n) + "1.0" + repeat(")", n) + "; }",
        "void f() { bool c; float a = " + repeat("c ? 1.0 : ", n) + "2.0; }",
        "void f() { float a[2]; a" + repeat("[0]", n) + "; }",
        "void f() { vec4 v; v" + repeat(".x", n) + "; }",
        "void f() { bool c; " + repeat("if (c) ", n) + "; }",
        "void f() { " + repeat("while (true) ", n) + "; }",
        repeat("struct S { ", 2000) + "float x;" + repeat("} s;", 2000),
        struct_chain(2000),
        "void f() { float a, b; a = " + repeat("b, ", n) + "b; }",
    };
    for (const std::string &src : cases) {
        front_end f(src);
        ASSERT_NE(f.parse(), nullptr);
        std::string log = f.log();
        EXPECT_TRUE(contains(log, nesting_error)) << src.substr(0, 60) << "\n" << log.substr(0, 300);
        // Equal first and last positions mean that the message occurs once. The check before it is
        // needed, because a missing message would make both searches return npos and compare
        // equal.
        EXPECT_EQ(log.find(nesting_error), log.rfind(nesting_error)) << src.substr(0, 60);
    }
    // Nesting well inside the bound is accepted.
    front_end ok("float x = " + repeat("(", 100) + "1.0" + repeat(")", 100) + ";");
    ok.parse();
    EXPECT_EQ(ok.log(), "");
}

// Runs the preprocessor alone, so the log holds no parser errors. An empty expected text means
// that the whole log must be empty, not that anything is accepted.
TEST(Robustness, DeepPreprocessorNesting)
{
    const int n = 100000;
    struct row {
        std::string src;
        const char *expected_in_log;
    };
    // The minus signs are spaced because "--" would be one token. The nested F( calls meet two
    // separate limits: 300 levels are reported as too deep, while 100000 levels are reported as
    // too large.
    const row rows[] = {
        {"#if " + repeat("(", n) + "1" + repeat(")", n) + "\n#endif\n", "P0001: Error parsing constant expression\n"},
        {"#if " + repeat("- ", n) + "1\nx\n#endif\n", ""},
        {"#if 0\n" + repeat("#if 1\n", n) + repeat("#endif\n", n) + "#endif\n", ""},
        {repeat("#if 1\n", n) + repeat("#endif\n", n), ""},
        {"#define F(a) a\n" + repeat("F(", n) + "1" + repeat(")", n) + "\n", "P0001: Macro expansion too large\n"},
        {"#define F(a) a\n#if " + repeat("F(", n) + "1" + repeat(")", n) + "\n#endif\n",
         "P0001: Macro expansion too large\n"},
        {"#define F(a) a\n" + repeat("F(", 300) + "1" + repeat(")", 300) + "\n", "P0001: Macro expansion too deep\n"},
    };
    for (const row &r : rows) {
        front_end f(r.src);
        (void)f.preprocess();
        std::string log = f.log();
        if (r.expected_in_log[0] == '\0') {
            EXPECT_EQ(log, "") << r.src.substr(0, 40);
        } else {
            EXPECT_TRUE(contains(log, r.expected_in_log)) << r.src.substr(0, 40) << "\n" << log.substr(0, 300);
        }
    }
}

TEST(Robustness, ManyDeclarations)
{
    // Scrambled names: runs of similar names crowd the scope's hash table, which
    // is the table's cost, not the parser's.
    std::string src;
    char name[16];
    // Multiplying by an odd constant modulo 2^32 maps different i to different results, so the
    // 100000 names are all distinct and none is a redeclaration.
    for (uint32_t i = 0; i < 100000; ++i) {
        snprintf(name, sizeof(name), "v%08x", i * 2654435761u);
        src += std::string("float ") + name + ";\n";
    }
    // After the loop, name holds the last variable declared, and v9e3779b1 is the one from i = 1.
    // The assignment thus looks up both a late and an early entry of the full scope.
    src += std::string("void main() { ") + name + " = v9e3779b1; }\n";
    front_end f(src);
    ASSERT_NE(f.parse(), nullptr);
    EXPECT_EQ(f.log(), "");
    // 100000 variables and main().
    EXPECT_EQ(f.root()->hdr.n_children, 100001u);
}

TEST(Robustness, HugeLiterals)
{
    std::string digits(100000, '9');
    // The first two values lie far beyond the largest float and become infinity; the huge negative
    // exponent takes the third to zero.
    EXPECT_EQ(essl_test::parse_and_dump("float x = " + digits + ".0; float y = 1e99999999999999999999;"
                                        " float z = 0." + digits + "e-99999999999999999999;"),
              "(var x inff) (var y inff) (var z 0f)");
    // Integers wrap modulo 2^32: 99999999999 - 23 * 4294967296 = 1215752191. The dump shows
    // 1215752192, the nearest single-precision value, as floats of this size are 128 apart.
    // 4294967296 wraps to 0.
    EXPECT_EQ(essl_test::parse_and_dump("int i = 99999999999; int j = 4294967296;"), "(var i 1215752192) (var j 0)");
    std::string log;
    essl_test::parse_and_dump("int i = " + digits + ";", &log);
    EXPECT_EQ(log, "");
}

TEST(Robustness, MacroExplosionStops)
{
    // Each macro names the one before it twice, so A40 stands for 2^40 copies of "x +". The
    // expansion has to be cut off by its size limit, as it could never be completed.
    std::string defs = "#define A0 x +\n";
    for (int i = 1; i <= 40; ++i)
        defs += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" + std::to_string(i - 1) + "\n";
    // In the #if line the left operand of || already decides the result, but A40 is expanded all
    // the same and must hit the limit there too.
    for (const std::string &use : {std::string("void f() { A40; }"), std::string("#if 1 || A40 1\n#endif\n")}) {
        front_end f(defs + use);
        ASSERT_NE(f.parse(), nullptr);
        EXPECT_TRUE(contains(f.log(), "P0001: Macro expansion too large\n")) << use << "\n" << f.log().substr(0, 300);
    }
    // The same doubling with function-like macros. F0 already gives two copies, so F40(1) would
    // give 2^41.
    std::string fdefs = "#define F0(a) a a\n";
    for (int i = 1; i <= 40; ++i)
        fdefs += "#define F" + std::to_string(i) + "(a) F" + std::to_string(i - 1) + "(a) F" + std::to_string(i - 1) +
                 "(a)\n";
    front_end g(fdefs + "F40(1)\n");
    (void)g.preprocess();
    EXPECT_TRUE(contains(g.log(), "P0001: Macro expansion too large\n"));
}

namespace {

using essl_test::failing_allocator;

// Compiles src once and returns the driver's result, or 99 if no compiler could be created. On
// that path hit_oom, log and reached_piece are left unwritten. A fail_on_piece of 0 injects no
// failure.
int compile(const char *src, shader_kind kind, unsigned fail_on_piece, bool *hit_oom, std::string *log,
            bool *reached_piece = nullptr)
{
    int len = (int)strlen(src);
    compiler_context *ctx =
        _essl_new_compiler(kind, src, &len, 1, 0x10002, failing_allocator::alloc, failing_allocator::release);
    if (ctx == nullptr) return 99;
    // The tracker's counter already includes the pieces taken while creating the compiler, so the
    // failing piece is counted from here: 1 means the first piece of the run itself.
    if (fail_on_piece != 0) ctx->mem_tracker.fail_on_allocation = ctx->mem_tracker.allocations + fail_on_piece;
    int r = _essl_run_compiler(ctx);
    *hit_oom = ctx->mem_tracker.out_of_memory_encountered != 0;
    if (reached_piece != nullptr)
        *reached_piece = fail_on_piece != 0 && ctx->mem_tracker.allocations >= ctx->mem_tracker.fail_on_allocation;
    if (log != nullptr) {
        // The buffer is sized first and then cut to the length that the copy returns. The log has
        // to be read before the context is destroyed.
        std::string buf(_essl_get_error_log_size(ctx), '\0');
        buf.resize(_essl_get_error_log(ctx, &buf[0], (essl_size_t)buf.size()));
        *log = buf;
    }
    _essl_destroy_compiler(ctx);
    return r;
}

}  // namespace

TEST(Robustness, CompileDriverRunsTheFrontEnd)
{
    failing_allocator::reset();
    bool oom = false;
    std::string log;
    EXPECT_EQ(compile(sample_shader, SHADER_KIND_FRAGMENT_SHADER, 0, &oom, &log), 0) << log;
    EXPECT_EQ(compile("void main() { a % b; }", SHADER_KIND_VERTEX_SHADER, 0, &oom, &log), -2);
    // The log ends at the first undeclared name; b, undeclared as well, is not reported.
    EXPECT_EQ(log, "0:1: L0002: Undeclared variable 'a'\n");
    EXPECT_EQ(0u, failing_allocator::live());
    failing_allocator::reset();
}

TEST(Robustness, EveryAllocationFailureEndsCleanly)
{
    failing_allocator::reset();
    bool oom = false;
    // Count the pool pieces of a whole run, then fail each one in turn.
    int len = (int)strlen(sample_shader);
    compiler_context *probe = _essl_new_compiler(SHADER_KIND_FRAGMENT_SHADER, sample_shader, &len, 1, 0x10002,
                                                 failing_allocator::alloc, failing_allocator::release);
    ASSERT_NE(probe, nullptr);
    // Read after creation, at the same point where compile() starts counting, so that n in the
    // loop below numbers the same pieces.
    unsigned before = probe->mem_tracker.allocations;
    ASSERT_EQ(_essl_run_compiler(probe), 0);
    unsigned pieces = probe->mem_tracker.allocations - before;
    _essl_destroy_compiler(probe);
    // Guards the loop below, which would prove little if the run took hardly any pieces.
    ASSERT_GT(pieces, 100u);
    // Hash tables reuse removed slots depending on where their keys lie, so a run can take a
    // piece more or less than the probe: a run that never reaches the failing piece compiles.
    for (unsigned n = 1; n <= pieces; ++n) {
        bool reached = false;
        int r = compile(sample_shader, SHADER_KIND_FRAGMENT_SHADER, n, &oom, nullptr, &reached);
        // Exempts the last three values of n. With 150 pieces, n = 147 must still reach its
        // failing piece, while 148 to 150 need not.
        if (n + 2 < pieces) {
            EXPECT_TRUE(reached) << n;
        }
        EXPECT_EQ(oom, reached) << n;
        // The run must fail exactly when the piece was reached. A result of 99 would leave reached
        // false and so be caught here.
        EXPECT_EQ(r != 0, reached) << n;
        EXPECT_EQ(0u, failing_allocator::live()) << n;
    }
    // The caller's allocator failing (every call from the n-th on) is no worse.
    for (unsigned n = 1; n <= 40; ++n) {
        failing_allocator::reset(n);
        int r = compile(sample_shader, SHADER_KIND_VERTEX_SHADER, 0, &oom, nullptr);
        // 99 means that creating the compiler failed; another nonzero value comes from the run.
        EXPECT_TRUE(r == 99 || r != 0) << n;
        EXPECT_EQ(0u, failing_allocator::live()) << n;
    }
    // The allocator's state is shared by all its users, so the last failing n must not carry over
    // into a later test.
    failing_allocator::reset();
}
