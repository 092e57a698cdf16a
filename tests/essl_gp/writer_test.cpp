/*
 * Builds small expression trees by hand, schedules each into a single instruction word and checks
 * what was written there: operands, subcycles, address offsets and relocations. The fixture fills
 * a scheduler context whose parts share one pool, and every test goes through place(), which first
 * allocates slots for the pattern and then writes instructions from that allocation's results. The
 * tests afterwards read the word's slots and the use ranges kept in each node's extra info, so a
 * node must have its extra info before it is placed.
 */
#include "gp_support.h"
#include "voragx/voragx_scheduler.h"

using namespace essl;

namespace gp_test {
namespace {

class WriterTest : public GpTest {
protected:
    void SetUp() override
    {
        GpTest::SetUp();
        f = function("main", {2});
        ASSERT_TRUE(_essl_ptrdict_init(&ctx.schedule_ctx.use_dominator, &pool));
        ASSERT_TRUE(_essl_ptrset_init(&ctx.schedule_ctx.available, &pool));
        ASSERT_TRUE(_essl_ptrset_init(&ctx.schedule_ctx.partially_scheduled_data_uses, &pool));
        ctx.schedule_ctx.pool = &pool;
        ctx.schedule_ctx.scratch = &pool;
        ctx.schedule_ctx.cfg = f->control_flow_graph;
        ctx.schedule_ctx.current_block = block(f, 0);
        ctx.sctx = &ctx.schedule_ctx;
        ctx.pool = &pool;
        ctx.desc = desc;
        ctx.cfg = f->control_flow_graph;
        ctx.relocation_context = &rel;
        ASSERT_TRUE(_essl_voragx_relocations_init(&rel, &pool, &tu, &err, opts));
    }
    // The use range starts as wide as it can be, from -1 up to 1 << 30, so a later check of
    // earliest_use shows a value set by the writing step and not one left over from here.
    node *leaf(int uses = 1)
    {
        node *n = _essl_new_node(&pool, EXPR_KIND_VARIABLE_REFERENCE, 0);
        _essl_create_extra_info(&pool, n)->unscheduled_use_count = uses;
        _essl_get_extra_info(n)->earliest_use = -1;
        _essl_get_extra_info(n)->latest_use = 1 << 30;
        return n;
    }
    node *with_children(node_kind kind, expression_operator op, std::vector<node *> kids)
    {
        node *n = _essl_new_node(&pool, kind, static_cast<unsigned>(kids.size()));
        n->expr.operation = op;
        for (unsigned i = 0; i < kids.size(); ++i) _essl_node_set_child(n, i, kids[i]);
        node_extra *x = _essl_create_extra_info(&pool, n);
        x->unscheduled_use_count = 1;
        x->earliest_use = -1;
        x->latest_use = 1 << 30;
        return n;
    }
    // The braces zero the element, so inputs beyond the given list stay null; the list must not be
    // longer than the inputs array.
    voragx_pattern_element el(voragx_opcode op, node **out, std::vector<node *> in = {})
    {
        voragx_pattern_element e{};
        e.opcode = op;
        e.out = out;
        for (unsigned i = 0; i < in.size(); ++i) e.inputs[i] = in[i];
        return e;
    }
    // Places and writes the pattern in the given word.
    void place(voragx_instruction_word *w, std::vector<voragx_pattern_element> p, node *root)
    {
        // The pattern goes to the allocator and the writer as a bare pointer without a length, so
        // this entry marks its end. The vector is taken by value, which leaves the caller's list
        // as it was.
        p.push_back(el(VORAGX_FINISH, nullptr));
        int slots[VORAGX_MAX_PATTERN_ENTRIES] = {};
        node *transfers[VORAGX_MAX_PATTERN_ENTRIES] = {};
        int address = -1;
        ASSERT_TRUE(_essl_voragx_allocate_slots(ctx.cfg, desc, w, -1, ESSL_FALSE, slots, transfers,
                                                VORAGX_RESERVATION_DELETE, VORAGX_PERFORM_CSE, &address, p.data()));
        ctx.schedule_ctx.active_operation = root;
        // The writer needs the slots, transfers and address that the allocation just filled in for
        // this same pattern, so the two calls must stay in this order.
        ASSERT_TRUE(_essl_voragx_write_instructions(&ctx, w, slots, transfers, address, p.data()));
    }

