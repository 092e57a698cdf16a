// Constant folding through the type checker: const initialisers fold to constants.
#include <cmath>
#include <string>
#include <vector>

#include "typecheck_support.h"

using tc_test::run;

namespace {

// One shader declaration and the components its initialiser must fold to. Integers and bools are
// compared as floats too, with true as 1, and matrices are listed column by column.
struct fold_case {
    const char *declaration;  // declares the const `r`
    std::vector<float> expected;
};

TEST(ConstantFold, ConstInitialisersFoldToTheirValues)
{
    // Integer division cuts toward zero, so -7 / 2 is -3. Building a mat3 from a mat2 fills the
    // rest from the identity matrix, and mat2(1, 2, 3, 4) * vec2(1, 1) is (1 + 3, 2 + 4). For
    // mod(-1, 3) the result is -1 - 3 * floor(-1/3) = 2. The refract case has 1 - 1.5 * 1.5 * (1 -
    // 0.36) = -0.44 under the root, and a negative value there gives the zero vector.
    const fold_case cases[] = {
        {"const int r = 2 + 3;", {5}},
        {"const int r = 7 / 2;", {3}},
        {"const int r = -7 / 2;", {-3}},
        {"const float r = vec4(1.0, 2.0, 3.0, 4.0)[2];", {3}},
        {"const float r = vec4(1, 2, 3, 4)[2];", {3}},
        {"const vec4 r = vec4(1.0, 2.0, 3.0, 4.0).wzyx;", {4, 3, 2, 1}},
        {"const vec3 r = vec3(1.0, 2.0, 3.0) + 1.0;", {2, 3, 4}},
        {"const mat3 r = mat3(2.0);", {2, 0, 0, 0, 2, 0, 0, 0, 2}},
        {"const mat3 r = mat3(mat2(1.0, 2.0, 3.0, 4.0));", {1, 2, 0, 3, 4, 0, 0, 0, 1}},
        {"const mat2 r = mat2(mat3(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0));", {1, 2, 4, 5}},
        {"const vec2 r = mat2(1.0, 2.0, 3.0, 4.0) * vec2(1.0, 1.0);", {4, 6}},
        {"const mat2 r = mat2(1.0, 2.0, 3.0, 4.0) * mat2(1.0);", {1, 2, 3, 4}},
        {"const vec2 r = mat2(1.0, 2.0, 3.0, 4.0)[1];", {3, 4}},
        {"const ivec3 r = ivec3(vec3(1.5, -1.5, 2.9));", {1, -1, 2}},
        {"const bvec2 r = bvec2(0.0, 2.0);", {0, 1}},
        {"const vec3 r = vec3(vec2(1.0, 2.0), 3.0);", {1, 2, 3}},
        {"const vec2 r = vec2(vec3(1.0, 2.0, 3.0));", {1, 2}},
        {"const float r = (1.0, 2.0);", {2}},
        {"const float r = true ? 1.0 : 2.0;", {1}},
        {"const bool r = !(1.0 < 2.0);", {0}},
        {"const float r = atan(1.0);", {(float)std::atan2(1.0, 1.0)}},
        {"const float r = max(2.0, 3.0) + min(2.0, 3.0);", {5}},
        {"const vec2 r = clamp(vec2(-1.0, 2.0), 0.0, 1.0);", {0, 1}},
        {"const float r = dot(vec2(1.0, 2.0), vec2(3.0, 4.0));", {11}},
        {"const float r = length(vec2(3.0, 4.0));", {5}},
        {"const bvec2 r = lessThan(vec2(1.0, 2.0), vec2(2.0, 1.0));", {1, 0}},
        {"const bool r = any(bvec2(false, true));", {1}},
        {"const float r = mod(-1.0, 3.0);", {2}},
        {"const vec3 r = refract(vec3(0.8, -0.6, 0.0), vec3(0.0, 1.0, 0.0), 1.5);", {0, 0, 0}},
        {"const float c = 2.0; const float r = c * c;", {4}},
    };
    for (const fold_case &c : cases) {
        run r(std::string("precision mediump float;\n") + c.declaration + "\nvoid main() { }\n");
        ASSERT_TRUE(r.ok()) << c.declaration << "\n" << r.log();
        essl::node *init = r.init_of("r");
        ASSERT_NE(init, nullptr) << c.declaration;
        // The kind is checked apart from the values so that an initialiser left as an expression
        // is reported as such.
        EXPECT_EQ(init->hdr.kind, essl::EXPR_KIND_CONSTANT) << c.declaration;
        // The comparison is exact, in length as well as in value, so a new case needs an expected
        // value that the folder hits to the last bit.
        EXPECT_EQ(r.values(init), c.expected) << c.declaration;
    }
}

// Division by zero on floats gives infinity and no message. The log is compared as well because a
// successful compile alone would not rule out a warning.
TEST(ConstantFold, FloatDivisionByZeroFoldsSilently)
{
    run r("precision mediump float;\nconst float r = 1.0 / 0.0;\nvoid main() { }\n");
    ASSERT_TRUE(r.ok()) << r.log();
    EXPECT_EQ(r.log(), "");
    EXPECT_EQ(r.values(r.init_of("r")), std::vector<float>({INFINITY}));
}

// Comparing structures yields a single bool over all members, not one per component. In differ the
// values are equal except for the last component, 2.0 against 3.0, which is enough to make the
// result 0.
TEST(ConstantFold, StructureEqualityFoldsToOneBool)
{
    run r(
        "precision mediump float;\nstruct S { float a; vec2 b; };\n"
        "const bool same = S(1.0, vec2(2.0)) == S(1.0, vec2(2.0));\n"
        "const bool differ = S(1.0, vec2(2.0)) == S(1.0, vec2(2.0, 3.0));\n"
        "const float member = S(1.0, vec2(5.0)).b.y;\n"
        "void main() { }\n");
    ASSERT_TRUE(r.ok()) << r.log();
    EXPECT_EQ(r.values(r.init_of("same")), std::vector<float>({1}));
    EXPECT_EQ(r.values(r.init_of("differ")), std::vector<float>({0}));
    EXPECT_EQ(r.values(r.init_of("member")), std::vector<float>({5}));
}

// Inlining is off here because it would turn these global initialisers into assignments in the
// entry function.
TEST(ConstantFold, WhatStaysUnfolded)
{
    run r(
        "precision mediump float;\nuniform float u;\nuniform sampler2D s;\n"
        "float a = true ? u : 2.0;\n"          // a branch that is not constant
        "vec4 t = texture2D(s, vec2(0.0));\n"  // texture lookups never fold
        "float c = (u, 2.0);\n"                // a non-constant left side of a comma
        "void main() { }\n",
        tc_test::stage::fragment, false);
    ASSERT_TRUE(r.ok()) << r.log();
    // The condition is the constant true, yet the whole ternary stays, since the selected branch
    // is a uniform.
    EXPECT_EQ(r.init_of("a")->hdr.kind, essl::EXPR_KIND_TERNARY);
    EXPECT_EQ(r.init_of("t")->hdr.kind, essl::EXPR_KIND_BUILTIN_FUNCTION_CALL);
    // The comma expression is a binary node. With constants on both sides, as in (1.0, 2.0) in the
    // table above, it folds to the right one.
    EXPECT_EQ(r.init_of("c")->hdr.kind, essl::EXPR_KIND_BINARY);
}

}  // namespace
