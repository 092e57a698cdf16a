// Constant folding walks a number of phi sources linear in the graph: a loop
// with many breaks sends many blocks into one exit whose phis each take a
// source from every break, and no block may walk the sources of all the others.
#include <gtest/gtest.h>

#include "middle/optimise_constant_fold.h"
#include "tests/support/essl/loop_exits.h"

TEST(ConstantFoldCost, ManyBreaksIntoOneExitWalkPhiSourcesLinearly)
{
    for (const bool fragment : {true, false}) {
        SCOPED_TRACE(fragment ? "fragment" : "vertex");
        essl_work::loop_exits_options o;
        o.fragment = fragment;
        o.folding_breaks = true;
        const auto work = [&](int n) {
            return essl_work::compile_counting(essl_work::loop_exits(n, o), fragment,
                                               essl::_essl_optimise_constant_fold_phi_sources_walked, false);
        };
        essl_work::expect_linear_growth(work(60), work(480), 100);
    }
}
