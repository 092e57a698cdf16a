// Faults of the EGL test bench helpers: image files that cannot be written.
#include <gtest/gtest.h>

#include <unistd.h>

#include "egl_framework.h"

namespace {

/* The full device opens, but every write to it fails: the save must not report success. */
TEST(EglFrameworkFaults, PpmFileThatCannotBeWrittenFails)
{
    if (0 != access("/dev/full", W_OK)) GTEST_SKIP() << "no /dev/full";
    u8 rgb[2 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(1, ppm_save("/dev/full", rgb, 2, 2));
}

} // namespace
