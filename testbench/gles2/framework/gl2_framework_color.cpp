// Colours, framebuffer colour comparison, pixel reads and the check forms of the GLES2 suites.
// Apart from the framebuffer's bit depths this part needs nothing of the graphics library.
#include <math.h>
#include <stdio.h>

#include "gl2_framework.h"
#include "vora_tpi.h"

// Turns stored pixels into float colours and decides whether a pixel matches an expected colour at
// the precision the framebuffer can hold. A pixel check reads the pixel, gles_fb_color_equal asks
// GL for the channel depths, and channel_bounds turns the expected value and tolerance into a
// range of 8-bit values; a mismatch is formatted and handed to fail. The pixel readers test the
// position first and end the process when it is outside, whereas a wrong colour is only reported
// on the suite. Nothing is remembered between calls.
#define GLES_FRAMEWORK_SOURCE "testbench/api_tests/opengles2/gl2_framework"

const float gles_float_epsilon = 1e-5f;

namespace {

// Flushes before the abort so that the message is out whatever the abort does with open streams.
// Because of the noreturn mark, vora_tpi_abort must not come back.
[[noreturn]] void micro_assert_failed(const char *expr, const char *file, int line)
{
    fprintf(stderr, "ASSERT(%s) failed at %s:%d\n", expr, file, line);
    fflush(stderr);
    vora_tpi_abort();
}

// Unlike the standard assert, this does not depend on NDEBUG. The line it reports is the one where
// the macro stands, so for check_buffer_position it names the helper and not its caller.
#define micro_assert(expr) \
    do { \
        if (!(expr)) micro_assert_failed(#expr, GLES_FRAMEWORK_SOURCE, __LINE__); \
    } while (0)

// Must run before an offset is computed, because a negative coordinate would become a huge size_t.
// For a width or height of 0 no position passes, so reading from an empty picture ends the
// process.
void check_buffer_position(int width, int height, int x, int y)
{
    micro_assert(x >= 0);
    micro_assert(x < width);
    micro_assert(y >= 0);
    micro_assert(y < height);
}

/* 2^bits - 1 in single precision; a depth of 0 (or a negative one) gives 0. */
float channel_max(GLint bits)
{
    if (bits <= 0) return 0.0f;
    if (bits > 32) bits = 32;
    return ldexpf(1.0f, bits) - 1.0f;
}

/* Bounds of the 8-bit read-back values that an expected channel may take on a channel of
 * maximum m, widened by epsilon to whole steps of that channel. */
void channel_bounds(float expected, float epsilon, float m, float *lo, float *hi)
{
    // For expected 0.5, epsilon 0.00001 and a 5-bit channel (m = 31), the products are about
    // 15.4997 and 15.5003, which round outward to steps 15 and 16. Scaled to 8 bits these are
    // 123.4 and 131.6, so read-back values from 123 to 132 are accepted.
    float l = floorf((expected - epsilon) * m);
    float h = ceilf((expected + epsilon) * m);
    *lo = floorf(l / m * 255.0f);
    *hi = ceilf(h / m * 255.0f);
}

// Rounds the pixel down against the upper bound and up against the lower one, so a tiny float
// error in 255 * fb cannot reject a value on the edge. For a channel of depth 0 the bounds come
// from 0 / 0 and are NaN; both comparisons are then false and the channel passes with any value.
bool channel_outside(float fb, float lo, float hi)
{
    return floorf(255.0f * fb) > hi || ceilf(255.0f * fb) < lo;
}

} // namespace

gles_color gles_color_make_3f(float r, float g, float b)
{
    return gles_color{r, g, b, 1.0f};
}

gles_color gles_color_make_4f(float r, float g, float b, float a)
{
    return gles_color{r, g, b, a};
}

// Divides in double and rounds once to float, so 255 gives exactly 1.0 and 128 about 0.50196.
gles_color gles_color_make_4b(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return gles_color{(float)(r / 255.0), (float)(g / 255.0), (float)(b / 255.0), (float)(a / 255.0)};
}

gles_color gles_color_make_3b(uint8_t r, uint8_t g, uint8_t b)
{
    return gles_color{(float)(r / 255.0), (float)(g / 255.0), (float)(b / 255.0), 1.0f};
}

// Works on its own copy, so the caller's colour is unchanged. A NaN channel fails both comparisons
// and stays NaN.
gles_color gles_color_clamp(gles_color col)
{
    float *c[4] = {&col.r, &col.g, &col.b, &col.a};
    for (float *p : c) {
        if (*p < 0.0f) *p = 0.0f;
        if (*p > 1.0f) *p = 1.0f;
    }
    return col;
}

// The differences must be at most epsilon, so an exact match passes with epsilon 0, while a NaN in
// any compared channel makes the colours unequal.
int gles_colors_rgb_equal(gles_color c1, gles_color c2, float epsilon)
{
    return fabsf(c1.r - c2.r) <= epsilon && fabsf(c1.g - c2.g) <= epsilon && fabsf(c1.b - c2.b) <= epsilon;
}

int gles_fb_color_equal(gles_color fb_color, gles_color expected, float epsilon)
{
    // Starting from 0 gives a defined depth even when a query stores nothing.
    GLint bits[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_RED_BITS, &bits[0]);
    glGetIntegerv(GL_GREEN_BITS, &bits[1]);
    glGetIntegerv(GL_BLUE_BITS, &bits[2]);
    glGetIntegerv(GL_ALPHA_BITS, &bits[3]);
    const float fb[4] = {fb_color.r, fb_color.g, fb_color.b, fb_color.a};
    const float ex[4] = {expected.r, expected.g, expected.b, expected.a};
    for (int c = 0; c < 4; c++) {
        // Without alpha bits the framebuffer cannot keep a drawn alpha, so alpha is not compared.
        // Red, green and blue have already passed when this is reached.
        if (c == 3 && bits[3] < 1) return 1;
        float m = channel_max(bits[c]);
        float lo, hi;
        channel_bounds(ex[c], epsilon, m, &lo, &hi);
        if (channel_outside(fb[c], lo, hi)) return 0;
    }
    return 1;
}

int gles_fb_color_rgb_equal(gles_color fb_color, gles_color expected, float epsilon)
{
    // Both parameters are copies, so the caller's colours keep their alpha. Equal alphas of 1 fall
    // inside the bounds at any depth, which leaves the result to the other three channels.
    fb_color.a = 1.0f;
    expected.a = 1.0f;
    return gles_fb_color_equal(fb_color, expected, epsilon);
}

gles_color gles_fb_get_pixel_color(const BackbufferImage *img, int x, int y)
{
    micro_assert(x >= 0);
    micro_assert(x < img->width);
    micro_assert(y >= 0);
    micro_assert(y < img->height);
    // The casts come before the multiplication so that the offset is computed in size_t and a
    // large image does not overflow int.
    const uint8_t *p = img->test_mem_pool_data_buffer + ((size_t)x + (size_t)y * (size_t)img->width) * 4;
    return gles_color_make_4b(p[0], p[1], p[2], p[3]);
}

gles_color gles_buffer_4b_get_pixel_color(const uint8_t *buf, int width, int height, int x, int y)
{
    check_buffer_position(width, height, x, y);
    const uint8_t *p = buf + ((size_t)x + (size_t)width * (size_t)y) * 4;
    return gles_color_make_4b(p[0], p[1], p[2], p[3]);
}

gles_color gles_buffer_us565_get_pixel_color(const uint16_t *buf, int width, int height, int x, int y)
{
    check_buffer_position(width, height, x, y);
    unsigned v = buf[(size_t)x + (size_t)width * (size_t)y];
    // Red is the top five bits, green the middle six and blue the low five, each divided by its
    // own maximum. 0x8410 holds 16, 32 and 16, giving about 0.516, 0.508 and 0.516. The format has
    // no alpha, so it is set to 1.
    return gles_color{(float)(v >> 11) / 31.0f, (float)((v >> 5) & 63) / 63.0f, (float)(v & 31) / 31.0f, 1.0f};
}

gles_color gles_buffer_us5551_get_pixel_color(const uint16_t *buf, int width, int height, int x, int y)
{
    check_buffer_position(width, height, x, y);
    unsigned v = buf[(size_t)x + (size_t)width * (size_t)y];
    // Alpha is the lowest bit and comes out as exactly 0 or 1. 0x07C1 has all five green bits and
    // the alpha bit set, so it reads as opaque green.
    return gles_color{(float)(v >> 11) / 31.0f, (float)((v >> 6) & 31) / 31.0f, (float)((v >> 1) & 31) / 31.0f,
                      (float)(v & 1)};
}

gles_color gles_buffer_us4444_get_pixel_color(const uint16_t *buf, int width, int height, int x, int y)
{
    check_buffer_position(width, height, x, y);
    unsigned v = buf[(size_t)x + (size_t)width * (size_t)y];
    // Four bits per channel with red on top: 0xF08F gives red 1, green 0, blue 8/15 (about 0.533)
    // and alpha 1.
    return gles_color{(float)(v >> 12) / 15.0f, (float)((v >> 8) & 15) / 15.0f, (float)((v >> 4) & 15) / 15.0f,
                      (float)(v & 15) / 15.0f};
}

gles_color gles_buffer_3b_get_pixel_color(const uint8_t *buf, int width, int height, int x, int y)
{
    check_buffer_position(width, height, x, y);
    const uint8_t *p = buf + ((size_t)width * (size_t)y + (size_t)x) * 3;
    return gles_color_make_3b(p[0], p[1], p[2]);
}

gles_color gles_buffer_2b_get_pixel_color(const uint8_t *buf, int width, int height, int x, int y)
{
    check_buffer_position(width, height, x, y);
    const uint8_t *p = buf + ((size_t)x + (size_t)width * (size_t)y) * 2;
    // The two bytes are red and green; blue, which is not stored, is 0 and alpha is 1, so expected
    // colours must use these values.
    return gles_color{(float)(p[0] / 255.0), (float)(p[1] / 255.0), 0.0f, 1.0f};
}

gles_color gles_buffer_1b_get_pixel_color(const uint8_t *buf, int width, int height, int x, int y)
{
    check_buffer_position(width, height, x, y);
    float v = (float)(buf[(size_t)x + (size_t)width * (size_t)y] / 255.0);
    // The single byte is repeated in red, green and blue, so a stored 255 reads as opaque white.
    return gles_color{v, v, v, 1.0f};
}

// Returns string literals, which the caller must not free. 0x503 and 0x504 are not GLES2 errors
// and fall to the default.
const char *error_string(GLenum errcode)
{
    switch (errcode) {
    case 0: return "GL_NO_ERROR";
    case 0x500: return "GL_INVALID_ENUM";
    case 0x501: return "GL_INVALID_VALUE";
    case 0x502: return "GL_INVALID_OPERATION";
    case 0x505: return "GL_OUT_OF_MEMORY";
    case 0x506: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default: return "Unknown error";
    }
}

// Prints the number beside the name because one GL value can have several names: 0 is both
// GL_NO_ERROR and GL_ZERO.
void gles_check_glenum_equal(suite *s, const char *text, GLenum value, GLenum expected, const char *file, int line)
{
    if (value == expected) return;
    fail(s, dsprintf(s, "GLenums differ -- %s is %s (0x%X), expected %s (0x%X) (%s:%d)", text, get_glenum_name(value),
                     (unsigned)value, get_glenum_name(expected), (unsigned)expected, file, line));
}

void gles_check_fb_pixel_rgb(suite *s, const BackbufferImage *img, int x, int y, gles_color expected, float epsilon,
                             const char *file, int line)
{
    // A position outside the image ends the process here, before any failure is recorded on the
    // suite.
    gles_color c = gles_fb_get_pixel_color(img, x, y);
    if (gles_fb_color_rgb_equal(c, expected, epsilon) == 1) return;
    fail(s, dsprintf(s, "pixel at <%d, %d> is <%.3f, %.3f, %.3f>, expected <%.3f, %.3f, %.3f>, epsilon %f (%s:%d)", x, y,
                     c.r, c.g, c.b, expected.r, expected.g, expected.b, epsilon, file, line));
}

void gles_check_fb_pixel_rgba(suite *s, const BackbufferImage *img, int x, int y, gles_color expected,
                              float epsilon, const char *file, int line)
{
    gles_color c = gles_fb_get_pixel_color(img, x, y);
    if (gles_fb_color_equal(c, expected, epsilon) == 1) return;
    // The message prints both alphas even when the framebuffer has no alpha bits and they played
    // no part in the result.
    fail(s, dsprintf(s,
                     "pixel at <%d, %d> is <%.3f, %.3f, %.3f, %.3f>, expected <%.3f, %.3f, %.3f, %.3f>, epsilon %f "
                     "(%s:%d)",
                     x, y, c.r, c.g, c.b, c.a, expected.r, expected.g, expected.b, expected.a, epsilon, file, line));
}

void gles_check_int_equal(suite *s, const char *text, int value, int expected, const char *file, int line)
{
    if (value == expected) return;
    fail(s, dsprintf(s, "%s is %d, expected %d (%s:%d)", text, value, expected, file, line));
}

void gles_check_nonzero(suite *s, const char *text, int value, const char *file, int line)
{
    if (value != 0) return;
    fail(s, dsprintf(s, "%s is %d (%s:%d)", text, value, file, line));
}

void assert_returned_int(suite *s, int value, int expected, const char *message)
{
    if (value == expected) return;
    fail(s, dsprintf(s, "%s returned: '%d', expected '%d'", message, value, expected));
}
