// Joining the empty join blocks of nested ifs: each join hands the sources of
// the inner join's phis on to the outer join's phis. Copying those sources at
// every level cost the nesting depth squared for every assigned value; moving
// them keeps the work per value linear in the depth. What is left growing with
// the depth squared is retargeting the accumulated predecessors, once per
// join and not per value.
#include <gtest/gtest.h>

#include <string>

#include "middle/optimise_basic_blocks.h"
#include "tests/support/essl/loop_exits.h"

namespace {

// n values assigned inside d nested ifs and read after them.
std::string nested_assignments(int n, int d)
{
    std::string src = "precision mediump float;\nuniform float u;\nvoid main() {\nfloat x = u;\n";
    for (int i = 0; i < n; ++i) src += "float a" + std::to_string(i) + " = u;\n";
    for (int k = 0; k < d; ++k) src += "if (x > 0.1) {\n";
    for (int i = 0; i < n; ++i) src += "a" + std::to_string(i) + " = x * " + std::to_string(i) + ".0;\n";
    src += std::string(d, '}') + "\nfloat r = 0.0;\n";
    for (int i = 0; i < n; ++i) src += "r += a" + std::to_string(i) + ";\n";
    return src + "gl_FragColor = vec4(r);\n}\n";
}

}  // namespace

TEST(NestedJoinCost, PhiSourcesMoveOutwardInLinearWorkPerValue)
{
    const auto work = [](int d) {
        return essl_work::compile_counting(nested_assignments(40, d), true, essl::_essl_optimise_basic_block_joins_walked,
                                           true);
    };
    const unsigned long long small = work(25), large = work(100);
    EXPECT_GT(small, 0u);
    // Four times the depth: about sixfold here (the per-join part of 40 values
    // and the small quadratic part); copying every level's sources grew it
    // fourteenfold.
    EXPECT_LE(large, 8 * small) << "small " << small << " large " << large;
}
