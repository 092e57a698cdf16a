// The parser: declarations, expressions, types, statements and their errors,
// checked through the printed tree and the message log.
#include <string>

#include "common/symbol_table.h"
#include "frontend_test_support.h"

using namespace essl;
using essl_test::front_end;
using essl_test::parse_and_dump;
using essl_test::stage;

namespace {

// Feeds small shaders to the parser and compares what it leaves behind. Table tests go through
// check_rows, which parses each source afresh and compares the printed tree and the log as whole
// strings, so a change of wording, spacing or message order shows up. Other tests keep a front_end
// alive and inspect its tree nodes, scopes and symbols, reaching named symbols through global.
// These need parse to have run first, and the child indices they use follow the order of the
// declarations in the source text.
struct row {
    const char *src;
    // In this notation "_" stands for an absent part, "{}" for an empty block, and a function
    // without braces is a prototype.
    const char *tree;
    // The complete expected log; an empty string demands that nothing was reported, warnings
    // included.
    const char *log;
};

// Mismatches do not stop the loop, so one run shows all failing rows, each with its source. Rows
// are taken as fragment shaders unless another stage is passed.
void check_rows(const row *rows, size_t n, stage kind = stage::fragment)
{
    for (size_t i = 0; i < n; ++i) {
        std::string log;
        EXPECT_EQ(parse_and_dump(rows[i].src, &log, kind), rows[i].tree) << rows[i].src;
        EXPECT_EQ(log, rows[i].log) << rows[i].src;
    }
}

// Looks in the global scope of an already parsed front end. The result is null for an unknown
// name, and for an overloaded function it is the head of the chain linked through next.
symbol *global(front_end &f, const char *name)
{
    return _essl_symbol_table_lookup(f.fe()->parse_context.global_scope, _essl_cstring_to_string_nocopy(name));
}

}  // namespace

// Covers grouping, literals and recovery in expressions. Subtraction groups to the left and
// assignment and ?: to the right, as the nesting of the printed tree shows.
TEST(Parser, Expressions)
{
    // After an error the rest of the statement is dropped and parsing goes on: "a % b; a;" keeps
    // just the second statement. In "a = b = c" one message appears although none of the three
    // names is declared. Integer literals follow C, so 0x10 + 010 + 7 prints 16, 8 and 7, and 1e40
    // becomes infinity without an error.
    const row rows[] = {
        {"void f(){ a = b = c; }", "(fun f {})", "0:1: L0002: Undeclared variable 'a'\n"},
        {"float a,b,c; void f(){ a = b = c; a - b - c; a ? b : c ? a : b; a, b; -a++; }",
         "(var a) (var b) (var c) (fun f {(= a (= b c)) (- (- a b) c) (? a b (? c a b)) (, a b) (neg (post++ a))})",
         ""},
        {"float a,b; void f(){ a % b; a; }", "(var a) (var b) (fun f {a})",
         "0:1: L0001: Expected token ';', found '%'\n"},
        {"float x; void f(){ x++.y; }", "(var x) (fun f {})", "0:1: L0001: Expected token ';', found '.'\n"},
        {"void f(){ vec4(1.0).xy; }", "(fun f {(.xy (ctor vec4 1f))})", ""},
        {"struct S { float a; int b; }; void f(){ S(1.0, 2); }", "(fun f {(ctor S 1f 2)})", ""},
        {"float g(); void f(){ g(void); g(); }", "(fun g) (fun f {(call g) (call g)})", ""},
        {"void f(){ texture2DLod(s, c, 0.0); }", "(fun f {})",
         "0:1: L0002: No matching function for call to 'texture2DLod'\n"},
        {"void f(){ float v; v(1.0); }", "(fun f {(var v)})", "0:1: S0001: 'v' is not a function\n"},
        {"float g(); void f(){ g; }", "(fun g) (fun f {g})", "0:1: L0001: Symbol 'g' can't be referenced as a variable\n"},
        {"void f(){ float x = 1e40; int i = 0x10 + 010 + 7; bool b = true || false; }",
         "(fun f {(var x inff) (var i (+ (+ 16 8) 7)) (var b (|| true false))})", ""},
        {"void f(){ (; }", "(fun f {})", "0:1: L0001: Expected literal or '(', got ';'\n"},
        {"void f(){ int i = 09; }", "(fun f {})", "0:1: L0001: Error while parsing integer literal '09'\n"},
        {"void f(){ float x = 1e; }", "(fun f {})", "0:1: L0001: Error while parsing floating point literal '1e'\n"},
        {"void f(){ float x[2]; x[1] = -x[0] * 2.0 / 3.0 + 1.0 < 2.0 == true && false ^^ true; }",
         "(fun f {(var x) (= ([] x 1) (^^ (&& (== (< (+ (/ (* (neg ([] x 0)) 2f) 3f) 1f) 2f) true) false) true))})", ""},
        {"void f(){ float a; a += 1.0; a -= 1.0; a *= 2.0; a /= 2.0; ++a; --a; +a; !a; }",
         "(fun f {(var a) (+= a 1f) (-= a 1f) (*= a 2f) (/= a 2f) (++pre a) (--pre a) (pos a) (! a)})", ""},
        {"struct S { float a; }; void f(){ S; }", "(fun f {})", ""},
    };
    // The row count comes from the array itself, so rows can be added without touching this call.
    check_rows(rows, sizeof(rows) / sizeof(rows[0]));
}

