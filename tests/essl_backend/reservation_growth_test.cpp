// A reservation table that runs out of registers takes more in place: every
// range must land where a table built with all the registers from the start
// puts it. With its position tree, the search for a register covers a block of
// registers per query.
#include <random>
#include <vector>

#include "backend/reservation.h"
#include "backend_support.h"

using namespace essl;

namespace backend_test {
namespace {

class ReservationGrowth : public BackendTest {
protected:
    // Long ranges, so that many are live at once and registers run out.
    live_range *random_range(std::mt19937 &rng, int top)
    {
        std::vector<std::pair<int, unsigned>> points;
        int pos = static_cast<int>(rng() % (top + 1));
        const int n = 2 + static_cast<int>(rng() % 4);
        for (int k = 0; k < n && pos >= 0; ++k) {
            points.push_back({pos, k == n - 1 || rng() % 6 == 0 ? 0u : 1u + rng() % 15});
            if (rng() % 4 != 0) pos -= 1 + static_cast<int>(rng() % (top / 4));
        }
        live_range *r = range_of_points(points);
        r->locked = rng() % 3 == 0;
        r->potential_spill = 1;
        return r;
    }

    struct placed {
        int reg;
        signed char swz[4];
        bool operator==(const placed &o) const
        {
            return reg == o.reg && swz[0] == o.swz[0] && swz[1] == o.swz[1] && swz[2] == o.swz[2] && swz[3] == o.swz[3];
        }
    };

    // Allocates every range, doubling the registers (from `numregs`) whenever
    // one finds none; *final_regs receives the count reached.
    std::vector<placed> run(const std::vector<live_range *> &ranges, int numregs, int first_position, bool indexed,
                            int *final_regs)
    {
        reservation_context *ctx = _essl_create_reservation_context(&pool, numregs, first_position, nullptr);
        EXPECT_NE(ctx, nullptr);
        if (ctx == nullptr) return {};
        if (!indexed) ctx->index_size = 0;
        std::vector<placed> out;
        for (live_range *r : ranges) {
            swizzle_pattern swz = _essl_create_identity_swizzle(4);
            int reg = _essl_reservation_find_available_reg(ctx, r, &swz);
            while (reg < 0) {
                EXPECT_TRUE(_essl_reservation_add_registers(ctx, 2 * ctx->numregs));
                reg = _essl_reservation_find_available_reg(ctx, r, &swz);
            }
            EXPECT_TRUE(_essl_reservation_allocate_reg(ctx, r, reg, &swz));
            out.push_back({reg, {swz.indices[0], swz.indices[1], swz.indices[2], swz.indices[3]}});
        }
        *final_regs = ctx->numregs;
        return out;
    }
};

TEST_F(ReservationGrowth, GrowingInPlaceMatchesATableWithAllRegisters)
{
    // Few registers that must grow a few times, and enough ranges to pass
    // the 64 registers that one tree serves.
    const struct {
        int first_position;
        int numregs;
        unsigned n_ranges;
    } cases[] = {{400, 1, 60}, {3000, 3, 400}, {20000, 5, 900}};
    for (bool indexed : {true, false}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "first position " << c.first_position << (indexed ? ", indexed" : ""));
            std::mt19937 rng(static_cast<unsigned>(c.first_position));
            std::vector<live_range *> ranges;
            for (unsigned i = 0; i < c.n_ranges; ++i) ranges.push_back(random_range(rng, c.first_position));
            int grown = 0, fixed = 0;
            const std::vector<placed> by_growing = run(ranges, c.numregs, c.first_position, indexed, &grown);
            const std::vector<placed> all_at_once = run(ranges, grown, c.first_position, indexed, &fixed);
            EXPECT_EQ(grown, fixed);  // nothing grows with all the registers
            EXPECT_GT(grown, 4 * c.numregs);
            ASSERT_EQ(by_growing.size(), all_at_once.size());
            int highest = 0;
            for (size_t i = 0; i < ranges.size(); ++i) {
                EXPECT_TRUE(by_growing[i] == all_at_once[i]) << "range " << i;
                highest = std::max(highest, by_growing[i].reg);
            }
            if (c.n_ranges > 400) {
                EXPECT_GE(highest, 64);
            }
        }
    }
}

