// glStencilOp and glStencilOpSeparate: invalid arguments, each operation on stencil failure, depth
// failure and pass, front and back faces, and the state queries.
#include "gl2_framework.h"
#include "gles2_suites.h"

// Checks the stencil operations by drawing over prepared stencil and depth values and then making
// the result visible. setup_conditions splits the window into left and right stencil values and
// lower and upper depth values, so the four quadrants meet different outcomes in a single draw.
// test_glStencilOp draws once to change the stencil, draws again under GL_EQUAL to show where a
// given value stands, and passes the image to check_quadrants. Invalid arguments are tested first
// and the state queries last.
#define GLES_TEST_SOURCE "testbench/api_tests/opengles2/AST_-_API_Stencil/AST03_glStencilOp"

namespace {

// Expects a, b or c to be invalid, since the first three calls name valid faces and must still
// fail. The caller puts the bad value in each position in turn. Each glGetError also clears the
// error for the next call.
void test_StencilOpSub(suite *test_suite, GLenum a, GLenum b, GLenum c)
{
    GLenum e;
    glStencilOp(a, b, c);
    e = glGetError();
    gles_assert_glenum_equal(test_suite, e, GL_INVALID_ENUM);
    glStencilOpSeparate(GL_FRONT, a, b, c);
    e = glGetError();
    gles_assert_glenum_equal(test_suite, e, GL_INVALID_ENUM);
    glStencilOpSeparate(GL_BACK, a, b, c);
    e = glGetError();
    gles_assert_glenum_equal(test_suite, e, GL_INVALID_ENUM);
    glStencilOpSeparate(GL_TEXTURE_2D, a, b, c);
    e = glGetError();
    gles_assert_glenum_equal(test_suite, e, GL_INVALID_ENUM);
}

void setup_conditions(suite *test_suite)
{
    const int W = gles2_window_width(test_suite), H = gles2_window_height(test_suite);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(0xFFFFFFFF);
    // The reference value 1 matches the left half prepared below, so the next draw passes the
    // stencil test there and fails it on the right. The stencil operations are not touched here,
    // so a caller may set them before or after this call.
    glStencilFunc(GL_EQUAL, 1, 0xFFFFFFFF);
    glDepthFunc(GL_LESS);
    glEnable(GL_SCISSOR_TEST);
    // The scissor test is already on, so this clear reaches only the box set last, which after an
    // earlier call is the upper half. Cases 2 to 4 therefore clear the colour before they call
    // this function.
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 0, W / 2, H);
    glClearStencil(1);
    glClear(GL_STENCIL_BUFFER_BIT);
    // Starting at W / 2 with a width of W - W / 2 leaves no gap at odd sizes: W = 5 gives columns
    // 0 to 1 and 2 to 4.
    glScissor(W / 2, 0, W - W / 2, H);
    // The clear value is cut to the stencil bits, so -1 sets them all, which is 255 with 8 bits.
    glClearStencil(-1);
    glClear(GL_STENCIL_BUFFER_BIT);
    glScissor(0, 0, W, H / 2);
    glClearDepthf(0.0f);
    glClear(GL_DEPTH_BUFFER_BIT);
    glScissor(0, H / 2, W, H - H / 2);
    glClearDepthf(1.0f);
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

/* The probes (1, 1) and (W - 1, H - 1) lie in the quadrants they check only from 4 x 4 pixels on. */
bool probes_in_quadrants(int W, int H)
{
    // With W = 3 the left half is column 0 alone and x = 1 already lies on the right; with W = 4
    // the left half is columns 0 and 1.
    return W >= 4 && H >= 4;
}

// The flags run counter-clockwise from the bottom left, and true expects white.
void check_quadrants(suite *s, const BackbufferImage &fb, bool bl, bool br, bool tr, bool tl, int line)
{
    const int W = fb.width, H = fb.height;
    if (!probes_in_quadrants(W, H)) return;
    const gles_color white = gles_color_make_3f(1, 1, 1), black = gles_color_make_3f(0, 0, 0);
    gles_check_fb_pixel_rgb(s, &fb, 1, 1, bl ? white : black, 0.00001f, GLES_TEST_SOURCE, line);
    gles_check_fb_pixel_rgb(s, &fb, W - 1, 1, br ? white : black, 0.00001f, GLES_TEST_SOURCE, line);
    gles_check_fb_pixel_rgb(s, &fb, W - 1, H - 1, tr ? white : black, 0.00001f, GLES_TEST_SOURCE, line);
    gles_check_fb_pixel_rgb(s, &fb, 1, H - 1, tl ? white : black, 0.00001f, GLES_TEST_SOURCE, line);
}

void test_glStencilOp(suite *test_suite)
{
    GLfloat custom_square3[12] = {-1, -1, 0.5f, 1, -1, 0.5f, 1, 1, 0.5f, -1, 1, 0.5f};
    GLint state = 0;
    BackbufferImage fb;
    GLuint prog = load_program("pass_two_attribs.vert", "white.frag");
    glUseProgram(prog);
    if (!probes_in_quadrants(gles2_window_width(test_suite), gles2_window_height(test_suite))) {
        /* A smaller window is drawn as usual, but its quadrants are not checked. */
        warn(test_suite, "test needs a resolution of at least 4x4 for the quadrant checks");
    }

    test_StencilOpSub(test_suite, 0x0500, GL_REPLACE, GL_INCR);
    test_StencilOpSub(test_suite, GL_KEEP, 0x0500, GL_KEEP);
    test_StencilOpSub(test_suite, GL_KEEP, GL_KEEP, 0x0500);

    /* Case 1: GL_REPLACE on stencil failure. */
    setup_conditions(test_suite);
    // The left half passes and keeps its 1. The right half fails and is replaced by the reference
    // value 1, so the second square passes the test in all four quadrants.
    glStencilOp(GL_REPLACE, GL_KEEP, GL_KEEP);
    draw_square();
    glClear(GL_COLOR_BUFFER_BIT);
    glStencilFunc(GL_EQUAL, 1, 0xFFFFFFFF);
    draw_square();
    gles_read_backbuffer(test_suite, &fb);
    check_quadrants(test_suite, fb, true, true, true, true, __LINE__);

    /* Cases 2 and 3: operations on stencil failure, depth failure and pass. */
    const GLenum ops[2][3] = {{GL_INVERT, GL_DECR, GL_INCR}, {GL_INCR_WRAP, GL_ZERO, GL_INCR}};
    for (int i = 0; i < 2; i++) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        setup_conditions(test_suite);
        // The square at z 0.5 has depth 0.75 with the default range: it fails GL_LESS against 0
        // below and passes against 1 above. In the first round the lower left goes from 1 to 0,
        // the upper left from 1 to 2, and the right half from all ones to 0. In the second round
        // GL_INCR_WRAP also takes the right half to 0. The value 2 is thus left in the upper left
        // alone.
        glStencilOp(ops[i][0], ops[i][1], ops[i][2]);
        glEnable(GL_DEPTH_TEST);
        draw_custom_square(custom_square3);
        // The second square must depend on the stencil value alone, so the depth test is off for
        // it.
        glDisable(GL_DEPTH_TEST);
        glStencilFunc(GL_EQUAL, 2, 0xFFFFFFFF);
        draw_square();
        gles_read_backbuffer(test_suite, &fb);
        check_quadrants(test_suite, fb, false, false, false, true, __LINE__);
    }

