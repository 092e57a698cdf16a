// glLineWidth: refused widths, a width above the maximum kept as state, a width-4 line covering
// four rows, and a line wider than the maximum drawn at the maximum.
#include <math.h>

#include "gl2_framework.h"
#include "gles2_suites.h"

// Checks glLineWidth through its error codes, the stored width and the number of rows a drawn line
// covers. test_glLineWidth reads the supported range first, since the later cases build on its
// maximum. For the drawn cases it clears, sets a width, calls draw_horizontal_line and lets
// count_lit_rows read the back buffer and count along one column. The clear matters because lit
// pixels left from an earlier line would be counted too.
#define GLES_TEST_SOURCE "testbench/api_tests/opengles2/AGE_-_API_and_General_Entrypoints/AGE18_glLineWidth"

namespace {

void draw_horizontal_line(suite *test_suite, float pixeloffset)
{
    const float H = (float)gles2_window_height(test_suite);
    // Turns a height in pixels above the bottom edge into clip space: with H = 16, an offset of 8
    // gives 16 / 16 - 1 = 0, the boundary between rows 7 and 8.
    const float y = (pixeloffset + pixeloffset) / H - 1.0f;
    const GLfloat vertices[6] = {-1.0f, y, 0.5f, 1.0f, y, 0.5f};
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    GLint pos = glGetAttribLocation((GLuint)program, "position");
    glEnableVertexAttribArray((GLuint)pos);
    glVertexAttribPointer((GLuint)pos, 3, GL_FLOAT, GL_FALSE, 0, vertices);
    glDrawArrays(GL_LINES, 0, 2);
    // The vertex array is a local of this function, so the attribute is switched off before its
    // memory goes out of scope.
    glDisableVertexAttribArray((GLuint)pos);
}

int count_lit_rows(suite *test_suite, BackbufferImage *backbuffer, int column)
{
    gles_read_backbuffer(test_suite, backbuffer);
    int acc = 0;
    for (int i = 0; i < backbuffer->height; i++) {
        gles_color c = gles_fb_get_pixel_color(backbuffer, column, i);
        // A pixel that is not black counts as lit wherever it lies in the column; the count does
        // not show whether the rows are adjacent.
        if (!gles_colors_rgb_equal(c, gles_color_make_3f(0, 0, 0), 0.00001f)) acc++;
    }
    return acc;
}

void test_glLineWidth(suite *test_suite)
{
    const int W = gles2_window_width(test_suite), H = gles2_window_height(test_suite);
    GLfloat lineWidthRange[2] = {0, 0};
    GLfloat currentLineWidth = 0;
    const GLfloat drawLineWidth = 4.0f;
    BackbufferImage backbuffer;
    GLenum err;

    if (W <= 15 || H <= 15) {
        warn(test_suite, "test need at least a resolution of 16x16 to work");
        return;
    }
    GLuint prog = load_program("pass_two_attribs.vert", "white.frag");
    glUseProgram(prog);
    glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, lineWidthRange);
    err = glGetError();
    assert_returned_int(test_suite, (int)err, 0, "Initial GL error present");

    glLineWidth(-1.0f);
    err = glGetError();
    assert_returned_int(test_suite, (int)err, GL_INVALID_VALUE, "Case 1: Negative line width did not generate GL_INVALID_VALUE");
    glLineWidth(0.0f);
    err = glGetError();
    assert_returned_int(test_suite, (int)err, GL_INVALID_VALUE, "Case 1: Zero line width did not generate GL_INVALID_VALUE");

    // The width is clamped when a line is rasterised, not when it is set. With a maximum of 16,
    // the query must therefore return 17.
    const GLfloat above = lineWidthRange[1] + 1.0f;
    glLineWidth(above);
    err = glGetError();
    assert_returned_int(test_suite, (int)err, 0, "Case 2: Line width above maximum generated an error");
    glGetFloatv(GL_LINE_WIDTH, &currentLineWidth);
    // Written as a negated comparison so that a NaN from the query fails as well.
    if (!(fabsf(currentLineWidth - above) < 0.01f)) {
        fail(test_suite, dsprintf(test_suite, "%s returned: '%g', expected '%g'", "Case 2: Line width was clamped to maximum",
                                  (double)currentLineWidth, (double)above));
    }

    // An odd height rounds up: H = 17 gives 8 + 1 = 9. The offset is a whole number, so the line's
    // centre falls between two rows; at H = 16 a width of 4 covers rows 6 to 9.
    const float offset = (float)(H / 2 + H % 2);
    glClear(GL_COLOR_BUFFER_BIT);
    glLineWidth(drawLineWidth);
    draw_horizontal_line(test_suite, offset);
    int acc = count_lit_rows(test_suite, &backbuffer, 8);
    assert_returned_int(test_suite, acc, 4, "Case 3: wrong line width");

    // Runs where the widest line fits around the middle of the window, so that the window edge
    // cannot cut the count. With a maximum of 10 and H = 16, 10 < 14 holds, a width of 11 is set
    // and 10 rows are expected.
    if (lineWidthRange[1] < (float)(H - 2)) {
        glClear(GL_COLOR_BUFFER_BIT);
        glLineWidth(above);
        draw_horizontal_line(test_suite, offset);
        acc = count_lit_rows(test_suite, &backbuffer, W / 2);
        int max_w = (int)lineWidthRange[1];
        if (H < max_w) max_w = H;
        assert_returned_int(test_suite, acc, max_w, "Case 4: Line width was not clamped correctly");
    }
}

} // namespace

suite *create_suite_glLineWidth(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "glLineWidth", gles2_create_fixture, gles2_remove_fixture, results);
    if (s != NULL) add_test_with_flags(s, "AGE18-glLineWidth", test_glLineWidth, 6);
    return s;
}
