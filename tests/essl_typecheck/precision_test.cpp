// Precision resolution: defaults by scope, propagation through expressions and
// the missing-precision diagnostics.
#include <string>

#include "typecheck_support.h"

using essl::PREC_HIGH;
using essl::PREC_LOW;
using essl::PREC_MEDIUM;
using essl::PREC_UNKNOWN;
using tc_test::run;
using tc_test::stage;

namespace {

// The declaration of the local `name` in main's body, or null.
essl::node *main_local(run &r, const std::string &name)
{
    // Functions are found by name in a linked list that ends in null. If main has no such local,
    // the loops run out and the failure below is recorded.
    for (essl::symbol_list *f = r.tu()->functions; f != nullptr; f = f->next) {
        if (tc_test::name_of(f->sym) != "main") continue;
        essl::node *body = f->sym->body;
        for (unsigned i = 0; i < body->hdr.n_children; ++i) {
            essl::node *c = body->hdr.children[i];
            // Only the direct children of main's body are tried, and null ones are skipped. A
            // local of an inner block is not found, which is why ScopedDefaults reaches its b by
            // child index.
            if (c != nullptr && c->hdr.kind == essl::DECL_KIND_VARIABLE && tc_test::name_of(c->decl.sym) == name)
                return c;
        }
    }
    // Records a failure without leaving the test, since the ASSERT macros cannot be used in a
    // function that returns a value. Both callers turn the null into PREC_UNKNOWN.
    ADD_FAILURE() << "no local " << name;
    return nullptr;
}

// The precision of the symbol `name` declared in main's body.
essl::precision_qualifier local_precision(run &r, const std::string &name)
{
    essl::node *d = main_local(r, name);
    // No caller expects PREC_UNKNOWN, so a missing local fails the comparison too instead of being
    // dereferenced.
    return d != nullptr ? (essl::precision_qualifier)d->decl.sym->qualifier.precision : PREC_UNKNOWN;
}

// The precision of the initializer of `name`, a local of main.
essl::precision_qualifier init_precision(run &r, const std::string &name)
{
    essl::node *d = main_local(r, name);
    // Child 0 is taken as the initializer without a check, so ask only for locals declared with
    // one. The answer belongs to the expression, not the variable: in Propagation, assigned is a
    // mediump variable whose initializer is lowp.
    return d != nullptr ? r.precision_of(d->hdr.children[0]) : PREC_UNKNOWN;
}

struct missing_case {
    const char *source;
    // Searched for anywhere in the log; an empty string means that the shader must check.
    const char *message;
};

TEST(Precision, MissingDefaultInFragmentShader)
{
    // The fragment stage has no default precision for float, so each failing row leaves one float
    // bare: a variable, a parameter, a return value or a struct member. Declaring S alone is
    // accepted; the member is reported once S is used, by a uniform or by the constructor S(u).
    const missing_case cases[] = {
        {"void main() { float f = 1.0; }", "S0032: no default precision defined for variable"},
        {"uniform mediump float u; void main() { gl_FragColor = vec4(u * u + sin(u)); } void g(float x) { }",
         "S0032: no default precision defined for parameter"},
        {"mediump float g(mediump float x) { return x; } float h() { return 1.0; } void main() { }",
         "S0032: no default precision defined for return value"},
        {"struct S { float a; }; void main() { }", ""},
        {"struct S { float a; }; uniform S u; void main() { }", "S0032: no default precision defined for member"},
        {"struct S { float a; }; uniform mediump float u; void main() { gl_FragColor = vec4(S(u).a); }",
         "S0032: no default precision defined for member"},
        {"uniform mediump vec2 u; void main() { bool b = length(u) < 1.0; mediump float f = 2.0; f = f + float(b); }",
         ""},
    };
    for (const missing_case &c : cases) {
        run r(c.source);
        if (c.message[0] == '\0') {
            EXPECT_TRUE(r.ok()) << c.source << "\n" << r.log();
            continue;
        }
        EXPECT_FALSE(r.ok()) << c.source;
        EXPECT_NE(r.log().find(c.message), std::string::npos) << c.source << "\n" << r.log();
    }
}

TEST(Precision, UnqualifiedExpressionWithoutDefault)
{
    // The int value is fine (int defaults to mediump); the float expression has no source of precision.
    run r("uniform int i; void main() { gl_FragColor = vec4(float(i) * 2.0); }");
    EXPECT_TRUE(r.ok()) << r.log();
    // The literals 2.0 and 1.0 bring no precision of their own; u is the one operand of the
    // condition that has one.
    run e("uniform mediump float u; void main() { if (u * 2.0 > 1.0) { } gl_FragColor = vec4(1.0); }");
    EXPECT_TRUE(e.ok()) << e.log();
}

TEST(Precision, LiteralsAloneNeverLackPrecision)
{
    // Nothing here is qualified and float has no default, yet the shader must check: a bare float
    // variable is refused in the table above, a bare literal is not.
    run r("void main() { gl_FragColor = vec4(1.0, 2.0, 3.0, 4.0); }");
    EXPECT_TRUE(r.ok()) << r.log();
}

TEST(Precision, QualifiedVariableMixedWithLiteralsIsMedium)
{
    run r("void main() { mediump float m = 1.0; mediump float x = m + 2.0; }");
    ASSERT_TRUE(r.ok()) << r.log();
    EXPECT_EQ(local_precision(r, "m"), PREC_MEDIUM);
    // This looks at the expression m + 2.0, where only m can supply the mediump.
    EXPECT_EQ(init_precision(r, "x"), PREC_MEDIUM);
}

TEST(Precision, ScopedDefaults)
{
    run r(
        "precision mediump float;\n"
        "void main() {\n"
        "  float a = 1.0;\n"
        "  { precision highp float; float b = 1.0; }\n"
        "  float c = 1.0;\n"
        "}\n");
    // The lookups below walk the checked tree, so a shader that fails must end the test here.
    ASSERT_TRUE(r.ok()) << r.log();
    EXPECT_EQ(local_precision(r, "a"), PREC_MEDIUM);
    // c is declared after the inner block, so mediump here shows that the block's highp default
    // ended with the block.
    EXPECT_EQ(local_precision(r, "c"), PREC_MEDIUM);
    // b sits in the inner block.
    for (essl::symbol_list *f = r.tu()->functions; f != nullptr; f = f->next) {
        if (tc_test::name_of(f->sym) != "main") continue;
        // In main's body a is child 0, the inner block child 1 and c child 2. Within the block the
        // precision statement takes child 0, which leaves b at child 1.
        essl::node *inner = f->sym->body->hdr.children[1];
        ASSERT_EQ(inner->hdr.kind, essl::STMT_KIND_COMPOUND);
        EXPECT_EQ(inner->hdr.children[1]->decl.sym->qualifier.precision, (unsigned)PREC_HIGH);
    }
}

TEST(Precision, VertexDefaultsAndBoolAndSamplers)
{
    // There is no precision statement, so the values checked are the vertex stage's own defaults.
    // A bool cannot be given a precision in the language; the checker is expected to record
    // mediump for it in both stages.
    run v("uniform sampler2D s; void main() { float f = 1.0; int i = 1; bool b = true; gl_Position = vec4(f); }",
          stage::vertex);
    ASSERT_TRUE(v.ok()) << v.log();
    EXPECT_EQ(local_precision(v, "f"), PREC_HIGH);
    EXPECT_EQ(local_precision(v, "i"), PREC_HIGH);
    EXPECT_EQ(local_precision(v, "b"), PREC_MEDIUM);
    essl::node *decl = v.global_decl("s");
    ASSERT_NE(decl, nullptr);
    EXPECT_EQ(decl->decl.sym->qualifier.precision, (unsigned)PREC_LOW);
    // Every precision-qualified type takes the target's one scalar size.
    EXPECT_EQ(decl->decl.sym->type->u.basic.scalar_size, (unsigned)essl::SIZE_FP32);

    run f("precision mediump float; void main() { bool b = true; float x = 1.0; }");
    ASSERT_TRUE(f.ok()) << f.log();
    EXPECT_EQ(local_precision(f, "b"), PREC_MEDIUM);
    for (essl::symbol_list *fn = f.tu()->functions; fn != nullptr; fn = fn->next) {
        if (tc_test::name_of(fn->sym) == "main") {
            // Child 1 is the declaration of x. Scalar size depends on the target: FP16 here, FP32
            // in the vertex shader above, even for a lowp sampler.
            EXPECT_EQ(fn->sym->body->hdr.children[1]->hdr.type->u.basic.scalar_size, (unsigned)essl::SIZE_FP16);
        }
    }
}

TEST(Precision, Propagation)
{
    run r(
        "precision mediump float;\n"
        "uniform lowp int li; uniform lowp float lf; uniform highp float hf; uniform lowp float la[2];\n"
        "uniform highp int hi;\n"
        "lowp float g(lowp float x) { return x; }\n"
        "void main() {\n"
        "  float widened = float(li);\n"
        "  float mixed = lf + hf;\n"
        "  lowp float target = 1.0;\n"
        "  float assigned = (target = hf);\n"
        "  float indexed = la[hi];\n"
        "  highp float arg = g(hf);\n"
        "}\n");
    ASSERT_TRUE(r.ok()) << r.log();
    // The conversion does not hand on the lowp of li; the result is mediump, like the default for
    // float.
    EXPECT_EQ(init_precision(r, "widened"), PREC_MEDIUM);
    // With lowp and highp operands the higher precision wins.
    EXPECT_EQ(init_precision(r, "mixed"), PREC_HIGH);
    // An assignment has the precision of its target, lowp, whatever the assigned value has.
    EXPECT_EQ(init_precision(r, "assigned"), PREC_LOW);
    // Indexing keeps the precision of the array la; the highp index hi does not raise it.
    EXPECT_EQ(init_precision(r, "indexed"), PREC_LOW);
    // A user call takes the function's precision; its argument takes the parameter's.
    for (essl::symbol_list *f = r.tu()->functions; f != nullptr; f = f->next) {
        if (tc_test::name_of(f->sym) != "main") continue;
        // Counting from 0, arg is the sixth statement of main, and child 0 of its declaration is
        // the call g(hf).
        essl::node *call = f->sym->body->hdr.children[5]->hdr.children[0];
        ASSERT_EQ(call->hdr.kind, essl::EXPR_KIND_FUNCTION_CALL);
        EXPECT_EQ(r.precision_of(call), PREC_LOW);
        // hf is expected to stay highp as an argument although the parameter x is lowp.
        EXPECT_EQ(r.precision_of(call->hdr.children[0]), PREC_HIGH);
    }
}

}  // namespace

