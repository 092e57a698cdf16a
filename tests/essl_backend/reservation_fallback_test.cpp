// The reservation table keeps what is taken in a position tree while its index
// of segment starts works, and falls back to the segments' own masks when the
// index gives out (a segment starting outside the function's positions) or a
// segment is inserted by hand. Switching over in the middle of an allocation
// must give the same registers, swizzles and free permutations as a table that
// walked the segment list from the start.
#include <random>
#include <vector>

#include "backend/reservation.h"
#include "backend_support.h"

using namespace essl;

namespace backend_test {
namespace {

class ReservationFallback : public BackendTest {
protected:
    live_range *random_range(std::mt19937 &rng, int top)
    {
        std::vector<std::pair<int, unsigned>> points;
        int pos = static_cast<int>(rng() % (top + 1));
        const int n = 2 + static_cast<int>(rng() % 5);
        for (int k = 0; k < n && pos >= 0; ++k) {
            points.push_back({pos, k == n - 1 || rng() % 5 == 0 ? 0u : 1u + rng() % 15});
            if (rng() % 4 != 0) pos -= 1 + static_cast<int>(rng() % 60);
        }
        live_range *r = range_of_points(points);
        r->locked = rng() % 8 == 0;
        return r;
    }

    enum class switch_over { none, segment_below_zero, inserted_segment };

    // Allocates the ranges in turn, recording what each search finds; halfway
    // through, `how` makes the table leave its index.
    std::vector<std::vector<int>> run(const std::vector<live_range *> &ranges, int numregs, int first_position,
                                      bool indexed, switch_over how)
    {
        reservation_context *ctx = _essl_create_reservation_context(&pool, numregs, first_position, nullptr);
        EXPECT_NE(ctx, nullptr);
        if (ctx == nullptr) return {};
        if (!indexed) ctx->index_size = 0;
        std::vector<std::vector<int>> out;
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (i == ranges.size() / 2) {
                if (how == switch_over::segment_below_zero) {
                    // A stretch ending below position 0 splits a segment there.
                    live_range *low = range_of_points({{3, 0}, {-2, 1}});
                    swizzle_pattern swz = _essl_create_identity_swizzle(1);
                    EXPECT_TRUE(_essl_reservation_allocate_reg(ctx, low, numregs - 1, &swz));
                } else if (how == switch_over::inserted_segment) {
                    // An empty segment at the first position below the middle where none starts.
                    bool inserted = false;
                    for (int q = first_position / 2; q > 0 && !inserted; --q) {
                        reg_reservation **at = &ctx->reservations;
                        while ((*at)->next != nullptr && (*at)->next->start_position >= q) at = &(*at)->next;
                        if ((*at)->start_position > q) {
                            EXPECT_TRUE(_essl_new_reservation(ctx, &(*at)->next, q));
                            inserted = true;
                        }
                    }
                    EXPECT_TRUE(inserted);
                }
                if (indexed && how != switch_over::none) {
                    EXPECT_TRUE(ctx->index_size == 0 || ctx->tree_leaves == 0);
                }
            }
            std::vector<int> o;
            for (int reg = 0; reg < numregs; ++reg) {
                o.push_back(_essl_reservation_find_available_permutations(ctx, ranges[i], reg));
            }
            swizzle_pattern swz = _essl_create_identity_swizzle(4);
            const int reg = _essl_reservation_find_available_reg(ctx, ranges[i], &swz);
            o.push_back(reg);
            for (int c = 0; c < 4; ++c) o.push_back(swz.indices[c]);
            if (reg >= 0) {
                EXPECT_TRUE(_essl_reservation_allocate_reg(ctx, ranges[i], reg, &swz));
            }
            out.push_back(o);
        }
        return out;
    }
};

TEST_F(ReservationFallback, LeavingTheIndexMidwayKeepsWhatIsTaken)
{
    for (switch_over how : {switch_over::none, switch_over::segment_below_zero, switch_over::inserted_segment}) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            std::mt19937 rng(seed);
            const int first_position = 200 + 900 * static_cast<int>(seed);
            const int numregs = 2 + static_cast<int>(seed % 3);
            std::vector<live_range *> ranges;
            for (unsigned i = 0; i < 160; ++i) ranges.push_back(random_range(rng, first_position));
            const auto walked = run(ranges, numregs, first_position, false, how);
            const auto indexed = run(ranges, numregs, first_position, true, how);
            ASSERT_EQ(walked.size(), ranges.size());
            int allocated = 0;
            for (size_t i = 0; i < ranges.size(); ++i) {
                EXPECT_EQ(walked[i], indexed[i]) << "seed " << seed << ", switch " << static_cast<int>(how) << ", range " << i;
                allocated += walked[i][numregs] >= 0;
            }
            EXPECT_GT(allocated, 0);
            EXPECT_LT(allocated, static_cast<int>(ranges.size()));
        }
    }
}

