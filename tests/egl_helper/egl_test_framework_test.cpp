// The EGL suites' shared pieces against the stand-in EGL: window configuration choice with the
// requested pixel format, error names, PPM files and pixmap grids.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "egl_framework.h"
#include "fake_egl.h"
#include "test_support.h"

namespace {

// Runs the shared EGL test helpers against the in-memory EGL of fake_egl. The fixture loads three
// configurations, and its tests compare both the handle a helper returns and the attribute list it
// handed to eglChooseConfig, which the fake records. The tests without the fixture cover error
// names, the text of a written PPM file and the cell layout of a pixmap grid.
class WindowConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_egl::reset();
        // Entry 0 also meets a 5, 6, 5 minimum and is listed first, so taking the first match
        // would pick the wrong one. Entry 2 differs from entry 1 in its surface type alone.
        fake_egl::configs = {{8, 8, 8, 0, 4, EGL_WINDOW_BIT, 0},
                             {5, 6, 5, 0, 4, EGL_WINDOW_BIT, 0},
                             {5, 6, 5, 0, 4, EGL_PIXMAP_BIT, 0}};
        // The specifier is a plain struct member with no initialiser, so fields not set below
        // would otherwise hold garbage.
        memset(&spec, 0, sizeof spec);
        spec.api_parameters = create_egl_test_parameters(&rs.get()->fixture_pool);
        rs.get()->test_spec = &spec;
    }
    recording_suite rs;
    test_specifier spec;
};

TEST_F(WindowConfig, NullListAsksForTheRequestedWindowFormatAndTakesAnExactMatch)
{
    EGLConfig config = NULL;
    ASSERT_EQ(EGL_TRUE, egl_test_get_window_config_with_attributes(rs.get(), (EGLDisplay)1, NULL, &config));
    EXPECT_EQ(fake_egl::handle(1), config);
    // No pixel format was set before this call, so 5, 6, 5, 0 is what fresh parameters ask for.
    const std::vector<EGLint> wanted = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RED_SIZE, 5, EGL_GREEN_SIZE, 6,
                                        EGL_BLUE_SIZE, 5, EGL_ALPHA_SIZE, 0, EGL_NONE};
    EXPECT_EQ(wanted, fake_egl::last_attributes);
}

TEST_F(WindowConfig, CallerValuesAreCompletedAndOverridden)
{
    EGLint list[] = {EGL_SURFACE_TYPE, EGL_PIXMAP_BIT, EGL_RED_SIZE, 8, EGL_NONE};
    // A marker value, so that a failed choice can be seen to leave the output alone.
    EGLConfig config = (EGLConfig)0x99;
    EXPECT_EQ(EGL_FALSE, egl_test_get_window_config_with_attributes(rs.get(), (EGLDisplay)1, list, &config));
    EXPECT_EQ((EGLConfig)0x99, config);
    // The window bit is added to the caller's pixmap bit, red 8 is replaced by 5 in place, and the
    // missing sizes are appended. No table entry has both surface bits, hence the EGL_FALSE above.
    const std::vector<EGLint> wanted = {EGL_SURFACE_TYPE, EGL_PIXMAP_BIT | EGL_WINDOW_BIT, EGL_RED_SIZE, 5,
                                        EGL_GREEN_SIZE, 6, EGL_BLUE_SIZE, 5, EGL_ALPHA_SIZE, 0, EGL_NONE};
    EXPECT_EQ(wanted, fake_egl::last_attributes);

    // The entries have alpha 0, so a minimum of 4 leaves no candidate.
    egl_test_set_window_pixel_format(rs.get(), 4, 4, 4, 4);
    EXPECT_EQ(EGL_FALSE, egl_test_get_window_config_with_attributes(rs.get(), (EGLDisplay)1, NULL, &config));
    EXPECT_EQ((EGLConfig)0x99, config);
    EXPECT_TRUE(rs.messages(result_status_fail).empty());

    // Green -1 sets no demand on that channel, so entry 0 with 8, 8, 8, 0 matches.
    egl_test_set_window_pixel_format(rs.get(), 8, -1, 8, 0);
    EXPECT_EQ(EGL_TRUE, egl_test_verify_config_matches_requested_window_pixel_format(rs.get(), (EGLDisplay)1,
                                                                                    fake_egl::handle(0)));
    EXPECT_EQ(EGL_TRUE, egl_test_get_window_config(rs.get(), (EGLDisplay)1, 4, &config));
    EXPECT_EQ(fake_egl::handle(0), config);
}

TEST(EglFramework, ErrorNames)
{
    EXPECT_STREQ("EGL_SUCCESS", egl_error_string(0x3000));
    EXPECT_STREQ("EGL_BAD_MATCH", egl_error_string(0x3009));
    EXPECT_STREQ("EGL_CONTEXT_LOST", egl_error_string(0x300E));
    // One past the last named code; -1 below probes the other side of the range.
    EXPECT_STREQ("Unknown error", egl_error_string(0x300F));
    EXPECT_STREQ("Unknown error", egl_error_string(-1));
}

TEST(EglFramework, PpmFilesAreWrittenBottomUp)
{
    char name[] = "/tmp/egl_framework_ppm_XXXXXX";
    // mkstemp rewrites the X characters in place, so the name has to be a writable array.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    u8 rgb[2 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(0, ppm_save(name, rgb, 2, 2));
    FILE *f = fopen(name, "r");
    ASSERT_NE(nullptr, f);
    char text[128] = {0};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    unlink(name);
    EXPECT_EQ("P3\n2 2\n255\n7 8 9 10 11 12\n1 2 3 4 5 6\n", std::string(text, n));
    EXPECT_EQ(1, ppm_save(NULL, rgb, 2, 2));
    EXPECT_EQ(1, ppm_save("/no/such/dir/x.ppm", rgb, 2, 2));
}

TEST(EglFramework, GridGivesTheRemainderToTheLastColumnAndRow)
{
    recording_suite rs;
    EGLNativePixmapType pixmap = NULL;
    ASSERT_EQ(EGL_TRUE, egl_helper_create_nativepixmap(rs.get(), 10, 10, DISPLAY_FORMAT_RGB565, &pixmap));
    const u32 colors[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    egl_pixmap_fill_grid(rs.get(), pixmap, colors, 3, 3, DISPLAY_FORMAT_RGB565);
    const u16 *data = static_cast<const fbdev_pixmap *>(pixmap)->data;
    // 10 / 3 gives cells 3 wide, starting at 0, 3 and 6; the last one runs on to 9 and is 4 wide.
    // Rows split the same way.
    const int band[10] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 2};
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) EXPECT_EQ(colors[band[y] * 3 + band[x]], data[y * 10 + x]) << x << "," << y;
    }
    egl_helper_free_nativepixmap(pixmap);
}

} // namespace
