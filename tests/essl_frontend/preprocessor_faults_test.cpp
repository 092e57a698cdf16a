// Macro parameter lists and arguments, and macro replacement under a memory ceiling:
// whatever a shader's macros do, the work stays under the expansion bound and memory
// follows the work actually pending.
#include <cstdlib>
#include <cstring>
#include <string>

#include "essl/essl_compiler.h"
#include "frontend_test_support.h"
#include "tests/support/essl/test_kit.h"

using essl_test::front_end;

namespace {

// "p0,p1,...,p<n-1>"
std::string parameter_list(int n)
{
    std::string params;
    params.reserve((size_t)n * 8);
    for (int i = 0; i < n; ++i) params += (i > 0 ? ",p" : "p") + std::to_string(i);
    return params;
}

}  // namespace

// A repeated name at the end of a long parameter list is found, and the list is
// checked without comparing every name with all before it (this one took over a
// minute that way).
TEST(PreprocessorFaults, LongParameterListFindsARepeatAtItsEnd)
{
    const int n_params = 100000;
    const std::string params = parameter_list(n_params);
    {
        front_end f("#define F(" + params + ") p7 + p" + std::to_string(n_params - 1) + "\nx\n");
        EXPECT_EQ(f.preprocess(), "x");
        EXPECT_EQ(f.log(), "");
    }
    {
        front_end f("#define F(" + params + ",p99990) 1\nx\n");
        EXPECT_EQ(f.preprocess(), "x");
        EXPECT_EQ(f.log(), "0:1: P0001: Token 'p99990' repeated in argument list\n");
    }
}

// Around the length where the repeat check changes its method, the first and the
// latest parameter are both still known, and the macro still expands.
TEST(PreprocessorFaults, RepeatedParameterFoundAtEveryListLength)
{
    for (int n = 1; n <= 40; ++n) {
        const std::string params = parameter_list(n);
        const std::string last = "p" + std::to_string(n - 1);
        for (const std::string &repeat : {std::string("p0"), last}) {
            front_end f("#define F(" + params + "," + repeat + ") 1\nx\n");
            EXPECT_EQ(f.preprocess(), "x") << n;
            EXPECT_EQ(f.log(), "0:1: P0001: Token '" + repeat + "' repeated in argument list\n") << n;
        }
        std::string args;
        for (int i = 0; i < n; ++i) args += (i > 0 ? ",a" : "a") + std::to_string(i);
        front_end f("#define F(" + params + ") p0 " + last + "\nF(" + args + ")\n");
        EXPECT_EQ(f.preprocess(), "a0 a" + std::to_string(n - 1)) << n;
        EXPECT_EQ(f.log(), "") << n;
    }
}

namespace {

using essl_test::failing_allocator;

struct outcome {
    int result;
    std::string log;  // with the out-of-memory line, which the error count leaves out
};

// A compile whose allocator refuses every block that would take the live total past `ceiling`.
outcome compile_under_ceiling(const std::string &src, size_t ceiling)
{
    failing_allocator::reset(0, true, ceiling);
    const essl_test::compile_result c = essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, src, 0x10002, {},
                                                           failing_allocator::alloc, failing_allocator::release);
    if (!c.created) return {99, ""};
    EXPECT_EQ(failing_allocator::live_bytes(), 0u);
    return {c.result, c.log};
}

std::string repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// "#define <p>1 <p>0 <p>0 <p>0 <p>0" ... up to <p><levels>: each level four times the last.
std::string fourfold(const std::string &p, int levels, const std::string &args = "")
{
    std::string src;
    for (int i = 1; i <= levels; ++i) {
        src += "#define " + p + std::to_string(i) + args;
        for (int k = 0; k < 4; ++k) src += " " + p + std::to_string(i - 1) + args;
        src += "\n";
    }
    return src;
}

const char MAIN[] = "precision mediump float;\nvoid main() { gl_FragColor = vec4(0.0); }\n";

}  // namespace

// Shaders of a few hundred bytes whose macros multiply invocations that leave nothing
// behind (so the parser never stops them): each ends with the bound's message, within
// 16 MB. An invocation used to take an argument table of its own and, with an
// empty replacement, counted for nothing, so these took 100 MB and more.
TEST(PreprocessorFaults, HostileExpansionsStopWithinAFewMegabytes)
{
    struct row {
        const char *shape;
        std::string src;
    };
    const row rows[] = {
        {"empty invocations without arguments", "#define E()\n#define A0 E()E()E()E()\n" + fourfold("A", 9) + "A9\n"},
        {"empty invocations with an argument", "#define E(a)\n#define A0 E(1)E(1)E(1)E(1)\n" + fourfold("A", 9) + "A9\n"},
        {"empty object-like macros", "#define E\n#define A0 E E E E\n" + fourfold("A", 9) + "A9\n"},
        {"nested function-like macros", "#define F0(a)\n" + fourfold("F", 9, "(a)") + "F9(1)\n"},
        {"an argument that expands to much, dropped",
         "#define E(a)\n#define F(a) a a a a\nE(" + repeat("F(", 10) + "x" + repeat(")", 10) + ")\n"},
        {"a chain of 1000 definitions, used often",
         "#define C1000\n" +
             [] {
                 std::string s;
                 for (int i = 1; i < 1000; ++i) s += "#define C" + std::to_string(i) + " C" + std::to_string(i + 1) + "\n";
                 return s;
             }() +
             repeat("C1\n", 200)},
    };
    const size_t ceiling = 16u << 20;
    for (const row &r : rows) {
        outcome o = compile_under_ceiling(r.src + MAIN, ceiling);
        EXPECT_EQ(o.result, -2) << r.shape;
        EXPECT_NE(o.log.find("P0001: Macro expansion too large\n"), std::string::npos) << r.shape << "\n" << o.log;
        EXPECT_EQ(o.log.find("F0001"), std::string::npos) << r.shape << "\n" << o.log.substr(0, 300);
        EXPECT_LT(failing_allocator::peak_bytes(), ceiling) << r.shape;
    }
    // Within the bound the same shapes compile, in little memory.
    const std::string fine[] = {
        "#define E()\n#define A0 E()E()E()E()\n" + fourfold("A", 3) + "A3\n",
        "#define E(a)\n#define F(a) a a a a\nE(" + repeat("F(", 4) + "x" + repeat(")", 4) + ")\n",
        "#define C1000\n" + [] {
            std::string s;
            for (int i = 1; i < 1000; ++i) s += "#define C" + std::to_string(i) + " C" + std::to_string(i + 1) + "\n";
            return s;
        }() + repeat("C1\n", 20),
    };
    for (const std::string &src : fine) {
        outcome o = compile_under_ceiling(src + MAIN, ceiling);
        EXPECT_EQ(o.result, 0) << src.substr(0, 60) << "\n" << o.log;
        EXPECT_EQ(o.log, "");
    }
}

