// glEnableVertexAttribArray: the index at the attribute limit is refused, every index below it
// takes effect.
#include "gl2_framework.h"
#include "gles2_suites.h"

// Tests glEnableVertexAttribArray at the edge of its index range and then on each valid index. The
// limit is queried first and used as an index itself, then index 0 and the rest are enabled and
// their state read back. The error flag is read after nearly every call, so a failure points at
// the call that caused it and cannot leak into a later check.
#define GLES_TEST_SOURCE \
    "testbench/api_tests/opengles2/AUA_-_API_Uniforms_and_Attributes/AUA01_glEnableVertexAttribArray_glDisableVertexAttribArray"

namespace {

void test_glEnableVertexAttribArray_glDisableVertexAttribArray(suite *test_suite)
{
    GLint params = 0;
    GLenum error;
    GLint max_attribs = 0;

    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &params);
    // Valid indices run from 0 to the limit minus 1, so with a limit of 16 index 16 is the first
    // one refused.
    glEnableVertexAttribArray((GLuint)params);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_INVALID_VALUE);
    glEnableVertexAttribArray(0);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    // Reuses params for the enabled state, which overwrites the limit; that is why the limit is
    // queried again below.
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &params);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    gles_assert_glenum_equal(test_suite, params, 1);
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &max_attribs);
    error = glGetError();
    gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
    // Starts at 1 because index 0 has been checked above.
    for (int i = 1; i < max_attribs; i++) {
        glEnableVertexAttribArray((GLuint)i);
        error = glGetError();
        gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
        glGetVertexAttribiv((GLuint)i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &params);
        error = glGetError();
        gles_assert_glenum_equal(test_suite, error, GL_NO_ERROR);
        gles_assert_glenum_equal(test_suite, params, 1);
    }
}

} // namespace

suite *create_suite_glEnableVertexAttribArray_glDisableVertexAttribArray(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "glEnableVertexAttribArray_glDisableVertexAttribArray", gles2_create_fixture,
                            gles2_remove_fixture, results);
    if (s != NULL) {
        add_test_with_flags(s, "AUA01-glEnableVertexAttribArray_glDisableVertexAttribArray",
                            test_glEnableVertexAttribArray_glDisableVertexAttribArray, 6);
    }
    return s;
}