// A long range over many segments: what it finds free must account for every
// segment it crosses, however the table looks them up.
TEST_F(ReservationFallback, LongRangeSeesEveryTakenStretch)
{
    reservation_context *ctx = _essl_create_reservation_context(&pool, 1, 5000, nullptr);
    ASSERT_NE(ctx, nullptr);
    // Component x taken in short stretches every 50 positions, y in one of them.
    for (int p = 4900; p > 100; p -= 50) {
        live_range *r = range_of_points({{p, 0}, {p - 10, 1}});
        swizzle_pattern swz = _essl_create_identity_swizzle(1);
        ASSERT_TRUE(_essl_reservation_allocate_reg(ctx, r, 0, &swz));
    }
    live_range *y = range_of_points({{2005, 0}, {1995, 2}});
    swizzle_pattern swz = _essl_create_identity_swizzle(2);
    ASSERT_TRUE(_essl_reservation_allocate_reg(ctx, y, 0, &swz));
    // A one-component value live from 4990 to 20 may go to z or w only.
    live_range *longer = range_of_points({{4990, 0}, {20, 1}});
    const unsigned perms = static_cast<unsigned>(_essl_reservation_find_available_permutations(ctx, longer, 0));
    for (unsigned p = 0; p < 24; ++p) {
        const int target = ctx->permutation_swizzles[p].indices[0];
        EXPECT_EQ((perms >> p & 1u) != 0, target == 2 || target == 3) << "permutation " << p;
    }
    // Just below the last stretch nothing is taken.
    EXPECT_EQ((1 << 24) - 1, _essl_reservation_find_available_permutations(ctx, range_of_points({{140, 0}, {20, 1}}), 0));
}

// Registers of conflicting variables: a neighbour's register is skipped, and a
// variable that conflicts with everything keeps every other one off its
// register and stays off theirs.
TEST_F(ReservationFallback, ConflictingVariablesKeepApart)
{
    interference_graph_context g;
    ASSERT_TRUE(_essl_interference_graph_init(&g, &pool));
    reservation_context *ctx = _essl_create_reservation_context(&pool, 4, 100, &g);
    ASSERT_NE(nullptr, ctx);
    int vars[5];
    std::vector<live_range *> r;
    for (int i = 0; i < 5; ++i) {
        r.push_back(range_of_points({{90 - 15 * i, 0}, {85 - 15 * i, 1}}));  // never live at the same time
        r.back()->var = reinterpret_cast<node *>(&vars[i]);
    }
    ASSERT_TRUE(_essl_interference_graph_register_wildcard_edge(&g, r[1]->var));
    ASSERT_TRUE(_essl_interference_graph_register_edge(&g, r[0]->var, r[2]->var));
    const int expected[5] = {0, 1, 2, 0, 3};
    for (int i = 0; i < 5; ++i) {
        if (i == 4) {
            ASSERT_TRUE(_essl_interference_graph_register_wildcard_edge(&g, r[4]->var));
        }
        swizzle_pattern swz = _essl_create_identity_swizzle(1);
        const int reg = _essl_reservation_find_available_reg(ctx, r[i], &swz);
        EXPECT_EQ(expected[i], reg) << "variable " << i;
        if (reg >= 0) {
            ASSERT_TRUE(_essl_reservation_allocate_reg(ctx, r[i], reg, &swz));
        }
    }
}

}  // namespace
}  // namespace backend_test