// Covers global declarations, redeclarations, precision statements and invariant, along with what
// remains in the tree after a refused declaration.
TEST(Parser, DeclarationsAndFunctions)
{
    // A repeated parameter name is refused in a definition but accepted in a prototype, where the
    // names are not used. With "float a, a;" the first variable survives. The warning about high
    // precision comes once although highp stands three times in its source. The name texture3D is
    // taken even though a fragment shader has no overload of it.
    const row rows[] = {
        {"void f(void); void g();", "(fun f) (fun g)", ""},
        {"void f(void x);", "", "0:1: L0001: Expected token ')', found 'identifier'\n"},
        {"void f(float a, float a) {} float z;", "(fun f)", "0:1: S0022: Name 'a' used more than once as a parameter\n"},
        {"void f(float a, float a); float z;", "(fun f) (var z)", ""},
        {"float f(); float f() { return 1.0; }", "(fun f) (fun f {(return 1f)})", ""},
        {"int x; float x() {}", "(var x)", "0:1: S0024: Symbol 'x' redeclared as a function\n"},
        {"float a, a;", "(var a)", "0:1: S0024: Symbol 'a' redeclared\n"},
        {"float a[3], b = 1.0;", "(var a) (var b 1f)", ""},
        {"float a[3] = 1.0;", "(var a)", "0:1: L0001: Expected token ';', found '='\n"},
        {"struct S { float x; };", "", ""},
        {"precision mediump float; precision lowp int;", "(precision 2 2) (precision 3 1)", ""},
        {"precision mediump vec2;", "", "0:1: L0001: Expected type for precision qualifier, got 'vec2'\n"},
        {"precision float;", "", "0:1: L0001: Expected precision qualifier, got 'float'\n"},
        {"precision highp float; highp float x; highp float y;", "(precision 2 3) (var x) (var y)",
         "0:1: P0004: High precision not supported, instead compiling high precision as medium precision\n"},
        {"void f() { invariant gl_FragColor; }", "(fun f {})", "0:1: S0035: All uses of invariant must be at global scope\n"},
        {"invariant gl_FrontFacing;", "", "0:1: S0034: 'gl_FrontFacing' cannot be declared invariant\n"},
        {"uniform float u; invariant u;", "(var u)", "0:1: S0034: Variables of this kind cannot be declared invariant\n"},
        {"invariant nothing;", "", "0:1: S0034: Non-variable 'nothing' declared invariant\n"},
        {"varying vec4 v; void f() { v; } invariant v;", "(var v) (fun f {v})",
         "0:1: L0001: invariant qualifier must be specified before any use of variable 'v'\n"},
        {"invariant varying vec4 v; invariant gl_FragColor, gl_FragData;", "(var v)", ""},
        {"invariant varying vec4 f();", "", "0:1: S0034: Only output values can be declared invariant\n"},
        {"void f() { void g(); }", "(fun f {})", "0:1: S0059: Function 'g' declared or defined inside function\n"},
        {"float gl_x; float a__b;", "(var gl_x) (var a__b)",
         "0:1: L0004: Illegal identifier name 'gl_x'\n0:1: L0004: Illegal identifier name 'a__b'\n"},
        // Every declarator's name is checked, and the name declared in a loop condition.
        {"float a, gl_b; float c, d__e;", "(var a) (var gl_b) (var c) (var d__e)",
         "0:1: L0004: Illegal identifier name 'gl_b'\n0:1: L0004: Illegal identifier name 'd__e'\n"},
        {"void f() { while (bool gl_c = false) {} }", "(fun f {(while (var gl_c false) {})})",
         "0:1: L0004: Illegal identifier name 'gl_c'\n"},
        {"float sin;", "", "0:1: S0024: Symbol 'sin' redeclared\n"},
        {"float texture3D;", "", "0:1: S0024: Symbol 'texture3D' redeclared\n"},
        {"float 1;", "", "0:1: L0001: Expected identifier, found '1'\n"},
        {"", "", ""},
    };
    check_rows(rows, sizeof(rows) / sizeof(rows[0]));
}

