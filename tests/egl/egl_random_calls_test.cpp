// Random sequences of EGL calls from one thread (see egl_random_calls.h), with live, destroyed and
// made-up handles: only the errors each call can report, and nothing left at the end.
#include "egl_random_calls.h"

namespace {

using egl_random::scenario;

class EglRandomCalls : public ::testing::TestWithParam<scenario> {};

TEST_P(EglRandomCalls, OneThread) { egl_random::run(GetParam()); }

const scenario scenarios[] = {
    {11, 1, 3000, false},
    {12, 1, 3000, true},
    {13, 1, 3000, true, true},
};

INSTANTIATE_TEST_SUITE_P(Seeds, EglRandomCalls, ::testing::ValuesIn(scenarios));

} // namespace
