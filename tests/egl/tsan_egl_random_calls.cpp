// Random sequences of EGL calls from several threads on one display (see egl_random_calls.h): no
// crash, no data race, no deadlock, only the errors each call can report, and nothing left after
// the display is terminated and the threads released.
#include "egl_random_calls.h"

namespace {

using egl_random::scenario;

class EglRandomCallsTsan : public ::testing::TestWithParam<scenario> {};

TEST_P(EglRandomCallsTsan, SharedDisplayFromSeveralThreads) { egl_random::run(GetParam()); }

/* Seeds 106 and 152 found the base context stored while the thread-state lookup read it, and a
 * surface's lock flag read by eglSurfaceAttrib while it was unlocked. */
const scenario scenarios[] = {
    {106, 3, 400, true},
    {152, 4, 400, false},
    {3, 4, 400, true},
    {4, 4, 400, true, true},
};

INSTANTIATE_TEST_SUITE_P(Seeds, EglRandomCallsTsan, ::testing::ValuesIn(scenarios));

} // namespace