TEST(Parser, TypesQualifiersAndStructs)
{
    // Recovery differs by error: an unknown type name still declares its variable, so "Unknown x;
    // float y;" leaves both x and y, while a bad qualifier drops the whole declaration. An
    // embedded struct is reported, yet T and S can still be used afterwards.
    const row rows[] = {
        {"lowp bool b;", "", "0:1: L0001: Boolean variable can't have a precision qualifier\n"},
        {"sampler3D s;", "", "0:1: L0001: Typename expected, found 'sampler3D'\n"},
        {"flat varying vec4 v;", "(var v)", ""},
        {"flat vec4 v;", "", "0:1: L0001: Expected token 'varying', found 'vec4'\n"},
        {"void f() { flat varying vec4 v; }", "(fun f {(var v)})", ""},
        {"void f() { varying vec4 v; }", "(fun f {})", "0:1: S0045: Varying variable declared inside a function\n"},
        {"void f() { uniform vec4 v; }", "(fun f {})", "0:1: S0046: Uniform variable declared inside a function\n"},
        {"void f() { attribute vec4 v; }", "(fun f {})", "0:1: L0001: Attribute variable declared inside a function\n"},
        {"struct S { float a; struct T { float b; } t; }; T x; S y;", "(var x) (var y)",
         "0:1: L0001: Embedded structure definition is not allowed\n"},
        {"struct S { float a, b[2]; int a; };", "", "0:1: S0024: Duplicate struct member 'a'\n"},
        {"struct {} s;", "(var s)", "0:1: L0001: Struct '<null>' has no members\n"},
        {"struct S { float a; }; struct S { float b; };", "", "0:1: S0024: Symbol 'S' redeclared\n"},
        {"Unknown x; float y;", "(var x) (var y)", "0:1: L0001: Typename expected, found 'Unknown'\n"},
        {"const uniform float x;", "", "0:1: L0001: Typename expected, found 'uniform'\n"},
        {"struct S { const float x; };", "", "0:1: L0001: Typename expected, found 'const'\n"},
        {"float g_; float gl;", "(var g_) (var gl)", ""},
        {"gl_DepthRangeParameters r;", "(var r)", ""},
        // The body's first token is scanned before the extension keywords exist, and is then looked up again.
        {"#extension GL_OES_EGL_image_external : enable\nsamplerExternalOES s; uniform samplerExternalOES t;",
         "(var s) (var t)", ""},
        // So are the words of a macro defined before it.
        {"#extension GL_OES_EGL_image_external : enable\n#define SAMPLER samplerExternalOES\nuniform SAMPLER t;",
         "(var t)", ""},
    };
    check_rows(rows, sizeof(rows) / sizeof(rows[0]));

    // The printed tree does not show precision, direction or member order, so these are read from
    // the symbols.
    front_end f("struct S { lowp float x; mediump vec2 y[3]; }; void g(const in float a, out mat3 b, inout int c);");
    f.parse();
    EXPECT_EQ(f.log(), "");
    symbol *s = global(f, "S");
    ASSERT_NE(s, nullptr);
    // Must hold before the members are followed, since they belong to a type symbol.
    ASSERT_EQ(s->kind, SYM_KIND_TYPE);
    single_declarator *m = s->type->members;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->qualifier.precision, PREC_LOW);
    EXPECT_EQ(m->index, 0);
    EXPECT_EQ(m->parent_type, s->type);
    ASSERT_NE(m->next, nullptr);
    EXPECT_EQ(m->next->index, 1);
    // The size in y[3] has not been worked out at this point: the parser leaves the array type
    // unresolved.
    EXPECT_EQ(m->next->type->basic_type, TYPE_UNRESOLVED_ARRAY_OF);
    symbol *g = global(f, "g");
    ASSERT_NE(g, nullptr);
    single_declarator *p = g->parameters;
    ASSERT_NE(p, nullptr);
    // The const of a parameter ends up on its type, whereas the direction is kept in the qualifier
    // of the declarator.
    EXPECT_EQ(p->type->type_qual, TYPE_QUAL_NOMODIFY);
    EXPECT_EQ(p->qualifier.direction, DIR_IN);
    EXPECT_EQ(p->next->qualifier.direction, DIR_OUT);
    EXPECT_EQ(p->next->type->basic_type, TYPE_MATRIX_OF);
    EXPECT_EQ(p->next->next->qualifier.direction, DIR_INOUT);
}

