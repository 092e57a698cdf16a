/*
 * Builds small functions by hand, puts work-register stores and loads into chosen instruction
 * words, and runs the back end's work-register passes on them. The passes insert delay words
 * between a store and a load that follows too closely, record registers that must not share a
 * physical one, and map virtual registers to physical ones. Most tests place the instructions
 * first and then make the context, because live ranges are calculated from the words as they stand
 * at that moment. Results are read back from word counts, cycle distances, conflict graph edges
 * and the address offsets left in the instructions.
 */
#include "backend/interference_graph.h"
#include "backend/reservation.h"
#include "gp_support.h"
#include "voragx/voragx_liveness.h"
#include "voragx/voragx_reg_loadstore.h"
#include "voragx/voragx_virtual_regs.h"

using namespace essl;

namespace gp_test {
namespace {

// Functions whose words hold work-register stores (of a value computed by add0
// in the same word) and work-register loads.
class GpWorkRegTest : public GpTest {
protected:
    // A scalar float node. Each call makes a new one, so values stored to different registers are
    // distinct nodes.
    node *value()
    {
        node *n = _essl_new_node(&pool, EXPR_KIND_BINARY, 0);
        n->expr.operation = EXPR_OP_ADD;
        n->hdr.type = _essl_new_basic_type(&pool, TYPE_FLOAT, 1, SIZE_FP32, INT_SIGNED);
        return n;
    }
    // Stores component comp of register reg. A store unit covers half a vector, so the offset
    // names the first component of the half and the argument slot picks the one within it:
    // register 2, component 3 gives offset 10 in the z/w unit with the value in args[1]. The value
    // goes into add0 of the same word, so a word has room for one such store.
    voragx_instruction *store(voragx_instruction_word *w, int reg, int comp)
    {
        node *v = value();
        put(w, VORAGX_SC_ADD0, VORAGX_MOV)->instr_node = v;
        voragx_instruction *st =
            put(w, comp < 2 ? VORAGX_SC_STORE_XY : VORAGX_SC_STORE_ZW, VORAGX_STORE_WORK_REG);
        st->address_offset = reg * 4 + (comp & 2);
        st->args[comp & 1].arg = v;
        return st;
    }
    // Unlike a store, a load carries its full component in the offset: register 5, component 3
    // gives 23. The component also selects the entry within the load unit.
    voragx_instruction *load(voragx_instruction_word *w, int reg, int comp, int unit = 1)
    {
        voragx_instruction *ld = put(w, unit == 0 ? VORAGX_SC_LOAD0 : VORAGX_SC_LOAD1, VORAGX_LOAD_WORK_REG, comp);
        ld->address_offset = reg * 4 + comp;
        ld->instr_node = value();
        return ld;
    }
    // Copies the cycles of each block's first and last words into the block, before live ranges
    // are calculated. Every block needs at least one word, since both ends are dereferenced.
    void set_cycles(symbol *f)
    {
        control_flow_graph *cfg = f->control_flow_graph;
        for (unsigned b = 0; b < cfg->n_blocks; ++b) {
            basic_block *bb = cfg->output_sequence[b];
            bb->top_cycle = static_cast<voragx_instruction_word *>(bb->earliest_instruction_word)->cycle;
            bb->bottom_cycle = static_cast<voragx_instruction_word *>(bb->latest_instruction_word)->cycle;
        }
    }
    // Call this once the loads and stores are in place and the options are set. Each call starts a
    // new register context, so the cases of a loop do not see each other's registers.
    void make_context(symbol *f, int n_virtual_regs)
    {
        set_cycles(f);
        vr = _essl_voragx_virtual_reg_init(&pool, opts);
        ASSERT_NE(nullptr, vr);
        // Numbers are handed out in order from 0, so n_virtual_regs must exceed the highest
        // register number used in the function's address offsets.
        for (int i = 0; i < n_virtual_regs; ++i) ASSERT_NE(nullptr, _essl_voragx_virtual_reg_allocate(vr));
        liv = _essl_voragx_calculate_live_ranges(&pool, f->control_flow_graph, desc, &err);
        ASSERT_NE(nullptr, liv) << log();
        ls = loadstore_context{};
        ls.pool = &pool;
        ls.cfg = f->control_flow_graph;
        ls.vr_ctx = vr;
        ls.opts = opts;
        ls.liv_ctx = liv;
    }
    int words(basic_block *b)
    {
        int n = 0;
        for (auto *w = static_cast<voragx_instruction_word *>(b->earliest_instruction_word); w != nullptr;
             w = w->successor) {
            ++n;
        }
        return n;
    }
    // Cycles count down through a function, so the result is positive when `from` comes before
    // `to`, also across blocks.
    int distance(voragx_instruction_word *from, voragx_instruction_word *to) { return from->cycle - to->cycle; }

