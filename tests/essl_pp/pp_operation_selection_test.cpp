// Operation-selection helpers: comparisons the PP can evaluate, varying flags
// and the read precision of loaded symbols, on graphs from the front end.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/essl/middle_support.h"
#include "backend/backend_common.h"
#include "vorak3/vorak3_operation_selection.h"

using namespace essl;

namespace {

// A worklist started from the operations and from each block's source, so that a comparison which
// only steers a branch is found too. Null entries come from blocks without a source or from absent
// children and are skipped. The search for duplicates is linear, which is enough for shaders of a
// few lines.
std::vector<node *> all_nodes(mid_test::lowered &l)
{
    control_flow_graph *cfg = l.function("main")->control_flow_graph;
    std::vector<node *> todo = mid_test::operations(cfg);
    for (basic_block *b = cfg->entry_block; b != nullptr; b = b->next) todo.push_back(b->source);
    std::vector<node *> seen;
    while (!todo.empty()) {
        node *n = todo.back();
        todo.pop_back();
        if (n == nullptr) continue;
        bool dup = false;
        for (node *s : seen) dup = dup || s == n;
        if (dup) continue;
        seen.push_back(n);
        for (unsigned i = 0; i < n->hdr.n_children; ++i) todo.push_back(n->hdr.children[i]);
    }
    return seen;
}

// For a load the operation is ignored, and callers pass EXPR_OP_UNKNOWN. The first match in the
// walk's order is returned, so the shader should hold just one candidate; null means that there is
// none.
node *find_node(mid_test::lowered &l, node_kind kind, expression_operator op)
{
    for (node *n : all_nodes(l)) {
        if (n->hdr.kind == kind && (kind == EXPR_KIND_LOAD || n->expr.operation == op)) return n;
    }
    return nullptr;
}

// A record naming the symbol the load reads, as address assignment leaves it.
node_extra *record_for_load(mid_test::lowered &l, node *load)
{
    // The record and its list entry come from the pool of the lowered shader, so the tests do not
    // free them. The list has this one symbol, and null is returned if an allocation fails.
    node_extra *ex = _essl_create_extra_info(l.pool(), load);
    if (ex == nullptr) return nullptr;
    symbol_list *sl = static_cast<symbol_list *>(_essl_mempool_alloc(l.pool(), sizeof(symbol_list)));
    if (sl == nullptr) return nullptr;
    sl->next = nullptr;
    sl->sym = _essl_symbol_for_node(load);
    ex->address_symbols = sl;
    return ex;
}

}  // namespace

// Less-than forms have no comparison of their own: a < b is evaluated as b > a. The inverted flag
// therefore asks for swapped operands and not for a negated result. With a = b = 3, 3 < 3 is false
// and so is the swapped 3 > 3, whereas negating 3 > 3 would give true.
TEST(PpOperationSelection, ComparisonsMapToGreaterEqualOrSwappedOperands)
{
    struct Case {
        expression_operator op;
        vk3_comparison cmp;
        bool inverted;
    };
    const Case cases[] = {
        {EXPR_OP_GT, VK3_CMP_GT, false},
        {EXPR_OP_FUN_GREATERTHAN, VK3_CMP_GT, false},
        {EXPR_OP_GE, VK3_CMP_GE, false},
        {EXPR_OP_FUN_GREATERTHANEQUAL, VK3_CMP_GE, false},
        {EXPR_OP_LT, VK3_CMP_GT, true},
        {EXPR_OP_FUN_LESSTHAN, VK3_CMP_GT, true},
        {EXPR_OP_LE, VK3_CMP_GE, true},
        {EXPR_OP_FUN_LESSTHANEQUAL, VK3_CMP_GE, true},
        {EXPR_OP_EQ, VK3_CMP_EQ, false},
        {EXPR_OP_FUN_EQUAL, VK3_CMP_EQ, false},
        {EXPR_OP_NE, VK3_CMP_NE, false},
        {EXPR_OP_FUN_NOTEQUAL, VK3_CMP_NE, false},
    };
    for (const Case &c : cases) {
        // Starting from 7 shows that the function writes the flag in every case: left untouched,
        // it would count as true and fail the rows that expect false.
        essl_bool inverted = 7;
        EXPECT_EQ(c.cmp, expr_op_to_comparison(c.op, &inverted)) << c.op;
        EXPECT_EQ(c.inverted, inverted != 0) << c.op;
    }
}

