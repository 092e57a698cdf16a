// glLinkProgram: errors for bad names, failing links with a terminated info log, and programs
// that link.
#include <stdio.h>
#include <stdlib.h>

#include "gl2_framework.h"
#include "gles2_suites.h"

// Checks glLinkProgram on names that are not programs, on incomplete programs and on complete
// ones. test_glLinkProgram builds up an incomplete program step by step, from no shader to an
// empty vertex shader to a compiled one, and passes each to check_link_failure, which links it and
// inspects the status and the info log. Each stage creates and deletes its own objects, so nothing
// attached earlier carries over. Complete programs come from load_program and are linked again
// here.
#define GLES_TEST_SOURCE "testbench/api_tests/opengles2/ASP_-_API_Shaders_and_Programs/ASP12_glLinkProgram"

namespace {

void check_link_failure(suite *test_suite, GLuint program, const char *no_log_message, int line)
{
    GLint linkStatus = 0;
    GLsizei programInfoLogLength = 0;
    char buffer[1000];
    glLinkProgram(program);
    GLenum err = glGetError();
    // A failed link is not a GL error: it is reported through GL_LINK_STATUS, so the error state
    // must stay clear while the status is 0.
    gles_check_glenum_equal(test_suite, "err", err, GL_NO_ERROR, GLES_TEST_SOURCE, line);
    glGetProgramiv(program, GL_LINK_STATUS, &linkStatus);
    gles_check_int_equal(test_suite, "linkStatus", linkStatus, 0, GLES_TEST_SOURCE, line);
    // The returned length leaves out the terminator, so with room for 1000 characters it is at
    // most 999 and buffer[length] must be 0.
    glGetProgramInfoLog(program, 1000, &programInfoLogLength, buffer);
    if (programInfoLogLength < 1) fail(test_suite, no_log_message);
    /* A length outside the buffer would make the terminator check read beside it. */
    if (programInfoLogLength >= 0 && programInfoLogLength < 1000) {
        gles_check_int_equal(test_suite, "(int)buffer[programInfoLogLength]", (int)buffer[programInfoLogLength], 0,
                             GLES_TEST_SOURCE, line);
    } else {
        // Reached with a length below 0 or above 999, so comparing with 999 is sure to record a
        // failure that shows the length.
        gles_check_int_equal(test_suite, "programInfoLogLength", programInfoLogLength, 999, GLES_TEST_SOURCE, line);
    }
}

void test_glLinkProgram(suite *test_suite)
{
    GLuint program = 0, vs = 0;
    GLenum err;
    GLint linkStatus = 0;
    int len = 0;

    glLinkProgram(100000);
    err = glGetError();
    gles_assert_glenum_equal(test_suite, err, GL_INVALID_VALUE);

    vs = glCreateShader(GL_VERTEX_SHADER);
    gles_assert_nonzero(test_suite, vs);
    // Shaders and programs share one set of names, so a shader's name is known to GL but of the
    // wrong kind. That gives GL_INVALID_OPERATION, whereas the unknown name above gives
    // GL_INVALID_VALUE.
    glLinkProgram(vs);
    err = glGetError();
    gles_assert_glenum_equal(test_suite, err, GL_INVALID_OPERATION);
    glDeleteShader(vs);
    vs = 0;

    program = glCreateProgram();
    gles_assert_nonzero(test_suite, program);
    check_link_failure(test_suite, program, "CASE #3 error: info log contains no data", __LINE__);
    glDeleteProgram(program);
    program = 0;

    program = glCreateProgram();
    gles_assert_nonzero(test_suite, program);
    vs = glCreateShader(GL_VERTEX_SHADER);
    gles_assert_nonzero(test_suite, vs);
    glAttachShader(program, vs);
    // The attached shader has neither source nor a compile, so the link must fail.
    check_link_failure(test_suite, program, "CASE #4 error: info log contains no data", __LINE__);
    // A shader that is still attached is only marked for deletion; detaching it first lets
    // glDeleteShader remove it at once.
    glDetachShader(program, vs);
    glDeleteShader(vs);
    vs = 0;
    glDeleteProgram(program);
    program = 0;

    program = glCreateProgram();
    gles_assert_nonzero(test_suite, program);
    vs = glCreateShader(GL_VERTEX_SHADER);
    gles_assert_nonzero(test_suite, vs);
    glAttachShader(program, vs);
    char *vshader = (char *)load_file("shaders/pass_two_attribs.vert.glsl", &len, "r");
    if (vshader == NULL) {
        puts("Unable to load shaders/pass_two_attribs.vert.glsl");
        fatal(test_suite, "Could not load shaders/pass_two_attribs.vert.glsl");
        return;
    }
    const char *sources[1] = {vshader};
    // NULL lengths make GL read up to a terminating zero, so load_file must return terminated
    // text. GL copies the source during this call, which is why the buffer can be freed
    // afterwards.
    glShaderSource(vs, 1, sources, NULL);
    glCompileShader(vs);
    free(vshader);
    // The vertex shader now has source and has been compiled, but OpenGL ES 2.0 also needs a
    // fragment shader, so the link still fails.
    check_link_failure(test_suite, program, "CASE #5 error: info log contains no data", __LINE__);
    glDetachShader(program, vs);
    glDeleteShader(vs);
    vs = 0;
    glDeleteProgram(program);
    program = 0;

    program = load_program("pass_two_attribs.vert", "color.frag");
    // Linking again works on the shaders attached at this moment, so load_program must leave them
    // attached.
    glLinkProgram(program);
    err = glGetError();
    gles_assert_glenum_equal(test_suite, err, GL_NO_ERROR);
    glGetProgramiv(program, GL_LINK_STATUS, &linkStatus);
    gles_assert_int_equal(test_suite, linkStatus, 1);
}

void test_glCompileLinkTest(suite *test_suite)
{
    GLint linkStatus = 0;
    // Links this shader pair without drawing; the error state and the link status are the whole
    // check.
    GLuint program = load_program("cube_fake.vert", "cube_sampler.frag");
    glLinkProgram(program);
    GLenum err = glGetError();
    gles_assert_glenum_equal(test_suite, err, GL_NO_ERROR);
    glGetProgramiv(program, GL_LINK_STATUS, &linkStatus);
    gles_assert_int_equal(test_suite, linkStatus, 1);
}

} // namespace

suite *create_suite_glLinkProgram(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "glLinkProgram", gles2_create_fixture, gles2_remove_fixture, results);
    // When create_suite returns NULL, neither test is added and the caller receives the NULL.
    if (s != NULL) {
        add_test_with_flags(s, "ASP12-glLinkProgram", test_glLinkProgram, 6);
        add_test(s, "ASP12-glCompileLinkCubeSamplerOnly", test_glCompileLinkTest);
    }
    return s;
}
