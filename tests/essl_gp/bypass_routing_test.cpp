/*
 * Checks how a value travels from the unit that produces it to a later reader through the bypass
 * network, with moves placed in the words between them when the reader is out of reach. Most tests
 * build a function word by word, route its live ranges and then read the moves back out of the
 * words. Instructions must be in place before routing, while integration, which assigns the select
 * codes, and rollback both work on a routed function. The last test compiles whole shaders and
 * compares a work counter at two sizes, so it does not depend on the speed of the machine.
 */
#include "common/work_counters.h"
#include "gp_support.h"
#include "voragx/voragx_bypass.h"
#include "voragx/voragx_liveness.h"

using namespace essl;

namespace gp_test {
namespace {

class GpBypassRoutingTest : public GpTest {
protected:
    // Makes a new scalar float node without operands. Ranges and moves are matched by node
    // pointer, so each call stands for a separate value.
    node *value()
    {
        node *n = _essl_new_node(&pool, EXPR_KIND_BINARY, 0);
        n->expr.operation = EXPR_OP_ADD;
        n->hdr.type = _essl_new_basic_type(&pool, TYPE_FLOAT, 1, SIZE_FP32, INT_SIGNED);
        return n;
    }
    // Places an instruction through the base fixture and also updates the word's bookkeeping: the
    // opcode tables of the adders and multipliers and the number of moves still available.
    voragx_instruction *op(voragx_instruction_word *w, voragx_schedule_classes cls, voragx_opcode opc, node *out,
                           node *a = nullptr, node *b = nullptr)
    {
        // The qualified name is required, since this method hides the base one and a plain call
        // would recurse without end.
        voragx_instruction *i = GpTest::op(w, cls, opc, out, a, b);
        if (cls == VORAGX_SC_ADD0) w->add_opcodes[0] = opc;
        if (cls == VORAGX_SC_ADD1) w->add_opcodes[1] = opc;
        if (cls == VORAGX_SC_MUL0) w->mul_opcodes[0] = opc;
        if (cls == VORAGX_SC_MUL1) w->mul_opcodes[1] = opc;
        // Arithmetic instructions use up one of the word's moves; the loads and stores in these
        // tests do not.
        if (opc == VORAGX_ADD || opc == VORAGX_MUL || opc == VORAGX_RCP) w->n_moves_available -= 1;
        return i;
    }
    // Copies the cycles of each block's first and last word into the block. Every block needs at
    // least one word, as both pointers are dereferenced.
    void set_cycles()
    {
        control_flow_graph *cfg = f->control_flow_graph;
        for (unsigned b = 0; b < cfg->n_blocks; ++b) {
            basic_block *bb = cfg->output_sequence[b];
            bb->top_cycle = static_cast<voragx_instruction_word *>(bb->earliest_instruction_word)->cycle;
            bb->bottom_cycle = static_cast<voragx_instruction_word *>(bb->latest_instruction_word)->cycle;
        }
    }
    // Routes every range; returns the range of `v` and whether it was routed.
    bool allocate(node *v)
    {
        set_cycles();
        liveness_context *liv = _essl_voragx_calculate_live_ranges(&pool, f->control_flow_graph, desc, &err);
        EXPECT_NE(nullptr, liv) << log();
        if (liv == nullptr) return false;
        live_range *ok = nullptr, *failed = nullptr;
        // Success here does not mean that every range was routed: ranges without a route go to the
        // second list, and the call is still expected to return true. The answer for v comes from
        // the list that holds it.
        EXPECT_TRUE(_essl_voragx_allocate_bypass_network(&pool, f, desc, liv->var_ranges, &ok, &failed));
        for (live_range *r = ok; r != nullptr; r = r->next) {
            if (r->var == v) return true;
        }
        for (live_range *r = failed; r != nullptr; r = r->next) {
            if (r->var == v) return false;
        }
        // Recorded as a failure so that a test expecting false cannot pass merely because the
        // range got lost.
        ADD_FAILURE() << "range missing from both lists";
        return false;
    }
    // Words (by index in block 0) holding a move of v.
    std::vector<int> moves_of(node *v, unsigned blk = 0)
    {
        std::vector<int> out;
        int idx = 0;
        for (auto *w = static_cast<voragx_instruction_word *>(block(f, blk)->earliest_instruction_word); w != nullptr;
             w = w->successor, ++idx) {
            for (voragx_instruction *i : {w->u.real_slots.add0, w->u.real_slots.add1, w->u.real_slots.mul0,
                                          w->u.real_slots.mul1, w->u.real_slots.misc, w->u.real_slots.lut}) {
                if (i != nullptr && i->opcode == VORAGX_MOV && i->instr_node == v && i->args[0].arg == v)
                    out.push_back(idx);
            }
        }
        return out;
    }
    // Must be set before allocate(), set_cycles() or moves_of() is called, as they all work on it.
    symbol *f = nullptr;
};

// One distance to bridge. The value is always produced in word 0; use_word is the word that reads
// it, and moves lists the words expected to hold a move.
struct RouteCase {
    const char *name;
    voragx_schedule_classes def_unit;
    int use_word;
    bool store_use;
    std::vector<int> moves;
};

TEST_F(GpBypassRoutingTest, MovesWhereTheReachEnds)
{
    // An adder result can be read up to two words later and a lookup result one word later. For a
    // use in word 6 the chain is word 0 to a move in 2, to a move in 4, to the use. A store needs
    // the value moved in its own word, so a use in word 1 gives a move in word 1.
    const RouteCase cases[] = {
        {"adder, used two words later", VORAGX_SC_ADD0, 2, false, {}},
        {"adder, used three words later", VORAGX_SC_ADD0, 3, false, {2}},
        {"adder, used by a store next word", VORAGX_SC_ADD0, 1, true, {1}},
        {"lut, used next word", VORAGX_SC_LUT, 1, false, {}},
        {"lut, used two words later", VORAGX_SC_LUT, 2, false, {1}},
        {"adder, used six words later", VORAGX_SC_ADD0, 6, false, {2, 4}},
    };
    for (const RouteCase &c : cases) {
        SCOPED_TRACE(c.name);
        f = function("main", {8});
        node *v = value();
        node *src = value();
        // Gives src a definition, so that v's producer has an operand with a live range of its
        // own.
        op(word(f, 0, 0), VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, src)->address_offset = 0;
        op(word(f, 0, 0), c.def_unit, c.def_unit == VORAGX_SC_LUT ? VORAGX_RCP : VORAGX_ADD, v, src, src);
        if (c.store_use) {
            voragx_instruction *st = op(word(f, 0, c.use_word), VORAGX_SC_STORE_XY, VORAGX_STORE_OUTPUT_REG, nullptr, v);
            st->address_offset = 0;
        } else {
            op(word(f, 0, c.use_word), VORAGX_SC_MUL1, VORAGX_MUL, value(), v, v);
        }
        EXPECT_TRUE(allocate(v));
        EXPECT_EQ(c.moves, moves_of(v));
    }
}

TEST_F(GpBypassRoutingTest, RoutedMovesGetTheirSelectCodes)
{
    f = function("main", {4});
    node *v = value(), *x = value();
    op(word(f, 0, 0), VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, x)->address_offset = 0;
    op(word(f, 0, 0), VORAGX_SC_ADD0, VORAGX_ADD, v, x, x);
    voragx_instruction *use = op(word(f, 0, 3), VORAGX_SC_MUL1, VORAGX_MUL, value(), v, v);
    ASSERT_TRUE(allocate(v));
    add_function(f);
    // Select codes exist only after this step, which needs the routing done and the function added
    // to the translation unit.
    ASSERT_TRUE(_essl_voragx_integrate_bypass_allocations(&pool, &tu));
    // The second operand refuses the lookup unit, so the move sits in an adder, multiplier or misc.
    const voragx_real_slots &s = word(f, 0, 2)->u.real_slots;
    // The order of this array matters, because the index k is added to 16 to give the code of a
    // unit one word back. A move in mul0 is thus read as 18, and add0 two words back is 24, which
    // is 8 more than add0 one word back.
    const voragx_instruction *units[5] = {s.add0, s.add1, s.mul0, s.mul1, s.misc};
    int code = -1;
    for (int k = 0; k < 5; ++k) {
        if (units[k] != nullptr && units[k]->opcode == VORAGX_MOV) {
            EXPECT_EQ(24, units[k]->args[0].reg_index);  // add0 two words back
            code = 16 + k;
        }
    }
    ASSERT_NE(-1, code);
    EXPECT_EQ(nullptr, s.lut);
    // The multiplication reads v twice, and both operands must select the same move.
    EXPECT_EQ(code, use->args[0].reg_index);
    EXPECT_EQ(code, use->args[1].reg_index);
}

TEST_F(GpBypassRoutingTest, NoRouteIntoABlockWithTwoPredecessors)
{
    // Block 1 is its own second predecessor, as in a loop. The value is produced in block 0 and
    // used in the third word of block 1, so a route would have to enter over both edges.
    f = function("main", {2, 3});
    predecessor_list *p1 = static_cast<predecessor_list *>(_essl_mempool_alloc(&pool, sizeof(predecessor_list)));
    predecessor_list *p2 = static_cast<predecessor_list *>(_essl_mempool_alloc(&pool, sizeof(predecessor_list)));
    p1->block = block(f, 0);
    p2->block = block(f, 1);
    p1->next = p2;
    block(f, 1)->predecessors = p1;
    node *v = value(), *x = value();
    op(word(f, 0, 0), VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, x)->address_offset = 0;
    op(word(f, 0, 0), VORAGX_SC_ADD0, VORAGX_ADD, v, x, x);
    op(word(f, 1, 2), VORAGX_SC_MUL1, VORAGX_MUL, value(), v, v);
    EXPECT_FALSE(allocate(v));
}

TEST_F(GpBypassRoutingTest, RollbackRestoresTheWords)
{
    f = function("main", {8});
    node *v = value(), *x = value();
    op(word(f, 0, 0), VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, x)->address_offset = 0;
    op(word(f, 0, 0), VORAGX_SC_ADD0, VORAGX_ADD, v, x, x);
    op(word(f, 0, 6), VORAGX_SC_MUL1, VORAGX_MUL, value(), v, v);
    // Copies of the words taken before routing, not pointers to them, since routing changes the
    // words in place.
    std::vector<voragx_instruction_word> before;
    for (int i = 0; i < 8; ++i) before.push_back(*word(f, 0, i));
    EXPECT_TRUE(allocate(v));
    // Makes sure that moves were really inserted; otherwise the comparison below would hold even
    // if rollback did nothing.
    EXPECT_FALSE(moves_of(v).empty());
    _essl_voragx_rollback_bypass_network(f);
    EXPECT_TRUE(moves_of(v).empty());
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const voragx_instruction_word *w = word(f, 0, i);
        EXPECT_EQ(before[i].used_slots, w->used_slots);
        EXPECT_EQ(before[i].n_moves_available, w->n_moves_available);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(before[i].add_opcodes[k], w->add_opcodes[k]);
            EXPECT_EQ(before[i].mul_opcodes[k], w->mul_opcodes[k]);
        }
        // Compares the slots by index as pointers, so the same instruction objects must be back in
        // place, not equal copies.
        for (int k = 0; k < VORAGX_N_SLOTS; ++k) EXPECT_EQ(before[i].u.dummy_slots.slot[k], w->u.dummy_slots.slot[k]);
    }
}