// Checks what declarations leave on their symbols in a vertex shader, including how a prototype
// and its definition are linked.
TEST(Parser, SymbolsOfDeclarations)
{
    front_end vs(std::vector<std::string>{"invariant gl_Position; flat varying vec4 v;"
                                          "float f(); float f() { return 1.0; }"},
                 stage::vertex);
    vs.parse();
    EXPECT_EQ(vs.log(), "");
    // Naming one built-in in an invariant statement must mark that symbol and leave its neighbours
    // alone.
    EXPECT_TRUE(global(vs, "gl_Position")->is_invariant);
    EXPECT_FALSE(global(vs, "gl_PointSize")->is_invariant);
    EXPECT_EQ(global(vs, "v")->qualifier.varying, VARYING_QUAL_FLAT);
    EXPECT_EQ(global(vs, "v")->qualifier.variable, VAR_QUAL_VARYING);
    // The name denotes the definition, chained in front of the prototype.
    symbol *def = global(vs, "f");
    ASSERT_NE(def, nullptr);
    EXPECT_NE(def->body, nullptr);
    ASSERT_NE(def->next, nullptr);
    EXPECT_EQ(def->next->body, nullptr);
    // The invariant statement adds no node to the tree, so child 0 is v, child 1 the prototype and
    // child 2 the definition. Each node keeps its own symbol, although a lookup of the name finds
    // the definition first.
    EXPECT_EQ(vs.root()->hdr.children[1]->decl.sym, def->next);
    EXPECT_EQ(vs.root()->hdr.children[2]->decl.sym, def);
}

// The number counts unnamed parameters, not positions, and starts again for each function. In
// f(float, int b, vec2) the third parameter is therefore "<dummy>1", because b takes no number.
TEST(Parser, UnnamedParametersGetNumberedNames)
{
    front_end f("float f(float, int b, vec2); float g(int);");
    f.parse();
    single_declarator *p = global(f, "f")->parameters;
    // Names are held as a pointer and a length, so the comparison builds its string from both and
    // does not count on a terminating zero.
    EXPECT_EQ(std::string(p->name.ptr, (size_t)p->name.len), "<dummy>0");
    EXPECT_EQ(std::string(p->next->next->name.ptr, (size_t)p->next->next->name.len), "<dummy>1");
    single_declarator *q = global(f, "g")->parameters;
    EXPECT_EQ(std::string(q->name.ptr, (size_t)q->name.len), "<dummy>0");
}

