// Overload rules that the type checker's signature index must keep.
#include <string>

#include "typecheck_support.h"

using tc_test::run;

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

}  // namespace
