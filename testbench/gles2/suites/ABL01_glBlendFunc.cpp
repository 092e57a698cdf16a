// glBlendFunc and glBlendFuncSeparate: invalid factors, every factor against a cleared
// framebuffer, separate colour and alpha factors, and the state queries.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gl2_framework.h"
#include "gles2_suites.h"

// Checks blending by drawing one flat colour over a cleared framebuffer and comparing a pixel that
// is read back with a value worked out by hand. test_BlendFunc first provokes errors, then loads
// the program and enables blending, which the draws after that depend on. It feeds a table of
// factor pairs to test_blendmode, which draws through draw_colored_square and reads through
// read_corner. The last steps cover separate colour and alpha factors and the values that the
// state queries return.
#define GLES_TEST_SOURCE "testbench/api_tests/opengles2/ABL_-_API_Blending/ABL01_glBlendFunc"

namespace {

GLuint program;
// Set by test_BlendFunc after the program is loaded. A uniform location belongs to one program, so
// draw_colored_square gives the right colour only while that program is current.
GLint colorLocation;

void draw_colored_square(float r, float g, float b, float a)
{
    glUniform4f(colorLocation, r, g, b, a);
    draw_square();
}

/* Reads the window into a malloc'ed image and returns the colour of pixel (0, 0). */
gles_color read_corner(suite *test_suite)
{
    BackbufferImage img;
    img.width = gles2_window_width(test_suite);
    img.height = gles2_window_height(test_suite);
    // Four bytes for each RGBA pixel. The casts make the multiplication run in size_t rather than
    // int.
    size_t size = (size_t)img.width * (size_t)img.height * 4;
    img.test_mem_pool_data_buffer = (uint8_t *)malloc(size);
    // Running out of memory ends the whole process, not just this test, so the message is flushed
    // before the exit.
    if (img.test_mem_pool_data_buffer == NULL) {
        puts("allocate_backbuffer: Out of memory");
        fflush(stdout);
        exit(1);
    }
    // When glReadPixels fails it leaves the buffer untouched; the zeros then give a defined colour
    // instead of leftover heap contents.
    memset(img.test_mem_pool_data_buffer, 0, size);
    glReadPixels(0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE, img.test_mem_pool_data_buffer);
    gles_color c = gles_fb_get_pixel_color(&img, 0, 0);
    free(img.test_mem_pool_data_buffer);
    return c;
}

// Runs one factor pair twice, through glBlendFunc and through glBlendFuncSeparate with the pair
// repeated for alpha. Both must give the same expected colour. The file and line come from the
// caller, so that a failure message points at the table row and not at this shared function.
void test_blendmode(suite *test_suite, GLenum src_mode, GLenum dst_mode, gles_color clear_color, gles_color draw_color,
                    gles_color expected_color, const char *file, int line)
{
    glClearColor(clear_color.r, clear_color.g, clear_color.b, clear_color.a);
    for (int separate = 0; separate < 2; separate++) {
        if (separate) {
            glBlendFuncSeparate(src_mode, dst_mode, src_mode, dst_mode);
        } else {
            glBlendFunc(src_mode, dst_mode);
        }
        // The clear has to be repeated in each pass, because the previous draw has replaced the
        // destination colour that the factors work on. Blending does not affect a clear.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        draw_colored_square(draw_color.r, draw_color.g, draw_color.b, draw_color.a);
        gles_color drawn_color = read_corner(test_suite);
        // A tolerance of 0.05 leaves room for framebuffers that store few bits per channel.
        if (gles_fb_color_equal(drawn_color, expected_color, 0.05f) != 1) {
            const gles_color &d = drawn_color, &x = expected_color;
            fail(test_suite, separate ? dsprintf(test_suite,
                                                 "separate blend result is <%.3f, %.3f, %.3f, %.3f>, expected <%.3f, "
                                                 "%.3f, %.3f, %.3f> (%s:%d)",
                                                 d.r, d.g, d.b, d.a, x.r, x.g, x.b, x.a, file, line)
                                      : dsprintf(test_suite,
                                                 "blend result is <%.3f, %.3f, %.3f, %.3f>, expected <%.3f, %.3f, "
                                                 "%.3f, %.3f> (%s:%d)",
                                                 d.r, d.g, d.b, d.a, x.r, x.g, x.b, x.a, file, line));
        }
    }
}

// One draw with its two possible results. A framebuffer without alpha bits behaves as if its alpha
// were 1, so factors that use destination alpha give another colour there. For GL_DST_ALPHA with a
// cleared alpha of 0.5 and red drawn at 1, red becomes 0.5 with alpha bits and 1 without them.
struct blend_case {
    GLenum src, dst;
    float clear[4], draw[4], with_alpha[4], without_alpha[3];
    int line;
};

void test_BlendFunc(suite *test_suite)
{
    GLenum e;
    GLint i = 0;
    BackbufferImage img;
    const float fb_epsilon = 0.05f;
    GLint alpha_bits = 0;
    glGetIntegerv(GL_ALPHA_BITS, &alpha_bits);

    // Reads any error left from earlier, so that the checks below see only errors of their own
    // calls.
    e = glGetError();
    assert_returned_int(test_suite, (int)e, 0, "Initial GL error");

    glBlendFunc(4, GL_SRC_ALPHA);
    e = glGetError();
    assert_returned_int(test_suite, (int)e, GL_INVALID_ENUM, "Wrong error code");
    // GL_TEXTURE_2D is a valid GL constant but not a blend factor, so the call must still be
    // refused.
    glBlendFunc(GL_SRC_ALPHA, GL_TEXTURE_2D);
    e = glGetError();
    assert_returned_int(test_suite, (int)e, GL_INVALID_ENUM, "Wrong error code");
    // Puts the bad value in one position at a time and GL_ONE in the other three, which shows that
    // each of the four parameters is checked by itself.
    for (int position = 0; position < 4; position++) {
        GLenum f[4] = {GL_ONE, GL_ONE, GL_ONE, GL_ONE};
        f[position] = 0x4000;
        glBlendFuncSeparate(f[0], f[1], f[2], f[3]);
        e = glGetError();
        assert_returned_int(test_suite, (int)e, GL_INVALID_ENUM, "Wrong error code");
    }

    program = load_program("pass_two_attribs.vert", "color.frag");
    colorLocation = glGetUniformLocation(program, "color");
    // Without this, each draw would simply overwrite the cleared colour and the factors would have
    // no effect.
    glEnable(GL_BLEND);

    // The first eleven rows vary the source factor with a destination factor of GL_ZERO; the other
    // nine vary the destination factor with a source factor of GL_ZERO, so one term of the sum is
    // left. In the GL_ONE_MINUS_SRC_COLOR source row, red is 0.25 * (1 - 0.25) = 0.1875. In the
    // GL_SRC_ALPHA_SATURATE row the colour factor is min(1, 1 - 0.5) = 0.5, while the alpha factor
    // is 1, so alpha stays 1.
    static const blend_case cases[20] = {
        {GL_ZERO, GL_ZERO, {1, 1, 1, 1}, {1, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0}, __LINE__},
        {GL_ONE, GL_ZERO, {1, 1, 1, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0}, __LINE__},
        {GL_SRC_COLOR, GL_ZERO, {1, 1, 1, 1}, {0.5f, 0, 0, 0.5f}, {0.25f, 0, 0, 0.25f}, {0.25f, 0, 0}, __LINE__},
        {GL_ONE_MINUS_SRC_COLOR, GL_ZERO, {1, 1, 1, 1}, {0.25f, 0, 0, 1}, {0.1875f, 0, 0, 0}, {0.1875f, 0, 0}, __LINE__},
        {GL_DST_COLOR, GL_ZERO, {0.5f, 0, 0, 0}, {0.5f, 0, 0, 1}, {0.25f, 0, 0, 0}, {0.25f, 0, 0}, __LINE__},
        {GL_ONE_MINUS_DST_COLOR, GL_ZERO, {0.25f, 0, 0, 1}, {0.75f, 0, 0, 1}, {0.5625f, 0, 0, 0}, {0.5625f, 0, 0}, __LINE__},
        {GL_SRC_ALPHA, GL_ZERO, {0, 0, 0, 0}, {1, 0, 0, 0.5f}, {0.5f, 0, 0, 0.25f}, {0.5f, 0, 0}, __LINE__},
        {GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, {0, 0, 0, 0}, {1, 0, 0, 0.25f}, {0.75f, 0, 0, 0.1875f}, {0.75f, 0, 0}, __LINE__},
        {GL_DST_ALPHA, GL_ZERO, {0, 0, 0, 0.5f}, {1, 0, 0, 1}, {0.5f, 0, 0, 0.5f}, {1, 0, 0}, __LINE__},
        {GL_ONE_MINUS_DST_ALPHA, GL_ZERO, {0, 0, 0, 0.25f}, {1, 0, 0, 1}, {0.75f, 0, 0, 0.75f}, {0, 0, 0}, __LINE__},
        {GL_SRC_ALPHA_SATURATE, GL_ZERO, {0, 0, 0, 0.5f}, {1, 0, 0, 1}, {0.5f, 0, 0, 1}, {0, 0, 0}, __LINE__},
        {GL_ZERO, GL_ONE, {1, 0, 0, 0.5f}, {1, 0, 0, 1}, {1, 0, 0, 0.5f}, {1, 0, 0}, __LINE__},
        {GL_ZERO, GL_SRC_COLOR, {0.5f, 0, 0, 0.5f}, {0.25f, 0, 0, 0.25f}, {0.125f, 0, 0, 0.125f}, {0.125f, 0, 0}, __LINE__},
        {GL_ZERO, GL_ONE_MINUS_SRC_COLOR, {0.5f, 0, 0, 0.5f}, {0.75f, 0, 0, 0.75f}, {0.125f, 0, 0, 0.125f}, {0.125f, 0, 0}, __LINE__},
        {GL_ZERO, GL_DST_COLOR, {0.5f, 0, 0, 0.5f}, {0, 1, 0, 0.75f}, {0.25f, 0, 0, 0.25f}, {0.25f, 0, 0}, __LINE__},
        {GL_ZERO, GL_ONE_MINUS_DST_COLOR, {0.25f, 0, 0, 0.25f}, {1, 1, 0, 0.75f}, {0.1875f, 0, 0, 0.1875f}, {0.1875f, 0, 0}, __LINE__},
        {GL_ZERO, GL_SRC_ALPHA, {0.25f, 0, 0, 0.75f}, {1, 1, 0, 0.75f}, {0.1875f, 0, 0, 0.5625f}, {0.1875f, 0, 0}, __LINE__},
        {GL_ZERO, GL_ONE_MINUS_SRC_ALPHA, {0.25f, 0, 0, 0.75f}, {1, 1, 0, 0.25f}, {0.1875f, 0, 0, 0.5625f}, {0.1875f, 0, 0}, __LINE__},
        {GL_ZERO, GL_DST_ALPHA, {0.25f, 0, 0, 0.75f}, {1, 1, 0, 0.75f}, {0.1875f, 0, 0, 0.5625f}, {0.25f, 0, 0}, __LINE__},
        {GL_ZERO, GL_ONE_MINUS_DST_ALPHA, {0.25f, 0, 0, 0.25f}, {1, 1, 0, 0.75f}, {0.1875f, 0, 0, 0.1875f}, {0, 0, 0}, __LINE__},
    };
    for (const blend_case &c : cases) {
        gles_color expected = alpha_bits != 0
                                  ? gles_color_make_4f(c.with_alpha[0], c.with_alpha[1], c.with_alpha[2], c.with_alpha[3])
                                  : gles_color_make_3f(c.without_alpha[0], c.without_alpha[1], c.without_alpha[2]);
        test_blendmode(test_suite, c.src, c.dst, gles_color_make_4f(c.clear[0], c.clear[1], c.clear[2], c.clear[3]),
                       gles_color_make_4f(c.draw[0], c.draw[1], c.draw[2], c.draw[3]), expected, GLES_TEST_SOURCE,
                       c.line);
    }

    glClearColor(0, 0, 0, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBlendFuncSeparate(GL_ZERO, GL_ZERO, GL_ZERO, GL_SRC_ALPHA_SATURATE);
    e = glGetError();
    /* OpenGL ES 2.0 allows GL_SRC_ALPHA_SATURATE as a source factor only; a context of a later
     * version may accept it as a destination factor as well. */
    const char *version = (const char *)glGetString(GL_VERSION);
    // The 12 characters compared include the dot after the 2, so any 2.x version matches. A
    // missing version string is held to the strict rule too.
    if (version == NULL || strncmp(version, "OpenGL ES 2.", 12) == 0) {
        assert_returned_int(test_suite, (int)e, GL_INVALID_ENUM,
                            "wrong error code for glBlendFunc(GL_ZERO, GL_SRC_ALPHA_SATURATE);");
    }

    // The colour result must not depend on the alpha factors. Both forms give 0.5 * 0.1 + 0 * 1 =
    // 0.05 in each colour channel; using the GL_ONE pair for colour would give 0.5. Only source
    // alpha enters the sum, so the value also holds without alpha bits in the framebuffer.
    const GLenum alpha_factors[2][2] = {{GL_ZERO, GL_ZERO}, {GL_ONE, GL_ONE}};
    for (int form = 0; form < 2; form++) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, alpha_factors[form][0], alpha_factors[form][1]);
        draw_colored_square(0.5f, 0.5f, 0.5f, 0.1f);
        gles_read_backbuffer(test_suite, &img);
        gles_assert_fb_pixel_rgb(test_suite, img, 0, 0, gles_color_make_3f(0.05f, 0.05f, 0.05f), fb_epsilon + 0.00001f);
    }

    // The order matches the arguments of glBlendFuncSeparate: source and destination for colour,
    // then source and destination for alpha.
    const GLenum queries[4] = {GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA};
    const int expected_plain[4] = {770, 771, 770, 771};
    const int expected_separate[4] = {770, 772, 771, 773};
    // The two-argument call sets colour and alpha together, so the expected pair 770, 771 appears
    // twice.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (int q = 0; q < 4; q++) {
        glGetIntegerv(queries[q], &i);
        assert_returned_int(test_suite, i, expected_plain[q], "wrong value returned by glGetIntegerv");
    }
    // Four different factors, so that a query returning the value of another slot is noticed.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA);
    for (int q = 0; q < 4; q++) {
        glGetIntegerv(queries[q], &i);
        assert_returned_int(test_suite, i, expected_separate[q], "wrong value returned by glGetIntegerv");
    }
}

} // namespace

suite *create_suite_glBlendFunc(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "glBlendFunc", gles2_create_fixture, gles2_remove_fixture, results);
    // A suite that could not be created gets no test, and the NULL goes back to the caller.
    if (s != NULL) add_test_with_flags(s, "ABL01-glBlendFunc", test_BlendFunc, 6);
    return s;
}