namespace {

unsigned count_conversions(const essl::node *n)
{
    // Child slots may be null, so the recursion stops on them and counts 0.
    if (n == nullptr) return 0;
    unsigned c = n->hdr.kind == essl::EXPR_KIND_TYPE_CONVERT ? 1 : 0;
    for (unsigned i = 0; i < n->hdr.n_children; ++i) c += count_conversions(n->hdr.children[i]);
    return c;
}

// With one scalar size per target, the conversion walk of targets with several
// precisions finds nothing to convert.
TEST(Precision, ConversionWalkInsertsNothingWithOneScalarSize)
{
    // Precisions are mixed on purpose wherever a conversion could be inserted: lowp u.x is
    // compared with highp h, h is passed to a lowp parameter, and the conditional joins a lowp
    // call with a mediump element.
    const char *src =
        "precision mediump float;\n"
        "struct S { float a; int b; };\n"
        "uniform lowp vec4 u; uniform highp float h; uniform mediump float arr[2];\n"
        "float f(lowp float x, highp int i) { return x * float(i); }\n"
        "void main() {\n"
        "  S s = S(u.x, 2);\n"
        "  bool b = u.x < h && lessThan(u.xy, vec2(h)).x;\n"
        "  float t = b ? f(h, s.b) : arr[1];\n"
        "  mat2 m = mat2(t) * mat2(u);\n"
        "  gl_FragColor = vec4(m[0], t, s.a);\n"
        "}\n";
    for (stage kind : {stage::fragment, stage::vertex}) {
        std::string text = src;
        // 12 is the length of gl_FragColor, which occurs once in the text.
        if (kind == stage::vertex) text.replace(text.find("gl_FragColor"), 12, "gl_Position");
        run r(text, kind, false, true);
        ASSERT_TRUE(r.ok()) << r.log();
        // Zero also means that constructors written in the source, such as float(i) and mat2(t),
        // do not count as this kind of node.
        EXPECT_EQ(count_conversions(r.root()), 0u);
    }
}

}  // namespace

