// Type-checker decisions that earlier faults got wrong: overload rules kept by the signature
// index, void values compared, and structure constructors with array members.
#include <string>

#include "tests/support/essl/test_kit.h"
#include "typecheck_support.h"

using tc_test::run;
using tc_test::stage;

namespace {

struct overload_case {
    const char *source;  // after "precision mediump float;\n"
    const char *first_error;  // "" when the shader checks
};

// Redeclarations and calls still see exactly the overloads declared before them,
// newest first, and the built-in overloads after them.
TEST(TypecheckFaults, OverloadRulesKeptByTheSignatureIndex)
{
    const overload_case cases[] = {
        {"float f(float x); float f(float x) { return x; }\nvoid main() { gl_FragColor = vec4(f(1.0)); }", ""},
        {"float f(float x) { return x; } float f(float x);\nvoid main() { gl_FragColor = vec4(f(1.0)); }", ""},
        {"float f(float x); float f(float x) { return x; } float f(float x);\nvoid main() { }",
         "S0058: Function 'f' redeclared."},
        {"float f(float x); float f(float x);\nvoid main() { }", "S0058: Function 'f' redeclared."},
        {"float f(float x) { return x; } float f(float x) { return x; }\nvoid main() { }",
         "S0023: Function 'f' redefined"},
        {"float f(float x); int f(float x) { return 1; }\nvoid main() { }",
         "S0058: Function 'f' redeclared with different return type"},
        {"float f(float x); float f(inout float x) { return x; }\nvoid main() { }",
         "S0058: Function 'f' redeclared with different parameter qualifier(s)"},
        {"float sin(float x) { return x; }\nvoid main() { }", "S0023: Function 'sin' redefined"},
        {"float sin(int x) { return 2.0; }\nvoid main() { gl_FragColor = vec4(sin(1), sin(0.0), 0.0, 0.0); }", ""},
        {"float f(int x) { return 1.0; }\nvoid main() { gl_FragColor = vec4(f(1.0)); }\n"
         "float f(float x) { return x; }",
         "S0001: No matching overload for function 'f' found"},
        {"float f(int x) { return 1.0; } float f(float x) { return x; } float f(vec2 x) { return x.x; }\n"
         "void main() { gl_FragColor = vec4(f(1), f(1.0), f(vec2(1.0)), 0.0); }",
         ""},
        {"struct S { float a; }; float f(S s) { return s.a; }\n"
         "void main() { gl_FragColor = vec4(f(S(1.0))); }",
         ""},
        {"struct S { float a; }; struct T { float a; }; float f(S s) { return s.a; }\n"
         "void main() { gl_FragColor = vec4(f(T(1.0))); }",
         "S0001: No matching overload for function 'f' found"},
        {"float f(float a[2]) { return a[0]; } float f(float a[3]) { return a[1]; }\n"
         "void main() { float b[3]; b[1] = 1.0; gl_FragColor = vec4(f(b)); }",
         ""},
    };
    for (const overload_case &c : cases) {
        run r(std::string("precision mediump float;\n") + c.source);
        if (c.first_error[0] == '\0') {
            EXPECT_TRUE(r.ok()) << c.source << "\n" << r.log();
        } else {
            EXPECT_FALSE(r.ok()) << c.source;
            EXPECT_NE(r.first_error().find(c.first_error), std::string::npos) << c.source << "\n" << r.log();
        }
    }
}

// A void call has no value to compare; the comparison must be refused by the
// type checker and never reach code generation.
TEST(TypecheckVoid, ComparingVoidValuesIsRefused)
{
    const struct {
        stage kind;
        const char *source;
    } cases[] = {
        {stage::fragment, "precision mediump float; void g() { }\n"
                          "void main() { bool b = g() == g(); gl_FragColor = vec4(b ? 1.0 : 0.0); }"},
        {stage::vertex, "void g() { }\n"
                        "void main() { if (g() != g()) gl_Position = vec4(1.0); else gl_Position = vec4(0.0); }"},
    };
    for (const auto &c : cases) {
        run r(c.source, c.kind);
        EXPECT_FALSE(r.ok()) << c.source;
        EXPECT_NE(r.first_error().find("S0004: Cannot compare void values"), std::string::npos)
            << c.source << "\n" << r.log();
        // Through the public entry: a diagnosed failure, not an internal error or an abort.
        essl_test::compile_result cr = essl_test::compile(
            c.kind == stage::vertex ? SHADER_KIND_VERTEX_SHADER : SHADER_KIND_FRAGMENT_SHADER, c.source, 3);
        EXPECT_EQ(cr.result, -2) << c.source;
        EXPECT_EQ(cr.log.find("F0002"), std::string::npos) << c.source << "\n" << cr.log;
    }
}

// A structure with an array member is constructed from an array of the member's
// type whether or not a variable of the structure type was declared before.
TEST(TypecheckStructConstructor, ArrayMemberMatchesWithoutEarlierDeclaration)
{
    const char *const sources[] = {
        "precision mediump float; struct S { float a[2]; };\n"
        "void main() { S s; float x[2]; x[0] = 1.0; x[1] = 2.0; gl_FragColor = vec4(S(x).a[1]); }",
        "precision mediump float; struct S { float a[2]; };\n"
        "void main() { float x[2]; x[0] = 1.0; x[1] = 2.0; gl_FragColor = vec4(S(x).a[1]); }",
        "precision mediump float; struct T { vec2 v[3]; }; struct S { float f; T t; };\n"
        "void main() { vec2 x[3]; x[2] = vec2(1.0); gl_FragColor = vec4(S(1.0, T(x)).t.v[2], 0.0, 0.0); }",
    };
    for (const char *source : sources) {
        run r(source);
        EXPECT_TRUE(r.ok()) << source << "\n" << r.log();
    }
    // A wrong argument still names the member's resolved type.
    run bad("precision mediump float; struct S { float a[2]; };\n"
            "void main() { float x[3]; gl_FragColor = vec4(S(x).a[1]); }");
    EXPECT_FALSE(bad.ok());
    EXPECT_NE(bad.first_error().find("S0007: Type mismatch, cannot convert argument #1 from 'float[3]' to 'float[2]'"),
              std::string::npos)
        << bad.log();
}

}  // namespace
