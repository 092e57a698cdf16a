// glBufferData: errors, size without data, vertex and index data from buffer objects, and a draw
// that asks for more vertices than the buffer holds.
#include "gl2_framework.h"
#include "gles2_suites.h"

// Tests glBufferData first by its error codes and the reported buffer size, then by what is drawn
// from the stored bytes. The same square is drawn twice, once with its vertices in a buffer object
// and once with its indices in one, and check_probes looks at it through in_square. One vertex
// buffer is reused throughout, and the error cases need it to be still without data. The final
// point draw replaces its contents with a single vertex.
#define GLES_TEST_SOURCE "testbench/api_tests/opengles2/ABO_-_API_Buffer_Objects/ABO05_glBufferData"

namespace {

// Whether pixel v of a window of size pixels lies in the square drawn from the centre to three
// quarters: its centre strictly inside [size / 2, 3 * size / 4], so no rasterisation rule for
// edges decides it. The probe formulas miss the square at sizes 4-7, 10 and 11 (and beside the
// window under 4), where such a probe is left out rather than failing a correct library.
bool in_square(int v, int size) { return 2 * v + 1 > size && 4 * v + 2 < 3 * size; }

// Probes four pixels near the corners of the drawn square. In a 64 by 64 window the square runs
// from 32 to 48 and the probes use the coordinates 33 and 46. The line is that of the calling
// draw, so a failure tells which of the two draws went wrong.
void check_probes(suite *test_suite, const BackbufferImage &backbuffer, int line)
{
    const int W = backbuffer.width, H = backbuffer.height;
    const int probes[4][2] = {{W / 2 + 1, H / 2 + 1}, {W / 2 + 1, 3 * (H / 4) - 2}, {3 * (W / 4) - 2, 3 * (H / 4) - 2},
                              {3 * (W / 4) - 2, H / 2 + 1}};
    for (const auto &p : probes) {
        if (!in_square(p[0], W) || !in_square(p[1], H)) continue;
        gles_check_fb_pixel_rgb(test_suite, &backbuffer, p[0], p[1], gles_color_make_4b(255, 255, 255, 255), 0.00001f,
                                GLES_TEST_SOURCE, line);
    }
}

void test_glBufferData(suite *test_suite)
{
    // Corners of a unit square, two bytes per vertex. The indices below split it into two
    // triangles along the diagonal from vertex 0 to vertex 2.
    const GLbyte vertices[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const GLbyte vertices2[12] = {0, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1};
    const GLubyte indices[6] = {0, 1, 2, 0, 2, 3};
    const int W = gles2_window_width(test_suite), H = gles2_window_height(test_suite);
    GLuint buffer = 0, buffer2 = 0;
    GLenum error;
    GLint data;
    BackbufferImage backbuffer;

    glGenBuffers(1, &buffer);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);

    // Each row has exactly one bad argument, in turn the target, the size and the usage, so the
    // expected error can only come from that one.
    const struct {
        GLenum target;
        GLsizeiptr size;
        GLenum usage;
        GLenum expected;
    } error_cases[3] = {
        {0x500, 3, GL_STATIC_DRAW, GL_INVALID_ENUM},
        {GL_ARRAY_BUFFER, -3, GL_STATIC_DRAW, GL_INVALID_VALUE},
        {GL_ARRAY_BUFFER, 3, 0x500, GL_INVALID_ENUM},
    };
    for (const auto &c : error_cases) {
        glBufferData(c.target, c.size, vertices, c.usage);
        error = glGetError();
        gles_assert_glenum_equal(test_suite, error, c.expected);
        // Set to 1 beforehand, so that a query which writes nothing is not taken for a size of 0.
        // The buffer has had no data yet, and a refused call must leave it that way.
        data = 1;
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &data);
        error = glGetError();
        gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
        gles_assert_int_equal(test_suite, data, 0);
    }

