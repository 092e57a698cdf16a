// PP lowering of arithmetic, comparisons, conversions and built-in functions:
// shaders are lowered to SSA graphs, rewritten, and the value written to
// gl_FragColor is compared in a compact printed form.
#include <pthread.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "common/work_counters.h"
#include "frontend/ast_to_lir.h"
#include "pp_preschedule_support.h"
#include "vorak3/vorak3_preschedule.h"

using namespace essl;

namespace pp_test {
namespace {

class PpPrescheduleTest : public PpLoweredTest {
protected:
    // Lowers `body` (the statements of main) with the given declarations and
    // rewrites it; the printed value of gl_FragColor.
    std::string lower(const std::string &decls, const std::string &body)
    {
        if (!compile("precision mediump float;\n" + decls + "\nvoid main() {\n" + body + "\n}\n")) return "<front end>";
        if (!_essl_vorak3_preschedule(&pool, desc, fe->typestor_context, cfg(), tu)) return "<preschedule>";
        node *v = frag_color_value();
        return v != nullptr ? print(v) : "<no store>";
    }
};

TEST_F(PpPrescheduleTest, ArithmeticRules)
{
    struct Case {
        const char *decls, *body, *want;
    } cases[] = {
        // Subtraction adds the negation; the constant of a product goes second.
        {"uniform vec4 a, b;", "gl_FragColor = a - b;", "add(a,neg(b))"},
        {"uniform vec4 a;", "gl_FragColor = 2.0 * a;", "mul(a,2)"},
        // A replicating swizzle operand of a product reads one component.
        {"uniform vec4 a, b;", "gl_FragColor = a.xxxx * b;", "mul(a.x,b)"},
        // Division: reciprocal times the dividend; 1/x alone; a scalar reciprocal broadcast.
        {"uniform float a, b;", "gl_FragColor = vec4(a / b);", "mul(a,rcp(b)).xxxx"},
        {"uniform float b;", "gl_FragColor = vec4(1.0 / b);", "rcp(b).xxxx"},
        {"uniform vec2 b;", "gl_FragColor = (vec2(1.0) / b).xyxy;",
         "comb(rcp(b.x).x,rcp(b.y).-x).xyxy"},
        // Pair addition of two components of one value and a further term.
        {"uniform vec4 a, b; uniform float z;", "vec4 t = a * b; gl_FragColor = vec4((t.x + t.y) + z);",
         "hadd_pair(mul(a,b).xy,z).xxxx"},
        {"uniform vec4 a, b; uniform float z;", "vec4 t = a * b; gl_FragColor = vec4(z + (t.w + t.y));",
         "hadd_pair(mul(a,b).wy,z).xxxx"},
        {"uniform vec4 a, b; uniform vec2 z;", "vec4 t = a * b; gl_FragColor = ((t.xz + t.yw) + z).xyxy;",
         "hadd_pair(mul(a,b).xyzw,z).xyxy"},
        // Two-component pairs need a two-component further term.
        {"uniform vec4 a, b; uniform float z;", "vec4 t = a * b; gl_FragColor = ((t.xz + t.yw) + z).xyxy;",
         "add(add(mul(a,b).xz,mul(a,b).yw),z).xyxy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.want, lower(c.decls, c.body));
        next();
    }
}

TEST_F(PpPrescheduleTest, BuiltinRules)
{
    struct Case {
        const char *decls, *body, *want;
    } cases[] = {
        // Vector equality and any/all compare a sum of the components.
        {"uniform vec4 a, b;", "gl_FragColor = vec4(a == b);", "eq(hadd(equal(a,b)),4).xxxx"},
        {"uniform vec2 a, b;", "gl_FragColor = vec4(any(notEqual(a, b)));",
         "ne(add(notequal(a,b).x,notequal(a,b).y),0).xxxx"},
        {"uniform vec4 a, b;", "gl_FragColor = vec4(all(lessThan(a, b)));", "eq(hadd(lessthan(a,b)),4).xxxx"},
        // Dot products, lengths and normalisation by width.
        {"uniform float a, b;", "gl_FragColor = vec4(dot(a, b));", "mul(a,b).xxxx"},
        {"uniform vec2 a, b;", "gl_FragColor = vec4(dot(a, b));", "add(mul(a,b).x,mul(a,b).y).xxxx"},
        {"uniform vec3 a, b;", "gl_FragColor = vec4(dot(a, b));", "hadd(mul(a,b)).xxxx"},
        {"uniform vec3 a;", "gl_FragColor = vec4(length(a));", "normalize(a).w.xxxx"},
        {"uniform vec2 a;", "gl_FragColor = vec4(length(a));", "sqrt(add(mul(a,a).x,mul(a,a).y)).xxxx"},
        {"uniform vec3 a;", "gl_FragColor = vec4(normalize(a), 1.0);", "comb(normalize(a).xyz,[1,1,1,1])"},
        {"uniform vec4 a;", "gl_FragColor = normalize(a);", "mul(rsq(hadd(mul(a,a))),a)"},
        // Clamps to [0, 1] stay; other clamps become min and max; a zero moves second in max.
        {"uniform vec4 a;", "gl_FragColor = clamp(a, 0.0, 1.0);", "clamp(a,0,1)"},
        {"uniform vec4 a;", "gl_FragColor = clamp(a, 0.0, 2.0);", "min(max(a,0),2)"},
        {"uniform vec4 a;", "gl_FragColor = max(vec4(0.0), a);", "max(a,[0,0,0,0])"},
        // Look-up-table operations work on one component.
        {"uniform vec3 a;", "gl_FragColor = vec4(exp2(a), 1.0);",
         "comb(comb(exp2(a.x).x,exp2(a.y).-x,exp2(a.z).--x).xyz,[1,1,1,1])"},
        // Trigonometry in turns, the arctangent in two hardware steps.
        {"uniform float a;", "gl_FragColor = vec4(sin(a));", "sin01(mul(a,0.159155)).xxxx"},
        {"uniform float a;", "gl_FragColor = vec4(tan(a));",
         "mul(sin01(mul(a,0.159155)),rcp(cos01(mul(a,0.159155)))).xxxx"},
        {"uniform float a;", "gl_FragColor = vec4(atan(a));", "atan2(atan1(a)).xxxx"},
        // The x of a two-argument arctangent is 1/x where y is zero and x + 0 elsewhere.
        {"uniform float a, b;", "gl_FragColor = vec4(atan(a, b));",
         "atan2(comb(atan1(a,csel(eq(a,0),rcp(b),add(b,0))),"
         "mul(atan1(a,csel(eq(a,0),rcp(b),add(b,0))).x,atan1(a,csel(eq(a,0),rcp(b),add(b,0))).y))).xxxx"},
        {"uniform vec2 a, b;", "gl_FragColor = atan(a, b).xyxy;",
         "comb(atan2(comb(atan1(a.x,csel(eq(a.x,0),rcp(b.x),add(b.x,0))),"
         "mul(atan1(a.x,csel(eq(a.x,0),rcp(b.x),add(b.x,0))).x,atan1(a.x,csel(eq(a.x,0),rcp(b.x),add(b.x,0))).y))).x,"
         "atan2(comb(atan1(a.y,csel(eq(a.y,0),rcp(b.y),add(b.y,0))),"
         "mul(atan1(a.y,csel(eq(a.y,0),rcp(b.y),add(b.y,0))).x,atan1(a.y,csel(eq(a.y,0),rcp(b.y),add(b.y,0))).y))).-x)"
         ".xyxy"},
        {"uniform float a;", "gl_FragColor = vec4(asin(a));",
         "atan2(comb(atan1(a,csel(eq(a,0),rcp(sqrt(add(1,neg(mul(a,a))))),add(sqrt(add(1,neg(mul(a,a)))),0))),"
         "mul(atan1(a,csel(eq(a,0),rcp(sqrt(add(1,neg(mul(a,a))))),add(sqrt(add(1,neg(mul(a,a)))),0))).x,"
         "atan1(a,csel(eq(a,0),rcp(sqrt(add(1,neg(mul(a,a))))),add(sqrt(add(1,neg(mul(a,a)))),0))).y))).xxxx"},
        {"uniform float a, b;", "gl_FragColor = vec4(pow(a, b));", "exp2(mul(log2(a),b)).xxxx"},
        {"uniform float a;", "gl_FragColor = vec4(sign(a));", "add(gt(a,0),neg(lt(a,0))).xxxx"},
        // mod is r = x - y * floor(x / y), less y where r reached y ((r - y) * y >= 0, or r >= y
        // for a positive constant y); a divisor with an exact reciprocal keeps y * fract(x / y).
        {"uniform float a, b;", "gl_FragColor = vec4(mod(a, b));",
         "add(add(a,neg(mul(b,floor(mul(a,rcp(b)))))),"
         "neg(mul(b,ge(mul(add(add(a,neg(mul(b,floor(mul(a,rcp(b)))))),neg(b)),b),0)))).xxxx"},
        {"uniform float a;", "gl_FragColor = vec4(mod(a, 3.0));",
         "add(add(a,neg(mul(floor(mul(a,0.333333)),3))),neg(mul(ge(add(a,neg(mul(floor(mul(a,0.333333)),3))),3),3)))"
         ".xxxx"},
        {"uniform float a;", "gl_FragColor = vec4(mod(a, 4.0));", "mul(fract(mul(a,0.25)),4).xxxx"},
        // Integer division truncates a quotient grown by 2^-14 of itself, so that exact multiples
        // stay whole; conversions to bool compare with zero, to int truncate, and from int add
        // +0.0, so that a zero int is +0.0.
        {"uniform float a; uniform int i;", "gl_FragColor = vec4(float(i / int(a)));",
         "add(trunc(add(mul(i,rcp(trunc(a))),mul(mul(i,rcp(trunc(a))),6.10352e-05))),0).xxxx"},
        {"uniform float a;", "gl_FragColor = vec4(bool(a));", "notequal(a,0).xxxx"},
        {"uniform float a;", "gl_FragColor = vec4(float(int(a)));", "add(trunc(a),0).xxxx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.want, lower(c.decls, c.body));
        next();
    }
}

TEST_F(PpPrescheduleTest, DerivativesAndTheirControlDependence)
{
    const std::string ext = "#extension GL_OES_standard_derivatives : enable\n";
    struct Case {
        bool scale;
        const char *body, *want;
        int n_control_dependent_derivatives;
    } cases[] = {
        {false, "gl_FragColor = dFdx(p);", "derx(p)", 0},
        {true, "gl_FragColor = dFdy(p);", "dery(mul(p,gl_vora_DerivativeScale.y))", 0},
        // The scale factor is one component of the hidden uniform; fwidth scales both axes by x,
        // and its two derivatives stay control-dependent.
        {true, "gl_FragColor = fwidth(p);",
         "add(abs(derx(mul(p,gl_vora_DerivativeScale.x))),abs(dery(mul(p,gl_vora_DerivativeScale.x))))", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        opts->vorak3_derivative_scale = c.scale;
        ASSERT_TRUE(compile(ext + "precision mediump float;\nvarying vec4 p;\nvoid main() {\n" + c.body + "\n}\n"));
        ASSERT_TRUE(_essl_vorak3_preschedule(&pool, desc, fe->typestor_context, cfg(), tu));
        EXPECT_EQ(c.want, print(frag_color_value()));
        int n_derivatives = 0;
        for (unsigned i = 0; i < cfg()->n_blocks; ++i) {
            for (control_dependent_operation *op = cfg()->output_sequence[i]->control_dependent_ops; op != nullptr;
                 op = op->next) {
                const expression_operator o = op->op->expr.operation;
                EXPECT_NE(EXPR_OP_FUN_DFDX, o);
                EXPECT_NE(EXPR_OP_FUN_FWIDTH, o);
                EXPECT_TRUE(op->op->hdr.is_control_dependent);
                EXPECT_EQ(op, _essl_ptrdict_lookup(&cfg()->control_dependence, op->op));
                if (o == EXPR_OP_FUN_VK3_DERX || o == EXPR_OP_FUN_VK3_DERY) ++n_derivatives;
            }
        }
        EXPECT_EQ(c.n_control_dependent_derivatives, n_derivatives);
        next();
    }
}

// Derivative calls in n branches, each beside a texture read that depends on
// an earlier store: the calls leave the bookkeeping, the two derivatives of
// each fwidth take their place, and taking the calls out costs one walk over
// the function, not one per call.
TEST_F(PpPrescheduleTest, DerivativesInManyBranchesLeaveTheBookkeepingInOneWalk)
{
    for (unsigned n : {2u, 1500u}) {
        SCOPED_TRACE(n);
        std::string src = "#extension GL_OES_standard_derivatives : enable\nprecision mediump float;\n"
                          "varying vec2 v;\nuniform sampler2D t;\nuniform float u;\n"
                          "void main() {\nfloat x = u; float a[3]; a[0] = u; a[1] = u; a[2] = u;\n";
        for (unsigned i = 0; i < n; ++i)
            src += "if (x > " + std::to_string(i % 7) + ".5) { x += fwidth(v.x * x) + dFdy(x) + a[int(x)]; a[int(v.y)] = x; }\n";
        ASSERT_TRUE(compile(src + "gl_FragColor = vec4(x);\n}\n"));
        ASSERT_TRUE(_essl_vorak3_preschedule(&pool, desc, fe->typestor_context, cfg(), tu));
        ptrset listed;
        ASSERT_TRUE(_essl_ptrset_init(&listed, &pool));
        for (unsigned i = 0; i < cfg()->n_blocks; ++i)
            for (control_dependent_operation *op = cfg()->output_sequence[i]->control_dependent_ops; op != nullptr;
                 op = op->next)
                ASSERT_TRUE(_essl_ptrset_insert(&listed, op));
        unsigned long ops = 0, entries = 0, derivatives = 0;
        for (unsigned i = 0; i < cfg()->n_blocks; ++i) {
            for (control_dependent_operation *op = cfg()->output_sequence[i]->control_dependent_ops; op != nullptr;
                 op = op->next) {
                ++ops;
                const expression_operator o = op->op->expr.operation;
                EXPECT_NE(EXPR_OP_FUN_FWIDTH, o);
                EXPECT_NE(EXPR_OP_FUN_DFDY, o);
                EXPECT_TRUE(op->op->hdr.is_control_dependent);
                EXPECT_EQ(op, _essl_ptrdict_lookup(&cfg()->control_dependence, op->op));
                if (o == EXPR_OP_FUN_VK3_DERX || o == EXPR_OP_FUN_VK3_DERY) ++derivatives;
                for (operation_dependency *d = op->dependencies; d != nullptr; d = d->next) {
                    ++entries;
                    EXPECT_TRUE(_essl_ptrset_has(&listed, d->dependent_on));
                }
            }
            if (HasFailure()) return;
        }
        EXPECT_EQ(derivatives, 2ul * n);
        // Making the index, the clones' entries and the sweep: a bounded number
        // of looks per operation and entry of the result.
        EXPECT_LE(_essl_control_dependents_examined(cfg()), 4ul * (ops + entries));
        next();
    }
}

// Every phi node, control-dependent operation and block source starts a walk of
// its own; the walks share their frames, so a graph of many small roots takes
// memory for its new nodes and the visited map, not a stack for every root.
// Loops nested deep give each loop header a phi for every counter inside it.
TEST_F(PpPrescheduleTest, ManySmallRootsShareTheWalkFrames)
{
    const unsigned depth = 48;
    std::string src = "precision mediump float;\nuniform float u;\nvoid main() {\nfloat y = u;\n";
    for (unsigned i = 0; i < depth; ++i) {
        const std::string c = "i" + std::to_string(i);
        src += "for (int " + c + " = 0; " + c + " < 2; " + c + "++)\n";
    }
    ASSERT_TRUE(compile(src + "y += u;\ngl_FragColor = vec4(y);\n}\n"));
    unsigned long roots = 0;
    for (unsigned i = 0; i < cfg()->n_blocks; ++i) {
        const basic_block *b = cfg()->output_sequence[i];
        roots += b->source != nullptr ? 1 : 0;
        for (const control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next) ++roots;
        for (const phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) ++roots;
    }
    ASSERT_GT(roots, 1000ul);
    mempool_tracker *t = _essl_mempool_get_tracker(&pool);
    const size_t start = t->size_allocated;
    t->peak_allocated = start;
    ASSERT_TRUE(_essl_vorak3_preschedule(&pool, desc, fe->typestor_context, cfg(), tu));
    // About 120 bytes a root; 2.2 KB with a new stack of frames for every walk.
    const size_t bytes = t->peak_allocated - start;
    EXPECT_LE(bytes, 400 * roots) << bytes / roots << " bytes a root";
}

// A struct nested deep, each level's struct after a float: the offset of each level's
// struct member takes a walk of the levels below it, and the load of every leaf passes
// the members of all the levels above it. Each member's offset is found once a pass,
// so the comparison's loads cost walks in proportion to the square of the depth.
TEST_F(PpPrescheduleTest, LoadsOfDeepStructLeavesFindEachMemberOffsetOnce)
{
    const int depth = 48;
    const std::string src = "precision mediump float;\n" + essl_test::struct_chain_after_floats(depth);
    const std::string top = "S" + std::to_string(depth - 1);
    ASSERT_TRUE(compile(src + "uniform " + top + " u, w;\nvoid main() { " + top +
                        " s = u; gl_FragColor = vec4(s == w); }\n"));
    const unsigned long long before = _essl_work_counters().type_layout_members_walked;
    ASSERT_TRUE(_essl_vorak3_preschedule(&pool, desc, fe->typestor_context, cfg(), tu));
    EXPECT_LE(_essl_work_counters().type_layout_members_walked - before, 8ull * depth * depth);
}

// Rules reached by nodes built directly: the select condition, constant
// reciprocals, don't-care values, and the failure without the derivative scale.
class PpPrescheduleNodeTest : public PpTest {
protected:
    void SetUp() override
    {
        PpTest::SetUp();
        ASSERT_TRUE(_essl_typestorage_init(&ts, &pool));
        ctx.pool = &pool;
        ctx.cfg = nullptr;
        ctx.desc = desc;
        ctx.typestor_ctx = &ts;
        ctx.tu = tu;
        ASSERT_TRUE(_essl_ptrdict_init(&ctx.visited, &pool));
    }
    node *fconst(float v)
    {
        node *c = _essl_new_constant_expression(&pool, 1);
        c->hdr.type = fvec(1);
        c->expr.u.value[0] = desc->float_to_scalar(v);
        return c;
    }
    node *var(const char *name, unsigned size)
    {
        qualifier_set q;
        _essl_init_qualifier_set(&q);
        symbol *s = _essl_new_variable_symbol(&pool, _essl_cstring_to_string_nocopy(name), fvec(size), q, SCOPE_GLOBAL,
                                              ADDRESS_SPACE_UNIFORM, 0);
        node *r = _essl_new_variable_reference_expression(&pool, s);
        r->hdr.type = fvec(size);
        return r;
    }
    typestorage_context ts{};
    vorak3_preschedule_context ctx{};
};

TEST_F(PpPrescheduleNodeTest, SelectConditionsConstantReciprocalsAndDontCares)
{
    node *a = var("a", 1), *b = var("b", 1), *c = var("c", 1);
    node *sel = _essl_new_ternary_expression(&pool, EXPR_OP_CONDITIONAL_SELECT, a, b, c);
    sel->hdr.type = fvec(1);
    EXPECT_EQ("csel(ne(a,0),b,c)", print(vorak3_preschedule_single_node(&ctx, sel)));
    node *lt = _essl_new_binary_expression(&pool, a, EXPR_OP_LT, b);
    lt->hdr.type = basic(TYPE_BOOL);
    node *sel2 = _essl_new_ternary_expression(&pool, EXPR_OP_CONDITIONAL_SELECT, lt, b, c);
    sel2->hdr.type = fvec(1);
    EXPECT_EQ(sel2, vorak3_preschedule_single_node(&ctx, sel2));

    node *div = _essl_new_binary_expression(&pool, fconst(1.0f), EXPR_OP_DIV, fconst(4.0f));
    div->hdr.type = fvec(1);
    EXPECT_EQ("0.25", print(vorak3_preschedule_single_node(&ctx, div)));

    node *dc = _essl_new_dont_care_expression(&pool, fvec(3));
    EXPECT_EQ("[0,0,0]", print(vorak3_preschedule_single_node(&ctx, dc)));
    EXPECT_EQ(nullptr, vorak3_preschedule_single_node(&ctx, nullptr));

    // The derivative scale is a hidden uniform of the entry point; without it the rule fails.
    opts->vorak3_derivative_scale = 1;
    node *d = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_DFDX, var("p", 4), nullptr, nullptr);
    d->hdr.type = fvec(4);
    EXPECT_EQ(nullptr, vorak3_preschedule_single_node(&ctx, d));
}

// An operand chain as long as the shader is lowered without call depth: on a
// thread with a small stack, 30000 dependent subtractions all become
// additions of negations.
TEST_F(PpPrescheduleNodeTest, LongOperandChainsNeedNoCallDepth)
{
    node *x = var("a", 1);
    for (int i = 0; i < 30000; ++i) {
        node *sub = _essl_new_binary_expression(&pool, x, EXPR_OP_SUB, fconst(1.0f));
        sub->hdr.type = fvec(1);
        x = sub;
    }
    basic_block *b = _essl_new_basic_block(&pool);
    b->source = x;
    b->termination = TERM_KIND_EXIT;
    auto *g = static_cast<control_flow_graph *>(_essl_mempool_alloc(&pool, sizeof(control_flow_graph)));
    g->n_blocks = 1;
    g->entry_block = g->exit_block = b;
    g->postorder_sequence = g->output_sequence = &b;
    ASSERT_TRUE(_essl_ptrdict_init(&g->control_dependence, &pool));
    struct job {
        mempool *pool;
        target_descriptor *desc;
        typestorage_context *ts;
        translation_unit *tu;
        control_flow_graph *g;
        bool ok;
    } j{&pool, desc, &ts, tu, g, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256u << 10);
    pthread_t t;
    ASSERT_EQ(0, pthread_create(
                     &t, &attr,
                     [](void *arg) -> void * {
                         job *jb = static_cast<job *>(arg);
                         jb->ok = _essl_vorak3_preschedule(jb->pool, jb->desc, jb->ts, jb->g, jb->tu) != 0;
                         return nullptr;
                     },
                     &j));
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_TRUE(j.ok);
    int adds = 0;
    for (node *n = b->source; n != nullptr && n->hdr.kind == EXPR_KIND_BINARY; n = _essl_node_get_child(n, 0)) {
        ASSERT_EQ(EXPR_OP_ADD, n->expr.operation);
        ASSERT_EQ(EXPR_OP_NEGATE, _essl_node_get_child(n, 1)->expr.operation);
        ++adds;
    }
    EXPECT_EQ(30000, adds);
}

}  // namespace
}  // namespace pp_test
