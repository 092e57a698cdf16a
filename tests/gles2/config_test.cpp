// The GLES2 program's configuration table and command line.
#include <gtest/gtest.h>

#include <string.h>

#include "gl2_framework_parameters.h"

namespace {

// Runs gles2_parse_args against the global configuration table and checks the fixture range it
// leaves in spec_ and the entries it rewrites. SetUp saves the table, then makes a call without
// arguments to put the defaults in place; later calls build on that state, since options add up
// from one call to the next. TearDown puts the table back, so no test sees another's options.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memcpy(saved_, gles_default_config_list, sizeof(saved_));
        memset(&spec_, 0, sizeof(spec_));
        spec_.last_fixture = -1;
        ASSERT_EQ(gles2_parse_args(&spec_, nullptr, nullptr), 1);
    }
    void TearDown() override { memcpy(gles_default_config_list, saved_, sizeof(saved_)); }
    void parse(const char *arg) { ASSERT_EQ(gles2_parse_args(&spec_, nullptr, arg), 1); }

    // Must match the table's length, entries 0 to 7: memcpy moves sizeof(saved_) bytes both ways.
    gles_framework_config saved_[8];
    test_specifier spec_;
};

TEST_F(ConfigTest, DefaultsRunConfigurationsOneToSevenWithDerivedNamesAndFlags)
{
    // Entry 0 is the one built from the command line, so a run with defaults starts at 1.
    EXPECT_EQ(spec_.first_fixture, 1);
    EXPECT_EQ(spec_.last_fixture, 7);
    EXPECT_EQ(spec_.api_parameters, (void *)gles_default_config_list);
    const char *name = nullptr;
    int w = 0, h = 0, rgba[4] = {0, 0, 0, 0}, ms = -1;
    unsigned flags = 0;
    ASSERT_EQ(gl2_get_config_information(3, &name, &w, &h, rgba, &ms, &flags), 0);
    EXPECT_STREQ(name, "'Khronos_non_standard_resolution' ( 47x113 5650 )");
    EXPECT_EQ(flags, 752u);
    EXPECT_EQ(w, 47);
    EXPECT_EQ(h, 113);
    EXPECT_EQ(ms, 0);
    ASSERT_EQ(gl2_get_config_information(6, &name, nullptr, nullptr, nullptr, nullptr, &flags), 0);
    EXPECT_STREQ(name, "'FBO' ( 128x128 5650 FBO )");
    ASSERT_EQ(gl2_get_config_information(7, &name, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "'32bit_16x' ( 128x128 8888 16xFSAA )");
    // 8 is one past the last entry; the call reports 1 instead of 0.
    EXPECT_EQ(gl2_get_config_information(8, &name, &w, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(ConfigTest, ConfigSelectsOneFixtureAndLaterCustomOptionsNarrowToTheCustomOne)
{
    parse("--config=FBO");
    EXPECT_EQ(spec_.first_fixture, 6);
    EXPECT_EQ(spec_.last_fixture, 6);
    // A size option switches the range from the selected 6 to entry 0, the one it changed.
    parse("--width=64");
    EXPECT_EQ(spec_.first_fixture, 0);
    EXPECT_EQ(spec_.last_fixture, 0);
    EXPECT_EQ(gles_default_config_list[0].pattern_flags, 609u);
    EXPECT_EQ(gles_default_config_list[0].width, 64u);
    parse("--width=128");
    EXPECT_EQ(gles_default_config_list[0].pattern_flags, 609u) << "derived flags are never removed";
}

TEST_F(ConfigTest, FormatDigitsAreRedBlueGreenAlphaAndClampedToEight)
{
    // The digits read red 5, blue 6, green 5, alpha 0, while the name prints red, green, blue,
    // alpha: 5560.
    parse("--format=5650");
    EXPECT_STREQ(gles_default_config_list[0].name, "'Commandline' ( 128x128 5560 )");
    parse("--format=9999");
    const gles_framework_config &c = gles_default_config_list[0];
    EXPECT_EQ(c.red_bits + c.green_bits + c.blue_bits + c.alpha_bits, 32u);
    // A character that is not a digit counts as 0: red 8, blue 0, green 8, alpha 0, shown as 8800
    // below.
    parse("--format=8x8a");
    EXPECT_EQ(c.red_bits, 8u);
    EXPECT_EQ(c.blue_bits, 0u);
    EXPECT_EQ(c.alpha_bits, 0u);
    parse("--16x");
    parse("--fbo");
    EXPECT_STREQ(c.name, "'Commandline' ( 128x128 8800 16xFSAA FBO )");
    EXPECT_EQ(c.pattern_flags & 258u, 258u);
}

TEST_F(ConfigTest, SuiteExclusionsAreStoredInTheSuite)
{
    suite s;
    memset(&s, 0, sizeof(s));
    gl2_set_config_exclusions(&s, CONFIG_FLAG_RENDER_TO_FBO | CONFIG_FLAG_FSAA);
    EXPECT_EQ(s.api_specific_fixture_filters, 258u);
}

using ConfigDeathTest = ConfigTest;

TEST_F(ConfigDeathTest, RefusedArgumentsEndTheProcess)
{
    EXPECT_EXIT(gles2_parse_args(&spec_, nullptr, "--format=565"), ::testing::ExitedWithCode(1), "");
    // This name belongs to entry 0, which --config does not accept.
    EXPECT_EXIT(gles2_parse_args(&spec_, nullptr, "--config=Commandline"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(gles2_parse_args(&spec_, nullptr, "--help"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(gles2_parse_args(&spec_, nullptr, "--list-configs"), ::testing::ExitedWithCode(0), "");
}

} // namespace
