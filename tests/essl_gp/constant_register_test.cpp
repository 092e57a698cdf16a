// Constant-register memory in register allocation: moving work registers out
// to spill variables, and the interference of symbols whose constant store and
// load lie three cycles apart.
#include "gp_support.h"
#include "voragx/voragx_constant_register_spilling.h"
#include "voragx/voragx_liveness.h"

using namespace essl;

namespace gp_test {
namespace {

class ConstantRegisterTest : public GpTest {
protected:
    // The node starts as a spill operation so that a test can see it become an identity when its
    // work-register load is replaced.
    node *value()
    {
        node *n = _essl_new_node(&pool, EXPR_KIND_UNARY, 0);
        n->expr.operation = EXPR_OP_SPILL;
        n->hdr.type = _essl_new_basic_type(&pool, TYPE_FLOAT, 1, SIZE_FP32, INT_SIGNED);
        return n;
    }
    node *ref(symbol *s)
    {
        node *n = _essl_new_variable_reference_expression(&pool, s);
        n->hdr.type = s->type;
        return n;
    }
    // Follows the successor links from the first word of the first block. The result is a
    // snapshot: a pass that inserts words leaves it out of date, and it has to be taken again.
    std::vector<voragx_instruction_word *> words(symbol *f)
    {
        std::vector<voragx_instruction_word *> out;
        for (voragx_instruction_word *w = word(f, 0, 0); w != nullptr; w = w->successor) out.push_back(w);
        return out;
    }
    // Collects the relocations of a test; each test initialises it before anything adds to it.
    voragx_relocation_context rel{};
};

TEST_F(ConstantRegisterTest, LeastUsedRegistersMoveToSpillVariables)
{
    symbol *f = function("main", {5});
    add_function(f);
    control_flow_graph *cfg = f->control_flow_graph;
    // Five words at cycles 5 down to 1, so w[0] runs first and w[4] last.
    block(f, 0)->top_cycle = 5;
    block(f, 0)->bottom_cycle = 1;
    std::vector<voragx_instruction_word *> w = words(f);
    node *v = value(), *t1 = value(), *t2 = value(), *t3 = value(), *t4 = value();
    op(w[0], VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, v);
    // Work-register addresses count components, so 1 * 4 is the x of register 1. That register is
    // stored here and loaded in the next word, which leaves no distance between the two.
    op(w[1], VORAGX_SC_STORE_XY, VORAGX_STORE_WORK_REG, nullptr, v)->address_offset = 1 * 4;
    op(w[2], VORAGX_SC_LOAD0, VORAGX_LOAD_WORK_REG, t1)->address_offset = 1 * 4;
    op(w[3], VORAGX_SC_STORE_XY, VORAGX_STORE_OUTPUT_REG, nullptr, t1);
    // Two components of register 0 are read in one word, so one inserted load word can serve both.
    // Register 17, read through the other load slot, lies outside the registers to be moved.
    op(w[3], VORAGX_SC_LOAD0, VORAGX_LOAD_WORK_REG, t2, nullptr, nullptr, 0)->address_offset = 0;
    op(w[3], VORAGX_SC_LOAD0, VORAGX_LOAD_WORK_REG, t3, nullptr, nullptr, 1)->address_offset = 1;
    op(w[3], VORAGX_SC_LOAD1, VORAGX_LOAD_WORK_REG, t4, nullptr, nullptr, 0)->address_offset = 17 * 4;
    op(w[4], VORAGX_SC_STORE_XY, VORAGX_STORE_OUTPUT_REG, nullptr, t2, t3);
    op(w[4], VORAGX_SC_STORE_ZW, VORAGX_STORE_OUTPUT_REG, nullptr, t4);
    // 18 registers in use with 16 available: 18 - (16 - 2) = 4 go, the
    // cheapest in ascending order: 0 to 3.
    virtual_reg_context *vr = _essl_voragx_virtual_reg_init(&pool, opts);
    // Virtual register i is given work register i, so the register numbers in the addresses above
    // mean the same in both numberings.
    for (int i = 0; i < 18; ++i) _essl_voragx_virtual_reg_allocate(vr)->alloc_reg = i;
    vr->n_regs_used = 18;
    // The ranges are calculated from the instructions placed above, so this has to follow them and
    // precede the spilling that uses the result.
    liveness_context *liv = _essl_voragx_calculate_live_ranges(&pool, cfg, desc, &err);
    ASSERT_NE(nullptr, liv);
    ASSERT_TRUE(_essl_voragx_relocations_init(&rel, &pool, &tu, &err, opts));
    typestorage_context ts;
    ASSERT_TRUE(_essl_typestorage_init(&ts, &pool));
    ASSERT_TRUE(_essl_voragx_constant_register_spilling(&pool, vr, cfg, &ts, &rel, liv));

    w = words(f);
    // Store word of register 1 after the store, its load word before the load,
    // then the loads of register 0 share one word; register 17 stays.
    ASSERT_EQ(11u, w.size());
    // The 11 words are the 5 original ones, a store word, 3 empty words, and one load word each
    // for registers 1 and 0. The original store has left its word.
    EXPECT_EQ(nullptr, w[1]->u.real_slots.store_xy);
    voragx_instruction_word *st = w[2];
    ASSERT_NE(nullptr, st->u.real_slots.store_xy);
    EXPECT_EQ(VORAGX_STORE_CONSTANT, st->u.real_slots.store_xy->opcode);
    EXPECT_EQ(v, st->u.real_slots.store_xy->args[0].arg);
    EXPECT_EQ(VORAGX_STORE_CONSTANT, st->u.real_slots.store_zw->opcode);
    // The second store slot is taken as well, though it has no value to write.
    EXPECT_EQ(nullptr, st->u.real_slots.store_zw->args[0].arg);
    ASSERT_NE(nullptr, st->u.real_slots.lut);
    EXPECT_EQ(VORAGX_SET_ADDRESS, st->u.real_slots.lut->opcode);
    EXPECT_EQ(VORAGX_STORE_SELECT_ADDRESS_REG, st->u.real_slots.branch->opcode);
    ASSERT_EQ(1, st->n_embedded_constants);
    // The word carries its own address: the embedded constant is a reference to the spill
    // variable, which is how the test finds out which symbol belongs to register 1.
    const node *address = st->embedded_constants[0];
    ASSERT_EQ(EXPR_KIND_VARIABLE_REFERENCE, address->hdr.kind);
    symbol *spill1 = address->expr.u.sym;
    EXPECT_EQ(ADDRESS_SPACE_THREAD_LOCAL, spill1->address_space);
    // Three empty words put the store four cycles before the load.
    voragx_instruction_word *ld = w[6];
    EXPECT_EQ(4, st->cycle - ld->cycle);
    for (int i = 3; i < 6; ++i) EXPECT_EQ(0u, w[static_cast<size_t>(i)]->used_slots) << i;
    ASSERT_NE(nullptr, ld->u.real_slots.load_const[0]);
    EXPECT_EQ(VORAGX_LOAD_CONSTANT, ld->u.real_slots.load_const[0]->opcode);
    // The new load defines t1 itself, so the store that reads t1 needs no change.
    EXPECT_EQ(t1, ld->u.real_slots.load_const[0]->instr_node);
    EXPECT_EQ(EXPR_OP_IDENTITY, t1->expr.operation);
    EXPECT_EQ(nullptr, w[7]->u.real_slots.load0[0]);
    voragx_instruction_word *both = w[8];
    ASSERT_NE(nullptr, both->u.real_slots.load_const[0]);
    ASSERT_NE(nullptr, both->u.real_slots.load_const[1]);
    // The offsets are still relative to the spill variable: each component of register 0 keeps its
    // place within it.
    EXPECT_EQ(0, both->u.real_slots.load_const[0]->address_offset);
    EXPECT_EQ(1, both->u.real_slots.load_const[1]->address_offset);
    voragx_instruction_word *use = w[9];
    EXPECT_EQ(nullptr, use->u.real_slots.load0[0]);
    EXPECT_EQ(nullptr, use->u.real_slots.load0[1]);
    ASSERT_NE(nullptr, use->u.real_slots.load1[0]);
    EXPECT_EQ(VORAGX_LOAD_WORK_REG, use->u.real_slots.load1[0]->opcode);
    // Each constant load is relocated to its register's spill variable.
    int to_spill1 = 0, to_other = 0;
    // One load for t1 and two for t2 and t3 make three relocations. Registers 2 and 3 have no
    // loads here and so add none.
    for (voragx_relocation *r = _essl_voragx_get_normal_relocations(&rel); r != nullptr; r = r->next) {
        ASSERT_EQ(VORAGX_RELOC_ADDRESS_OFFSET, r->target);
        (r->source_symbol == spill1 ? to_spill1 : to_other) += 1;
    }
    EXPECT_EQ(1, to_spill1);
    EXPECT_EQ(2, to_other);
}

// Interference comes from timing: a load 12 subcycles after a constant store must not share a
// register with the symbol stored. At four subcycles to a cycle, that is three cycles.
TEST_F(ConstantRegisterTest, StoreAndLoadThreeCyclesApartInterfere)
{
    symbol *f = function("main", {6});
    add_function(f);
    std::vector<voragx_instruction_word *> w = words(f);  // cycles 6 .. 1
    symbol *g = var("g", ADDRESS_SPACE_GLOBAL, 4);
    symbol *u = var("u", ADDRESS_SPACE_UNIFORM, 4);
    symbol *v = var("v", ADDRESS_SPACE_UNIFORM, 4);
    symbol *x = var("x", ADDRESS_SPACE_UNIFORM, 4);
    symbol *y = var("y", ADDRESS_SPACE_UNIFORM, 4);
    // A store through an address set from g at cycle 6, one without a known
    // address at cycle 5.
    op(w[0], VORAGX_SC_STORE_XY, VORAGX_STORE_CONSTANT, nullptr);
    // The address is a sum, so the stored symbol has to be found inside an expression. x is part
    // of that sum but is not loaded anywhere.
    node *sum = _essl_new_binary_expression(&pool, ref(g), EXPR_OP_ADD, ref(x));
    op(w[0], VORAGX_SC_LUT, VORAGX_SET_ADDRESS, nullptr, sum);
    op(w[1], VORAGX_SC_STORE_ZW, VORAGX_STORE_CONSTANT, nullptr);
    ASSERT_TRUE(_essl_voragx_relocations_init(&rel, &pool, &tu, &err, opts));
    // The loads are not placed in any word; the pass learns of them through the relocation, which
    // ties the symbol to an instruction and its subcycle.
    auto load = [&](symbol *s, int subcycle) {
        voragx_instruction *i = _essl_new_voragx_instruction(&pool, VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, subcycle);
        ASSERT_TRUE(_essl_voragx_add_address_offset_relocation(&rel, s, i));
    };
    load(u, 4 * 3 + 2);  // 12 subcycles after the store of cycle 6
    load(v, 4 * 2 + 2);  // 12 after the store of cycle 5
    // Subcycle 11 is one away from v's 10, so y is not at the critical distance from either store.
    load(y, 4 * 2 + 3);
    interference_graph_context *graph = _essl_voragx_calc_constant_register_interference(&pool, &tu, &rel);
    ASSERT_NE(nullptr, graph);
    EXPECT_TRUE(_essl_interference_graph_has_edge(graph, g, u));
    EXPECT_TRUE(_essl_interference_graph_has_edge(graph, v, y)) << "the unknown store makes v conflict with all";
    // Neither u nor y is loaded 12 subcycles after the store of unknown address, so that store
    // does not bring the two into conflict.
    EXPECT_FALSE(_essl_interference_graph_has_edge(graph, u, y));
    EXPECT_FALSE(_essl_interference_graph_has_edge(graph, g, x));
}

}  // namespace
}  // namespace gp_test