TEST(Parser, Statements)
{
    // A for loop without a condition prints "true" in its place. The body of a for loop shares the
    // scope of its init part, so "int i" inside it is a redeclaration. A declaration is allowed as
    // the condition of while but not of do. In "x { y; } z;" recovery from x skips the whole
    // block, which is why y is never reported.
    const row rows[] = {
        {"void f() { break; float x; }", "(fun f {(var x)})", "0:1: L0001: break used outside of loop body\n"},
        {"void f() { continue; }", "(fun f {})", "0:1: L0001: continue used outside of loop body\n"},
        {"bool c, x; void f() { while (c) { if (x) break; } }", "(var c) (var x) (fun f {(while c {(if x break _)})})",
         ""},
        {"void f() { for (;;) {} }", "(fun f {(for _ true _ {})})", ""},
        {"void f() { for (int i = 0; i < 2; i++) { int i; } }", "(fun f {(for {(var i 0)} (< i 2) (post++ i) {})})",
         "0:1: S0024: Symbol 'i' redeclared\n"},
        {"bool g(); void f() { while (bool b = g()) discard; }", "(fun g) (fun f {(while (var b (call g)) discard)})",
         ""},
        {"bool g(); void f() { do {} while (bool b = g()); }", "(fun g) (fun f {})",
         "0:1: L0001: Expected token '(', found 'identifier'\n"},
        {"bool c; void f() { if (c) float x = 1.0; else ; }", "(var c) (fun f {(if c {(var x 1f)} {})})", ""},
        {"void f() { ; {} }", "(fun f {{} {}})", ""},
        {"float f() { return; }", "(fun f {(return _)})", ""},
        {"void f() { a b c; x = 1.0; y; }", "(fun f {})",
         "0:1: L0002: Undeclared variable 'a'\n0:1: L0002: Undeclared variable 'x'\n0:1: L0002: Undeclared variable 'y'\n"},
        {"void f() { { } } } float z;", "(fun f {{}})", "0:1: L0001: Typename expected, found '}'\n"},
        {"void f() { x { y; } z; } float q;", "(fun f {}) (var q)",
         "0:1: L0002: Undeclared variable 'x'\n0:1: L0002: Undeclared variable 'z'\n"},
        {"void f() { float a; do a; while (true) }", "(fun f)",
         "0:1: L0001: Expected token ';', found '}'\n0:1: L0001: Expected token '}', found 'end of file'\n"},
        {"void f() { precision lowp float; }", "(fun f {(precision 2 1)})", ""},
        {"void f() { for (precision lowp int; false;) {} }", "(fun f {(for (precision 3 1) false _ {})})", ""},
        {"void f() { int k; for (k = 0; ; ) {} }", "(fun f {(var k) (for (= k 0) true _ {})})", ""},
    };
    check_rows(rows, sizeof(rows) / sizeof(rows[0]));
}

// Checks which statements open a scope, and that the parser's own state is back at its start once
// parsing ends.
TEST(Parser, ScopesOfStatements)
{
    // An if branch without braces opens no scope: its x lands in the scope of the function, so the
    // second x is a redeclaration, even though the printed tree shows such a branch inside a
    // block.
    front_end f("bool c; void f() { if (c) float x = 1.0; float x; do { float y; } while (c); }");
    f.parse();
    EXPECT_EQ(f.log(), "0:1: S0024: Symbol 'x' redeclared\n");
    // Here the inner y is legal, because the scope of the loop lies within that of the function
    // and may hide its names.
    front_end g("void f() { float y; for (int i = 0; i < 1; ++i) { float y; } while (true) { break; } }");
    g.parse();
    EXPECT_EQ(g.log(), "");
    node *fun = g.root()->hdr.children[0];
    node *body = fun->hdr.children[0];
    // Child 0 of the body is the declaration of y, so the for loop is child 1.
    node *loop = body->hdr.children[1];
    ASSERT_EQ(loop->hdr.kind, STMT_KIND_FOR);
    ASSERT_NE(loop->stmt.child_scope, nullptr);
    // This lookup stays within the one scope, which proves that i belongs to the loop itself and
    // not to a scope around it.
    EXPECT_NE(_essl_symbol_table_lookup_current_scope(loop->stmt.child_scope, _essl_cstring_to_string_nocopy("i")),
              nullptr);
    EXPECT_EQ(body->stmt.child_scope->parent, g.fe()->parse_context.global_scope);
    // Loops and function bodies change these two while they are parsed. Both must be restored at
    // the end, or later code would be parsed as if it were still inside a loop or a function.
    EXPECT_EQ(g.fe()->parse_context.current_iteration, 0);
    EXPECT_EQ(g.fe()->parse_context.current_scope, g.fe()->parse_context.global_scope);
}

