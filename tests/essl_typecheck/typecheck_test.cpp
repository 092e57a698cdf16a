// The type checker's diagnostics, driven from shader text through the whole front end.
#include <string>

#include "backend/arithmetic.h"
#include "own_corpus.h"
#include "typecheck_support.h"

using tc_test::run;
using tc_test::stage;

namespace {

// A fragment shader with a default float precision: globals, then main's body.
std::string frag(const std::string &globals, const std::string &body)
{
    return "precision mediump float;\n" + globals + "\nvoid main() {\n" + body + "\n}\n";
}

// Vertex shaders already have a default float precision, so no precision line is added. The write
// to gl_Position comes after the body, which keeps the missing-position warning out of these
// cases; a body must therefore leave main's braces balanced and not end in an unfinished
// statement.
std::string vert(const std::string &globals, const std::string &body)
{
    return globals + "\nvoid main() {\n" + body + "\ngl_Position = vec4(0.0);\n}\n";
}

// One row of the table. The name serves as the test's name suffix as well as the corpus entry's
// name, so it must be unique and hold only letters, digits and underscores. For an accepted shader
// the message is not read.
struct diag_case {
    const char *name;
    stage kind;
    std::string source;
    const char *code;     // "" when the shader must be accepted
    const char *message;  // the error's message text
};

// The fixture keeps no state: each row gets a run of its own, with its own pool and log, so rows
// do not share errors or trees.
class Diagnostics : public ::testing::TestWithParam<diag_case> {};

// Takes a row down one of two paths. An accepted shader must yield a translation unit and no
// errors, though warnings are tolerated; a rejected one must yield no translation unit, and its
// first error line must carry the expected code and text.
TEST_P(Diagnostics, FirstErrorAndDecision)
{
    const diag_case &c = GetParam();
    run r(c.source, c.kind);
    if (c.code[0] == '\0') {
        EXPECT_TRUE(r.ok()) << r.log();
        EXPECT_EQ(r.n_errors(), 0u) << r.log();
        return;
    }
    EXPECT_FALSE(r.ok());
    std::string first = r.first_error();
    std::string expected = std::string(c.code) + ": " + c.message;
    // A log line begins with a position such as "0:1: ", so the expected text is searched for
    // within the line rather than compared with it. For the first row it is "S0001: Type mismatch,
    // cannot convert from 'int' to 'float'". Text after the message is not checked, so an expected
    // message cut short would still pass.
    EXPECT_NE(first.find(expected), std::string::npos) << "log:\n" << r.log() << "expected: " << expected;
}

// The size rows depend on their exact numbers. An array may have 65536 elements but not 65537. In
// type_size_too_large S holds 65536 * 16 = 1048576 floats, and 65536 of those make 2^36, whose low
// 32 bits are zero; sampler_count_too_large reaches 2^32 with 65536 * 65536 samplers. With 256
// elements instead, type_size_at_the_limit comes to 2^28 floats and is accepted. A new row should
// provoke one error only, since just the first is compared.
const diag_case diag_cases[] = {
    // Declarations and assignments: the right-hand type is named first.
    {"float_from_int", stage::fragment, frag("", "float f = 1;"), "S0001",
     "Type mismatch, cannot convert from 'int' to 'float'"},
    {"assign_int_to_float", stage::fragment, frag("", "float f; f = 1;"), "S0001",
     "Type mismatch, cannot convert from 'int' to 'float'"},
    // Swizzles.
    {"swizzle_out_of_range", stage::fragment, frag("", "vec3 v = vec3(1.0); vec4 w = v.xyzw;"), "S0026",
     "Swizzle field selector out of range"},
    {"swizzle_mixed_sets", stage::fragment, frag("", "vec3 v = vec3(1.0); vec2 w = v.xr;"), "S0025",
     "Vector swizzle \"xr\" mixes components from different sets"},
    {"swizzle_too_long", stage::fragment, frag("", "vec4 v = vec4(1.0); float w = v.xyzwx.x;"), "S0026",
     "Vector swizzle \"xyzwx\" is bigger than 4"},
    {"swizzle_unknown_char", stage::fragment, frag("", "vec4 v = vec4(1.0); float w = v.k;"), "S0026",
     "Swizzle field selector 'k' unknown"},
    {"swizzle_on_scalar", stage::fragment, frag("", "float f = 1.0; float g = f.x;"), "S0004",
     "Member reference or swizzle attempted on non-structure and non-vector"},
    {"member_of_array", stage::fragment, frag("", "float a[2]; float g = a.x;"), "S0004",
     "Request for member \"x\" of an array"},
    {"missing_member", stage::fragment, frag("struct S { float a; };", "S s = S(1.0); float g = s.b;"), "S0026",
     "Struct \"S\" has no member named \"b\""},
    {"lvalue_duplicate_swizzle", stage::fragment, frag("", "vec2 v = vec2(1.0); v.xx = vec2(2.0);"), "S0037",
     "L-value swizzle contains duplicate components"},
    {"lvalue_swizzle_yx", stage::fragment, frag("", "vec2 v = vec2(1.0); v.yx = vec2(2.0, 3.0);"), "", ""},
    // Arithmetic.
    {"mat_times_vec", stage::fragment, frag("", "mat3 m = mat3(1.0); vec3 v = m * vec3(1.0); vec3 w = vec3(1.0) * m;"),
     "", ""},
    {"mat3_times_vec4", stage::fragment, frag("", "mat3 m = mat3(1.0); vec4 v = m * vec4(1.0);"), "S0001",
     "Type mismatch in arithmetic operation between 'mat3' and 'vec4'"},
    {"vec_mul_assign_mat", stage::fragment, frag("", "mat3 m = mat3(1.0); vec3 v = vec3(1.0); v *= m;"), "", ""},
    {"float_mul_assign_mat", stage::fragment, frag("", "mat3 m = mat3(1.0); float f = 1.0; f *= m;"), "S0001",
     "Type mismatch in arithmetic operation between 'float' and 'mat3'"},
    {"vec_add_assign_scalar", stage::fragment, frag("", "vec3 v = vec3(1.0); v += 2.0; vec3 w = 2.0 + v;"), "", ""},
    {"int_plus_float", stage::fragment, frag("", "float f = 1 + 2.0;"), "S0001",
     "Type mismatch in arithmetic operation between 'int' and 'float'"},
    {"vec2_plus_vec3", stage::fragment, frag("", "vec2 a = vec2(1.0); vec3 b = vec3(1.0); a + b;"), "S0001",
     "Type mismatch in arithmetic operation between 'vec2' and 'vec3'"},
    {"arith_on_bool", stage::fragment, frag("", "bool b = true; b = b + b;"), "S0004",
     "Arithmetic operations not allowed on this type"},
    {"negate_bool", stage::fragment, frag("", "bool b = true; b = -b;"), "S0004",
     "Arithmetic unary operations only work with integer and floating-point values"},
    {"not_on_float", stage::fragment, frag("", "float f = 1.0; bool b = !f;"), "S0004",
     "Operand to ! must have boolean type"},
    {"increment_constant", stage::fragment, frag("", "const float c = 1.0; c++;"), "S0027", "L-value is constant"},
    // Comparisons and logic.
    {"struct_equality", stage::fragment, frag("struct S { float a; };", "S s = S(1.0); S t = S(2.0); bool b = s == t;"),
     "", ""},
    {"struct_with_array_equality", stage::fragment, frag("struct S { float a[2]; };", "S s; S t; bool b = s == t;"),
     "S0004", "Cannot compare arrays"},
    {"sampler_equality", stage::fragment, frag("uniform sampler2D a; uniform sampler2D b;", "bool e = a == b;"),
     "S0004", "Cannot compare samplers"},
    {"compare_mismatch", stage::fragment, frag("", "bool b = 1.0 == 1;"), "S0001", "Cannot compare 'float' with 'int'"},
    {"less_than_ivec2", stage::fragment, frag("", "ivec2 a = ivec2(1); bool b = a < a;"), "S0004",
     "Cannot compare vectors or matrices"},
    {"less_than_bool", stage::fragment, frag("", "bool a = true; bool b = a < a;"), "S0004",
     "Cannot compare non-scalar types"},
    {"logical_on_int", stage::fragment, frag("", "bool b = 1 && true;"), "S0004",
     "Operands to &&, || and ^^ must have boolean type"},
    // Indexing.
    {"index_too_big", stage::fragment, frag("", "float a[3]; a[3] = 1.0;"), "S0020", "Array subscript too big"},
    {"index_negative", stage::fragment, frag("", "float a[3]; a[-1] = 1.0;"), "S0021", "Negative array subscript"},
    {"matrix_index_too_big", stage::fragment, frag("", "mat2 m = mat2(1.0); vec2 c = m[2];"), "S0020",
     "Matrix subscript too big"},
    {"vector_index_negative", stage::fragment, frag("", "vec2 v = vec2(1.0); float f = v[-1];"), "S0021",
     "Negative vector subscript"},
    {"vector_index_nonconstant", stage::fragment, frag("", "vec2 v = vec2(1.0); int i = 1; float f = v[i];"), "", ""},
    {"index_float", stage::fragment, frag("", "float a[3]; a[1.0] = 1.0;"), "S0002",
     "Only integer expression allowed as array subscripts"},
    {"index_scalar", stage::fragment, frag("", "float f = 1.0; float g = f[0];"), "S0001",
     "Only arrays, vectors and matrices can be indexed"},
    // Assignment targets and calls.
    {"assign_uniform", stage::fragment, frag("uniform float u;", "u = 1.0;"), "S0027",
     "Cannot modify a uniform variable"},
    {"assign_varying_fragment", stage::fragment, frag("varying float v;", "v = 1.0;"), "S0027",
     "Cannot modify a varying variable inside a fragment shader"},
    {"assign_attribute", stage::vertex, vert("attribute float a;", "a = 1.0;"), "S0027",
     "Cannot modify an attribute variable"},
    {"assign_varying_vertex", stage::vertex, vert("varying float v;", "v = 1.0;"), "", ""},
    {"assign_to_sum", stage::fragment, frag("", "float a = 1.0; (a + a) = 1.0;"), "S0027", "Operand is not an lvalue"},
    {"assign_array", stage::fragment, frag("", "float a[2]; float b[2]; a = b;"), "S0027",
     "Cannot assign to arrays or structs with arrays"},
    {"assign_sampler", stage::fragment, "precision mediump float; void f(sampler2D s) { s = s; } void main() {}",
     "S0027", "Cannot modify sampler variable"},
    {"out_argument_uniform", stage::fragment, frag("uniform float u; void f(out float x) { x = 1.0; }", "f(u);"),
     "S0027", "Cannot modify a uniform variable"},
    {"const_out_parameter", stage::fragment, frag("void f(const out float x) { }", "float a; f(a);"), "L0001",
     "In function 'f' parameter 1 has both 'const' and 'out' qualifier "},
    {"undefined_function", stage::fragment, frag("float g(float x);", "float a = g(1.0);"), "L0002",
     "Function 'g' not defined"},
    {"no_matching_overload", stage::fragment, frag("", "float a = sin(1);"), "S0001",
     "No matching overload for function 'sin' found"},
    // Constructors.
    {"vec4_no_args", stage::fragment, frag("", "vec4 v = vec4();"), "S0009", "Too few arguments for constructor"},
    {"vec2_from_vec3", stage::fragment, frag("", "vec2 v = vec2(vec3(1.0)); mat2 m = mat2(mat3(1.0));"), "", ""},
    {"mat3_from_mat2_float", stage::fragment, frag("", "mat3 m = mat3(mat2(1.0), 1.0);"), "S0010",
     "Cannot construct a matrix from more than one matrix"},
    {"vec2_from_three", stage::fragment, frag("", "vec2 v = vec2(1.0, 2.0, 3.0);"), "S0008",
     "Argument unused in constructor"},
    {"ctor_from_sampler", stage::fragment, frag("uniform sampler2D s;", "vec2 v = vec2(s);"), "S0001",
     "Cannot use arguments of type 'sampler2D' for built-in constructors"},
    {"struct_ctor_wrong", stage::fragment, frag("struct S { float a; int b; };", "S s = S(1.0, 2.0);"), "S0007",
     "Type mismatch, cannot convert argument #2 from 'float' to 'int'"},
    {"struct_ctor_too_many", stage::fragment, frag("struct S { float a; };", "S s = S(1.0, 2.0);"), "S0008",
     "Too many arguments for struct constructor"},
    {"struct_ctor_too_few", stage::fragment, frag("struct S { float a; float b; };", "S s = S(1.0);"), "S0009",
     "Too few arguments for struct constructor"},
    // Conditionals: the condition is one scalar bool.
    {"ternary_float_condition", stage::fragment, frag("", "float f = 1.0 ? 1.0 : 2.0;"), "S0005",
     "?: parameter must be of boolean type"},
    {"ternary_bvec2_condition", stage::fragment, frag("", "bvec2 b = bvec2(true); vec2 v = b ? vec2(1.0) : vec2(2.0);"),
     "S0005", "?: parameter must be of boolean type"},
    {"ternary_branch_mismatch", stage::fragment, frag("", "bool b = true; float f = b ? 1.0 : 2;"), "S0006",
     "2nd and 3rd parameters of ?: must have the same type"},
    // Declarations.
    {"array_size_const_int", stage::fragment, frag("const int N = 2;", "float a[N + 1]; a[2] = 1.0;"), "", ""},
    {"array_size_float", stage::fragment, frag("const float N = 2.0;", "float a[N];"), "S0015",
     "Array size must be a constant integral expression"},
    {"array_size_uniform", stage::fragment, frag("uniform int n;", "float a[n];"), "S0015",
     "Array size must be a constant integral expression"},
    {"array_size_zero", stage::fragment, frag("", "float a[0];"), "S0017", "Array size must be greater than zero"},
    {"array_size_division_by_zero", stage::fragment, frag("", "float a[1/0];"), "S0015",
     "Array size must be a constant integral expression"},
    {"array_size_huge", stage::fragment, frag("", "float a[2147483647 * 4];"), "S0015",
     "Array size must be a constant integral expression"},
    {"array_size_too_large", stage::fragment, frag("", "float a[65537];"), "S0015", "Array size too large"},
    // Sizes and sampler counts that wrap to 0 in 32 bits.
    {"type_size_too_large", stage::fragment, frag("struct S { mat4 m[65536]; }; uniform S s[65536];", ""), "S0015",
     "Type size too large"},
    {"sampler_count_too_large", stage::fragment, frag("struct T { sampler2D t[65536]; }; uniform T u[65536];", ""),
     "S0015", "Type size too large"},
    {"type_size_at_the_limit", stage::fragment, frag("struct S { mat4 m[65536]; }; uniform S s[256];", ""), "", ""},
    {"struct_member_size_zero", stage::fragment, frag("struct S { float a[0]; };", "S s;"), "S0017",
     "Array size must be greater than zero"},
    {"const_without_init", stage::fragment, frag("", "const float c;"), "S0031",
     "const variable does not have an initializer"},
    {"const_from_uniform", stage::fragment, frag("uniform float u;", "const float c = u;"), "S0013",
     "Initializer for const value must be a constant expression"},
    {"attribute_vec4", stage::vertex, vert("attribute vec4 a;", ""), "", ""},
    {"attribute_ivec2", stage::vertex, vert("attribute ivec2 a;", ""), "S0049", "Illegal type for attribute variable"},
    {"attribute_in_fragment", stage::fragment, frag("attribute vec4 a;", ""), "S0044",
     "Attribute qualifier only allowed in vertex shaders"},
    {"varying_vec2_array", stage::vertex, vert("varying vec2 v[2];", ""), "", ""},
    {"varying_int", stage::vertex, vert("varying int v;", ""), "L0001", "Illegal type for varying variable"},
    {"uniform_initializer", stage::fragment, frag("uniform float u = 1.0;", ""), "S0052",
     "Uniform variable with initializer"},
    {"local_sampler", stage::fragment, frag("", "sampler2D s;"), "S0055", "Sampler declared without uniform qualifier"},
    {"uniform_struct_with_sampler", stage::fragment, frag("struct S { sampler2D s; }; uniform S u;", ""), "", ""},
    {"void_variable", stage::fragment, frag("", "void v;"), "S0056", "Cannot declare a variable of type void"},
    {"void_array", stage::fragment, frag("", "void v[2];"), "S0056", "Cannot declare a variable of type void"},
    {"void_global_array", stage::fragment, frag("void a[2];", ""), "S0056", "Cannot declare a variable of type void"},
    {"void_struct_member", stage::fragment, frag("struct S { void b; float c; }; uniform S s;", ""), "S0056",
     "Cannot declare a variable of type void"},
    {"void_struct_member_array", stage::fragment, frag("struct S { float c; void b[2]; };", "S s;"), "S0056",
     "Cannot declare a variable of type void"},
    // Function signatures.
    {"two_prototypes", stage::fragment, frag("float g(float x); float g(float y);", ""), "S0058",
     "Function 'g' redeclared."},
    {"prototype_after_definition", stage::fragment,
     frag("float g(float x) { return x; } float g(float y);", "float a = g(1.0);"), "", ""},
    {"redefine_builtin", stage::fragment, frag("float sin(float x) { return x; }", ""), "S0023",
     "Function 'sin' redefined"},
    {"two_definitions", stage::fragment, frag("float g(float x) { return x; } float g(float y) { return y; }", ""),
     "S0023", "Function 'g' redefined"},
    {"inout_redeclaration", stage::fragment, frag("float g(float x); float g(inout float x) { return x; }", ""),
     "S0058", "Function 'g' redeclared with different parameter qualifier(s)"},
    {"different_return_type", stage::fragment, frag("float g(float x); int g(float x) { return 1; }", ""), "S0058",
     "Function 'g' redeclared with different return type"},
    {"returns_array", stage::fragment, frag("struct S { float a[2]; }; S g() { S s; return s; }", ""), "S0041",
     "Function returns an array"},
    {"sampler_out_parameter", stage::fragment, frag("void g(out sampler2D s) { }", ""), "S0055",
     "Samplers cannot have out or inout parameter qualifier"},
    {"return_nothing", stage::fragment, frag("float g() { return; }", ""), "S0038",
     "Function declared with a return value but return statement has no argument."},
    {"return_value_from_void", stage::fragment, frag("void g() { return 1.0; }", ""), "S0039",
     "Function declared void but return statement has an argument"},
    {"return_wrong_type", stage::fragment, frag("float g() { return 1; }", ""), "S0042",
     "Type mismatch, cannot convert from 'int' to 'float'"},
    // Statements.
    {"if_int", stage::fragment, frag("", "if (1) { }"), "S0003", "if() condition must be of boolean type"},
    {"while_float", stage::fragment, frag("", "while (1.0) { }"), "S0003", "while() condition must be of boolean type"},
    {"do_int", stage::fragment, frag("", "do { } while (1);"), "S0003", "while() condition must be of boolean type"},
    {"for_int", stage::fragment, frag("", "for (int i = 0; i; i++) { }"), "S0003",
     "for() condition must be of boolean type"},
    {"discard_in_vertex", stage::vertex, vert("", "discard;"), "S0054",
     "discard can only be used in fragment shaders."},
    // Front-end driver.
    {"missing_main", stage::fragment, "precision mediump float; float f() { return 1.0; }", "L0009",
     "Missing main() function for shader"},
    {"main_prototype_only", stage::fragment, "void main();", "L0009", "Missing main() function for shader"},
    {"main_with_parameter", stage::fragment, "void main(int x) { }", "S0029", "Signature mismatch for main()"},
    {"main_returning_int", stage::fragment, "int main() { return 0; }", "S0029", "Signature mismatch for main()"},
    {"main_overloaded", stage::fragment, "void main() { } void main(int x) { }", "S0029", "main() has been overloaded"},
    {"main_prototype_then_definition", stage::fragment, "void main(); void main() { }", "", ""},
    {"main_definition_then_prototype", stage::fragment, "void main() { } void main();", "", ""},
    {"main_other_prototype", stage::fragment, "void main(int); void main() { }", "S0029",
     "main() has been overloaded"},
    {"fragcolor_and_fragdata", stage::fragment, frag("", "gl_FragColor = vec4(1.0); gl_FragData[0] = vec4(1.0);"),
     "S0047", "gl_FragColor and gl_FragData both used in the same fragment shader"},
    {"no_output_written", stage::fragment, frag("", ""), "", ""},
    {"static_recursion", stage::fragment, frag("float g(float x) { return g(x); }", "float a = g(1.0);"), "S0053",
     "Shader contains static recursion"},
};

// GoogleTest appends this to the test's name, giving for instance
// Table/Diagnostics.FirstErrorAndDecision/float_from_int, so a single row can be picked with a
// filter. Without it rows would be numbered, and their names would shift when one is inserted.
std::string case_name(const ::testing::TestParamInfo<diag_case> &info) { return info.param.name; }

}  // namespace

