// Shaders with one loop of many conditional breaks, and a compile that reports
// how far one of the compiler's work counters moved: the cost tests compare
// the work at two sizes against linear growth.
#ifndef ESSL_TEST_LOOP_EXITS_H
#define ESSL_TEST_LOOP_EXITS_H

#include <string>

namespace essl_work {

struct loop_exits_options {
    bool fragment = true;
    // After the loop, n if/else chains that each join where they started.
    bool if_else_chains = false;
    // After every fifth break, one whose condition folds to false.
    bool folding_breaks = false;
};

// A loop with n conditional breaks, each updating the carried values.
std::string loop_exits(int n, const loop_exits_options &o);

// Compiles src (fragment or vertex) and returns how far counter() moved;
// expects the compile to succeed when expect_success is set.
unsigned long long compile_counting(const std::string &src, bool fragment, unsigned long long (*counter)(),
                                    bool expect_success);

// The work at 480 exits against the work at 60: a linear walk grows eightfold,
// a walk over a join point's sources per predecessor sixty-four-fold.
void expect_linear_growth(unsigned long long small, unsigned long long large, unsigned long long per_exit_cap);

// expect_linear_growth for the work counter() moves while compiling the
// shape at 60 and at 480 exits, as a fragment and as a vertex shader (the
// shape's own `fragment` is ignored). Fragment compiles must succeed when
// fragment_must_compile; long vertex shaders are refused for their length,
// after the compiler's passes have run.
void expect_linear_in_exits(loop_exits_options o, unsigned long long (*counter)(), bool fragment_must_compile,
                            unsigned long long per_exit_cap);

}  // namespace essl_work

#endif
