// A word inserted into a block moves the uses that the phis of its successors
// read from it back to the block's bottom; a use already there leaves its range
// as it is. Values assigned inside many nested ifs give every join phis for all
// of them, and a range correction per phi source per inserted word made such
// shaders cost the square of their nesting times their variables.
#include <gtest/gtest.h>

#include <string>

#include "backend/liveness.h"
#include "tests/support/essl/loop_exits.h"

namespace {

// n values assigned inside d nested ifs and all read after them.
std::string nested_assignments(int n, int d)
{
    std::string src = "precision mediump float;\nuniform float u;\nvoid main() {\nfloat x = u;\n";
    for (int i = 0; i < n; ++i) src += "float a" + std::to_string(i) + " = u;\n";
    for (int i = 0; i < d; ++i) src += "if (x > 0.1) {\n";
    for (int i = 0; i < n; ++i) src += "a" + std::to_string(i) + " = x * " + std::to_string(i) + ".0;\n";
    src += std::string(d, '}') + "\nfloat r = 0.0;\n";
    for (int i = 0; i < n; ++i) src += "r += a" + std::to_string(i) + ";\n";
    return src + "gl_FragColor = vec4(r);\n}\n";
}

}  // namespace

TEST(InsertionCorrectionCost, UsesAlreadyAtTheBottomLeaveTheirRanges)
{
    const auto work = [](int d) {
        return essl_work::compile_counting(nested_assignments(20, d), true,
                                           essl::_essl_liveness_insertion_correction_points, true);
    };
    const unsigned long long small = work(25), large = work(100);
    // Four times the nesting: each range is four times as long and there are
    // four times the phis, so corrections per insertion grow sixteenfold.
    EXPECT_LE(large, 8 * small + 20000) << "small " << small << " large " << large;
}