    virtual_reg_context *vr = nullptr;
    liveness_context *liv = nullptr;
    loadstore_context ls{};
};

// One store in the first block and one load in the second, both three words long; added is the
// number of words the pass must append to the first block.
struct BoundaryCase {
    const char *name;
    int store_from_end;  // 0: the last word of the first block, 1: the word before it
    int store_reg, store_comp;
    int load_index;  // word of the second block
    int load_reg, load_comp;
    // Makes the third block the first block's successor, so that the load no longer follows the
    // store.
    bool jump_elsewhere;
    int added;
};

// A load of the same register and component must come at least three words after the store. Where
// the gap is shorter the first block is padded and the second keeps its length.
TEST_F(GpWorkRegTest, BlockBoundaryDelays)
{
    const BoundaryCase cases[] = {
        {"store last, load first", 0, 3, 0, 0, 3, 0, false, 2},
        {"store second-last, load first", 1, 3, 0, 0, 3, 0, false, 1},
        {"store last, load second", 0, 3, 1, 1, 3, 1, false, 1},
        {"z/w store, w load", 0, 2, 3, 0, 2, 3, false, 2},
        {"store three words before the load", 1, 3, 0, 1, 3, 0, false, 0},
        {"other register", 0, 3, 0, 0, 4, 0, false, 0},
        {"other component", 0, 3, 0, 0, 3, 1, false, 0},
        {"jump to another block", 0, 3, 0, 0, 3, 0, true, 0},
    };
    for (const BoundaryCase &c : cases) {
        SCOPED_TRACE(c.name);
        symbol *f = function("main", {3, 3, 1});
        store(word(f, 0, 2 - c.store_from_end), c.store_reg, c.store_comp);
        load(word(f, 1, c.load_index), c.load_reg, c.load_comp);
        if (c.jump_elsewhere) {
            block(f, 0)->successors[0] = block(f, 2);
            put(word(f, 0, 2), VORAGX_SC_BRANCH, VORAGX_JMP)->jump_target = block(f, 2);
        }
        make_context(f, 8);
        ASSERT_TRUE(_essl_voragx_insert_work_register_delays(&ls));
        EXPECT_EQ(3 + c.added, words(block(f, 0)));
        EXPECT_EQ(3, words(block(f, 1)));
        // Adjacent words are one apart, and the words after the store, the padding and the words
        // before the load add to that. The first case gives 1 + 0 + 2 + 0 = 3; the case with
        // another register stays at 1, as nothing is added.
        EXPECT_EQ(1 + c.store_from_end + c.added + c.load_index, distance(word(f, 0, 2 - c.store_from_end),
                                                                          word(f, 1, c.load_index)));
    }
}

TEST_F(GpWorkRegTest, BlockBoundaryLooksThroughOneWordBlocks)
{
    // A one-word block between: its store pairs with the previous block's last word,
    // and the load word after a one-word next block is the next block's successor's first.
    symbol *f = function("main", {2, 1, 1, 2});
    store(word(f, 0, 1), 3, 0);
    load(word(f, 2, 0), 3, 0);
    make_context(f, 8);
    ASSERT_TRUE(_essl_voragx_insert_work_register_delays(&ls));
    // Block 0 sees the load two words on (needs 1); block 1 then sees it one word on after the
    // store two words back, which by now is three away.
    EXPECT_EQ(3, words(block(f, 0)));
    EXPECT_EQ(1, words(block(f, 1)));
    EXPECT_GE(distance(word(f, 0, 1), word(f, 2, 0)), 3);
}

// A store in word 0 and a load in word 2 of a single block. edge tells whether virtual registers 3
// and 5 must end up joined in the conflict graph.
struct ConflictCase {
    const char *name;
    bool workaround;
    int store_reg, load_reg;
    bool ret_between;
    bool inseparable_load;
    int added;
    bool edge;
};

// With the workaround on, a store and a load two words apart must not touch the same physical
// register. If both name one virtual register, only distance helps and a word is inserted; if they
// name two, an edge keeps them apart and no word is needed. A return between them ends the
// pairing.
TEST_F(GpWorkRegTest, ReadWriteWorkaround)
{
    const ConflictCase cases[] = {
        {"off", false, 3, 3, false, false, 0, false},
        {"same register", true, 3, 3, false, false, 1, false},
        {"different registers", true, 3, 5, false, false, 0, true},
        {"return between", true, 3, 3, true, false, 0, false},
        {"inseparable load word", true, 3, 3, false, true, 1, false},
    };
    for (const ConflictCase &c : cases) {
        SCOPED_TRACE(c.name);
        opts->voragx_work_reg_readwrite_workaround = c.workaround;
        symbol *f = function("main", {4});
        store(word(f, 0, 0), c.store_reg, 0);
        voragx_instruction_word *mid = word(f, 0, 1);
        voragx_instruction_word *lw = word(f, 0, 2);
        load(lw, c.load_reg, 0);
        if (c.ret_between) put(word(f, 0, 1), VORAGX_SC_BRANCH, VORAGX_RET);
        if (c.inseparable_load) {
            // These multiplier operations tie the load's word to the one before it, so the extra
            // word cannot go directly above the load.
            put(lw, VORAGX_SC_MUL0, VORAGX_MUL_ADD);
            put(lw, VORAGX_SC_MUL1, VORAGX_MUL);
        }
        make_context(f, 8);
        ASSERT_TRUE(_essl_voragx_produce_conflict_graph(&ls, liv));
        EXPECT_EQ(4 + c.added, words(block(f, 0)));
        // With the workaround off no graph is attached at all, which is why the edge check below
        // is conditional.
        EXPECT_EQ(c.workaround, vr->conflict_graph != nullptr);
        if (c.added > 0) {
            // The two words between store and load are now mid and the inserted one, which makes
            // the distance 3 instead of 2.
            EXPECT_EQ(3, distance(word(f, 0, 0), lw));
        }
        if (c.inseparable_load) {
            EXPECT_EQ(mid, lw->predecessor);  // the word went in before the pair
        }
        if (vr->conflict_graph != nullptr) {
            EXPECT_EQ(c.edge, _essl_interference_graph_has_edge(vr->conflict_graph,
                                                               _essl_voragx_virtual_reg_get(vr, 3)->virtual_var,
                                                               _essl_voragx_virtual_reg_get(vr, 5)->virtual_var));
        }
    }
}

// The store is in the first word of one block and the load in the first word of the next, two
// words apart as in the single-block cases. The store is to z and the load from w, so the edge
// depends on the registers and not on matching components.
TEST_F(GpWorkRegTest, PairingCrossesBlockBoundaries)
{
    opts->voragx_work_reg_readwrite_workaround = ESSL_TRUE;
    symbol *f = function("main", {2, 2});
    store(word(f, 0, 0), 3, 2);
    load(word(f, 1, 0), 5, 3, 0);
    make_context(f, 8);
    ASSERT_TRUE(_essl_voragx_produce_conflict_graph(&ls, liv));
    EXPECT_TRUE(_essl_interference_graph_has_edge(vr->conflict_graph, vr->regs[3]->virtual_var,
                                                  vr->regs[5]->virtual_var));
}

// Virtual registers may outnumber n_regs: 25 are allocated here against 16. Merging two registers
// succeeds only if no component is occupied in both.
TEST_F(GpWorkRegTest, VirtualRegistersGrowAndMerge)
{
    vr = _essl_voragx_virtual_reg_init(&pool, opts);
    ASSERT_NE(nullptr, vr);
    EXPECT_EQ(16, vr->n_regs);
    for (int i = 0; i < 25; ++i) {
        virtual_reg *r = _essl_voragx_virtual_reg_allocate(vr);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(static_cast<unsigned>(i), r->index);
        EXPECT_EQ(-1, r->alloc_reg);
    }
    EXPECT_EQ(40, vr->regs_capacity);
    EXPECT_EQ(vr->regs[7], _essl_voragx_virtual_reg_get(vr, 7));
    EXPECT_NE(vr->regs[7]->virtual_var, vr->regs[8]->virtual_var);

    node *a = value(), *b = value(), *c = value(), *d = value();
    ASSERT_TRUE(_essl_voragx_virtual_reg_assign(vr, a, 1, 0));
    ASSERT_TRUE(_essl_voragx_virtual_reg_assign(vr, b, 2, 2));
    ASSERT_TRUE(_essl_voragx_virtual_reg_assign(vr, c, 3, 0));
    EXPECT_FALSE(_essl_voragx_virtual_reg_allocated(vr, d));
    EXPECT_FALSE(_essl_voragx_virtual_reg_coalesce(vr, 1, 1));  // itself, holding a scalar
    EXPECT_TRUE(_essl_voragx_virtual_reg_coalesce(vr, 4, 4));   // itself, empty

    // Register 1 holds a in x and register 2 holds b in z, so they fit together; register 1
    // becomes the representative of both.
    ASSERT_TRUE(_essl_voragx_virtual_reg_coalesce(vr, 1, 2));
    EXPECT_EQ(_essl_voragx_virtual_reg_get(vr, 1), _essl_voragx_virtual_reg_get(vr, 2));
    int reg = -1, comp = -1;
    _essl_voragx_virtual_reg_get_allocation(vr, b, &reg, &comp);
    EXPECT_EQ(2, reg);  // as assigned, not followed through the merge
    EXPECT_EQ(2, comp);

    // c collides with a in x: nothing changes.
    EXPECT_FALSE(_essl_voragx_virtual_reg_coalesce(vr, 2, 3));
    EXPECT_FALSE(vr->regs[3]->coalesced);
    EXPECT_EQ(c, vr->regs[3]->vars[0]);
    EXPECT_EQ(nullptr, vr->regs[1]->vars[1]);

    // Assigning through a merged number lands in the representative.
    ASSERT_TRUE(_essl_voragx_virtual_reg_assign(vr, d, 2, 1));
    EXPECT_EQ(d, vr->regs[1]->vars[1]);
}

// Gives each virtual register one store and one load, so its live range is known exactly.
// stores[i] and loads[i] belong to virtual register i.
class GpWorkRegAllocTest : public GpWorkRegTest {
protected:
    // Virtual register i is stored in word first[i] and loaded in word last[i], component x.
    void build(int n_regs, std::vector<std::pair<int, int>> spans, int n_words)
    {
        // Set before make_context, which passes the options to the register context.
        opts->n_voragx_work_registers = n_regs;
        f = function("main", {n_words});
        for (unsigned i = 0; i < spans.size(); ++i) {
            stores.push_back(store(word(f, 0, spans[i].first), static_cast<int>(i), 0));
            loads.push_back(load(word(f, 0, spans[i].second), static_cast<int>(i), 0));
        }
        make_context(f, static_cast<int>(spans.size()));
    }
    bool allocate()
    {
        // Too few registers is not a failure here: only running out of memory is. Callers compare
        // n_regs_used with the number available to learn whether the allocation fitted.
        return _essl_voragx_allocate_work_registers(vr, f->control_flow_graph, desc, &err, nullptr) != MEM_ERROR;
    }
    symbol *f = nullptr;
    std::vector<voragx_instruction *> stores, loads;
};

TEST_F(GpWorkRegAllocTest, NoVirtualRegisters)
{
    build(2, {}, 3);
    ASSERT_TRUE(allocate());
    EXPECT_EQ(0, vr->n_regs_used);
}

// Two overlapping ranges and two registers: each virtual number is already a valid physical one,
// so the offsets stay and alloc_reg keeps its initial -1.
TEST_F(GpWorkRegAllocTest, NumbersKeptWhenTheyFit)
{
    build(2, {{0, 5}, {1, 4}}, 6);
    ASSERT_TRUE(allocate());
    EXPECT_EQ(2, vr->n_regs_used);
    EXPECT_EQ(4, stores[1]->address_offset);
    EXPECT_EQ(4, loads[1]->address_offset);
    EXPECT_EQ(-1, vr->regs[1]->alloc_reg);
}

// The first range ends in word 3 before the second starts in word 4, so one physical register
// serves both.
TEST_F(GpWorkRegAllocTest, DisjointRangesShareAPhysicalRegister)
{
    build(1, {{0, 3}, {4, 7}}, 8);
    // Moves the second value from x to w after the ranges were calculated. Its store offset goes
    // from 6 to 2 and its load offset from 7 to 3: the register part changes from 1 to 0 while the
    // component part stays.
    stores[1]->address_offset = 1 * 4 + 2;  // z/w half: the component part must survive
    stores[1]->args[0].arg = nullptr;
    stores[1]->args[1].arg = word(f, 0, 4)->u.real_slots.add0->instr_node;
    word(f, 0, 4)->u.real_slots.store_zw = stores[1];
    word(f, 0, 4)->u.real_slots.store_xy = nullptr;
    voragx_instruction *l = loads[1];
    word(f, 0, 7)->u.real_slots.load1[0] = nullptr;
    word(f, 0, 7)->u.real_slots.load1[3] = l;
    l->address_offset = 1 * 4 + 3;
    ASSERT_TRUE(allocate());
    EXPECT_EQ(1, vr->n_regs_used);
    EXPECT_EQ(0, stores[0]->address_offset);
    EXPECT_EQ(0, loads[0]->address_offset);
    EXPECT_EQ(2, stores[1]->address_offset);
    EXPECT_EQ(3, loads[1]->address_offset);
}

// The offsets must keep their virtual numbers when the need exceeds the registers available, so
// that they still identify the virtual registers afterwards.
TEST_F(GpWorkRegAllocTest, OverlappingRangesReportTheNeedAndChangeNothing)
{
    build(1, {{0, 7}, {1, 6}, {2, 5}}, 8);
    ASSERT_TRUE(allocate());
    EXPECT_EQ(3, vr->n_regs_used);  // reached with four registers after one and two failed
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(4 * i, stores[i]->address_offset);
        EXPECT_EQ(4 * i, loads[i]->address_offset);
    }
}

TEST_F(GpWorkRegAllocTest, RunningOutOfRegistersSearchesOnFromTheRangeThatDidNotFit)
{
    // Twenty nested ranges, all live at once in the middle: one register grows
    // to 32 in five doublings, and every range is searched for once plus once
    // after each doubling, not again from the first range.
    const int n = 20;
    std::vector<std::pair<int, int>> spans;
    // Range i runs from word i to word 39 - i, so the innermost covers words 19 to 20 and all
    // twenty overlap there.
    for (int i = 0; i < n; ++i) spans.push_back({i, 2 * n - 1 - i});
    build(1, spans, 2 * n);
    const unsigned long long searches = _essl_reservation_searches();
    ASSERT_TRUE(allocate());
    EXPECT_EQ(n, vr->n_regs_used);
    // Twenty ranges plus one repeat for each of the doublings 1, 2, 4, 8, 16, 32 gives at most 25
    // searches.
    EXPECT_LE(_essl_reservation_searches() - searches, static_cast<unsigned long long>(n + 5));
    std::vector<bool> used(n, false);
    for (int i = 0; i < n; ++i) {
        const int reg = vr->regs[i]->alloc_reg;
        // Being in range and used once each, the twenty numbers must be exactly 0 to 19.
        ASSERT_TRUE(reg >= 0 && reg < n) << reg;
        EXPECT_FALSE(used[reg]) << reg;
        used[reg] = true;
        EXPECT_EQ(4 * i, loads[i]->address_offset);  // virtual numbers stay: 20 do not fit into one
    }
}

// The three ranges are disjoint and could all share one register, but the edges 0-1 and 1-2 force
// a second; 0 and 2 may still share. Three virtual registers against two physical ones also means
// the numbers cannot simply be kept.
TEST_F(GpWorkRegAllocTest, ConflictingRegistersNeverShare)
{
    build(2, {{0, 3}, {4, 7}, {8, 11}}, 12);
    interference_graph_context *g =
        static_cast<interference_graph_context *>(_essl_mempool_alloc(&pool, sizeof(interference_graph_context)));
    ASSERT_TRUE(_essl_interference_graph_init(g, &pool));
    ASSERT_TRUE(_essl_interference_graph_register_edge(g, vr->regs[0]->virtual_var, vr->regs[1]->virtual_var));
    ASSERT_TRUE(_essl_interference_graph_register_edge(g, vr->regs[1]->virtual_var, vr->regs[2]->virtual_var));
    // The graph has to be attached before allocation, which takes its conflicts from the register
    // context.
    _essl_voragx_virtual_reg_set_conflict_graph(vr, g);
    ASSERT_TRUE(allocate());
    EXPECT_EQ(2, vr->n_regs_used);
    EXPECT_NE(vr->regs[0]->alloc_reg, vr->regs[1]->alloc_reg);
    EXPECT_NE(vr->regs[1]->alloc_reg, vr->regs[2]->alloc_reg);
    EXPECT_EQ(4 * vr->regs[1]->alloc_reg, loads[1]->address_offset);
}

}  // namespace
}  // namespace gp_test
