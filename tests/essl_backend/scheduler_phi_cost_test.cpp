// Starting a block in the list scheduler walks the phi sources that leave it,
// not every source of its successors' phis: after a loop with many breaks one
// join point has a phi source from each of them.
#include <gtest/gtest.h>

#include "backend/abstract_scheduler.h"
#include "tests/support/essl/loop_exits.h"

TEST(SchedulerPhiSourceCost, BlockStartsWalkOnlyTheirOwnPhiSources)
{
    essl_work::loop_exits_options o;
    o.if_else_chains = true;
    essl_work::expect_linear_in_exits(o, essl::_essl_scheduler_phi_sources_walked, true, 100);
}
