// Orientation of cube-map faces: which texel of a face's image each direction on it reaches.
#include "gl2_framework.h"
#include "gles2_suites.h"

// Proves the orientation of each cube-map face by drawing a 2 x 2 pixel quad over its middle and
// checking which of four differently coloured texels each pixel shows. One image is uploaded to
// all six faces, so differences between the rows of expected come only from how directions map to
// face coordinates. The texcoords, expected and faces tables share one face order and must change
// together, as must the columns of expected and the entries of pixels.
#define GLES_TEST_SOURCE "testbench/api_tests/opengles2/ATX_-_API_Texture/ATX17_glTexImage2D"

namespace {

// A 2 x 2 image: red and green form the first row, where t is lowest, blue and purple the second.
const GLubyte cubeMapData[16] = {0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
                                 0x00, 0x00, 0xFF, 0xFF, 0x8B, 0x00, 0xFF, 0xFF};

void drawQuadCubeMapTextured(GLfloat *verts, GLfloat *texcoords, GLuint tex)
{
    const GLushort indices[6] = {0, 1, 2, 0, 2, 3};
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    GLint pos = glGetAttribLocation((GLuint)program, "position");
    glEnableVertexAttribArray((GLuint)pos);
    glVertexAttribPointer((GLuint)pos, 3, GL_FLOAT, GL_FALSE, 0, verts);
    GLint tc = glGetAttribLocation((GLuint)program, "in_tex0");
    glEnableVertexAttribArray((GLuint)tc);
    glVertexAttribPointer((GLuint)tc, 3, GL_FLOAT, GL_FALSE, 0, texcoords);
    glUniform1i(glGetUniformLocation((GLuint)program, "cube"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, tex);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices);
}

void test_glTexImage2D4(suite *test_suite)
{
    // Corners of a quad on the +X side. Pixel centres lie a quarter in from the edges, so y and z
    // are -0.5 or 0.5 there; divided by the major axis 2 and mapped to 0..1 they give 0.375 or
    // 0.625, well inside one texel.
    GLfloat tc0[12] = {2, -1, -1, 2, 1, -1, 2, 1, 1, 2, -1, 1};
    GLfloat tc1[12] = {-2, -1, -1, -2, 1, -1, -2, 1, 1, -2, -1, 1};
    GLfloat tc2[12] = {-1, 2, -1, 1, 2, -1, 1, 2, 1, -1, 2, 1};
    GLfloat tc3[12] = {-1, -2, -1, 1, -2, -1, 1, -2, 1, -1, -2, 1};
    GLfloat tc4[12] = {-1, -1, 2, 1, -1, 2, 1, 1, 2, -1, 1, 2};
    GLfloat tc5[12] = {-1, -1, -2, 1, -1, -2, 1, 1, -2, -1, 1, -2};
    GLfloat *texcoords[6] = {tc0, tc1, tc2, tc3, tc4, tc5};
    const float w = (float)gles2_window_width(test_suite), h = (float)gles2_window_height(test_suite);
    const float px = 2 / w, py = 2 / h;
    // One pixel is 2 / w wide in clip space, so 2 * px - 1 lies two pixels from the left edge.
    GLfloat verts[12] = {-1, -1, 0, -1, 2 * py - 1, 0, 2 * px - 1, 2 * py - 1, 0, 2 * px - 1, -1, 0};
    BackbufferImage img;
    GLuint cubeMap = 0;

    GLuint prog = load_program("pass_two_attribs.vert", "cube_texture.frag");
    glUseProgram(prog);
    // Rows are read tightly packed: the second starts at byte 8.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGenTextures(1, &cubeMap);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cubeMap);
    const GLenum faces[6] = {GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X,
                             GL_TEXTURE_CUBE_MAP_POSITIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
                             GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z};
    for (GLenum face : faces) glTexImage2D(face, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, cubeMapData);
    // Nearest filtering keeps neighbouring texels from blending, so exact colours can be compared.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The default minifying filter needs mipmaps; with level 0 alone the texture would be
    // incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);

    enum { RED, GREEN, BLUE, PURPLE };
    const gles_color colors[4] = {gles_color_make_4b(255, 0, 0, 255), gles_color_make_4b(0, 255, 0, 255),
                                  gles_color_make_4b(0, 0, 255, 255), gles_color_make_4b(139, 0, 255, 255)};
    /* Expected texel per face at the pixels (0, 1), (1, 1), (0, 0), (1, 0). */
    const int expected[6][4] = {{GREEN, RED, PURPLE, BLUE},   {RED, GREEN, BLUE, PURPLE}, {GREEN, PURPLE, RED, BLUE},
                                {PURPLE, GREEN, BLUE, RED},   {PURPLE, GREEN, BLUE, RED}, {BLUE, RED, PURPLE, GREEN}};
    const int pixels[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    /* The quad covers 2 x 2 pixels; a smaller custom window is drawn as usual but not checked. */
    const bool quad_visible = gles2_window_width(test_suite) >= 2 && gles2_window_height(test_suite) >= 2;
    if (!quad_visible) warn(test_suite, "test needs a resolution of at least 2x2 for the pixel checks");
    for (int i = 0; i < 6; i++) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        drawQuadCubeMapTextured(verts, texcoords[i], cubeMap);
        gles_read_backbuffer(test_suite, &img);
        for (int p = 0; quad_visible && p < 4; p++) {
            // Column p of expected belongs to pixel p of pixels, and its value indexes colors.
            gles_assert_fb_pixel_rgba(test_suite, img, pixels[p][0], pixels[p][1], colors[expected[i][p]],
                                      gles_float_epsilon);
        }
    }
}

} // namespace

suite *create_suite_glTexImage2D4(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "glTexImage2D4", gles2_create_fixture, gles2_remove_fixture, results);
    if (s != NULL) add_test_with_flags(s, "ATX17-glTexImage2D", test_glTexImage2D4, 6);
    return s;
}
