// Starting a block in the list scheduler walks the phi sources that leave it,
// not every source of its successors' phis: after a loop with many breaks one
// join point has a phi source from each of them.
#include <gtest/gtest.h>

#include "backend/abstract_scheduler.h"
#include "tests/support/essl/loop_exits.h"

TEST(SchedulerPhiSourceCost, BlockStartsWalkOnlyTheirOwnPhiSources)
{
    for (const bool fragment : {true, false}) {
        SCOPED_TRACE(fragment ? "fragment" : "vertex");
        essl_work::loop_exits_options o;
        o.fragment = fragment;
        o.if_else_chains = true;
        // A long vertex shader is refused for its length, after scheduling.
        const auto work = [&](int n) {
            return essl_work::compile_counting(essl_work::loop_exits(n, o), fragment,
                                               essl::_essl_scheduler_phi_sources_walked, fragment);
        };
        essl_work::expect_linear_growth(work(60), work(480), 100);
    }
}