// A value read in every branch of a long loop body is routed through the
// bypass network word after word: each step looked for the points below its
// word from the range's first point, so the work grew with the square of the
// body (2048 branches of one loop took 3.8 s).
TEST(GpBypassRoutingCost, LongRoutePassesEachPointAFewTimes)
{
    auto work = [](int branches) {
        std::string src = "attribute vec4 a;\nuniform vec4 u;\nvoid main() {\n    vec4 x = a;\n"
                          "    for (int i = 0; i < 8; i++) {\n";
        for (int k = 0; k < branches; ++k)
            src += "        if (x.x > " + std::to_string(k) + ".0) { x = x * u; continue; }\n";
        src += "        x = x + a;\n    }\n    gl_Position = x;\n}\n";
        // The counter keeps running across compilations, so the work of one is the difference
        // between two readings.
        const unsigned long long before = _essl_work_counters().bypass_route_points;
        const essl_test::compile_result c = essl_test::compile(SHADER_KIND_VERTEX_SHADER, src, 0x10002);
        // The long one is more than the GP takes: it is refused after its registers are allocated.
        EXPECT_EQ(branches > 128 ? -2 : 0, c.result) << c.log;
        return _essl_work_counters().bypass_route_points - before;
    };
    const unsigned long long small = work(128), large = work(1024);
    // A counter that never moved would satisfy the next check with 0 <= 0.
    EXPECT_GT(small, 0u);
    // Eight times the branches should cost about eight times the work. The factor 12 leaves some
    // room, while quadratic growth would come to about 64.
    EXPECT_LE(large, 12 * small) << "128 branches: " << small << ", 1024 branches: " << large;
}

}  // namespace
}  // namespace gp_test
