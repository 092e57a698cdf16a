// Basic-block primitives, the pass manager and operation placement.
#include <vector>

#include "common/essl_list.h"
#include "middle/find_blocks_for_operations.h"
#include "tests/support/essl/middle_support.h"

using namespace essl;
using mid_test::lowered;
using mid_test::stage;

namespace {

mid_test::lower_options plain()
{
    mid_test::lower_options o;
    o.inline_functions = false;
    o.optimise_globals = false;
    return o;
}

const char PRE[] = "precision mediump float;\nuniform vec4 u;\nuniform float s;\nuniform int n;\n";

std::vector<node *> assignments_to(control_flow_graph *cfg, const std::string &name)
{
    std::vector<node *> out;
    for (node *x : mid_test::operations(cfg))
        if (x->hdr.kind == EXPR_KIND_ASSIGN && mid_test::var_name(x->hdr.children[0]) == name) out.push_back(x);
    return out;
}

node *value_of(control_flow_graph *cfg, const std::string &name, size_t k)
{
    std::vector<node *> a = assignments_to(cfg, name);
    EXPECT_GT(a.size(), k);
    if (a.size() <= k) return nullptr;
    node *v = a[k]->hdr.children[1];
    while (v->hdr.kind == EXPR_KIND_TRANSFER) v = v->hdr.children[0];
    return v;
}

}  // namespace

TEST(BasicBlock, NewBlocksSplitAndOperationClones)
{
    lowered l(std::string(PRE) + "void main() { gl_FragColor = u; }", stage::fragment, plain());
    ASSERT_TRUE(l.ok());
    mempool *pool = l.pool();
    for (unsigned n : {0u, 1u, 2u, 3u}) {
        basic_block *b = _essl_new_basic_block_with_n_successors(pool, n);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->n_successors, 0u);
        EXPECT_EQ(b->cost, -1.0f);
        EXPECT_EQ(b->termination, TERM_KIND_UNKNOWN);
        unsigned room = n < 2 ? 2 : n;
        // The successor array lies behind the record and holds the room it was made for.
        EXPECT_EQ(reinterpret_cast<char *>(b->successors), reinterpret_cast<char *>(b) + sizeof(basic_block));
        for (unsigned i = 0; i < room; ++i) b->successors[i] = b;
    }

    // Splitting after the last operation: an empty new block with the old ending.
    control_flow_graph *cfg = static_cast<control_flow_graph *>(_essl_mempool_alloc(pool, sizeof(*cfg)));
    ASSERT_TRUE(_essl_ptrdict_init(&cfg->control_dependence, pool));
    basic_block *b = _essl_new_basic_block(pool);
    basic_block *t = _essl_new_basic_block(pool);
    basic_block *f = _essl_new_basic_block(pool);
    b->termination = TERM_KIND_JUMP;
    b->n_successors = 2;
    b->successors[0] = f;
    b->successors[1] = t;
    b->cost = 4.0f;
    const type_specifier *ft = _essl_get_type(l.ts(), TYPE_FLOAT, 1);
    node *cond = _essl_new_dont_care_expression(pool, ft);
    node *store = _essl_new_store_expression(pool, ADDRESS_SPACE_GLOBAL, cond, cond);
    node *load = _essl_new_load_expression(pool, ADDRESS_SPACE_GLOBAL, cond);
    b->source = cond;
    control_dependent_operation *so = mid_test::new_control_dependent_op(pool, cfg, b, store);
    control_dependent_operation *lo = mid_test::new_control_dependent_op(pool, cfg, b, load);
    lo->dependencies = LIST_NEW(pool, operation_dependency);
    lo->dependencies->dependent_on = so;
    basic_block *b2 = _essl_split_basic_block(pool, b, lo);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(b2->control_dependent_ops, nullptr);
    EXPECT_EQ(b2->n_successors, 2u);
    EXPECT_EQ(b2->successors[1], t);
    EXPECT_EQ(b2->source, cond);
    EXPECT_EQ(b2->cost, 4.0f);
    EXPECT_EQ(b->next, b2);
    EXPECT_EQ(b->n_successors, 1u);
    EXPECT_EQ(b->successors[0], b2);
    EXPECT_EQ(b->source, nullptr);

    // Splitting in the middle moves the rest.
    basic_block *b3 = _essl_split_basic_block(pool, b, so);
    ASSERT_NE(b3, nullptr);
    ASSERT_NE(b3->control_dependent_ops, nullptr);
    EXPECT_EQ(b3->control_dependent_ops->op, load);
    EXPECT_EQ(lo->block, b3);
    EXPECT_EQ(so->next, nullptr);

    // Cloning the store: the load now depends on the store and, right behind, on the clone.
    cfg->n_blocks = 2;
    cfg->output_sequence = static_cast<basic_block **>(_essl_mempool_alloc(pool, 2 * sizeof(basic_block *)));
    cfg->output_sequence[0] = b;
    cfg->output_sequence[1] = b3;
    node *clone = _essl_clone_node(pool, store);
    control_dependent_operation *co = _essl_clone_control_dependent_op(store, clone, cfg, pool);
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(so->next, co);
    EXPECT_EQ(co->block, b);
    EXPECT_EQ(_essl_ptrdict_lookup(&cfg->control_dependence, clone), co);
    ASSERT_NE(lo->dependencies->next, nullptr);
    EXPECT_EQ(lo->dependencies->dependent_on, so);
    EXPECT_EQ(lo->dependencies->next->dependent_on, co);
    EXPECT_EQ(_essl_clone_control_dependent_op(cond, clone, cfg, pool), nullptr);

    _essl_remove_control_dependent_op_node(&b->control_dependent_ops, clone);
    EXPECT_EQ(so->next, nullptr);
}