namespace {

// A float value that nothing gives a precision, met by the default propagation of
// a statement: the expression form of the error, and the walk goes on.
TEST(Precision, ExpressionWithoutAnySourceOfPrecision)
{
    // The empty shader only sets up a front end whose contexts and pool the nodes built by hand
    // below can use. It sets no default for float.
    run r("void main() { }\n");
    ASSERT_TRUE(r.ok()) << r.log();
    essl::frontend_context *fe = r.fe();
    essl::precision_context *pc = &fe->typecheck_context.prec_ctx;
    essl::mempool *pool = fe->pool;
    const essl::type_specifier *f = essl::_essl_get_type(fe->typestor_context, essl::TYPE_FLOAT, 1);
    essl::qualifier_set q;
    essl::_essl_init_qualifier_set(&q);
    essl::symbol *s = essl::_essl_new_variable_symbol(pool, essl::_essl_cstring_to_string_nocopy("x"), f, q,
                                                      essl::SCOPE_LOCAL, essl::ADDRESS_SPACE_THREAD_LOCAL, 0);
    essl::node *a = essl::_essl_new_variable_reference_expression(pool, s);
    essl::node *one = essl::_essl_new_constant_expression(pool, 1);
    // The type checker never visits these nodes, so their types are filled in by hand before the
    // precision pass reads them.
    a->hdr.type = f;
    one->hdr.type = f;
    one->expr.u.value[0] = fe->desc->float_to_scalar(1.0f);
    essl::node *sum = essl::_essl_new_binary_expression(pool, a, essl::EXPR_OP_ADD, one);
    sum->hdr.type = f;
    essl::node *block = essl::_essl_new_compound_statement(pool);
    ASSERT_TRUE(essl::_essl_node_append_child(block, sum, pool));
    essl::node *lone = essl::_essl_new_constant_expression(pool, 1);
    lone->hdr.type = f;
    lone->expr.u.value[0] = fe->desc->float_to_scalar(2.0f);
    ASSERT_TRUE(essl::_essl_node_append_child(block, lone, pool));
    // Each call handles one node and does not descend, so children must come before their parents:
    // the operands, then sum, and the block last. Each call must succeed although an error gets
    // reported.
    for (essl::node *n : {a, one, sum, lone, block}) ASSERT_TRUE(essl::_essl_precision_visit_single_node(pc, n));
    // The whole log is compared, so the two float statements in the block must yield exactly one
    // message.
    EXPECT_EQ(r.log(), "0:1: S0032: no default precision defined for expression\n");
    EXPECT_EQ(r.precision_of(sum), PREC_UNKNOWN);
}

}  // namespace
