// Failing the n-th allocation of the framework passes, for every n, ends in a
// clean failure: liveness, phi elimination, graph colouring and reservation on
// one program, each run in a pool whose tracker fails at n.
#include <cstdlib>

#include "backend/eliminate_phi_nodes.h"
#include "backend/graph_coloring.h"
#include "backend/reservation.h"
#include "backend_support.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

using AllocationSweep = BackendTest;

// Runs the passes in the order they depend on, sharing one liveness context. ESSL_CHECK leaves at
// the first failed step, so MEM_OK means that all of them went through. A failed run can leave p
// partly rewritten, so each call needs a new program.
memerr run_passes(toy_program &p, mempool *pool, error_context *err)
{
    liveness_context *ctx =
        _essl_liveness_create_context(pool, p.cfg, nullptr, toy_block_handler, &p, toy_mask_from_node, err);
    ESSL_CHECK(ctx);
    ESSL_CHECK(_essl_liveness_calculate_live_ranges(ctx));
    ESSL_CHECK(_essl_eliminate_phi_nodes(pool, ctx, toy_insert_move, nullptr));
    ESSL_CHECK(_essl_liveness_fix_dead_definitions(pool, ctx->var_ranges, nullptr));
    // Filled in by the colouring but not read here, as only the return value reports a failed
    // allocation.
    essl_bool ok = 0;
    ESSL_CHECK(_essl_sort_live_ranges_by_graph_coloring(
        pool, ctx, 4, [](graph_coloring_context *, live_range *) { return 1; }, nullptr, &ok,
        _essl_graph_coloring_default_is_definitely_colorable, nullptr, nullptr, nullptr));
    reservation_context *res = _essl_create_reservation_context(
        pool, 64, _essl_liveness_block_top(p.cfg->entry_block), nullptr);
    ESSL_CHECK(res);
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
        swizzle_pattern swz;
        int reg = _essl_reservation_find_available_reg(res, r, &swz);
        // A negative register means that none fits; the range is then skipped and the run goes on.
        if (reg >= 0) ESSL_CHECK(_essl_reservation_allocate_reg(res, r, reg, &swz));
    }
    return MEM_OK;
}

TEST_F(AllocationSweep, EveryFailureIsClean)
{
    for (unsigned seed : {3u, 17u}) {
        unsigned failures = 0;
        bool succeeded = false;
        // Ends at the first n that the run no longer reaches: with 40 counted allocations, 1 to 40
        // fail and 41 succeeds.
        for (unsigned n = 1; n < 2000 && !succeeded; ++n) {
            // The same seed for each n rebuilds the same program, so only the failing allocation
            // differs.
            std::mt19937 rng(seed);
            // The program and the error context use the fixture's tracker, out of reach of the
            // injected failure.
            mempool program_pool;
            ASSERT_TRUE(_essl_mempool_init(&program_pool, 0, &tracker));
            toy_program p;
            toy_random_program(p, &program_pool, rng);
            error_context err{};
            ASSERT_TRUE(_essl_error_init(&err, &program_pool, "", nullptr, 0));

            mempool_tracker t;
            _essl_mempool_tracker_init(&t, tracker.alloc, tracker.free);
            mempool pass_pool;
            ASSERT_TRUE(_essl_mempool_init(&pass_pool, 1024, &t));
            // Counted from here, so that the allocations of the pool's own set-up are not among
            // those that fail.
            t.fail_on_allocation = t.allocations + n;
            succeeded = run_passes(p, &pass_pool, &err) != 0;
            if (!succeeded) {
                // A run that fails for another reason than memory is caught here.
                EXPECT_TRUE(t.out_of_memory_encountered);
                ++failures;
            }
            // Reached after failed runs too, so tearing down a half-finished run is part of the
            // test.
            _essl_mempool_destroy(&pass_pool);
            _essl_mempool_destroy(&program_pool);
        }
        // Without this, a sweep stopped by the cap of 2000 would pass.
        EXPECT_TRUE(succeeded);
        EXPECT_GT(failures, 10u);
    }
}

}  // namespace
}  // namespace backend_test
