// Cube maps built face by face and level by level, including ill-sized uploads that later ones
// mend; each face's colour must show where its direction points.
#include <stdint.h>
#include <stdlib.h>

#include "gl2_framework.h"
#include "gles2_suites.h"

// Checks how a cube map resolves while its faces and mip levels arrive one at a time. Each test
// fills a cube_test with one colour image per face, lets begin create and bind the texture,
// uploads in its own order and ends in draw_and_check, which samples the six axis directions and
// compares pixel (0, 0) with the face's colour. The tests differ in which uploads are ill-sized
// and whether these come before or after level 0. Since draw_and_check sets a mipmapped filter,
// one face or level left at a wrong size would leave the texture incomplete, and it would sample
// as black.
#define GLES_TEST_SOURCE "testbench/api_tests/opengles2/ATX_-_API_Texture/ATX12_glTexImage2D"

namespace {

// Entry i of x, y and z together is the axis through the face numbered i in face_index: i = 2
// gives (0, 1, 0), the centre of +Y.
const GLfloat x[6] = {1, -1, 0, 0, 0, 0};
const GLfloat y[6] = {0, 0, 1, -1, 0, 0};
const GLfloat z[6] = {0, 0, 0, 0, 1, -1};

enum face_index { PX = 0, NX = 1, PY = 2, NY = 3, PZ = 4, NZ = 5 };

const GLenum face_target[6] = {GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X,
                               GL_TEXTURE_CUBE_MAP_POSITIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
                               GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z};
// An order changes only when a face arrives, not what it holds, because targets and colours are
// looked up by face number.
const int order_a[6] = {PX, NX, PZ, NZ, PY, NY};
const int order_b[6] = {PX, NX, PY, NY, PZ, NZ};

/* Draws the window pixel (0, 0) sampling the cube map along one direction. */
void drawQuadCubeMapTextured(suite *s, GLfloat tx, GLfloat ty, GLfloat tz, GLint tex)
{
    const GLushort indices[6] = {0, 1, 2, 0, 2, 3};
    const float w = (float)gles2_window_width(s), h = (float)gles2_window_height(s);
    // Clip space spans 2 units over w pixels, so reaching from -1 to 2 / w - 1 makes the quad one
    // pixel wide: with w = 100 the right edge is at -0.98.
    const GLfloat positions[12] = {-1, -1, 0, -1, 2 / h - 1, 0, 2 / w - 1, 2 / h - 1, 0, 2 / w - 1, -1, 0};
    // All corners share one direction, so nothing varies across the quad and the sampler
    // magnifies, reading level 0. The smaller levels matter for completeness only.
    const GLfloat texcoords[12] = {tx, ty, tz, tx, ty, tz, tx, ty, tz, tx, ty, tz};
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    GLint pos = glGetAttribLocation((GLuint)program, "position");
    glEnableVertexAttribArray((GLuint)pos);
    // With no buffer object bound this is a client array: glDrawElements reads the local data
    // before it returns, so the array need not live longer.
    glVertexAttribPointer((GLuint)pos, 3, GL_FLOAT, GL_FALSE, 0, positions);
    GLint tc = glGetAttribLocation((GLuint)program, "in_tex0");
    glEnableVertexAttribArray((GLuint)tc);
    glVertexAttribPointer((GLuint)tc, 3, GL_FLOAT, GL_FALSE, 0, texcoords);
    glUniform1i(glGetUniformLocation((GLuint)program, "cube"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, (GLuint)tex);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices);
}

// State of one test. The colors pointers are indexed by face_index and only borrow their images,
// which must outlive draw_and_check because the expected values are read from them.
struct cube_test {
    suite *s;
    const GLubyte *colors[6];
    GLuint cubemap;
};

// Works on the bound cube map, so begin must have run; data must hold size * size * 4 bytes.
// Ill-sized images must also give GL_NO_ERROR, as a mismatch between faces or levels affects
// completeness and not the call.
void upload(cube_test &t, int face, GLint level, GLsizei size, const GLubyte *data)
{
    glTexImage2D(face_target[face], level, GL_RGBA, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    GLenum err = glGetError();
    gles_assert_glenum_equal(t.s, err, GL_NO_ERROR);
}

void upload_order(cube_test &t, const int *order, GLint level, GLsizei size)
{
    for (int i = 0; i < 6; i++) upload(t, order[i], level, size, t.colors[order[i]]);
}

void begin(cube_test &t)
{
    GLuint prog = load_program("pass_two_attribs.vert", "cube_texture.frag");
    glUseProgram(prog);
    GLenum err = glGetError();
    gles_assert_glenum_equal(t.s, err, GL_NO_ERROR);
    glGenTextures(1, &t.cubemap);
    glBindTexture(GL_TEXTURE_CUBE_MAP, t.cubemap);
    err = glGetError();
    gles_assert_glenum_equal(t.s, err, GL_NO_ERROR);
}

void draw_and_check(cube_test &t)
{
    BackbufferImage img;
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    for (int i = 0; i < 6; i++) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        drawQuadCubeMapTextured(t.s, x[i], y[i], z[i], (GLint)t.cubemap);
        gles_read_backbuffer(t.s, &img);
        // Each image has a single colour, so its first four bytes stand for the whole face.
        const GLubyte *c = t.colors[i];
        gles_assert_fb_pixel_rgba(t.s, img, 0, 0, gles_color_make_4b(c[0], c[1], c[2], c[3]), gles_float_epsilon);
    }
}

/* The byte colour set: 2 x 2 RGBA images of one colour each. */
struct byte_colors {
    GLubyte red[16], green[16], blue[16], purple[16], yellow[16], gray[16];
    byte_colors()
    {
        const GLubyte texel[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                                     {139, 0, 255, 255}, {255, 255, 0, 255}, {128, 128, 128, 255}};
        GLubyte *arrays[6] = {red, green, blue, purple, yellow, gray};
        for (int c = 0; c < 6; c++) {
            // i % 4 picks the channel, so the texel is repeated four times to fill the 2 x 2
            // image.
            for (int i = 0; i < 16; i++) arrays[c][i] = texel[c][i % 4];
        }
    }
};

void init_byte_test(cube_test &t, suite *s, const byte_colors &bc)
{
    t.s = s;
    t.colors[PX] = bc.red;
    t.colors[NX] = bc.green;
    t.colors[PY] = bc.blue;
    t.colors[NY] = bc.purple;
    t.colors[PZ] = bc.yellow;
    t.colors[NZ] = bc.gray;
}

/* The word colour set: n x n texels of one native 32-bit word each. */
bool fill_word_colors(GLubyte **buffers, size_t n)
{
    // How a word splits into R, G, B and A depends on the machine's byte order. The checks still
    // hold, because the expected colour is read from the same bytes that were uploaded.
    const uint32_t words[6] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0x8B00FFFF, 0xFFFF00FF, 0x808080FF};
    for (int c = 0; c < 6; c++) {
        buffers[c] = (GLubyte *)malloc(n * n * 4);
        // Later entries stay untouched on failure, so callers start with six NULLs and can pass
        // the array to free_word_colors as it is.
        if (buffers[c] == NULL) return false;
        uint32_t *texels = (uint32_t *)(void *)buffers[c];
        for (size_t i = 0; i < n * n; i++) texels[i] = words[c];
    }
    return true;
}

