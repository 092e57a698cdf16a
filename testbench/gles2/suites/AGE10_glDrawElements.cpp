// glDrawElements with client-side indices: every primitive mode, both index types, and errors.
#include "gl2_framework.h"
#include "gles2_suites.h"

// Draws small shapes with glDrawElements from indices in client memory and compares single pixels
// of the back buffer with what the primitive mode should cover. test_glDrawElements goes through
// points and the line modes on one set of corners, then the triangle modes on another; a case
// clears, draws, reads back and hands the image to check_pixels or check_quarter.
// set_position_array selects the corners and stays in force until it is called again. The error
// cases come last, after a check that the drawing raised no error.
#define GLES_TEST_SOURCE "testbench/api_tests/opengles2/AGE_-_API_and_General_Entrypoints/AGE10_glDrawElements"

namespace {

void set_position_array(const GLfloat *vertices)
{
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    GLint location = glGetAttribLocation((GLuint)program, "position");
    glEnableVertexAttribArray((GLuint)location);
    // GL keeps this pointer and reads through it at draw time, so the array must outlive the draws
    // that follow. Both arrays passed in are locals of test_glDrawElements, which also issues
    // those draws. Stride 0 means tightly packed triples.
    glVertexAttribPointer((GLuint)location, 3, GL_FLOAT, GL_FALSE, 0, vertices);
}

struct pixel_check {
    int x;
    int y;
    bool white;
};

// The line argument is the caller's __LINE__, so a failed check is reported against the case that
// made it and not against this helper.
void check_pixels(suite *s, const BackbufferImage &img, const pixel_check *checks, int n, int line)
{
    const gles_color white = gles_color_make_3f(1, 1, 1), black = gles_color_make_3f(0, 0, 0);
    for (int i = 0; i < n; i++) {
        gles_check_fb_pixel_rgb(s, &img, checks[i].x, checks[i].y, checks[i].white ? white : black,
                                gles_float_epsilon, GLES_TEST_SOURCE, line);
    }
}

void check_quarter(suite *s, const BackbufferImage &img, int line)
{
    const int w = img.width, h = img.height;
    // In a 16 x 16 window the quarter covers pixels 0 to 7 both ways, and the probes use 0, 5 and
    // 7 plus one at row 1. In a square window (w / 3, h / 3) lies on the diagonal shared by the
    // two triangles of the list and the fan, so a gap along that seam would show.
    const pixel_check q[10] = {{0, 0, true},           {w / 2 - 1, 0, true}, {w / 2 - 1, h / 2 - 1, true},
                               {0, h / 2 - 1, true},   {w / 3, h / 2 - 1, true}, {w / 3, 0, true},
                               {w / 2 - 1, h / 3, true}, {0, h / 3, true},     {w / 3, 1, true},
                               {w / 3, h / 3, true}};
    const gles_color white = gles_color_make_4f(1, 1, 1, 1);
    for (const pixel_check &c : q) gles_check_fb_pixel_rgb(s, &img, c.x, c.y, white, gles_float_epsilon, GLES_TEST_SOURCE, line);
}

void test_glDrawElements(suite *test_suite)
{
    const int width = gles2_window_width(test_suite), height = gles2_window_height(test_suite);
    const float xpixel = 2.0f / (float)width, ypixel = 2.0f / (float)height;
    // Corners sit on pixel centres: pixel n has its centre at (n + 0.5) pixels, scaled by 2 /
    // width and shifted by -1. At width 16, pixel 0 gives -0.9375 and pixel 12 gives 0.5625.
    // Corners 0 to 3 are thus pixels (0, 0), (12, 0), (12, 12) and (0, 12).
    const GLfloat point_line_corners[12] = {0.5f * xpixel - 1,  0.5f * ypixel - 1,  0, 12.5f * xpixel - 1,
                                            0.5f * ypixel - 1,  0,                  12.5f * xpixel - 1, 12.5f * ypixel - 1,
                                            0,                  0.5f * xpixel - 1,  12.5f * ypixel - 1, 0};
    const GLfloat triangle_corners[12] = {-1, -1, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0};
    const GLubyte corner_indices[4] = {0, 1, 2, 3};
    const GLushort triangle_indices[6] = {0, 1, 2, 0, 2, 3};
    // A strip needs its corners in zigzag order: 0, 1, 3, 2 gives two triangles that meet along
    // the diagonal 1-3. The order 0, 1, 2, 3 would overlap them and leave the left part of the
    // square empty.
    const GLushort ts_indices[4] = {0, 1, 3, 2};
    BackbufferImage img;
    GLenum err;

    // The shapes reach pixel 12, so a smaller window is left before anything is drawn.
    if (width <= 15 || height <= 15) {
        warn(test_suite, "Test need a resolution of at least 16x16 to funciton correctly");
        return;
    }
    GLuint prog = load_program("pass_two_attribs_point_size_custom.vert", "white.frag");
    GLint pointSizeLoc = glGetUniformLocation(prog, "point_size");
    // Both this call and set_position_array act on the program in use, so load_program must have
    // left prog current.
    glUniform1f(pointSizeLoc, 1.0f);
    const bool single_sampled = gles2_window_multisample(test_suite) <= 1;

    /* Points. */
    glClear(GL_COLOR_BUFFER_BIT);
    set_position_array(point_line_corners);
    glDrawElements(GL_POINTS, 4, GL_UNSIGNED_BYTE, corner_indices);
    gles_read_backbuffer(test_suite, &img);
    // A point of size 1 lights a single pixel, so (0, 11), just below the corner (0, 12), must
    // stay dark.
    const pixel_check points[] = {{0, 0, true}, {12, 0, true}, {12, 12, true}, {0, 12, true}, {0, 11, false}};
    check_pixels(test_suite, img, points, 5, __LINE__);

    /* Lines. */
    glClear(GL_COLOR_BUFFER_BIT);
    glLineWidth(2.0f);
    glDrawElements(GL_LINES, 4, GL_UNSIGNED_BYTE, corner_indices);
    gles_read_backbuffer(test_suite, &img);
    // Indices pair up as 0-1 and 2-3, giving the bottom and top edges. Without multisampling a
    // line omits its last pixel, so the end points (12, 0) and (0, 12) are dark and the start
    // points are lit. Multisampled lines follow other rules at their ends, so the last four
    // entries are then left out; keep end-point probes at the tail of these tables.
    const pixel_check lines[] = {{1, 0, true},   {6, 0, true},   {11, 0, true}, {11, 12, true},  {6, 12, true},
                                 {1, 12, true},  {12, 0, false}, {0, 12, false}, {0, 0, true}, {12, 12, true}};
    check_pixels(test_suite, img, lines, single_sampled ? 10 : 6, __LINE__);

    /* Line strip. */
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_LINE_STRIP, 4, GL_UNSIGNED_BYTE, corner_indices);
    gles_read_backbuffer(test_suite, &img);
    // The segment 1-2 now starts at (12, 0) and lights it. The strip still ends at (0, 12), which
    // stays dark.
    const pixel_check strip[] = {{1, 0, true},  {6, 0, true},   {11, 0, true},  {12, 6, true},
                                 {11, 12, true}, {6, 12, true}, {1, 12, true},  {0, 0, true},
                                 {12, 12, true}, {12, 0, true}, {0, 12, false}};
    check_pixels(test_suite, img, strip, single_sampled ? 11 : 7, __LINE__);

