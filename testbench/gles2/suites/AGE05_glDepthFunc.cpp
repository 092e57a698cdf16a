// glDepthFunc: the invalid function, the initial state, and each function against three bands
// drawn in front of, at and behind a depth buffer cleared to 0.5.
#include "gl2_framework.h"
#include "gles2_suites.h"

// Checks glDepthFunc both as queried state and in drawing. test_glDepthFunc fills three shared
// vertex arrays with stacked bands, checks the error and the state queries, then walks a table of
// eight functions with the depth test enabled. For a table entry, test_depth_func sets and reads
// back the function, draw_test_geometry clears and redraws the scene, and one pixel per band is
// compared with the table. The arrays must be filled and a program must be in use before the
// drawing helpers run.
#define GLES_TEST_SOURCE "testbench/api_tests/opengles2/AGE_-_API_and_General_Entrypoints/AGE05_glDepthFunc"

namespace {

float vertices1[12];
float vertices2[12];
float vertices3[12];

void fill_band(float *v, float bottom, float top, float z)
{
    // Corners run counter-clockwise from the bottom left, and x from -1 to 1 spans the window
    // width, so a probe in column W / 2 hits the band.
    const float band[12] = {-1, bottom, z, 1, bottom, z, 1, top, z, -1, top, z};
    for (int i = 0; i < 12; i++) v[i] = band[i];
}

void draw_custom_colored_square(float *vertices, float *color)
{
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    GLint color_location = glGetUniformLocation((GLuint)program, "color");
    if (color_location >= 0) glUniform4fv(color_location, 1, color);
    draw_custom_square(vertices);
}

void test_setting_valid_depth_func(suite *test_suite, GLenum depth_func)
{
    glDepthFunc(depth_func);
    GLenum err = glGetError();
    gles_assert_glenum_equal(test_suite, err, GL_NO_ERROR);
    GLint state = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &state);
    gles_assert_glenum_equal(test_suite, state, depth_func);
}

void draw_test_geometry(suite *test_suite, GLenum depth_func)
{
    (void)test_suite;
    float white[4] = {1, 1, 1, 1};
    float black[4] = {0, 0, 0, 1};
    glClearDepthf(0.5f);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // GL_ALWAYS lets this black pass replace the cleared depth with the depth the rasteriser
    // computes for the middle band. The white pass over the same vertices then gives GL_EQUAL
    // identical values to compare, whatever rounding the clear value went through.
    glDepthFunc(GL_ALWAYS);
    draw_custom_colored_square(vertices2, black);
    glDepthFunc(depth_func);
    draw_custom_colored_square(vertices1, white);
    draw_custom_colored_square(vertices2, white);
    draw_custom_colored_square(vertices3, white);
}

void test_depth_func(suite *test_suite, GLenum depth_func)
{
    test_setting_valid_depth_func(test_suite, depth_func);
    draw_test_geometry(test_suite, depth_func);
}

void test_glDepthFunc(suite *test_suite)
{
    const int W = gles2_window_width(test_suite), H = gles2_window_height(test_suite);
    // The bands split the window height into thirds. With the default depth range, depth is (z +
    // 1) / 2, so z of -0.9, 0 and 0.9 gives 0.05, 0.5 and 0.95 against the stored 0.5.
    fill_band(vertices1, -1.0f, -1.0f / 3.0f, -0.9f);
    fill_band(vertices2, -1.0f / 3.0f, 1.0f / 3.0f, 0.0f);
    fill_band(vertices3, 1.0f / 3.0f, 1.0f, 0.9f);
    GLint state = 0;
    GLenum status;
    GLboolean enabled;
    BackbufferImage img;

    GLuint prog = load_program("pass_two_attribs.vert", "color.frag");
    glUseProgram(prog);

    glDepthFunc(0x020E);
    status = glGetError();
    assert_returned_int(test_suite, (int)status, GL_INVALID_ENUM, "invalid func did not return expected value");
    // A refused call leaves the state as it was, so this query still sees the initial function.
    glGetIntegerv(GL_DEPTH_FUNC, &state);
    assert_returned_int(test_suite, state, GL_LESS, "initial state not as expected");
    enabled = glIsEnabled(GL_DEPTH_TEST);
    assert_returned_int(test_suite, enabled, 0, "initial state not as expected");

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_GREATER);
    status = glGetError();
    assert_returned_int(test_suite, (int)status, 0, "invalid func did not return expected value");
    glGetIntegerv(GL_DEPTH_FUNC, &state);
    assert_returned_int(test_suite, state, GL_GREATER, "#2 value not as expected");
    enabled = glIsEnabled(GL_DEPTH_TEST);
    assert_returned_int(test_suite, enabled, 1, "initial state not as expected");

    // The incoming depth stands on the left of the comparison: for GL_LESS, 0.05 < 0.5 passes
    // while 0.5 < 0.5 and 0.95 < 0.5 fail, so the bottom band alone turns white.
    struct {
        GLenum func;
        bool bottom, middle, top;
    } const cases[8] = {
        {GL_LESS, true, false, false},   {GL_LEQUAL, true, true, false},   {GL_EQUAL, false, true, false},
        {GL_GREATER, false, false, true}, {GL_GEQUAL, false, true, true},  {GL_NOTEQUAL, true, false, true},
        {GL_NEVER, false, false, false}, {GL_ALWAYS, true, true, true},
    };
    const gles_color white = gles_color_make_3f(1, 1, 1), black = gles_color_make_3f(0, 0, 0);
    /* The three bands cover distinct probe rows from 3 rows on; a lower custom window is drawn as
     * usual but not checked. */
    const bool bands_probed = H >= 3;
    if (!bands_probed) warn(test_suite, "test needs a resolution of at least 3 rows for the band checks");
    for (int i = 0; i < 8; i++) {
        test_depth_func(test_suite, cases[i].func);
        gles_read_backbuffer(test_suite, &img);
        // The swap comes after the read, because swapping may leave the back buffer undefined; the
        // next round clears it again.
        if (i == 0) swap_buffers(test_suite);
        if (!bands_probed) continue;
        gles_assert_fb_pixel_rgba(test_suite, img, W / 2, 0, cases[i].bottom ? white : black, 0.00001f);
        gles_assert_fb_pixel_rgba(test_suite, img, W / 2, H / 2, cases[i].middle ? white : black, 0.00001f);
        gles_assert_fb_pixel_rgba(test_suite, img, W / 2, H - 1, cases[i].top ? white : black, 0.00001f);
    }

    glDisable(GL_DEPTH_TEST);
    enabled = glIsEnabled(GL_DEPTH_TEST);
    assert_returned_int(test_suite, enabled, 0, "initial state not as expected");
}

} // namespace

suite *create_suite_glDepthFunc(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "glDepthFunc", gles2_create_fixture, gles2_remove_fixture, results);
    if (s != NULL) add_test_with_flags(s, "AGE05-glDepthFunc", test_glDepthFunc, 6);
    return s;
}
