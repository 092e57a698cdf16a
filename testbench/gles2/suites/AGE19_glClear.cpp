// glClear: accepted masks, the scissor box (not the viewport) limits a clear, the mask selects
// the buffers, and the colour write mask applies.
#include "gl2_framework.h"
#include "gles2_suites.h"

// Checks glClear by its error codes and by reading pixels back after clears under a scissor box, a
// partial buffer mask and a colour write mask. The three pixel sections run in a fixed order and
// share the GL state they leave behind, such as the 1x1 viewport. A section begins with an
// unscissored colour clear, because the swap ending the previous one may leave the back buffer
// undefined, and it reads the pixels before its own swap.
#define GLES_TEST_SOURCE "testbench/api_tests/opengles2/AGE_-_API_and_General_Entrypoints/AGE19_glClear"

namespace {

void test_glClear(suite *test_suite)
{
    const int W = gles2_window_width(test_suite), H = gles2_window_height(test_suite);
    // hw and hh are twice the rounded quarter, not half the window, so that the box ends exactly
    // there: W = 18 gives qw = 4 and hw = 8.
    const int qw = W / 4, hw = 2 * qw, qh = H / 4, hh = 2 * qh;
    const float eps = 0.00001f;
    BackbufferImage img;
    GLenum err;

    GLuint prog = load_program("pass_two_attribs.vert", "white.frag");
    glUseProgram(prog);

    glClear(0x0DE1);
    err = glGetError();
    assert_returned_int(test_suite, (int)err, GL_INVALID_VALUE, "glClear did not generate GL_INVALID_VALUE on invalid input");
    // The seven non-empty combinations of the three bits 0x4000, 0x0100 and 0x0400.
    const GLbitfield masks[7] = {0x4000, 0x0100, 0x0400, 0x4100, 0x0500, 0x4400, 0x4500};
    for (GLbitfield mask : masks) {
        glClear(mask);
        err = glGetError();
        assert_returned_int(test_suite, (int)err, 0, "glClear generated an error");
    }

    /* A scissored clear; the 1x1 viewport must not limit it. */
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 1);
    glScissor(qw, qh, qw, qh);
    glEnable(GL_SCISSOR_TEST);
    glViewport(2, 2, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Switched off again because the later sections expect their clears to reach the whole window.
    glDisable(GL_SCISSOR_TEST);
    gles_read_backbuffer(test_suite, &img);
    swap_buffers(test_suite);
    // The box covers columns qw to hw - 1 and rows qh to hh - 1, which is 4 to 7 in a 16 x 16
    // window. Each corner gets one probe inside and three just outside, so a box that is off by
    // one pixel shows up. A quarter of 0 would give an empty box and probes at -1.
    if (qw >= 1 && qh >= 1) {
        const gles_color black = gles_color_make_4f(0, 0, 0, 0), white = gles_color_make_4f(1, 1, 1, 1);
        const struct {
            int x, y;
            bool inside;
        } probes[16] = {
            {qw, hh - 1, true},      {qw, hh, false},     {qw - 1, hh, false},     {qw - 1, hh - 1, false},
            {hw - 1, hh - 1, true},  {hw, hh, false},     {hw - 1, hh, false},     {hw, hh - 1, false},
            {qw, qh, true},          {qw - 1, qh - 1, false}, {qw, qh - 1, false}, {qw - 1, qh, false},
            {hw - 1, qh, true},      {hw, qh, false},     {hw - 1, qh - 1, false}, {hw, qh - 1, false},
        };
        for (const auto &p : probes) {
            gles_assert_fb_pixel_rgb(test_suite, img, p.x, p.y, p.inside ? black : white, eps);
        }
    } else {
        /* Windows under 4 pixels leave no room for pixels outside the box on every side. */
        warn(test_suite, "test needs a resolution of at least 4x4 for the scissor checks");
    }

    const int probes[4][2] = {{qw, qh}, {qw, hh}, {hw, hh}, {hw, qh}};
    const bool probes_inside = hw < W && hh < H;

    /* The mask selects the buffers: depth and stencil alone keep the colour. */
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glClear(0x4500);
    glClearColor(1, 1, 0, 1);
    // 0x0500 is the previous mask without 0x4000, so the new yellow clear colour must not appear
    // and the grey stays.
    glClear(0x0500);
    gles_read_backbuffer(test_suite, &img);
    swap_buffers(test_suite);
    if (probes_inside) {
        for (const auto &p : probes) {
            gles_assert_fb_pixel_rgb(test_suite, img, p[0], p[1], gles_color_make_4f(0.5f, 0.5f, 0.5f, 1), eps);
        }
    }

    /* The colour write mask applies to clears. */
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glClear(0x4500);
    // Set after the grey clear, so that grey reaches every channel. The white clear then changes
    // red and blue but not green, which gives (1, 0.5, 1).
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glClearColor(1, 1, 1, 1);
    glClear(0x4500);
    gles_read_backbuffer(test_suite, &img);
    swap_buffers(test_suite);
    if (probes_inside) {
        for (const auto &p : probes) {
            gles_assert_fb_pixel_rgb(test_suite, img, p[0], p[1], gles_color_make_4f(1, 0.5f, 1, 1), eps);
        }
    }
}

} // namespace

suite *create_suite_glClear(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "glClear", gles2_create_fixture, gles2_remove_fixture, results);
    if (s != NULL) add_test_with_flags(s, "AGE19-glClear", test_glClear, 6);
    return s;
}