TEST(Parser, ReturnCarriesTheFunctionType)
{
    front_end f("float f() { return 1.0; }");
    f.parse();
    // The path runs from the root through the function and its body to the first statement.
    node *ret = f.root()->hdr.children[0]->hdr.children[0]->hdr.children[0];
    ASSERT_EQ(ret->hdr.kind, STMT_KIND_RETURN);
    // Both sides are pointers, so the return node must share the type object of the function
    // symbol; an equal copy would fail.
    EXPECT_EQ(ret->hdr.type, global(f, "f")->type);
}

// Checks where variables are placed. The same declarations are parsed in both stages, since a
// varying belongs to a different address space in each.
TEST(Parser, GlobalAddressSpaces)
{
    const char *src = "varying vec4 v; uniform float u; const float k = 1.0; float g; void f() { float l; }";
    // Attributes exist in vertex shaders only, so that declaration is added here and kept out of
    // the shared text.
    front_end vs(std::vector<std::string>{std::string("attribute vec4 a; ") + src}, stage::vertex);
    vs.parse();
    EXPECT_EQ(vs.log(), "");
    EXPECT_EQ(global(vs, "v")->address_space, ADDRESS_SPACE_VERTEX_VARYING);
    EXPECT_EQ(global(vs, "a")->address_space, ADDRESS_SPACE_ATTRIBUTE);
    EXPECT_EQ(global(vs, "u")->address_space, ADDRESS_SPACE_UNIFORM);
    EXPECT_EQ(global(vs, "k")->address_space, ADDRESS_SPACE_GLOBAL);
    EXPECT_EQ(global(vs, "g")->address_space, ADDRESS_SPACE_GLOBAL);
    // The scope field does not mark a global: even g, declared outside all functions, has
    // SCOPE_LOCAL. The address space is what tells it from the local variable l.
    EXPECT_EQ(global(vs, "g")->scope, SCOPE_LOCAL);
    EXPECT_EQ(global(vs, "gl_Position")->address_space, ADDRESS_SPACE_VERTEX_VARYING);
    front_end fs(src);
    fs.parse();
    EXPECT_EQ(global(fs, "v")->address_space, ADDRESS_SPACE_FRAGMENT_VARYING);
    // Children 0 to 3 are v, u, k and g, which makes f child 4. Its one statement declares l, and
    // a local variable gets the thread-local space.
    node *body = fs.root()->hdr.children[4]->hdr.children[0];
    EXPECT_EQ(body->hdr.children[0]->decl.sym->address_space, ADDRESS_SPACE_THREAD_LOCAL);

    // The qualifier is also known as the body's first token.
    front_end p(std::vector<std::string>{
                    "#extension GL_QEX_persistent_globals : warn\n__persistentQEX float f; float d; __persistentQEX float q;"},
                stage::vertex);
    p.parse();
    EXPECT_EQ(p.log(), "0:2: Warning: Extension 'GL_QEX_persistent_globals' used\n"
                       "0:2: Warning: Extension 'GL_QEX_persistent_globals' used\n");
    EXPECT_TRUE(global(p, "f")->is_persistent_variable);
    EXPECT_TRUE(global(p, "q")->is_persistent_variable);
    EXPECT_EQ(global(p, "q")->address_space, ADDRESS_SPACE_GLOBAL);
}

TEST(Parser, GroupedUniforms)
{
    // The group name may be left empty: "__groupQEX()" is accepted and warned about like a named
    // group.
    front_end f("#extension GL_QEX_grouped_uniforms : warn\nuniform __groupQEX(g) vec4 u; uniform __groupQEX() vec4 w;");
    f.parse();
    EXPECT_EQ(f.log(), "0:2: Warning: Extension 'GL_QEX_grouped_uniforms' used, group 'g' declared for uniform variable\n"
                       "0:2: Warning: Extension 'GL_QEX_grouped_uniforms' used, group '' declared for uniform variable\n");
    symbol *u = global(f, "u");
    EXPECT_EQ(std::string(u->qualifier.group.ptr, (size_t)u->qualifier.group.len), "g");
    // An empty group shows as length 0.
    EXPECT_EQ(global(f, "w")->qualifier.group.len, 0);
}

