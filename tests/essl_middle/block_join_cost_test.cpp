// The block join walks a number of list entries linear in the graph: a loop
// with many breaks sends many blocks into one join point, and no join may walk
// that point's predecessors or the sources of its phis again.
#include <gtest/gtest.h>

#include "middle/optimise_basic_blocks.h"
#include "tests/support/essl/loop_exits.h"

TEST(BlockJoinCost, ManyBlocksIntoOneJoinPointWalkLinearly)
{
    essl_work::loop_exits_options o;
    o.if_else_chains = true;
    essl_work::expect_linear_in_exits(o, essl::_essl_optimise_basic_block_joins_walked, true, 200);
}