    /* Line loop. */
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_LINE_LOOP, 4, GL_UNSIGNED_BYTE, corner_indices);
    gles_read_backbuffer(test_suite, &img);
    // The closing segment 3-0 adds the left edge and starts at (0, 12), so the four corners are
    // lit while the middle (6, 6) stays dark.
    const pixel_check loop[] = {{1, 0, true},  {6, 0, true},  {11, 0, true},  {12, 6, true},
                                {6, 12, true}, {0, 6, true},  {6, 6, false},  {0, 0, true},
                                {12, 0, true}, {12, 12, true}, {0, 12, true}};
    check_pixels(test_suite, img, loop, single_sampled ? 11 : 7, __LINE__);

    /* Triangles, triangle strip and triangle fan over the lower-left quarter. */
    set_position_array(triangle_corners);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, triangle_indices);
    gles_read_backbuffer(test_suite, &img);
    check_quarter(test_suite, img, __LINE__);

    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, ts_indices);
    gles_read_backbuffer(test_suite, &img);
    check_quarter(test_suite, img, __LINE__);

    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_TRIANGLE_FAN, 4, GL_UNSIGNED_BYTE, corner_indices);
    gles_read_backbuffer(test_suite, &img);
    check_quarter(test_suite, img, __LINE__);

    /* Errors. */
    err = glGetError();
    // Reading the error here also clears it, so an error from the drawing above cannot be mistaken
    // for the result of the next call.
    gles_assert_glenum_equal(test_suite, err, GL_NO_ERROR);
    glDrawElements(0x0500, 4, GL_UNSIGNED_BYTE, corner_indices);
    err = glGetError();
    gles_assert_glenum_equal(test_suite, err, GL_INVALID_ENUM);
    glDrawElements(GL_TRIANGLE_FAN, 4, 0x0500, corner_indices);
    err = glGetError();
    gles_assert_glenum_equal(test_suite, err, GL_INVALID_ENUM);
    // A negative count is a bad value and not a bad enum, hence the different error code.
    glDrawElements(GL_TRIANGLE_FAN, -4, GL_UNSIGNED_BYTE, corner_indices);
    err = glGetError();
    gles_assert_glenum_equal(test_suite, err, GL_INVALID_VALUE);
    /* A null client index pointer with no element buffer bound: accepted without an error. With
     * a count of indices the library would read them through the null pointer, so none is asked. */
    glDrawElements(GL_TRIANGLE_FAN, 0, GL_UNSIGNED_BYTE, NULL);
    err = glGetError();
    gles_assert_glenum_equal(test_suite, err, GL_NO_ERROR);
}

} // namespace

suite *create_suite_glDrawElements(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "glDrawElements", gles2_create_fixture, gles2_remove_fixture, results);
    if (s != NULL) add_test_with_flags(s, "AGE10-glDrawElements", test_glDrawElements, 6);
    return s;
}