TEST_F(ReservationGrowth, FreeRegisterAmongManyCostsAQueryPerBlock)
{
    const int numregs = 1024, first_position = 100000;
    reservation_context *ctx = _essl_create_reservation_context(&pool, numregs, first_position, nullptr);
    ASSERT_NE(ctx, nullptr);
    // Every register but the last has x taken over [5000, 5010]; the rest of
    // the table is empty.
    for (int reg = 0; reg + 1 < numregs; ++reg) {
        swizzle_pattern swz = _essl_create_identity_swizzle(1);
        ASSERT_TRUE(_essl_reservation_allocate_reg(ctx, range_of_points({{5010, 0}, {4999, 1}}), reg, &swz));
    }
    live_range *r = range_of_points({{5008, 0}, {5002, 1}});
    r->locked = 1;
    swizzle_pattern swz = _essl_create_identity_swizzle(4);
    const unsigned long long searches = _essl_reservation_searches();
    ctx->search_work = 0;
    EXPECT_EQ(numregs - 1, _essl_reservation_find_available_reg(ctx, r, &swz));
    EXPECT_EQ(searches + 1, _essl_reservation_searches());
    // A register at a time would visit the tree's depth (17 levels) for each.
    const unsigned long long blocks = numregs / 64;
    EXPECT_LE(ctx->search_work, blocks * 2 * 18) << ctx->search_work;
    // Not locked: x moves to w in register 0.
    live_range *free_to_move = range_of_points({{5008, 0}, {5002, 1}});
    EXPECT_EQ(0, _essl_reservation_find_available_reg(ctx, free_to_move, &swz));
    EXPECT_EQ(3, swz.indices[0]);
}

TEST_F(ReservationGrowth, NeighboursAmongManyRegistersAreFoundThroughTheirEdges)
{
    // 200 four-component values live at once take registers 0 to 199; value i
    // conflicts with value i + 1.
    interference_graph_context g;
    ASSERT_TRUE(_essl_interference_graph_init(&g, &pool));
    const int numregs = 256, n = 200;
    reservation_context *ctx = _essl_create_reservation_context(&pool, numregs, 1000, &g);
    ASSERT_NE(nullptr, ctx);
    std::vector<int> vars(n + 2);
    auto var = [&vars](int i) { return reinterpret_cast<node *>(&vars[i]); };
    for (int i = 0; i + 1 < n; ++i) ASSERT_TRUE(_essl_interference_graph_register_edge(&g, var(i), var(i + 1)));
    for (int i = 0; i < n; ++i) {
        live_range *r = range_of_points({{900, 0}, {100, 0xF}});
        r->var = var(i);
        swizzle_pattern swz = _essl_create_identity_swizzle(4);
        ASSERT_EQ(i, _essl_reservation_find_available_reg(ctx, r, &swz));
        ASSERT_TRUE(_essl_reservation_allocate_reg(ctx, r, i, &swz));
    }
    // Live elsewhere, a neighbour of values 0 and 1 skips their registers only.
    ASSERT_TRUE(_essl_interference_graph_register_edge(&g, var(n), var(0)));
    ASSERT_TRUE(_essl_interference_graph_register_edge(&g, var(n), var(1)));
    live_range *apart = range_of_points({{50, 0}, {20, 0xF}});
    apart->var = var(n);
    swizzle_pattern swz = _essl_create_identity_swizzle(4);
    ctx->search_work = 0;
    EXPECT_EQ(2, _essl_reservation_find_available_reg(ctx, apart, &swz));
    // Its edges are walked once, not the 200 given registers for each register.
    EXPECT_LE(ctx->search_work, 200u) << ctx->search_work;
    // One live with all of them goes above them.
    live_range *across = range_of_points({{950, 0}, {50, 0xF}});
    across->var = var(n + 1);
    EXPECT_EQ(n, _essl_reservation_find_available_reg(ctx, across, &swz));
}

}  // namespace
}  // namespace backend_test