namespace {

unsigned pass_calls;
memerr fail_on_second(pass_run_context *ctx, symbol *)
{
    EXPECT_NE(ctx->tmp_pool, nullptr);
    return ++pass_calls == 2 ? MEM_ERROR : MEM_OK;
}
memerr count_tu(pass_run_context *ctx, translation_unit *)
{
    EXPECT_NE(ctx->tmp_pool, nullptr);
    ++pass_calls;
    return MEM_OK;
}

}  // namespace

TEST(PassManager, CountsPassesAndStopsAtTheFirstFailure)
{
    lowered l(std::string(PRE) + "float f(float x) { return x; }\nvoid main() { gl_FragColor = vec4(f(s)); }",
              stage::fragment, plain());
    ASSERT_TRUE(l.ok());
    pass_run_context ctx = {};
    ctx.pool = l.pool();
    ctx.tu = l.tu();
    ctx.desc = l.desc();
    ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, nullptr, "nothing"));
    EXPECT_EQ(ctx.pass_nr, 1u);
    pass_calls = 0;
    EXPECT_FALSE(_essl_run_lir_function_pass(&ctx, fail_on_second, "fails"));
    EXPECT_EQ(pass_calls, 2u);
    EXPECT_EQ(ctx.pass_nr, 1u);
    EXPECT_EQ(ctx.tmp_pool, nullptr);
    pass_calls = 0;
    ASSERT_TRUE(_essl_run_lir_tu_pass(&ctx, count_tu, "tu"));
    EXPECT_EQ(pass_calls, 1u);
    EXPECT_EQ(ctx.pass_nr, 2u);
    ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_find_blocks_for_operations, "placement"));
    EXPECT_EQ(ctx.pass_nr, 3u);
}

TEST(Placement, CheapestBlockBetweenEarliestAndLatest)
{
    lowered l(std::string(PRE) +
                  "void main() { float acc = 0.0; for (int i = 0; i < n; i++) { acc += u.y * s; acc += 3.0; } "
                  "float t = u.x * s; float r = 0.0; if (s > 0.0) { r = t; r = u.z * u.w; } else { r = -t; } "
                  "gl_FragColor = vec4(acc, r, t, 1.0); }",
              stage::fragment, plain());
    ASSERT_TRUE(l.ok()) << l.log();
    symbol *main_fn = l.function("main");
    control_flow_graph *cfg = main_fn->control_flow_graph;
    ASSERT_TRUE(_essl_find_blocks_for_operations_func(l.pool(), main_fn));
    std::vector<basic_block *> b = mid_test::blocks(cfg);
    // entry, first, test, body, after-loop (holds the if's condition), then, else, join, exit
    ASSERT_EQ(b.size(), 9u);
    basic_block *first = b[1], *body = b[3], *cond = b[4], *then_b = b[5], *else_b = b[6];

    // The loop-invariant product moves out of the loop.
    node *sum = value_of(cfg, "acc", 1);
    ASSERT_EQ(sum->hdr.kind, EXPR_KIND_BINARY);
    node *product = sum->hdr.children[1];
    EXPECT_EQ(product->expr.latest_block, body);
    EXPECT_EQ(product->expr.best_block, first);
    // A constant stays in its latest block although the block before the loop is cheaper.
    node *three = value_of(cfg, "acc", 2)->hdr.children[1];
    ASSERT_EQ(three->hdr.kind, EXPR_KIND_CONSTANT);
    EXPECT_EQ(three->expr.best_block, body);

    // Used in both branches: latest in the condition's block, which also is the best
    // one, the costs on the way up being equal.
    node *t = value_of(cfg, "t", 0);
    EXPECT_EQ(t->expr.latest_block, cond);
    EXPECT_EQ(t->expr.best_block, cond);
    // Used only in the then-branch: it stays there.
    node *zw = value_of(cfg, "r", 2);
    EXPECT_EQ(zw->expr.best_block, then_b);
    // The store of the result stays in its block.
    for (node *x : mid_test::cd_ops(b[7])) EXPECT_EQ(x->expr.best_block, b[7]);

    // Weight: the negation and the transfer below it have one child each and count
    // three times; the product below them lies in another block and does not count.
    node *neg = value_of(cfg, "r", 3);
    ASSERT_EQ(neg->expr.operation, EXPR_OP_NEGATE);
    EXPECT_EQ(neg->expr.best_block, else_b);
    ptrset visited;
    ASSERT_TRUE(_essl_ptrset_init(&visited, l.pool()));
    int w = -1;
    ASSERT_TRUE(_essl_calc_op_weight(neg, else_b, l.desc(), &visited, &w));
    node *transfer = neg->hdr.children[0];
    ASSERT_EQ(transfer->hdr.kind, EXPR_KIND_TRANSFER);
    EXPECT_EQ(transfer->hdr.children[0], t);
    EXPECT_EQ(w, 3 * l.desc()->get_op_weight_realistic(neg) + 3 * l.desc()->get_op_weight_realistic(transfer));
    ASSERT_TRUE(_essl_calc_op_weight(neg, else_b, l.desc(), &visited, &w));
    EXPECT_EQ(w, 0);
}
