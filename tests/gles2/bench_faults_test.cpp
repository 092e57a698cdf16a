// Faults of the GLES2 test support: command-line sizes the window system cannot take.
#include <gtest/gtest.h>

#include <string.h>

#include "gl2_framework_parameters.h"

namespace {

class CustomSize : public ::testing::Test {
protected:
    void SetUp() override
    {
        memcpy(saved_, gles_default_config_list, sizeof(saved_));
        memset(&spec_, 0, sizeof(spec_));
        ASSERT_EQ(gles2_parse_args(&spec_, nullptr, nullptr), 1);
    }
    void TearDown() override { memcpy(gles_default_config_list, saved_, sizeof(saved_)); }

    gles_framework_config saved_[8];
    test_specifier spec_;
};

using CustomSizeDeathTest = CustomSize;

/* A negative size used to wrap to a huge unsigned one, and the graphics library crashed on the
 * window made from it. */
TEST_F(CustomSizeDeathTest, SizesOutsideTheWindowLimitsAreRefused)
{
    for (const char *arg : {"--width=-3", "--height=-1", "--width=0", "--height=", "--width=4097",
                            "--height=99999999999999999999", "--width=x12"}) {
        EXPECT_EXIT(gles2_parse_args(&spec_, nullptr, arg), ::testing::ExitedWithCode(1), "") << arg;
    }
}

TEST_F(CustomSize, SizesWithinTheLimitsAreStored)
{
    ASSERT_EQ(gles2_parse_args(&spec_, nullptr, "--width=4096"), 1);
    ASSERT_EQ(gles2_parse_args(&spec_, nullptr, "--height=1"), 1);
    EXPECT_EQ(gles_default_config_list[0].width, 4096u);
    EXPECT_EQ(gles_default_config_list[0].height, 1u);
    EXPECT_EQ(spec_.first_fixture, 0);
    EXPECT_EQ(spec_.last_fixture, 0);
}

} // namespace