// Counts the overloads a built-in name has for a given stage and set of extensions, so that a
// signature added or lost by accident is noticed.
TEST(Builtins, OverloadCounts)
{
    struct overloads {
        const char *name;
        stage kind;
        // Put in front of the source, so it must end in a newline when it holds a directive.
        const char *prelude;
        // Zero means that the name must not be found as a built-in function at all.
        unsigned count;
    };
    // Stage and extension work together: dFdx has four overloads in a fragment shader with its
    // extension and none in a vertex shader even with it. The external image extension adds one
    // overload to the two that texture2D has in a fragment shader.
    const overloads rows[] = {
        {"clamp", stage::fragment, "", 8},
        {"lessThan", stage::fragment, "", 6},
        {"matrixCompMult", stage::vertex, "", 3},
        {"texture2D", stage::fragment, "", 2},
        {"texture2D", stage::fragment, "#extension GL_OES_EGL_image_external : enable\n", 3},
        {"texture2D", stage::vertex, "", 1},
        {"texture2DLod", stage::vertex, "", 1},
        {"texture2DLod", stage::fragment, "", 0},
        {"dFdx", stage::fragment, "", 0},
        {"dFdx", stage::fragment, "#extension GL_OES_standard_derivatives : warn\n", 4},
        {"dFdx", stage::vertex, "#extension GL_OES_standard_derivatives : enable\n", 0},
        {"texture3D", stage::fragment, "", 0},
        {"equal", stage::fragment, "", 9},
        {"atan", stage::fragment, "", 8},
        {"texture2DGradEXT", stage::fragment, "#extension GL_EXT_shader_texture_lod : enable\n", 1},
    };
    for (const overloads &r : rows) {
        // The call passes no arguments and may well be refused. That does not matter, since the
        // symbol table is read and the log is not checked.
        front_end f(std::vector<std::string>{std::string(r.prelude) + "void g() { " + r.name + "(); }"}, r.kind);
        f.parse();
        symbol *s = global(f, r.name);
        // A missing symbol and one of another kind both count as 0, which also keeps
        // count_overloads away from a null pointer.
        unsigned n = s != nullptr && s->kind == SYM_KIND_BUILTIN_FUNCTION ? essl_test::count_overloads(s) : 0;
        EXPECT_EQ(n, r.count) << r.name << " " << r.prelude;
    }
    front_end f("void g() { clamp(); }");
    f.parse();
    symbol *c = global(f, "clamp");
    // The loop below follows next eight times without a null check, so a shorter chain must end
    // the test here.
    ASSERT_EQ(essl_test::count_overloads(c), 8u);
    // Row 27 at sizes 1 to 4, then row 28: its second and third parameters are plain floats.
    for (unsigned i = 0; i < 8; ++i, c = c->next) {
        // Entries come in two groups of four, each in order of size. For i = 2 all parameters have
        // size 3; for i = 6 the first has size 3 and the second size 1.
        unsigned size = i % 4 + 1;
        EXPECT_EQ(c->builtin_function, EXPR_OP_FUN_CLAMP);
        EXPECT_EQ(c->type->u.basic.vec_size, size);
        EXPECT_EQ(c->parameters->next->type->u.basic.vec_size, i < 4 ? size : 1u);
        EXPECT_EQ(c->parameters->qualifier.direction, DIR_IN);
    }
}

TEST(Builtins, UserFunctionsChainInFrontOfBuiltins)
{
    // A function with a built-in name adds an overload and gives no error, in contrast to a
    // variable called sin, which is refused as a redeclaration.
    front_end f("float sin(vec2 v); void g() { sin(vec2(1.0)); }");
    f.parse();
    EXPECT_EQ(f.log(), "");
    symbol *s = global(f, "sin");
    EXPECT_EQ(s->kind, SYM_KIND_FUNCTION);
    // The four built-in versions must still be reachable behind the user's function, or calls with
    // other argument types would stop resolving.
    EXPECT_EQ(essl_test::count_overloads(s->next), 4u);
}

