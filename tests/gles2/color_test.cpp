// Colours compared at the framebuffer's precision, pixel reads, GL value names and the messages
// of the check forms.
#include <gtest/gtest.h>

#include "fake_gl.h"
#include "gl2_framework.h"
#include "gles2_test_support.h"

namespace {

// Checks how colours compare at framebuffer precision, how packed pixels turn into float colours,
// and what the check forms record when they fail. The comparisons take the channel widths from the
// shared fake_gl state, which keeps its values from one test to the next, so a test that compares
// first sets the bits it depends on. The message test uses RecordingSuite for a suite to record
// into and reads the texts back in order.
TEST(GlesColor, FiveBitChannelWidensAnEpsilonOfZeroToWholeSteps)
{
    fake_gl.bits[0] = fake_gl.bits[1] = fake_gl.bits[2] = 5;
    fake_gl.bits[3] = 0;
    const gles_color expected = gles_color_make_3f(0.5f, 0.5f, 0.5f);
    // At 5 bits 0.5 is 15.5 of 31 steps, so it lies between step 15, about 123.4 of 255, and step
    // 16, about 131.6. With an epsilon of zero the match still runs from 123 to 132, while 122 and
    // 133 fail.
    for (int v = 118; v <= 137; v++) {
        const gles_color fb = gles_color_make_3b((uint8_t)v, (uint8_t)v, (uint8_t)v);
        EXPECT_EQ(gles_fb_color_equal(fb, expected, 0.0f), v >= 123 && v <= 132 ? 1 : 0) << v;
    }
}

TEST(GlesColor, Rgb565AndAlphaHandling)
{
    const GLint rgb565[4] = {5, 6, 5, 0};
    memcpy(fake_gl.bits, rgb565, sizeof(rgb565));
    const gles_color red = gles_color_make_4b(255, 0, 0, 0);
    EXPECT_EQ(gles_fb_color_rgb_equal(red, gles_color_make_3f(1, 0, 0), 0.0f), 1);
    // 0.98 * 31 is 30.4, within one step of full red, so it still matches; 0.9 * 31 is 27.9, more
    // than three steps away, and does not.
    EXPECT_EQ(gles_fb_color_rgb_equal(red, gles_color_make_3f(0.98f, 0, 0), 0.0f), 1);
    EXPECT_EQ(gles_fb_color_rgb_equal(red, gles_color_make_3f(0.9f, 0, 0), 0.0f), 0);
    EXPECT_EQ(gles_fb_color_equal(red, gles_color_make_4f(1, 0, 0, 1), 0.0f), 1) << "no alpha bits: alpha ignored";
    // Once the framebuffer has alpha bits, the stored alpha of 0 no longer equals the expected 1;
    // the rgb form keeps ignoring it.
    fake_gl.bits[3] = 8;
    EXPECT_EQ(gles_fb_color_equal(red, gles_color_make_4f(1, 0, 0, 1), 0.0f), 0);
    EXPECT_EQ(gles_fb_color_rgb_equal(red, gles_color_make_4f(1, 0, 0, 1), 0.0f), 1);
    EXPECT_EQ(gles_colors_rgb_equal(gles_color_make_3f(0.5f, 0, 0), gles_color_make_3f(0.5f, 0, 0.25f), 0.2f), 0);
    const gles_color c = gles_color_clamp(gles_color_make_4f(-1, 2, 0.5f, 1));
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.g, 1.0f);
    EXPECT_EQ(c.b, 0.5f);
}

TEST(GlesPixels, PackedBufferReaders)
{
    // The two values differ only in the lowest bit, which is alpha in 5551, so the second pixel
    // loses alpha and keeps full colour.
    const uint16_t buf[2] = {0xFFFF, 0xFFFE};
    gles_color c = gles_buffer_us5551_get_pixel_color(buf, 2, 1, 0, 0);
    EXPECT_EQ(c.r + c.g + c.b + c.a, 4.0f);
    c = gles_buffer_us5551_get_pixel_color(buf, 2, 1, 1, 0);
    EXPECT_EQ(c.a, 0.0f);
    EXPECT_EQ(c.b, 1.0f);
    const uint16_t rgb565 = 0xF800;
    c = gles_buffer_us565_get_pixel_color(&rgb565, 1, 1, 0, 0);
    EXPECT_EQ(c.r, 1.0f);
    EXPECT_EQ(c.g, 0.0f);
    const uint16_t rgba4 = 0x0F0F;
    c = gles_buffer_us4444_get_pixel_color(&rgba4, 1, 1, 0, 0);
    EXPECT_EQ(c.g, 1.0f);
    EXPECT_EQ(c.a, 1.0f);
    EXPECT_EQ(c.r, 0.0f);
    // Two bytes a pixel, red then green: pixel 1 holds 255 and 51, and 51 / 255 is 0.2.
    const uint8_t rg[4] = {0, 0, 255, 51};
    c = gles_buffer_2b_get_pixel_color(rg, 2, 1, 1, 0);
    EXPECT_EQ(c.r, 1.0f);
    EXPECT_FLOAT_EQ(c.g, 0.2f);
    EXPECT_EQ(c.b, 0.0f);
    uint8_t rgba[2 * 2 * 4] = {};
    // Byte 14 is the blue of pixel (1, 1): row 1 of width 2 starts at pixel 2, plus 1, times 4
    // bytes, plus 2.
    rgba[(1 + 1 * 2) * 4 + 2] = 255;
    BackbufferImage img = {2, 2, rgba};
    EXPECT_EQ(gles_fb_get_pixel_color(&img, 1, 1).b, 1.0f);
    EXPECT_EQ(gles_buffer_4b_get_pixel_color(rgba, 2, 2, 1, 1).b, 1.0f);
}