// Hands the table to callers outside this file as sources with a verdict. It must be defined here
// because diag_cases has internal linkage, and it sits outside the unnamed namespace to be
// callable from elsewhere. The table is filled at start-up by frag and vert, so a call from
// another file's static initialiser could come before it exists.
std::vector<tc_test::own_case> tc_test::own_corpus()
{
    std::vector<own_case> out;
    // The last field is the verdict, true when the code is empty: lvalue_swizzle_yx comes out as
    // true, swizzle_mixed_sets as false.
    for (const diag_case &c : diag_cases) out.push_back({c.name, c.kind, c.source, c.code[0] == '\0'});
    return out;
}

namespace {

INSTANTIATE_TEST_SUITE_P(Table, Diagnostics, ::testing::ValuesIn(diag_cases), case_name);

// A persistent global keeps its value across runs; an initialiser would be
// re-run by the entry function, so the declaration is refused.
TEST(TypecheckDeclaration, PersistentGlobalWithInitializerIsRefused)
{
    // The shader itself does not matter; it only has to pass, so that the run leaves a live pool,
    // type store and type-check context for the declaration built by hand below.
    run r("void main() { gl_Position = vec4(0.0); }\n", stage::vertex);
    ASSERT_TRUE(r.ok()) << r.log();
    essl::frontend_context *fe = r.fe();
    essl::mempool *pool = fe->pool;
    essl::qualifier_set q;
    essl::_essl_init_qualifier_set(&q);
    // Only this field departs from the initialised set, so the refusal can be put down to the
    // persistent qualifier together with the initialiser.
    q.variable = essl::VAR_QUAL_PERSISTENT;
    const essl::type_specifier *f = essl::_essl_get_type(fe->typestor_context, essl::TYPE_FLOAT, 1);
    essl::symbol *s = essl::_essl_new_variable_symbol(pool, essl::_essl_cstring_to_string_nocopy("p"), f, q,
                                                      essl::SCOPE_GLOBAL, essl::ADDRESS_SPACE_GLOBAL, 0);
    essl::node *init = essl::_essl_new_constant_expression(pool, 1);
    // The constructor receives only the pool and the component count, so the type has to be set on
    // the node here. It is the same float type as the symbol's, which keeps a type mismatch from
    // being the error found.
    init->hdr.type = f;
    init->expr.u.value[0] = essl::_essl_backend_float_to_scalar(1.0f);
    essl::node *decl = essl::_essl_new_variable_declaration(pool, s, init);
    // A null result is how the checker refuses a node. It reports through the same error context
    // that the run reads, so the message appears in r.log() next.
    EXPECT_EQ(essl::_essl_typecheck_single_node(&fe->typecheck_context, decl), nullptr);
    EXPECT_NE(r.log().find("S0052: Persistent variable with initializer"), std::string::npos) << r.log();
    // Taking the initialiser away and checking the same node again isolates the cause: the
    // declaration must now be accepted and returned as the very node passed in. The first check
    // has already written to the log, so the second goes by the return value alone.
    decl->hdr.children[0] = nullptr;
    EXPECT_EQ(essl::_essl_typecheck_single_node(&fe->typecheck_context, decl), decl);
}

TEST(TypecheckLog, MissingMainIsStringZeroLineOne)
{
    run r("precision mediump float;\n\nfloat f;\n");
    EXPECT_EQ(r.log(), "0:1: L0009: Missing main() function for shader\n");
}

// Bypasses vert, which would add the write to gl_Position whose absence is being tested. The
// shader must still be accepted: the condition is a warning, and the exact count of 1 catches a
// repeated report.
TEST(TypecheckLog, VertexShaderWithoutPositionWarnsOnce)
{
    run r("void main() { }\n", stage::vertex);
    EXPECT_TRUE(r.ok()) << r.log();
    EXPECT_EQ(r.n_warnings(), 1u);
    EXPECT_NE(r.log().find("Vertex shader where gl_Position isn't written"), std::string::npos) << r.log();
}

// The int argument fits neither the float nor the vec2 version, because this language has no
// implicit conversions. The candidates are defined float first and vec2 second, and the expected
// text names 'g (vec2)' before 'g (float)'.
TEST(TypecheckLog, NoMatchListsPrototypesNewestFirst)
{
    run r(frag("float g(float x) { return x; } float g(vec2 x) { return x.x; }", "float a = g(1);"));
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.log().find("S0001: No matching overload for function 'g' found\n"), std::string::npos) << r.log();
    // The candidates come in a separate line marked Warning, which run::first_error would pass
    // over, so the two texts are searched for one by one in the full log.
    EXPECT_NE(r.log().find("Warning: Expected prototype is 'g (vec2)' or 'g (float)'\n"), std::string::npos) << r.log();
}

