// Interference graph, graph colouring, register reservation and the address
// allocator, each through its edge cases.
#include "backend/address_allocator.h"
#include "backend/graph_coloring.h"
#include "backend/reservation.h"
#include "backend_support.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

using InterferenceGraph = BackendTest;

// The graph's objects are opaque pointers: the ints serve only as distinct addresses and are never
// given values. The checks build on each other, since the iteration at the end expects exactly the
// entries that the registrations above it made, in the order they were made.
TEST_F(InterferenceGraph, EdgesWildcardsAndIteration)
{
    interference_graph_context g;
    ASSERT_TRUE(_essl_interference_graph_init(&g, &pool));
    int a, b, c, w;
    ASSERT_TRUE(_essl_interference_graph_register_edge(&g, &a, &b));
    ASSERT_TRUE(_essl_interference_graph_register_wildcard_edge(&g, &w));
    EXPECT_TRUE(_essl_interference_graph_has_edge(&g, &a, &b));
    EXPECT_TRUE(_essl_interference_graph_has_edge(&g, &b, &a));
    EXPECT_FALSE(_essl_interference_graph_has_edge(&g, &a, &c));
    EXPECT_FALSE(_essl_interference_graph_has_edge(&g, &c, &w));  // c has no entry
    EXPECT_TRUE(_essl_interference_graph_has_edge(&g, &a, &w));
    // A wildcard query depends on which side asks: from w it covers c, although c has no entry,
    // while the same pair asked from c gave false above.
    EXPECT_TRUE(_essl_interference_graph_has_edge(&g, &w, &c));
    // An edge to a wildcard object leaves it a wildcard.
    ASSERT_TRUE(_essl_interference_graph_register_edge(&g, &w, &c));
    // The edge gave c an entry of its own. The conditional yields null for exactly one active edge
    // and &g, hence a mismatch, for any other count.
    EXPECT_EQ(nullptr, _essl_interference_graph_get_edges(&g, &c)->n_active == 1 ? nullptr : &g);

    interference_graph_iter it;
    _essl_interference_graph_iter_init(&it, &g);
    std::vector<std::pair<void *, void *>> pairs;
    void *n2 = nullptr;
    // Only a null first object ends the loop; a null second object is a valid result, which stands
    // for a wildcard.
    for (void *n1; (n1 = _essl_interference_graph_next(&it, &n2)) != nullptr;) pairs.push_back({n1, n2});
    // An ordinary edge comes up once from each end. The wildcard comes up once with null, and its
    // edge to c is seen only from c's side.
    const std::vector<std::pair<void *, void *>> expect = {{&a, &b}, {&b, &a}, {&w, nullptr}, {&c, &w}};
    EXPECT_EQ(expect, pairs);
}

// Ranges built directly: each is a list of (position, kind, mask, live mask).
class RangeTest : public BackendTest {
protected:
    // Positions fall as the program runs, so a def has a higher one than its use. The live mask
    // holds the components live just before the point: none at the def in simple(), all of the
    // mask at its use.
    struct P {
        int position;
        live_delimiter_kind kind;
        unsigned mask, live;
    };
    // Builds one value and links its points in the order given, so callers must list them from the
    // highest position down. Zero components stands for a vec4.
    live_range *range(std::initializer_list<P> pts, unsigned n_comps = 0)
    {
        node *v = toy_value(&pool, n_comps == 0 ? 4 : n_comps);
        live_delimiter *head = nullptr, **tail = &head;
        for (const P &p : pts) {
            // The delimiter is given the address of a reference, not the node itself, so each
            // point gets its own slot in the pool; a local variable would be gone once this
            // returns.
            node **ref = static_cast<node **>(_essl_mempool_alloc(&pool, sizeof(node *)));
            *ref = v;
            live_delimiter *d = _essl_liveness_new_delimiter(&pool, ref, p.kind, p.position);
            d->mask = p.mask;
            d->live_mask = p.live;
            *tail = d;
            tail = &d->next;
        }
        return _essl_liveness_new_live_range(&pool, v, head);
    }
    // A def at `top` and a use at `bottom` of the components in mask.
    live_range *simple(int top, int bottom, unsigned mask)
    {
        return range({{top, LIVE_DEF, mask, 0}, {bottom, LIVE_USE, mask, mask}});
    }
    // Wraps ready-made ranges in a context with no flow graph or block handler, so live ranges
    // must not be calculated on it; the ranges inserted here are its whole content.
    liveness_context *context(std::initializer_list<live_range *> ranges)
    {
        liveness_context *ctx = _essl_liveness_create_context(&pool, nullptr, desc, nullptr, nullptr, nullptr, nullptr);
        std::vector<live_range *> v(ranges);
        for (auto it = v.rbegin(); it != v.rend(); ++it) _essl_liveness_insert_range(ctx, *it);
        return ctx;
    }
    static int cost_one(graph_coloring_context *, live_range *) { return 1; }
    // Picks out a range by its start, making the one that starts at 100 the cheapest to spill.
    static int cost_by_start(graph_coloring_context *, live_range *r) { return r->start_position == 100 ? 0 : 5; }
};

