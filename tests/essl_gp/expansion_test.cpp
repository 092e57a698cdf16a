/*
 * Builds small expression trees by hand, lowers them with the preschedule pass and checks the
 * result by its shape, its constants or its value. The fixture's helpers make the leaves and lower
 * a builtin call as soon as it is built; eval() then walks the lowered tree and reads variables
 * from the inputs map, so one tree can be evaluated for many values. An operation that eval() does
 * not know fails the test, which catches a rule that leaves something unlowered. The last tests
 * look at loads, stores and a branch condition instead of values.
 */
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "common/essl_type.h"
#include "gp_support.h"
#include "voragx/voragx_preschedule.h"

using namespace essl;

namespace gp_test {
namespace {

// Copying the bytes reads the bit pattern without breaking the aliasing rules. Comparing patterns
// also tells 0.0 from -0.0 and notices a change in the last bit.
u32 bits_of(float f)
{
    u32 b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

class ExpansionTest : public GpTest {
protected:
    void SetUp() override
    {
        // The base class has to go first, because the type storage and the visited dictionary are
        // both set up from the pool.
        GpTest::SetUp();
        ASSERT_TRUE(_essl_typestorage_init(&ts, &pool));
        ctx.pool = &pool;
        ctx.desc = desc;
        ctx.typestor_ctx = &ts;
        // The context holds the same options pointer as the test, so an option changed later in a
        // test body applies to the nodes lowered after it.
        ctx.opts = opts;
        ctx.error_context = &err;
        // Single nodes are lowered without a control flow graph; the branch test passes its own to
        // the whole pass instead.
        ctx.cfg = nullptr;
        ASSERT_TRUE(_essl_ptrdict_init(&ctx.visited, &pool));
    }
    const type_specifier *ftype(unsigned n, type_basic b = TYPE_FLOAT)
    {
        return _essl_get_type_with_default_size_for_target(&ts, b, n, desc);
    }
    node *input(const char *name, unsigned n = 1, type_basic b = TYPE_FLOAT)
    {
        node *r = _essl_new_node(&pool, EXPR_KIND_VARIABLE_REFERENCE, 0);
        // The basic type is recorded on the node and not passed to the symbol, so this is what
        // makes an input an int for the integer division test.
        r->hdr.type = ftype(n, b);
        r->expr.u.sym = var(name, ADDRESS_SPACE_UNIFORM, n);
        return r;
    }
    // Vector values reach the rules as constructors of scalars.
    node *vec3(const char *name)
    {
        node *c = _essl_new_builtin_constructor_expression(&pool, 3);
        c->hdr.type = ftype(3);
        for (unsigned i = 0; i < 3; ++i) _essl_node_set_child(c, i, input(name));
        return c;
    }
    node *constant(float v)
    {
        node *c = _essl_new_constant_expression(&pool, 1);
        c->hdr.type = ftype(1);
        c->expr.u.value[0] = desc->float_to_scalar(v);
        return c;
    }
    // Returns the lowered root, which may be another node than the call built here: pow(x, 2)
    // comes back as a multiplication. n is the width of the result.
    node *fn(expression_operator op, node *a, node *b = nullptr, unsigned n = 1)
    {
        node *c = _essl_new_builtin_function_call_expression(&pool, op, a, b, nullptr);
        c->hdr.type = ftype(n);
        return lower(c);
    }
    node *lower(node *n)
    {
        node *r = voragx_preschedule_single_node(&ctx, n);
        // An ASSERT cannot be used in a function that returns a value, so a null result is
        // recorded as a failure and still returned.
        EXPECT_NE(nullptr, r);
        return r;
    }

    // Evaluates a lowered tree in float32; fails on anything the GP does not execute.
    float eval(node *n, unsigned comp = 0)
    {
        // Operands are evaluated at component 0, so operators are taken as scalar; comp matters
        // only for constants and constructors. Children are evaluated on demand, so a select
        // visits just the arm it picks.
        auto c = [&](unsigned i) { return eval(_essl_node_get_child(n, i)); };
        switch (n->hdr.kind) {
        case EXPR_KIND_CONSTANT: return desc->scalar_to_float(n->expr.u.value[comp]);
        // A symbol that was given no value reads as 0, because operator[] inserts a zero entry.
        case EXPR_KIND_VARIABLE_REFERENCE: return inputs[n->expr.u.sym];
        case EXPR_KIND_BUILTIN_CONSTRUCTOR: return eval(_essl_node_get_child(n, comp));
        case EXPR_KIND_UNARY:
            if (n->expr.operation == EXPR_OP_NEGATE) return -c(0);
            break;
        case EXPR_KIND_BINARY:
            switch (n->expr.operation) {
            case EXPR_OP_ADD: return c(0) + c(1);
            case EXPR_OP_MUL: return c(0) * c(1);
            // Comparisons yield 1.0 or 0.0, so their results can feed arithmetic, a minimum or a
            // select.
            case EXPR_OP_LT: return c(0) < c(1) ? 1.0f : 0.0f;
            case EXPR_OP_GE: return c(0) >= c(1) ? 1.0f : 0.0f;
            default: break;
            }
            break;
        case EXPR_KIND_TERNARY:
            if (n->expr.operation == EXPR_OP_CONDITIONAL_SELECT) return c(0) != 0.0f ? c(1) : c(2);
            break;
        case EXPR_KIND_BUILTIN_FUNCTION_CALL:
            switch (n->expr.operation) {
            case EXPR_OP_FUN_FLOOR: return std::floor(c(0));
            case EXPR_OP_FUN_SIGN: {
                float x = c(0);
                return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f;
            }
            // When one operand is a NaN, fmin and fmax return the other one.
            case EXPR_OP_FUN_MIN: return std::fmin(c(0), c(1));
            case EXPR_OP_FUN_MAX: return std::fmax(c(0), c(1));
            // Both reciprocals are modelled as a plain division, so zero gives an infinity.
            case EXPR_OP_FUN_RCP:
            case EXPR_OP_FUN_RCC: return 1.0f / c(0);
            case EXPR_OP_FUN_INVERSESQRT: return 1.0f / std::sqrt(c(0));
            // The fixed-point conversions pass the value through, so the tests check the formula
            // and not the rounding of the fixed format.
            case EXPR_OP_FUN_VORAGX_FLOAT_TO_FIXED:
            case EXPR_OP_FUN_VORAGX_FIXED_TO_FLOAT: return c(0);
            case EXPR_OP_FUN_VORAGX_FIXED_EXP2: return std::exp2(c(0));
            case EXPR_OP_FUN_VORAGX_LOG2_FIXED: return std::log2(c(0));
            default: break;
            }
            break;
        default: break;
        }
        // Reached by every kind or operation not handled above. The NaN returned also makes a
        // later near comparison fail.
        ADD_FAILURE() << "not lowered: kind " << n->hdr.kind << " op " << n->expr.operation;
        return NAN;
    }
    // Gathers the bit patterns of component 0 of the constants in the tree. Child slots may be
    // null and are skipped.
    void constants(node *n, std::set<u32> *out)
    {
        if (n->hdr.kind == EXPR_KIND_CONSTANT) out->insert(bits_of(desc->scalar_to_float(n->expr.u.value[0])));
        for (unsigned i = 0; i < _essl_node_get_n_children(n); ++i) {
            if (_essl_node_get_child(n, i) != nullptr) constants(_essl_node_get_child(n, i), out);
        }
    }

    typestorage_context ts{};
    voragx_preschedule_context ctx{};
    std::map<const symbol *, float> inputs;
};

TEST_F(ExpansionTest, PowWithSmallWholeExponentsMultiplies)
{
    node *x = input("x");
    node *p2 = fn(EXPR_OP_FUN_POW, x, constant(2.0f));
    EXPECT_EQ(EXPR_KIND_BINARY, p2->hdr.kind);
    EXPECT_EQ(EXPR_OP_MUL, p2->expr.operation);
    // Both operands must be the very node passed in, so the square neither copies nor reloads x.
    EXPECT_EQ(x, _essl_node_get_child(p2, 0));
    EXPECT_EQ(x, _essl_node_get_child(p2, 1));
    node *p0 = fn(EXPR_OP_FUN_POW, x, constant(0.0f));
    EXPECT_EQ(EXPR_KIND_CONSTANT, p0->hdr.kind);
    struct Case {
        float y;
        bool multiplies;
    } cases[] = {{3, true}, {5, true}, {29, true}, {30, false}, {2.5f, false}, {-1, false}, {1e20f, false}};
    inputs[x->expr.u.sym] = 1.25f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.y);
        node *p = fn(EXPR_OP_FUN_POW, x, constant(c.y));
        std::set<u32> consts;
        constants(p, &consts);
        bool uses_exp = false;
        // Follows first children from the root for as long as they are function calls, so a root
        // that is a multiplication ends the walk at once and reports no exponential.
        for (node *q = p; q->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL; q = _essl_node_get_child(q, 0))
            uses_exp |= q->expr.operation == EXPR_OP_FUN_VORAGX_FIXED_EXP2;
        EXPECT_EQ(!c.multiplies, uses_exp);
        // 1.25 to the power 1e20 overflows to infinity, where a difference means nothing. The
        // tolerance is relative, as 1.25 to the power 30 is already about 808.
        if (c.y < 1e10f) {
            EXPECT_NEAR(std::pow(1.25, c.y), eval(p), 1e-5 * std::pow(1.25, c.y));
        }
    }
}

TEST_F(ExpansionTest, SineMatchesLibmOnTheGrid)
{
    node *x = input("x");
    node *s = fn(EXPR_OP_FUN_SIN, x);
    std::set<u32> consts;
    constants(s, &consts);
    // Compared bit for bit, so a constant that is off by one unit in the last place fails even if
    // the values below stay within tolerance.
    for (u32 b : {0x3EA2F983u, 0x40490FDBu, 0xC0A5524Eu, 0x40232A70u, 0xBF195EA4u, 0x3F000000u, 0xBE800000u,
                  0xBF000000u})
        EXPECT_TRUE(consts.count(b)) << std::hex << b;
    const float pi = 3.14159265358979f;
    for (int i = 0; i <= 20000; ++i) {
        float v = -4 * pi + 8 * pi * static_cast<float>(i) / 20000.0f;
        inputs[x->expr.u.sym] = v;
        // An ASSERT stops at the first bad point instead of printing up to 20001 failures.
        ASSERT_NEAR(std::sin(static_cast<double>(v)), eval(s), 1e-4) << "x = " << v;
    }
    // The floats next to every multiple of pi/2 in four turns, where the sign
    // and the half turn must come from one reduction.
    for (int k = -8; k <= 8; ++k) {
        float v = static_cast<float>(k * 1.5707963267948966);
        // Four steps down and then nine values going up cover the float itself and four neighbours
        // on either side. The targets -100 and 100 only give the direction and lie well outside
        // the tested range.
        for (int d = 0; d < 4; ++d) v = std::nextafter(v, -100.0f);
        for (int d = 0; d < 9; ++d, v = std::nextafter(v, 100.0f)) {
            inputs[x->expr.u.sym] = v;
            ASSERT_NEAR(std::sin(static_cast<double>(v)), eval(s), 1e-4) << "x = " << v;
        }
    }
    node *cosine = fn(EXPR_OP_FUN_COS, x);
    inputs[x->expr.u.sym] = 0.0f;
    EXPECT_NEAR(1.0, eval(cosine), 1e-5);
    EXPECT_EQ(0.0f, eval(s));
}

TEST_F(ExpansionTest, ArctangentMatchesLibm)
{
    node *u = input("u"), *v = input("v");
    node *a1 = fn(EXPR_OP_FUN_ATAN, u);
    node *a2 = fn(EXPR_OP_FUN_ATAN, u, v);
    std::set<u32> consts;
    constants(a2, &consts);
    for (u32 b : {0x3F7FFFB6u, 0xBEAA7E45u, 0x3E4854C7u, 0xBDF84C35u, 0x3D6B6D54u, 0xBC5CDD30u, 0x3FC90FDBu, 0x40490FDBu})
        EXPECT_TRUE(consts.count(b)) << std::hex << b;
    for (int i = 0; i <= 20000; ++i) {
        // Steps of 0.002 from -20 to 20 take in arguments on both sides of -1 and 1, as well as
        // zero.
        float t = -20.0f + 40.0f * static_cast<float>(i) / 20000.0f;
        inputs[u->expr.u.sym] = t;
        ASSERT_NEAR(std::atan(static_cast<double>(t)), eval(a1), 1e-5) << "u = " << t;
    }
    struct Case {
        float u, v;
    } cases[] = {{1, 1}, {-1, 0}, {0, -1}, {3, -4}, {-2, -0.5f}, {0.25f, 8}};
    for (const Case &c : cases) {
        inputs[u->expr.u.sym] = c.u;
        inputs[v->expr.u.sym] = c.v;
        EXPECT_NEAR(std::atan2(c.u, c.v), eval(a2), 1e-5) << c.u << "," << c.v;
    }
}

TEST_F(ExpansionTest, DivisionExponentialsAndComparisons)
{
    node *x = input("x"), *y = input("y");
    inputs[x->expr.u.sym] = 7.0f;
    inputs[y->expr.u.sym] = 2.0f;
    node *i = input("i", 1, TYPE_INT), *j = input("j", 1, TYPE_INT);
    node *q = _essl_new_binary_expression(&pool, i, EXPR_OP_DIV, j);
    q->hdr.type = ftype(1, TYPE_INT);
    q = lower(q);
    inputs[i->expr.u.sym] = -7.0f;
    inputs[j->expr.u.sym] = 2.0f;
    // Integer division truncates towards zero: -7 / 2 is -3.5 and gives -3, where a floor would
    // give -4. The positive case uses the same lowered tree.
    EXPECT_EQ(-3.0f, eval(q));
    inputs[i->expr.u.sym] = 7.0f;
    EXPECT_EQ(3.0f, eval(q));

    // Set before the node is lowered, since the choice of expansion is made then and not in
    // eval().
    opts->voragx_exp2_workaround = ESSL_TRUE;
    node *e = fn(EXPR_OP_FUN_EXP2, x);
    inputs[x->expr.u.sym] = -1.0f;
    EXPECT_EQ(0.5f, eval(e));

    // The square root is the mean of 1 / inversesqrt(x) and x * inversesqrt(x): exact at
    // squares (1 / inversesqrt(49) alone is 6.9999995), x itself at zero and infinity.
    node *sq = fn(EXPR_OP_FUN_SQRT, x);
    EXPECT_EQ(EXPR_OP_MUL, sq->expr.operation);
    // At 16 the inverse root is 0.25 and both terms are 4. At zero and infinity x * inversesqrt(x)
    // is 0 * infinity, a NaN, so those two rows fail if the bare mean is returned.
    const float squares[][2] = {{16.0f, 4.0f}, {49.0f, 7.0f}, {2.25f, 1.5f}, {0.0f, 0.0f}, {INFINITY, INFINITY}};
    for (const auto &v : squares) {
        inputs[x->expr.u.sym] = v[0];
        EXPECT_EQ(v[1], eval(sq)) << "sqrt(" << v[0] << ")";
    }

    node *a = vec3("a"), *b = vec3("b");
    node *eq = _essl_new_binary_expression(&pool, a, EXPR_OP_EQ, b);
    eq->hdr.type = ftype(1, TYPE_BOOL);
    eq = lower(eq);
    // Each component comparison gives 1 or 0, so their minimum is 1 only if all of them hold.
    EXPECT_EQ(EXPR_OP_FUN_MIN, eq->expr.operation);
    for (unsigned k = 0; k < 3; ++k) {
        inputs[_essl_node_get_child(a, k)->expr.u.sym] = static_cast<float>(k);
        inputs[_essl_node_get_child(b, k)->expr.u.sym] = static_cast<float>(k);
    }
    EXPECT_EQ(1.0f, eval(eq));
    // Only the last component differs, so a reduction that dropped it would still report equality.
    inputs[_essl_node_get_child(b, 2)->expr.u.sym] = 2.5f;
    EXPECT_EQ(0.0f, eval(eq));

    node *m = _essl_new_binary_expression(&pool, x, EXPR_OP_MUL, constant(-1.0f));
    m->hdr.type = ftype(1);
    m = lower(m);
    EXPECT_EQ(EXPR_OP_NEGATE, m->expr.operation);
}

using PrescheduleTest = ExpansionTest;

TEST_F(PrescheduleTest, VectorLoadBecomesScalarLoads)
{
    node *ref = input("u", 3);
    node *ld = _essl_new_node(&pool, EXPR_KIND_LOAD, 1);
    ld->hdr.type = ftype(3);
    ld->expr.u.load_store.address_space = ADDRESS_SPACE_UNIFORM;
    _essl_node_set_child(ld, 0, ref);
    node *r = lower(ld);
    ASSERT_EQ(EXPR_KIND_BUILTIN_CONSTRUCTOR, r->hdr.kind);
    ASSERT_EQ(3u, _essl_node_get_n_children(r));
    for (unsigned i = 0; i < 3; ++i) {
        node *c = _essl_node_get_child(r, i);
        EXPECT_EQ(EXPR_KIND_LOAD, c->hdr.kind);
        EXPECT_EQ(1u, _essl_get_type_size(c->hdr.type));
        node_extra *x = _essl_get_extra_info(c);
        ASSERT_NE(nullptr, x);
        // The component number becomes the offset: 0, 1 and 2 for the three loads. Symbol and
        // offset together replace the address expression, which is why the address child is null.
        EXPECT_EQ(static_cast<int>(i), x->address_offset);
        ASSERT_NE(nullptr, x->address_symbols);
        EXPECT_EQ(ref->expr.u.sym, x->address_symbols->sym);
        EXPECT_EQ(nullptr, _essl_node_get_child(c, 0));
    }
}

// gl_Position-like output arrays are addressed by register number: a run-time
// index cannot be encoded and must fail the compile, not the process.
TEST_F(PrescheduleTest, OutputStoreIndexedAtRunTimeFails)
{
    for (int dynamic = 0; dynamic < 2; ++dynamic) {
        SCOPED_TRACE(dynamic);
        node *out = _essl_new_node(&pool, EXPR_KIND_VARIABLE_REFERENCE, 0);
        // An array of two vec4 values, so that an index is needed to reach the second one.
        out->expr.u.sym = var("v", ADDRESS_SPACE_VERTEX_VARYING, 4, 2);
        out->hdr.type = out->expr.u.sym->type;
        node *k = dynamic ? input("k", 1, TYPE_INT) : nullptr;
        if (!dynamic) {
            k = _essl_new_constant_expression(&pool, 1);
            k->hdr.type = ftype(1, TYPE_INT);
            k->expr.u.value[0] = desc->int_to_scalar(1);
        }
        node *idx = _essl_new_binary_expression(&pool, out, EXPR_OP_INDEX, k);
        idx->hdr.type = ftype(4);
        node *value = _essl_new_builtin_constructor_expression(&pool, 4);
        value->hdr.type = ftype(4);
        for (unsigned i = 0; i < 4; ++i) _essl_node_set_child(value, i, input("s"));
        node *st = _essl_new_node(&pool, EXPR_KIND_STORE, 2);
        st->expr.u.load_store.address_space = ADDRESS_SPACE_VERTEX_VARYING;
        _essl_node_set_child(st, 0, idx);
        _essl_node_set_child(st, 1, value);
        // Called directly because lower() would count the null result expected from the run-time
        // index as a failure.
        node *r = voragx_preschedule_single_node(&ctx, st);
        if (dynamic) {
            EXPECT_EQ(nullptr, r);
            EXPECT_NE(std::string::npos, log().find("non-constant")) << log();
        } else {
            // The store is rewritten in place, so the same node comes back with its address folded
            // away and its value wrapped for the store.
            ASSERT_EQ(st, r);
            EXPECT_EQ(nullptr, _essl_node_get_child(st, 0));
            EXPECT_EQ(EXPR_KIND_VORAGX_STORE_CONSTRUCTOR, _essl_node_get_child(st, 1)->hdr.kind);
            // Element 1 of an array of four-component vectors starts at component 1 * 4 = 4.
            EXPECT_EQ(4, _essl_get_extra_info(st)->address_offset);
        }
    }
}

TEST_F(PrescheduleTest, ConditionIsNegatedSoTheFallThroughComesFirst)
{
    symbol *f = function("main", {0, 0, 0});
    control_flow_graph *cfg = f->control_flow_graph;
    cfg->postorder_sequence = cfg->output_sequence;
    basic_block *b0 = block(f, 0);
    node *x = input("x"), *y = input("y");
    node *lt = _essl_new_binary_expression(&pool, x, EXPR_OP_LT, y);
    lt->hdr.type = ftype(1, TYPE_BOOL);
    b0->source = lt;
    // Block 1 comes right after block 0 in the function, but here it is the second successor,
    // which is the order the pass has to turn round.
    b0->successors[0] = block(f, 2);
    b0->successors[1] = block(f, 1);
    b0->n_successors = 2;
    ASSERT_TRUE(_essl_voragx_preschedule(&pool, desc, &ts, cfg, opts, &err));
    EXPECT_EQ(block(f, 1), b0->successors[0]);
    EXPECT_EQ(block(f, 2), b0->successors[1]);
    // Swapping the successors alone would reverse the branch, so x < y has to become x >= y with
    // it. The operands keep their places.
    EXPECT_EQ(EXPR_OP_GE, b0->source->expr.operation);
    EXPECT_EQ(x, _essl_node_get_child(b0->source, 0));
}

}  // namespace
}  // namespace gp_test