TEST(GlesPixelsDeathTest, PositionOutsideThePictureEndsTheProcess)
{
    uint8_t rgba[4] = {};
    BackbufferImage img = {1, 1, rgba};
    EXPECT_DEATH(gles_fb_get_pixel_color(&img, 1, 0), "ASSERT\\(x < img->width\\) failed at testbench/api_tests/opengles2/gl2_framework:");
    EXPECT_DEATH(gles_buffer_1b_get_pixel_color(rgba, 1, 1, 0, -1), "ASSERT\\(y >= 0\\) failed");
}

TEST(GlesNames, EnumAndErrorNames)
{
    EXPECT_STREQ(get_glenum_name(0x8CD9), "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS");
    EXPECT_STREQ(get_glenum_name(0x8CD8), "unknown enum");
    EXPECT_STREQ(get_glenum_name(GL_TRIANGLES), "unknown enum");
    EXPECT_STREQ(get_glenum_name(0), "GL_NO_ERROR");
    EXPECT_STREQ(get_glenum_name(0x8D62), "GL_RGB565");
    EXPECT_STREQ(error_string(0x506), "GL_INVALID_FRAMEBUFFER_OPERATION");
    EXPECT_STREQ(error_string(0x503), "Unknown error");
}

using GlesChecks = RecordingSuite;

#define GLES_TEST_SOURCE "suite/source"

TEST_F(GlesChecks, FailureMessagesCarryValuesSourceAndLine)
{
    fake_gl.bits[0] = fake_gl.bits[1] = fake_gl.bits[2] = fake_gl.bits[3] = 8;
    uint8_t black[4] = {0, 0, 0, 255};
    BackbufferImage img = {1, 1, black};
    GLenum err = GL_NO_ERROR;
    // __LINE__ + 1 names the check directly below, so the two lines must stay adjacent.
    const int l1 = __LINE__ + 1;
    gles_assert_glenum_equal(suite_, err, GL_INVALID_ENUM);
    const int l2 = __LINE__ + 1;
    gles_assert_fb_pixel_rgb(suite_, img, 0, 0, gles_color_make_3f(1, 1, 1), gles_float_epsilon);
    // This pixel matches, so it records nothing: six checks leave five messages.
    gles_assert_fb_pixel_rgba(suite_, img, 0, 0, gles_color_make_4f(0, 0, 0, 1), gles_float_epsilon);
    int linkStatus = 0;
    const int l3 = __LINE__ + 1;
    gles_assert_int_equal(suite_, linkStatus, 1);
    const int l4 = __LINE__ + 1;
    gles_assert_nonzero(suite_, linkStatus);
    assert_returned_int(suite_, 0, 1280, "invalid func did not return expected value");
    const std::vector<std::string> m = messages();
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0], "GLenums differ -- err is GL_NO_ERROR (0x0), expected GL_INVALID_ENUM (0x500) (suite/source:" +
                        std::to_string(l1) + ")");
    EXPECT_EQ(m[1], "pixel at <0, 0> is <0.000, 0.000, 0.000>, expected <1.000, 1.000, 1.000>, epsilon 0.000010 "
                    "(suite/source:" + std::to_string(l2) + ")");
    EXPECT_EQ(m[2], "linkStatus is 0, expected 1 (suite/source:" + std::to_string(l3) + ")");
    EXPECT_EQ(m[3], "linkStatus is 0 (suite/source:" + std::to_string(l4) + ")");
    EXPECT_EQ(m[4], "invalid func did not return expected value returned: '0', expected '1280'");
}

} // namespace