    /* Case 4: separate front and back operations. */
    glStencilOpSeparate(GL_FRONT, GL_ZERO, GL_ZERO, GL_INCR);
    glStencilOpSeparate(GL_BACK, GL_ZERO, GL_ZERO, GL_ZERO);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    setup_conditions(test_suite);
    glEnable(GL_DEPTH_TEST);
    // Reversing the winding rule makes the bottom rectangle count as the opposite face from the
    // one it would be under GL_CCW. The default GL_CCW is back before the top rectangle, whose
    // upper left quadrant must get the front face's GL_INCR, from 1 to 2.
    glFrontFace(GL_CW);
    draw_bottom_rectangle();
    glFrontFace(GL_CCW);
    draw_top_rectangle();
    glDisable(GL_DEPTH_TEST);
    glStencilFunc(GL_EQUAL, 2, 0xFFFFFFFF);
    draw_square();
    gles_read_backbuffer(test_suite, &fb);
    check_quadrants(test_suite, fb, false, false, false, true, __LINE__);

    /* State queries: GL_INCR in one position of one face. */
    const struct {
        GLenum face;
        // Index of the operation in argument order: 0 for stencil failure, 1 for depth failure, 2
        // for pass.
        int position;
        GLenum front_param, back_param;
    } queries[6] = {
        {GL_FRONT, 0, GL_STENCIL_FAIL, GL_STENCIL_BACK_FAIL},
        {GL_BACK, 0, GL_STENCIL_FAIL, GL_STENCIL_BACK_FAIL},
        {GL_FRONT, 1, GL_STENCIL_PASS_DEPTH_FAIL, GL_STENCIL_BACK_PASS_DEPTH_FAIL},
        {GL_BACK, 1, GL_STENCIL_PASS_DEPTH_FAIL, GL_STENCIL_BACK_PASS_DEPTH_FAIL},
        {GL_FRONT, 2, GL_STENCIL_PASS_DEPTH_PASS, GL_STENCIL_BACK_PASS_DEPTH_PASS},
        {GL_BACK, 2, GL_STENCIL_PASS_DEPTH_PASS, GL_STENCIL_BACK_PASS_DEPTH_PASS},
    };
    for (const auto &q : queries) {
        GLenum op[3] = {GL_ZERO, GL_ZERO, GL_ZERO};
        op[q.position] = GL_INCR;
        // Resets both faces, so a GL_INCR from the previous entry cannot remain. For GL_BACK at
        // position 1, the back depth-failure query must then give GL_INCR and the front one
        // GL_ZERO, which shows that the separate call left the other face alone.
        glStencilOp(GL_ZERO, GL_ZERO, GL_ZERO);
        glStencilOpSeparate(q.face, op[0], op[1], op[2]);
        glGetIntegerv(q.front_param, &state);
        gles_assert_glenum_equal(test_suite, state, q.face == GL_FRONT ? GL_INCR : GL_ZERO);
        glGetIntegerv(q.back_param, &state);
        gles_assert_glenum_equal(test_suite, state, q.face == GL_BACK ? GL_INCR : GL_ZERO);
    }
}

} // namespace

suite *create_suite_glStencilOp(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "glStencilOp", gles2_create_fixture, gles2_remove_fixture, results);
    if (s != NULL) add_test_with_flags(s, "AST03-glStencilOp", test_glStencilOp, 6);
    return s;
}
