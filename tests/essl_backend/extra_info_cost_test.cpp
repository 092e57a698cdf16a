// The scheduling information walks a number of phi sources linear in the
// graph: a loop with many breaks sends many blocks into one exit whose phis
// each take a source from every break, and no block may walk the sources of
// all the others to find its own.
#include <gtest/gtest.h>

#include "backend/extra_info.h"
#include "tests/support/essl/loop_exits.h"

TEST(ExtraInfoCost, ManyBreaksIntoOneExitWalkPhiSourcesLinearly)
{
    const auto work = [](int n) {
        return essl_work::compile_counting(essl_work::loop_exits(n, {}), true,
                                           essl::_essl_calculate_extra_info_phi_sources_walked, true);
    };
    essl_work::expect_linear_growth(work(60), work(480), 100);
}