// Arguments are bound to parameters by position: every use of every parameter, below
// and above the length where definitions index their parameters by name, keyword
// parameters, repeated uses, and a macro redefined identically.
TEST(PreprocessorFaults, ArgumentsReachTheirParameters)
{
    struct row {
        std::string src;
        const char *expected;
    };
    const row rows[] = {
        {"#define F(a, b) b a b\nF(1, 2)\n", "2 1 2"},
        {"#define F(float, x) x float x\nF(y, (z, w))\n", "( z , w ) y ( z , w )"},
        {"#define F(a) a a\n#define F(a) a a\nF(q) F(F(r))\n", "q q r r r r"},
        {"#define G() a\n#define F(a) G() a\nF(b)\n", "a b"},
        {"#define F(p0,p1,p2,p3,p4,p5,p6,p7,p8,p9,p10,p11,p12,p13,p14) p14 p0 p7\n"
         "F(a,b,c,d,e,f,g,h,i,j,k,l,m,n,o)\n",
         "o a h"},
        {"#define F(p0,p1,p2,p3,p4,p5,p6,p7,p8,p9,p10,p11,p12,p13,p14,p15) p15 p0 p7 p16\n"
         "F(a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p)\n",
         "p a h p16"},
        {"#define F(p0,p1,p2,p3,p4,p5,p6,p7,p8,p9,p10,p11,p12,p13,p14,p15,p16) p16 p15 p0\n"
         "F(a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q)\n",
         "q p a"},
    };
    for (const row &r : rows) {
        front_end f(r.src);
        EXPECT_EQ(f.preprocess(), r.expected) << r.src;
        EXPECT_EQ(f.log(), "") << r.src;
    }
}

// Invocations written out one by one cost memory in proportion to their text, also
// when their replacement is empty or they have many arguments (each used to take a
// table of its own, some 300 bytes for every byte of the shader).
TEST(PreprocessorFaults, InvocationsCostMemoryInProportionToTheirText)
{
    const std::string rows[] = {
        "#define E(a)\n" + repeat("E(1)", 50000),
        "#define E()\n" + repeat("E()", 50000),
        "#define E\n" + repeat("E ", 50000),
        "#define E(a,b,c,d)\n" + repeat("E(1,2,3,4)", 25000),
        "#define E(a)\n#define F(a) a\n" + repeat("E(F(F(1)))", 20000),
    };
    for (const std::string &src : rows) {
        const std::string shader = src + "\n" + MAIN;
        const size_t ceiling = 32 * shader.size() + (1u << 20);
        outcome o = compile_under_ceiling(shader, ceiling);
        EXPECT_EQ(o.result, 0) << src.substr(0, 40) << "\n" << o.log.substr(0, 300);
        EXPECT_EQ(o.log, "") << src.substr(0, 40);
    }
}

// Directive lines whose text is kept (#pragma, #error) cost memory in proportion to
// their text: each used to gather its text in a buffer of some 4 KB that stayed to the end.
TEST(PreprocessorFaults, DirectiveLinesCostMemoryInProportionToTheirText)
{
    struct row {
        std::string src;
        int result;
    };
    const row rows[] = {
        {repeat("#pragma optimize(on)\n", 20000), 0},
        {repeat("#pragma debug(off)   \n", 20000), 0},
        {repeat("#error  stop here\n", 20000), -2},
    };
    for (const row &r : rows) {
        const std::string shader = r.src + MAIN;
        const size_t ceiling = 32 * shader.size() + (1u << 20);
        outcome o = compile_under_ceiling(shader, ceiling);
        EXPECT_EQ(o.result, r.result) << r.src.substr(0, 40) << "\n" << o.log.substr(0, 300);
        EXPECT_EQ(o.log.find("F0001"), std::string::npos) << r.src.substr(0, 40) << "\n" << o.log.substr(0, 300);
        if (r.result != 0) {
            EXPECT_EQ(o.log.substr(0, o.log.find('\n')), "0:1: P0002: #error: stop here") << o.log.substr(0, 300);
        }
    }
}
