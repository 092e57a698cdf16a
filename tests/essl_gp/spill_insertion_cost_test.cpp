// Words inserted for work-register spill code: every temporary the spill pass
// creates has its positions kept up to date while words go in. Shifting all of
// them at every insertion cost the insertions times the temporaries; a
// temporary that is not being worked on follows its words instead.
#include <gtest/gtest.h>

#include <string>

#include "backend/liveness.h"
#include "tests/support/essl/loop_exits.h"

namespace {

// n vectors live at once, far more than the bypass network holds: most are
// spilled, and their loads and stores need words of their own.
std::string values_live_at_once(int n)
{
    std::string src = "attribute vec4 a;\nuniform vec4 u;\nvoid main() {\n";
    for (int i = 0; i < n; ++i) src += "vec4 t" + std::to_string(i) + " = a * " + std::to_string(i) + ".5 + u;\n";
    src += "vec4 s = t0;\n";
    for (int i = 1; i < n; ++i) src += "s = s * t" + std::to_string(i) + " + t" + std::to_string(n - i) + ";\n";
    return src + "gl_Position = s;\n}\n";
}

}  // namespace

TEST(SpillInsertionCost, TemporariesFollowInsertedWordsInLinearWork)
{
    // The larger program runs out of work registers, after the spill passes.
    const auto work = [](int n, bool compiles) {
        return essl_work::compile_counting(values_live_at_once(n), false, essl::_essl_liveness_insertion_work, compiles);
    };
    const unsigned long long small = work(30, true), large = work(120, false);
    EXPECT_GT(small, 0u);
    // Four times the values: linear work grows fourfold, shifting every
    // temporary at every insertion about fifteenfold.
    EXPECT_LE(large, 6 * small + 2000) << "small " << small << " large " << large;
}