    // A NULL pointer reserves the 8 bytes without defining their contents, so only the size is
    // checked here.
    glBufferData(GL_ARRAY_BUFFER, 8, NULL, GL_STATIC_DRAW);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    data = 1;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &data);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    gles_assert_int_equal(test_suite, data, 8);

    if (!in_square(W / 2 + 1, W) || !in_square(3 * (W / 4) - 2, W) || !in_square(H / 2 + 1, H) ||
        !in_square(3 * (H / 4) - 2, H)) {
        warn(test_suite, "test checks only the probes inside the drawn square at this resolution");
    }

    /* Vertices from the buffer, indices from client memory. */
    GLuint program = load_program("ABO05_ABO06_scaledown.vert", "white.frag");
    GLint pos = glGetAttribLocation(program, "position");
    glEnableVertexAttribArray((GLuint)pos);
    glBufferData(GL_ARRAY_BUFFER, 8, vertices, GL_STATIC_DRAW);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    // With a buffer bound to GL_ARRAY_BUFFER the last argument is a byte offset into it, not an
    // address. GL_FALSE keeps the bytes 0 and 1 as 0.0 and 1.0, and a stride of 0 means the pairs
    // are tightly packed.
    glVertexAttribPointer((GLuint)pos, 2, GL_BYTE, GL_FALSE, 0, (const void *)0);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    glClear(GL_COLOR_BUFFER_BIT);
    // No element array buffer is bound yet, so indices is read as a client memory address.
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, indices);
    gles_read_backbuffer(test_suite, &backbuffer);
    check_probes(test_suite, backbuffer, __LINE__);

    /* Vertices from client memory, indices from the buffer. */
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    glGenBuffers(1, &buffer2);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    // Must follow the unbinding above: this call records the current GL_ARRAY_BUFFER binding, and
    // only with binding 0 is the pointer taken as client memory.
    glVertexAttribPointer((GLuint)pos, 2, GL_BYTE, GL_FALSE, 0, vertices);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer2);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, 6, indices, GL_STATIC_DRAW);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    glClear(GL_COLOR_BUFFER_BIT);
    // Now that buffer2 is bound, the same argument means offset 0 in that buffer.
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, (const void *)0);
    gles_read_backbuffer(test_suite, &backbuffer);
    check_probes(test_suite, backbuffer, __LINE__);

    // At a size of 32 the two pixels probed below are 8 apart in x and in y. In smaller windows
    // the one expected to be black would come closer to the point at the centre.
    if (W < 32 || H < 32) return;

    /* Two points from a buffer that holds one vertex. */
    GLuint pointsize_program = load_program("pass_two_attribs_point_size_10.vert", "white.frag");
    pos = glGetAttribLocation(pointsize_program, "position");
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    // Shrinks the store from 8 bytes to 2, which hold only the vertex (0, 0).
    glBufferData(GL_ARRAY_BUFFER, 2, vertices2, GL_STATIC_DRAW);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    glVertexAttribPointer((GLuint)pos, 2, GL_BYTE, GL_FALSE, 0, (const void *)0);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    glClear(GL_COLOR_BUFFER_BIT);
    // The second vertex lies past the end of the store. The test expects no GL error, a white
    // pixel at the centre and a black one near three quarters of the window.
    glDrawArrays(GL_POINTS, 0, 2);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    gles_read_backbuffer(test_suite, &backbuffer);
    gles_assert_fb_pixel_rgb(test_suite, backbuffer, W / 2, H / 2 - 1, gles_color_make_4b(255, 255, 255, 255), 0.00001f);
    gles_assert_fb_pixel_rgb(test_suite, backbuffer, (3 * W) / 4, (3 * H) / 4 - 1, gles_color_make_4b(0, 0, 0, 0), 0.00001f);
    glDeleteProgram(pointsize_program);
}

} // namespace

suite *create_suite_glBufferData(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "glBufferData", gles2_create_fixture, gles2_remove_fixture, results);
    if (s != NULL) add_test_with_flags(s, "ABO05-glBufferData", test_glBufferData, 6);
    return s;
}