// Both initialisers convert int to float and would be errors alone, so a count of 1 rather than 2
// shows that checking ended at the first. The table's rows cannot show this, as they do not count
// the errors of a rejected shader.
TEST(TypecheckLog, StopsAtTheFirstError)
{
    run r(frag("", "float a = 1; float b = 2;"));
    EXPECT_EQ(r.n_errors(), 1u) << r.log();
}

// The source is written out instead of using frag because an #extension directive has to come
// before the precision statement. With the behaviour warn the call to dFdx is allowed but
// reported, so both the acceptance and the text are checked; the position and count are not.
TEST(TypecheckLog, ExtensionWarningsWhenBehaviourIsWarn)
{
    run r(
        "#extension GL_OES_standard_derivatives : warn\nprecision mediump float;\n"
        "void main() { gl_FragColor = vec4(dFdx(1.0)); }\n");
    EXPECT_TRUE(r.ok()) << r.log();
    EXPECT_NE(r.log().find("Extension 'GL_OES_standard_derivatives' used, function call to 'dFdx'"), std::string::npos)
        << r.log();
}

// Follows the checked tree by child index instead of searching it, so the shape of the expression
// matters: addition groups to the left, and a + holds its left operand in child 0 and its right
// operand in child 1. Adding a statement before the declaration of a, or a term to the sum, moves
// the nodes looked up below.
TEST(TypecheckTree, SelectionsAndCallsAreResolved)
{
    run r(
        frag("struct S { float a; vec2 b; }; uniform S u; uniform vec4 v;"
             "float g(float x); float g(float x) { return x; }",
             "float a = u.b.y + v.w + g(1.0) + sin(v.x);"));
    // An ASSERT is needed because the lines below follow pointers from tu(), which is null for a
    // rejected shader.
    ASSERT_TRUE(r.ok()) << r.log();
    // main's body: the declaration of a and its initializer ((u.b.y + v.w) + g(1.0)) + sin(v.x).
    essl::symbol *main_sym = nullptr;
    for (essl::symbol_list *f = r.tu()->functions; f != nullptr; f = f->next)
        if (tc_test::name_of(f->sym) == "main") main_sym = f->sym;
    ASSERT_NE(main_sym, nullptr);
    essl::node *decl = main_sym->body->hdr.children[0];
    essl::node *sum = decl->hdr.children[0];
    essl::node *sin_call = sum->hdr.children[1];
    EXPECT_EQ(sin_call->hdr.kind, essl::EXPR_KIND_BUILTIN_FUNCTION_CALL);
    EXPECT_EQ(sin_call->expr.operation, essl::EXPR_OP_FUN_SIN);
    // One step left from the top is (u.b.y + v.w) + g(1.0); its child 1 is the call.
    essl::node *user_call = sum->hdr.children[0]->hdr.children[1];
    EXPECT_EQ(user_call->hdr.kind, essl::EXPR_KIND_FUNCTION_CALL);
    // g has a prototype and a definition, and a prototype has no body, so a null body here would
    // mean the call was tied to the prototype.
    EXPECT_NE(user_call->expr.u.fun.sym->body, nullptr) << "bound to the definition";
    // Three steps left: the sum without sin, then u.b.y + v.w, then u.b.y.
    essl::node *swz = sum->hdr.children[0]->hdr.children[0]->hdr.children[0];
    EXPECT_EQ(swz->expr.operation, essl::EXPR_OP_SWIZZLE);
    // Components count from 0 in the order x, y, z, w, so .y is stored as index 1.
    EXPECT_EQ(swz->expr.u.swizzle.indices[0], 1);
    // Both selections are written with a dot, but b is taken from a struct and y from a vec2, so
    // the inner one must become a member access and the outer one a swizzle.
    EXPECT_EQ(swz->hdr.children[0]->expr.operation, essl::EXPR_OP_MEMBER);
}

}  // namespace
