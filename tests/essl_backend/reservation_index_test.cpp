// The reservation table finds the segment a live range starts in through an
// index of segment start positions. A table with the index switched off walks
// the segment list instead; both must give the same registers, swizzles and
// free permutations for the same sequence of ranges.
#include <random>
#include <vector>

#include "backend/reservation.h"
#include "backend_support.h"

using namespace essl;

namespace backend_test {
namespace {

class ReservationIndex : public BackendTest {
protected:
    // A range from `start` down, with points at falling positions (some
    // sharing a position) and gaps where nothing is live.
    live_range *random_range(std::mt19937 &rng, int start)
    {
        live_delimiter *head = nullptr, **tail = &head;
        int pos = start;
        const int n = 2 + static_cast<int>(rng() % 6);
        for (int k = 0; k < n && pos >= 0; ++k) {
            live_delimiter *d = _essl_liveness_new_delimiter(&pool, nullptr, k == n - 1 ? LIVE_DEF : LIVE_USE, pos);
            EXPECT_NE(d, nullptr);
            d->live_mask = k == n - 1 || rng() % 5 == 0 ? 0u : 1u + rng() % 15;
            d->mask = d->live_mask;
            *tail = d;
            tail = &d->next;
            if (rng() % 4 != 0) pos -= 1 + static_cast<int>(rng() % (rng() % 3 == 0 ? 3000 : 40));
        }
        live_range *r = _essl_liveness_new_live_range(&pool, nullptr, head);
        EXPECT_NE(r, nullptr);
        r->locked = rng() % 8 == 0;
        return r;
    }

    struct outcome {
        int reg;
        signed char swz[4];
        std::vector<int> perms;
        bool operator==(const outcome &o) const
        {
            return reg == o.reg && perms == o.perms && swz[0] == o.swz[0] && swz[1] == o.swz[1] &&
                   swz[2] == o.swz[2] && swz[3] == o.swz[3];
        }
    };

    std::vector<outcome> run(const std::vector<live_range *> &ranges, int numregs, int first_position, bool indexed)
    {
        reservation_context *ctx = _essl_create_reservation_context(&pool, numregs, first_position, nullptr);
        EXPECT_NE(ctx, nullptr);
        if (ctx == nullptr) return {};
        if (indexed) {
            EXPECT_GT(ctx->index_size, first_position);
        } else {
            ctx->index_size = 0;
        }
        std::vector<outcome> out;
        for (live_range *r : ranges) {
            outcome o{};
            for (int reg = 0; reg < numregs; ++reg)
                o.perms.push_back(_essl_reservation_find_available_permutations(ctx, r, reg));
            swizzle_pattern swz = _essl_create_identity_swizzle(4);
            o.reg = _essl_reservation_find_available_reg(ctx, r, &swz);
            for (int c = 0; c < 4; ++c) o.swz[c] = swz.indices[c];
            if (o.reg >= 0) {
                EXPECT_TRUE(_essl_reservation_allocate_reg(ctx, r, o.reg, &swz));
            }
            out.push_back(o);
        }
        return out;
    }
};

TEST_F(ReservationIndex, IndexedLookupMatchesListWalk)
{
    // Program sizes below one index word, across several summary words, and
    // ranges starting at the very top, at 0 and in between.
    const struct {
        int first_position;
        int numregs;
        unsigned n_ranges;
    } cases[] = {{39, 2, 40}, {639, 4, 200}, {20009, 4, 400}, {300009, 3, 300}};
    for (const auto &c : cases) {
        std::mt19937 rng(static_cast<unsigned>(c.first_position));
        std::vector<live_range *> ranges;
        for (unsigned i = 0; i < c.n_ranges; ++i) {
            const unsigned pick = rng() % 8;
            const int start = pick == 0 ? c.first_position : pick == 1 ? static_cast<int>(rng() % 8)
                                                                       : static_cast<int>(rng() % (c.first_position + 1));
            ranges.push_back(random_range(rng, start));
        }
        const std::vector<outcome> walked = run(ranges, c.numregs, c.first_position, false);
        const std::vector<outcome> indexed = run(ranges, c.numregs, c.first_position, true);
        ASSERT_EQ(walked.size(), ranges.size());
        int allocated = 0;
        for (size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_TRUE(walked[i] == indexed[i]) << "first position " << c.first_position << ", range " << i;
            allocated += walked[i].reg >= 0;
        }
        // Both outcomes occur, so the searches really walk taken segments.
        EXPECT_GT(allocated, 0);
        EXPECT_LT(allocated, static_cast<int>(ranges.size()));
    }
}

}  // namespace
}  // namespace backend_test