void free_word_colors(GLubyte **buffers)
{
    for (int c = 0; c < 6; c++) {
        free(buffers[c]);
        buffers[c] = NULL;
    }
}

void init_word_test(cube_test &t, suite *s, GLubyte **buffers)
{
    t.s = s;
    /* Buffers are in the order red, green, blue, purple, yellow, gray, as the faces. */
    for (int i = 0; i < 6; i++) t.colors[i] = buffers[i];
}

void test_glTexImage2D3(suite *s)
{
    byte_colors bc;
    cube_test t;
    init_byte_test(t, s, bc);
    begin(t);
    upload_order(t, order_a, 0, 2);
    // A 2 x 2 base needs just this 1 x 1 level to end its chain; only the first 4 of each image's
    // 16 bytes are read.
    upload_order(t, order_a, 1, 1);
    GLenum err = glGetError();
    gles_assert_glenum_equal(s, err, GL_NO_ERROR);
    draw_and_check(t);
}

/* Level 1 in order A with +X and -Y given the size of level 0. */
void upload_level1_wrong_sizes(cube_test &t)
{
    // Indexed by position in order_a, not by face number: the first entry is +X, the last -Y.
    const GLsizei sizes[6] = {2, 1, 1, 1, 1, 2};
    for (int i = 0; i < 6; i++) upload(t, order_a[i], 1, sizes[i], t.colors[order_a[i]]);
}