// Checks which built-in variables exist in each stage, and their types, precision and placement.
TEST(Builtins, Variables)
{
    // Without its extension gl_FBColor is an ordinary undeclared name; the same use passes once
    // the directive is there.
    front_end fs("void g() { gl_FBColor; }");
    fs.parse();
    EXPECT_EQ(fs.log(), "0:1: L0002: Undeclared variable 'gl_FBColor'\n");
    front_end fb("#extension GL_QEX_framebuffer_read : warn\nvoid g() { gl_FBColor; gl_FBDepth; gl_FBStencil; }");
    fb.parse();
    EXPECT_EQ(fb.log(), "");
    symbol *draw = global(fb, "gl_MaxDrawBuffers");
    ASSERT_NE(draw, nullptr);
    // The constant has its value attached as an initialiser and stored as a float, though it is an
    // integer in the language. It has to agree with the size of gl_FragData checked below, which
    // is 1 as well.
    EXPECT_EQ(draw->body->expr.u.value[0].vorak3_float, 1.0f);
    EXPECT_EQ(draw->qualifier.variable, VAR_QUAL_CONSTANT);
    symbol *data = global(fb, "gl_FragData");
    EXPECT_EQ(data->type->basic_type, TYPE_ARRAY_OF);
    EXPECT_EQ(data->type->u.array_size, 1);
    EXPECT_EQ(global(fb, "gl_FragCoord")->type->type_qual, TYPE_QUAL_NOMODIFY);
    EXPECT_EQ(global(fb, "gl_FragCoord")->type->u.basic.scalar_size, (unsigned)SIZE_FP16);
    // A boolean takes no precision, so the qualifier stays unknown.
    EXPECT_EQ(global(fb, "gl_FrontFacing")->qualifier.precision, PREC_UNKNOWN);
    // Variables of the other stage are absent from the table altogether, and the vertex half below
    // checks the reverse with gl_FragColor.
    EXPECT_EQ(global(fb, "gl_Position"), nullptr);
    symbol *range = global(fb, "gl_DepthRange");
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->address_space, ADDRESS_SPACE_UNIFORM);
    EXPECT_EQ(range->type->members->qualifier.precision, PREC_MEDIUM);
    EXPECT_EQ(range->type->members->type->u.basic.scalar_size, (unsigned)SIZE_FP16);

    front_end vs(std::vector<std::string>{"void g() { gl_DepthRange.near; }"}, stage::vertex);
    vs.parse();
    symbol *vrange = global(vs, "gl_DepthRange");
    // The same struct is built per stage: its members are medium precision and 16 bits wide in a
    // fragment shader, high precision and 32 bits wide here.
    EXPECT_EQ(vrange->type->members->qualifier.precision, PREC_HIGH);
    EXPECT_EQ(vrange->type->members->type->u.basic.scalar_size, (unsigned)SIZE_FP32);
    EXPECT_EQ(global(vs, "gl_Position")->qualifier.precision, PREC_HIGH);
    EXPECT_EQ(global(vs, "gl_FragColor"), nullptr);
    EXPECT_EQ(vs.log(), "");
}

TEST(Parser, NodePositions)
{
    front_end f("float a;\nvoid f() {\n  a =\n a;\n}\n");
    f.parse();
    node *fun = f.root()->hdr.children[1];
    node *body = fun->hdr.children[0];
    node *assign = body->hdr.children[0];
    // Starting at -1, a value no real line has, makes a lookup that writes nothing fail the
    // checks.
    int string_no = -1, line = -1;
    _essl_error_get_position(f.fe()->err_context, body->hdr.source_offset, &string_no, &line);
    // The body is placed on the line of its opening brace.
    EXPECT_EQ(line, 2);
    _essl_error_get_position(f.fe()->err_context, assign->hdr.source_offset, &string_no, &line);
    EXPECT_EQ(line, 4);  // made once the ";" after its value has been looked at
}