using GraphColoring = RangeTest;

// Calls the default colourability check directly on a star-shaped graph built by hand, with the
// node under test in the middle and one edge to each neighbour.
TEST_F(GraphColoring, ColourabilityTable)
{
    struct Case {
        const char *what;
        unsigned own;                  // components of the node
        std::vector<unsigned> others;  // component masks of the neighbours
        int n_regs;
        bool colourable;
    };
    // The answer must hold for the worst placement of the neighbours. Three scalars leave one of a
    // register's four components free, but four can fill it. A vec3 and a vec4 in separate
    // registers leave one and zero components, so a vec2 fits in neither of the two. A node that
    // is never live needs no room and passes even among three vec4s.
    const Case cases[] = {
        {"alone", 1, {}, 1, true},
        {"never live", 0, {0xF, 0xF, 0xF}, 1, true},
        {"scalar among three scalars", 1, {1, 1, 1}, 1, true},
        {"scalar among four scalars", 1, {1, 1, 1, 1}, 1, false},
        {"vec2 with vec3 and vec4, two registers: f = 0", 3, {7, 0xF}, 2, false},
        {"vec2 with two vec2", 3, {3, 3}, 2, true},
        {"vec3 among a vec4", 7, {0xF}, 1, false},
        {"vec4 among one vec4", 0xF, {0xF}, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<live_range *> rs;
        live_range *me = simple(100, 10, c.own == 0 ? 1 : c.own);
        // A range without live components is made from a scalar one by clearing both the range's
        // mask and the live mask at each of its points.
        if (c.own == 0) {
            me->mask = 0;
            for (live_delimiter *d = me->points; d; d = d->next) d->live_mask = 0;
        }
        liveness_context *ctx = context({me});
        for (unsigned m : c.others) {
            live_range *o = simple(90, 20, m);
            _essl_liveness_insert_range(ctx, o);
            rs.push_back(o);
        }
        graph_coloring_context gc{};
        gc.pool = &pool;
        gc.n_regs = c.n_regs;
        graph_node self{};
        self.range = me;
        // Sized up front because edges point into nodes and to each other; growing either vector
        // later would move its elements and leave those pointers dangling.
        std::vector<graph_node> nodes(rs.size());
        std::vector<graph_edge> edges(rs.size());
        for (size_t i = 0; i < rs.size(); ++i) {
            nodes[i].range = rs[i];
            edges[i].target = &nodes[i];
            edges[i].this_mask = me->mask;
            edges[i].other_mask = rs[i]->mask;
            edges[i].next = i + 1 < rs.size() ? &edges[i + 1] : nullptr;
        }
        // An empty vector has no element 0 to take the address of, so a node without neighbours
        // gets a null list.
        self.edges = rs.empty() ? nullptr : &edges[0];
        self.n_edges = (unsigned)rs.size();
        EXPECT_EQ(c.colourable, (bool)_essl_graph_coloring_default_is_definitely_colorable(&gc, &self));
        // Neighbours that were removed do not count.
        for (graph_node &n : nodes) n.removed = 1;
        // Holds for each row, also those expected to fail above: with its neighbours gone, the
        // node has the registers to itself.
        EXPECT_TRUE(_essl_graph_coloring_default_is_definitely_colorable(&gc, &self));
    }
}

// a, b and c all overlap and each fills a register, so with two registers none of them is
// colourable at first. d lives from 8 to 2, below the others' last use at 10, and has no
// neighbours. Taking out a leaves b and c with one neighbour each, which two registers can hold.
TEST_F(GraphColoring, SimplifiesAndOrdersRanges)
{
    // Three overlapping vec4 ranges and one range after them, two registers.
    live_range *a = simple(100, 10, 0xF), *b = simple(90, 20, 0xF), *c = simple(80, 30, 0xF), *d = simple(8, 2, 1);
    liveness_context *ctx = context({a, b, c, d});
    essl_bool ok = 0;
    ASSERT_TRUE(_essl_sort_live_ranges_by_graph_coloring(&pool, ctx, 2, cost_by_start, nullptr, &ok,
                                                         _essl_graph_coloring_default_is_definitely_colorable,
                                                         nullptr, desc, nullptr));
    ASSERT_TRUE(ok);
    // d goes first; a has cost 0 and is the spill candidate; b and c follow.
    // The last removed is allocated first.
    EXPECT_TRUE(a->potential_spill);
    EXPECT_FALSE(b->potential_spill || c->potential_spill || d->potential_spill);
    std::vector<live_range *> order;
    for (live_range *r = ctx->var_ranges; r; r = r->next) order.push_back(r);
    ASSERT_EQ(4u, order.size());
    // The list is the removal order reversed: d left first and is last at index 3, a left second
    // and is at index 2. The order of b and c is left open.
    EXPECT_EQ(a, order[2]);
    EXPECT_EQ(d, order[3]);

    // With every range unspillable the graph cannot be simplified.
    live_range *x = simple(100, 10, 0xF), *y = simple(90, 20, 0xF);
    liveness_context *ctx2 = context({x, y});
    // A cost of -1 marks a range that must not be spilled. Two overlapping vec4s cannot share the
    // one register and neither may be given up, so the call itself succeeds, ok becomes false and
    // x still heads the list.
    ASSERT_TRUE(_essl_sort_live_ranges_by_graph_coloring(
        &pool, ctx2, 1, [](graph_coloring_context *, live_range *) { return -1; }, nullptr, &ok,
        _essl_graph_coloring_default_is_definitely_colorable, nullptr, desc, nullptr));
    EXPECT_FALSE(ok);
    EXPECT_EQ(x, ctx2->var_ranges);
}

TEST_F(GraphColoring, ConflictVariablesAddInterference)
{
    // Disjoint ranges normally never interfere; the conflict graph makes them.
    live_range *a = simple(100, 60, 1), *b = simple(50, 10, 1);
    liveness_context *ctx = context({a, b});
    interference_graph_context g;
    ASSERT_TRUE(_essl_interference_graph_init(&g, &pool));
    // The conflict graph is keyed by the variables of the ranges, not by the ranges themselves.
    ASSERT_TRUE(_essl_interference_graph_register_edge(&g, a->var, b->var));
    essl_bool ok = 0;
    // One register, colourability by neighbour count alone.
    auto no_neighbours = [](graph_coloring_context *, graph_node *n) -> essl_bool {
        // The default check would let two scalars share a register and hide the added edge. This
        // one rejects a node while any neighbour remains, so a potential spill shows that the edge
        // is there.
        for (graph_edge *e = n->edges; e; e = e->next)
            if (!e->target->removed) return 0;
        return 1;
    };
    ASSERT_TRUE(_essl_sort_live_ranges_by_graph_coloring(&pool, ctx, 1, cost_one, nullptr, &ok, no_neighbours, &g,
                                                         desc, nullptr));
    EXPECT_TRUE(ok);
    // Both ranges cost 1, so either may be chosen; the other then has no neighbour left and needs
    // no spill.
    EXPECT_TRUE(a->potential_spill || b->potential_spill);
}

using Reservation = RangeTest;

// Covers the table of the 24 orders of four components, then the register and components chosen as
// register 0 fills up. Each step of the sequence relies on the reservations made by those before
// it.
TEST_F(Reservation, PermutationTableAndComponentChoice)
{
    reservation_context *ctx = _essl_create_reservation_context(&pool, 4, 100, nullptr);
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ((std::vector<signed char>{0, 1, 2, 3}),
              std::vector<signed char>(ctx->permutation_swizzles[0].indices, ctx->permutation_swizzles[0].indices + 4));
    EXPECT_EQ((std::vector<signed char>{3, 2, 1, 0}),
              std::vector<signed char>(ctx->permutation_swizzles[23].indices, ctx->permutation_swizzles[23].indices + 4));
    // The table is in lexicographic order, so an entry's index can be worked out: a leading 2
    // skips 2 * 6 entries, then 3 skips 2 * 2 and 1 skips one more, which gives 17.
    EXPECT_EQ((std::vector<signed char>{2, 3, 1, 0}),
              std::vector<signed char>(ctx->permutation_swizzles[17].indices, ctx->permutation_swizzles[17].indices + 4));

    // swz is indexed by the value's component and holds the register component it goes to, or -1
    // for a component the range does not have.
    struct Step {
        live_range *r;
        int reg;
        std::vector<signed char> swz;
    };
    // Three scalars live together, then a vec4 over the same stretch.
    const Step steps[] = {
        {simple(50, 10, 1), 0, {3, -1, -1, -1}},
        {simple(50, 10, 1), 0, {2, -1, -1, -1}},
        {simple(50, 10, 8), 0, {-1, -1, -1, 0}},
        {simple(50, 10, 0xF), 1, {0, 1, 2, 3}},
        {simple(40, 20, 3), 2, {0, 1, -1, -1}},
    };
    // The three scalars take components 3, 2 and 0 of register 0, leaving only component 1, so the
    // vec4 moves on to register 1 and fills it. The vec2 overlaps them all and ends up in register
    // 2.
    for (const Step &s : steps) {
        swizzle_pattern swz;
        int reg = _essl_reservation_find_available_reg(ctx, s.r, &swz);
        EXPECT_EQ(s.reg, reg);
        EXPECT_EQ(s.swz, std::vector<signed char>(swz.indices, swz.indices + 4));
        // The search only proposes a place; it is this call that makes the next step see the
        // components as taken.
        ASSERT_TRUE(_essl_reservation_allocate_reg(ctx, s.r, reg, &swz));
    }
    // Register 0 still has y free over the stretch, but not for a vec2.
    EXPECT_EQ(0, _essl_reservation_find_available_permutations(ctx, simple(45, 15, 3), 0));
    // The result has one bit for each entry of the permutation table. Those that send the scalar
    // to component 1 remain here, while a result with all 24 bits set means no restriction.
    EXPECT_NE(0, _essl_reservation_find_available_permutations(ctx, simple(45, 15, 1), 0));
    // Outside the reserved stretch everything fits.
    EXPECT_EQ((1 << 24) - 1, _essl_reservation_find_available_permutations(ctx, simple(9, 2, 0xF), 0));
}

TEST_F(Reservation, LockedRangesAndConflicts)
{
    interference_graph_context g;
    ASSERT_TRUE(_essl_interference_graph_init(&g, &pool));
    reservation_context *ctx = _essl_create_reservation_context(&pool, 2, 100, &g);
    ASSERT_NE(nullptr, ctx);
    swizzle_pattern swz;
    live_range *x = simple(50, 10, 1);
    ASSERT_EQ(0, _essl_reservation_find_available_reg(ctx, x, &swz));
    // Replaces the swizzle that the search chose, so that x sits in component 0, where it gets in
    // the way of the locked range below.
    swz = _essl_create_identity_swizzle(1);
    ASSERT_TRUE(_essl_reservation_allocate_reg(ctx, x, 0, &swz));  // x of register 0 taken
    live_range *locked = simple(40, 20, 3);
    // A locked range keeps its components where they are. Register 0 still has 1, 2 and 3 free,
    // enough for a vec2 elsewhere, but this one needs 0 and 1 and so goes to register 1.
    locked->locked = 1;
    EXPECT_EQ(1, _essl_reservation_find_available_reg(ctx, locked, &swz));
    EXPECT_EQ((std::vector<signed char>{0, 1, -1, -1}), std::vector<signed char>(swz.indices, swz.indices + 4));

    // A neighbour in the conflict graph never shares the register, even later.
    live_range *later = simple(8, 2, 1);
    // The two lifetimes do not overlap, 50 to 10 against 8 to 2, so only this edge keeps them
    // apart. It is added after x was reserved, which shows that conflicts are looked up at the
    // time of the search.
    ASSERT_TRUE(_essl_interference_graph_register_edge(&g, x->var, later->var));
    EXPECT_EQ(1, _essl_reservation_find_available_reg(ctx, later, &swz));

    // A range that is never live fits register 0 with the lowest permutation.
    live_range *never = range({{60, LIVE_DEF, 3, 0}, {55, LIVE_STOP, 0, 0}}, 2);
    // No point has a live component, so the mask is set by hand to have the swizzle cover x and y.
    never->mask = 3;
    EXPECT_EQ(0, _essl_reservation_find_available_reg(ctx, never, &swz));
    EXPECT_EQ((std::vector<signed char>{0, 1, -1, -1}), std::vector<signed char>(swz.indices, swz.indices + 4));
}

// Addresses count components, four to a row, so address / 4 is the row and address % 4 the column.
// The tests name exact addresses where the packing order fixes them.
class AddressAllocator : public BackendTest {
protected:
    // Lays the symbols out from start and returns the end of the layout, leaving each address in
    // its symbol. A limit of -1 means none, and without a graph no symbols interfere.
    int allocate(std::vector<symbol *> syms, int start = 0, int limit = -1, interference_graph_context *g = nullptr)
    {
        ptrset set;
        EXPECT_TRUE(_essl_ptrset_init(&set, &pool));
        for (symbol *s : syms) _essl_ptrset_insert(&set, s);
        int end = -1;
        EXPECT_TRUE(_essl_allocate_addresses_for_set(&pool, desc, start, limit, &set, &end, g));
        return end;
    }
};

TEST_F(AddressAllocator, PacksLargeShapesFirstAndSharesRows)
{
    std::vector<symbol *> f;
    for (const char *n : {"f1", "f2", "f3", "f4"}) f.push_back(var(n, fvec(1), ADDRESS_SPACE_UNIFORM));
    symbol *v3 = var("v3", fvec(3), ADDRESS_SPACE_UNIFORM);
    // v3 takes columns 0 to 2 of row 0 and one float fills column 3. The other three go to row 1
    // and use it up to address 6, and the end is rounded up to the full row, 8.
    EXPECT_EQ(8, allocate({f[0], f[1], f[2], f[3], v3}));
    EXPECT_EQ(0, v3->address);
    EXPECT_EQ(3, f[0]->address);
    EXPECT_EQ(4, f[1]->address);
    EXPECT_EQ(5, f[2]->address);
    EXPECT_EQ(6, f[3]->address);

    symbol *m = var("m", mat(4), ADDRESS_SPACE_UNIFORM), *arr = var("arr", array(fvec(2), 3), ADDRESS_SPACE_UNIFORM);
    symbol *s = var("s", structure({{"a", fvec(1)}, {"b", fvec(3)}}), ADDRESS_SPACE_UNIFORM);
    // From 8, the struct takes two rows, the matrix four and the array three: 8 + 8 + 16 + 12 =
    // 44. The order in which the symbols are passed does not decide their places.
    EXPECT_EQ(44, allocate({arr, m, s}, 8));
    EXPECT_EQ(8, s->address);       // struct first (score 0)
    EXPECT_EQ(16, m->address);      // then mat4
    EXPECT_EQ(32, arr->address);    // vec2 array, stride 4, in the first three free rows
}

TEST_F(AddressAllocator, Vec2TakesColumnTwoOfTheHighestRowWithRoom)
{
    symbol *a = var("a", fvec(3), ADDRESS_SPACE_UNIFORM), *b = var("b", fvec(3), ADDRESS_SPACE_UNIFORM);
    symbol *v = var("v", fvec(2), ADDRESS_SPACE_UNIFORM);
    // Two vec3 rows leave column 3 free only; the vec2 needs a new row.
    EXPECT_EQ(12, allocate({a, b, v}));
    EXPECT_EQ(8, v->address);
    // A float (one column) in a row of a vec2 then a vec2 that must go to column 2.
    symbol *k = var("k", fvec(1), ADDRESS_SPACE_UNIFORM), *p = var("p", fvec(2), ADDRESS_SPACE_UNIFORM);
    symbol *q = var("q", fvec(2), ADDRESS_SPACE_UNIFORM);
    // The vec2s are placed before the float although k is passed first. Together they fill row 0,
    // so k has to open row 1.
    EXPECT_EQ(8, allocate({k, p, q}));
    EXPECT_EQ(0, p->address);
    EXPECT_EQ(2, q->address);
    EXPECT_EQ(4, k->address);
}

TEST_F(AddressAllocator, InterferingSymbolsNeverShareARow)
{
    symbol *a = var("a", fvec(1), ADDRESS_SPACE_UNIFORM), *b = var("b", fvec(1), ADDRESS_SPACE_UNIFORM);
    symbol *c = var("c", fvec(2), ADDRESS_SPACE_UNIFORM);
    interference_graph_context g;
    ASSERT_TRUE(_essl_interference_graph_init(&g, &pool));
    ASSERT_TRUE(_essl_interference_graph_register_edge(&g, a, b));
    ASSERT_TRUE(_essl_interference_graph_register_edge(&g, a, c));
    // The three symbols have 1 + 1 + 2 = 4 components and would fit one row, so it is the edges
    // alone that force a second.
    allocate({a, b, c}, 0, -1, &g);
    EXPECT_NE(a->address / 4, b->address / 4);
    EXPECT_NE(a->address / 4, c->address / 4);
    EXPECT_EQ(b->address / 4, c->address / 4);  // no edge: they may share
}

TEST_F(AddressAllocator, GroupsLimitsAndSamplers)
{
    symbol *a = var("a", fvec(1), ADDRESS_SPACE_UNIFORM), *b = var("b", fvec(1), ADDRESS_SPACE_UNIFORM);
    // Row 0 has three free columns after a, but a group starts on a new row after the symbols
    // before it, so b goes to 4 and not to 1.
    b->qualifier.group = _essl_cstring_to_string_nocopy("g");
    EXPECT_EQ(8, allocate({a, b}));
    EXPECT_EQ(0, a->address);
    EXPECT_EQ(4, b->address);

    // Over the limit: the set is laid out again within the full capacity.
    std::vector<symbol *> many;
    for (const char *n : {"x1", "x2", "x3", "x4", "x5"}) many.push_back(var(n, fvec(1), ADDRESS_SPACE_UNIFORM));
    // Five floats need two rows while the limit allows one. The call still succeeds, and the
    // layout stays within the two rows that the set needs.
    int end = allocate(many, 0, 4);
    for (symbol *s : many) EXPECT_LT(s->address, 8);
    EXPECT_GE(end, 4);

    const type_specifier *sampler = _essl_new_basic_type(&pool, TYPE_SAMPLER_2D, 1, SIZE_FP32, INT_SIGNED);
    symbol *s1 = var("s1", sampler, ADDRESS_SPACE_UNIFORM), *s2 = var("s2", array(sampler, 6), ADDRESS_SPACE_UNIFORM);
    symbol *s3 = var("s3", sampler, ADDRESS_SPACE_UNIFORM);
    ptrset set;
    ASSERT_TRUE(_essl_ptrset_init(&set, &pool));
    for (symbol *s : {s1, s2, s3}) _essl_ptrset_insert(&set, s);
    int send = -1;
    ASSERT_TRUE(_essl_allocate_addresses_for_optimized_samplers(&pool, desc, 0, &set, &send));
    EXPECT_EQ(0, s2->address);   // array first: 6 elements of stride 4 make 4 * 5 + 1 addresses
    // The single samplers do not go into the gaps between array elements: they follow the last
    // element, at 20, one address each. The end is not rounded to a row here, hence 23.
    EXPECT_EQ(21, s1->address);
    EXPECT_EQ(22, s3->address);
    EXPECT_EQ(23, send);
}

}  // namespace
}  // namespace backend_test
