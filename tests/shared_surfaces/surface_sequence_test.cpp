// Random operation sequences over surfaces, images and surface tracking (see
// surface_sequence_support.h). More seeds run with VORA_SURFACES_SEEDS="first,count".
#include <stdio.h>
#include <stdlib.h>

#include "surface_sequence_support.h"

namespace {

using namespace surfaces_test;

class SurfaceSequences : public SurfaceTest {};

TEST_F(SurfaceSequences, SeedsEndWithEverythingReturned)
{
    unsigned first = 1, count = 40;
    const char *env = getenv("VORA_SURFACES_SEEDS");
    if (nullptr != env && 2 != sscanf(env, "%u,%u", &first, &count)) return;
    for (u32 seed = first; seed < first + count; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        {
            StdoutCapture quiet;
            SurfaceSequence sequence(seed, ctx_);
            sequence.run(500);
            sequence.finish();
        }
        EXPECT_EQ(0u, allocated()) << "GPU memory leaked";
        if (HasFailure()) return;
    }
}

} // namespace
