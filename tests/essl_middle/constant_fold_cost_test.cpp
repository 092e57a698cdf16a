// Constant folding walks a number of phi sources linear in the graph: a loop
// with many breaks sends many blocks into one exit whose phis each take a
// source from every break, and no block may walk the sources of all the others.
#include <gtest/gtest.h>

#include "middle/optimise_constant_fold.h"
#include "tests/support/essl/loop_exits.h"

TEST(ConstantFoldCost, ManyBreaksIntoOneExitWalkPhiSourcesLinearly)
{
    essl_work::loop_exits_options o;
    o.folding_breaks = true;
    essl_work::expect_linear_in_exits(o, essl::_essl_optimise_constant_fold_phi_sources_walked, false, 100);
}