    symbol *f = nullptr;
    voragx_scheduler_context ctx{};
    voragx_relocation_context rel{};
};

TEST_F(WriterTest, NegationsFoldIntoOperands)
{
    node *a = leaf(), *b = leaf();
    node *neg = with_children(EXPR_KIND_UNARY, EXPR_OP_NEGATE, {b});
    node *m = with_children(EXPR_KIND_BINARY, EXPR_OP_MUL, {a, neg});
    voragx_instruction_word *w = word(f, 0, 1);
    place(w, {el(VORAGX_MUL, &m, {a, neg})}, m);
    voragx_instruction *i = w->u.real_slots.mul1;
    ASSERT_NE(nullptr, i);
    EXPECT_EQ(m, i->instr_node);
    // The pattern names the negation as its second input, yet the instruction reads b directly
    // with the negate flag set, so the negation needs no instruction of its own.
    EXPECT_EQ(b, i->args[1].arg);
    EXPECT_EQ(1u, i->args[1].negate);
    EXPECT_EQ(a, i->args[0].arg);
    EXPECT_EQ(0u, i->args[0].negate);
    // A word at cycle n counts its subcycles from n * 4, and this multiply sits at the second:
    // cycle 1 gives 5. The same number becomes the earliest use of b, the node really read.
    EXPECT_EQ(w->cycle * 4 + 1, i->subcycle);
    EXPECT_EQ(w->cycle * 4 + 1, _essl_get_extra_info(b)->earliest_use);
}

TEST_F(WriterTest, ReservationThenLoadSchedulesTheRootAtTheLoad)
{
    node *k = leaf();
    node *ld = with_children(EXPR_KIND_LOAD, EXPR_OP_UNKNOWN, {k});
    node_extra *x = _essl_get_extra_info(ld);
    symbol *u = var("u", ADDRESS_SPACE_UNIFORM, 4);
    symbol_list *l = LIST_NEW(&pool, symbol_list);
    l->sym = u;
    x->address_symbols = l;
    x->address_offset = 6;
    voragx_instruction_word *w = word(f, 0, 0);
    // Both entries name the same node. The load's child k gets its earliest use from the load's
    // subcycle, cycle * 4 + 2, while the reservation shows up in the word's count of reserved
    // moves.
    place(w, {el(VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD, &ld), el(VORAGX_LOAD_CONSTANT, &ld)}, ld);
    EXPECT_EQ(w->cycle * 4 + 2, _essl_get_extra_info(k)->earliest_use);
    voragx_instruction *i = w->u.real_slots.load_const[2];
    ASSERT_NE(nullptr, i);
    EXPECT_EQ(6, i->address_offset);
    EXPECT_EQ(1u, LIST_LENGTH(_essl_voragx_get_normal_relocations(&rel)));
    EXPECT_EQ(1, w->n_moves_reserved);
}

TEST_F(WriterTest, StoreSplitsIntoBothHalves)
{
    node *x = leaf(), *y = leaf(), *z = leaf();
    node *st = with_children(EXPR_KIND_STORE, EXPR_OP_UNKNOWN, {x, y, z});
    symbol *v = var("v", ADDRESS_SPACE_VERTEX_VARYING, 3);
    symbol_list *l = LIST_NEW(&pool, symbol_list);
    l->sym = v;
    _essl_get_extra_info(st)->address_symbols = l;
    _essl_get_extra_info(st)->address_offset = 4;
    voragx_instruction_word *w = word(f, 0, 1);
    // One pattern entry becomes two instructions: x and y go to the first half, z to the second,
    // and the missing fourth value stays null.
    place(w, {el(VORAGX_STORE_OUTPUT_REG, &st, {x, y, z, nullptr})}, st);
    voragx_instruction *xy = w->u.real_slots.store_xy, *zw = w->u.real_slots.store_zw;
    ASSERT_NE(nullptr, xy);
    ASSERT_NE(nullptr, zw);
    EXPECT_EQ(x, xy->args[0].arg);
    EXPECT_EQ(y, xy->args[1].arg);
    EXPECT_EQ(z, zw->args[0].arg);
    EXPECT_EQ(nullptr, zw->args[1].arg);
    // Unlike the multiply above, neither half records the store as its node.
    EXPECT_EQ(nullptr, xy->instr_node);
    EXPECT_EQ(nullptr, zw->instr_node);
    // The second half keeps the store's own offset of 4 and is not moved on by the two components
    // before it.
    EXPECT_EQ(4, zw->address_offset);
    // Each half refers to the varying and so needs a relocation of its own.
    EXPECT_EQ(2u, LIST_LENGTH(_essl_voragx_get_normal_relocations(&rel)));
}

}  // namespace
}  // namespace gp_test