// The helper only reports that a swap is needed. The node keeps its source order, x as child 0 and
// y as child 1, and whoever emits the instruction has to exchange them.
TEST(PpOperationSelection, LessThanFromSourceComparesTheSwappedOperands)
{
    mid_test::lowered l(
        "varying highp float x; uniform highp float y;\n"
        "void main() { gl_FragColor = x < y ? vec4(1.0) : vec4(0.0); }");
    ASSERT_TRUE(l.ok()) << l.log();
    node *lt = find_node(l, EXPR_KIND_BINARY, EXPR_OP_LT);
    ASSERT_NE(nullptr, lt);
    essl_bool inverted = 0;
    EXPECT_EQ(VK3_CMP_GT, expr_op_to_comparison(lt->expr.operation, &inverted));
    ASSERT_TRUE(inverted);
    // Swapped: the instruction compares y > x.
    EXPECT_EQ("y", mid_test::var_name(lt->hdr.children[1]));
    EXPECT_EQ("x", mid_test::var_name(lt->hdr.children[0]));
}

TEST(PpOperationSelection, VaryingFlagsFollowTheInterpolationQualifier)
{
    mid_test::lowered l("varying mediump vec4 v; void main() { gl_FragColor = v; }");
    ASSERT_TRUE(l.ok()) << l.log();
    node *load = find_node(l, EXPR_KIND_LOAD, EXPR_OP_UNKNOWN);
    ASSERT_NE(nullptr, load);
    ASSERT_EQ(ADDRESS_SPACE_FRAGMENT_VARYING, load->expr.u.load_store.address_space);

    // Without a record the varying is read plainly.
    EXPECT_EQ(0u, get_varying_flags(load));

    // From here the load has a record, and the flags are taken from the symbol it names instead of
    // the default 0.
    node_extra *ex = record_for_load(l, load);
    ASSERT_NE(nullptr, ex);
    symbol *v = ex->address_symbols->sym;
    ASSERT_NE(nullptr, v);
    struct Case {
        varying_qualifier q;
        unsigned flags;
    };
    const Case cases[] = {{VARYING_QUAL_NONE, 0}, {VARYING_QUAL_CENTROID, 1}, {VARYING_QUAL_FLAT, 2}};
    for (const Case &c : cases) {
        // The qualifier is changed on the symbol itself between calls, so the flags must be read
        // from it each time and not remembered from an earlier case.
        v->qualifier.varying = c.q;
        EXPECT_EQ(c.flags, get_varying_flags(load)) << c.q;
    }
}

// A symbol keeps the highest precision that any of its reads asked for, because one varying can
// serve both as plain data and as a texture coordinate. The sequence 16, 24, 16 therefore leaves
// 16, 24, 24.
TEST(PpOperationSelection, ReadPrecisionOnlyRises)
{
    mid_test::lowered l("varying mediump vec2 t; void main() { gl_FragColor = vec4(t, 0.0, 1.0); }");
    ASSERT_TRUE(l.ok()) << l.log();
    node *load = find_node(l, EXPR_KIND_LOAD, EXPR_OP_UNKNOWN);
    ASSERT_NE(nullptr, load);
    node_extra *ex = record_for_load(l, load);
    ASSERT_NE(nullptr, ex);
    symbol *t = ex->address_symbols->sym;
    // Clearing the field gives a known start, so the first mark of 16 has to raise it.
    t->max_read_bit_precision = 0;

    mark_read_precision(load, 16);  // a plain read
    EXPECT_EQ(16u, t->max_read_bit_precision);
    mark_read_precision(load, 24);  // a texture coordinate
    EXPECT_EQ(24u, t->max_read_bit_precision);
    // The lower request comes last on purpose: plain assignment would pass the first two checks
    // and fail only here.
    mark_read_precision(load, 16);
    EXPECT_EQ(24u, t->max_read_bit_precision);
}
