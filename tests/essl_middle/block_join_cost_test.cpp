// The block join walks a number of list entries linear in the graph: a loop
// with many breaks sends many blocks into one join point, and no join may walk
// that point's predecessors or the sources of its phis again.
#include <gtest/gtest.h>

#include "middle/optimise_basic_blocks.h"
#include "tests/support/essl/loop_exits.h"

TEST(BlockJoinCost, ManyBlocksIntoOneJoinPointWalkLinearly)
{
    for (const bool fragment : {true, false}) {
        SCOPED_TRACE(fragment ? "fragment" : "vertex");
        essl_work::loop_exits_options o;
        o.fragment = fragment;
        o.if_else_chains = true;
        // A long vertex shader is refused for its length, after the middle end.
        const auto work = [&](int n) {
            return essl_work::compile_counting(essl_work::loop_exits(n, o), fragment,
                                               essl::_essl_optimise_basic_block_joins_walked, fragment);
        };
        essl_work::expect_linear_growth(work(60), work(480), 200);
    }
}