void mend_level1(cube_test &t)
{
    upload(t, PX, 1, 1, t.colors[PX]);
    upload(t, NY, 1, 1, t.colors[NY]);
}

void test_constraint_resolve_reset_flag(suite *s)
{
    byte_colors bc;
    cube_test t;
    init_byte_test(t, s, bc);
    begin(t);
    upload_order(t, order_a, 0, 2);
    upload_level1_wrong_sizes(t);
    // Level 0 is already right on all faces, so replacing the two bad level 1 images is enough to
    // complete the texture.
    mend_level1(t);
    draw_and_check(t);
}

void test_resolve_constraint_cube_face_wrong_size(suite *s)
{
    byte_colors bc;
    cube_test t;
    init_byte_test(t, s, bc);
    begin(t);
    // Level 1 comes while level 0 is still undefined, so its bad sizes can only clash with the
    // base after the next call.
    upload_level1_wrong_sizes(t);
    upload_order(t, order_a, 0, 2);
    mend_level1(t);
    draw_and_check(t);
}

void test_resolve_constraint_cube_face_wrong_size_reallocate(suite *s)
{
    GLubyte *buffers[6] = {NULL, NULL, NULL, NULL, NULL, NULL};
    if (!fill_word_colors(buffers, 512)) {
        free_word_colors(buffers);
        fatal(s, "failure to allocate the colour buffers");
        return;
    }
    cube_test t;
    init_word_test(t, s, buffers);
    begin(t);
    // A small image in the colour of -X goes in first; if any of it outlived the 512 x 512 upload,
    // +X would show the wrong colour.
    upload(t, PX, 0, 2, t.colors[NX]);
    upload_order(t, order_a, 0, 512);
    GLsizei levelw = 512;
    GLint j = 1;
    do {
        levelw /= 2;
        // Twice the right size and the wrong colour, replaced at once by the next line. The
        // largest read is 2 * 256 = 512 square, exactly what a buffer holds.
        upload(t, PX, j, 2 * levelw, t.colors[NX]);
        upload(t, PX, j, levelw, t.colors[PX]);
        for (int i = 1; i < 6; i++) upload(t, order_a[i], j, levelw, t.colors[order_a[i]]);
        j++;
    } while (levelw != 0);
    draw_and_check(t);
    // Comes after the checks, since t.colors points into these buffers.
    free_word_colors(buffers);
}

void test_resolve_constraint_cube_non_addresable_level(suite *s)
{
    GLubyte *buffers[6] = {NULL, NULL, NULL, NULL, NULL, NULL};
    if (!fill_word_colors(buffers, 1024)) {
        free_word_colors(buffers);
        fatal(s, "failure to allocate the colour buffers");
        return;
    }
    cube_test t;
    init_word_test(t, s, buffers);
    begin(t);
    upload(t, PX, 0, 2, t.colors[NX]);
    upload_order(t, order_b, 0, 1024);
    GLsizei levelw = 512;
    GLint j = 1;
    while (levelw != 0) {
        // Uploads +X of the level above again at its existing size before the next level is added.
        // The first pass redoes level 0 at 1024, the last redoes level 9 at 2 and then adds level
        // 10 at 1.
        upload(t, PX, j - 1, 2 * levelw, t.colors[PX]);
        upload_order(t, order_b, j, levelw);
        j++;
        levelw /= 2;
    }
    draw_and_check(t);
    free_word_colors(buffers);
}

} // namespace

suite *create_suite_glTexImage2D3(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "glTexImage2D3", gles2_create_fixture, gles2_remove_fixture, results);
    if (s == NULL) return NULL;
    add_test_with_flags(s, "ATX12-glTexImage2D", test_glTexImage2D3, 6);
    add_test(s, "ATX12-test_constraint_resolve_reset_flag", test_constraint_resolve_reset_flag);
    add_test(s, "ATX12-test_resolve_constraint_cube_face_wrong_size", test_resolve_constraint_cube_face_wrong_size);
    add_test(s, "ATX12-test_resolve_constraint_cube_face_wrong_size_reallocate",
             test_resolve_constraint_cube_face_wrong_size_reallocate);
    add_test(s, "ATX12-test_resolve_constraint_cube_non_addresable_level",
             test_resolve_constraint_cube_non_addresable_level);
    return s;
}
