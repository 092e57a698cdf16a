// The GLES2 API test program: twelve suites, each test on every selected configuration.
#include "framework_main.h"
#include "gl2_framework.h"
#include "suites/gles2_suites.h"

namespace {

// Runs or lists the test suites one after another and turns the collected results into the exit
// status. test_main receives run_main_suite and the option parser, and run_main_suite passes the
// parsed specifier to run_suite for each factory. Every suite gets a pool of its own, while the
// result set lives in a longer-lived pool so that it can be printed after the suites are gone.
typedef suite *(*suite_factory)(mempool *pool, result_set *results);

result_status run_suite(result_set *results, test_specifier *test_spec, suite_factory factory)
{
    mempool pool;
    if (_test_mempool_init(&pool, 1024) != MEM_OK) return result_status_fatal;
    suite *s = factory(&pool, results);
    if (s == NULL) {
        _test_mempool_destroy(&pool);
        return result_status_fatal;
    }
    result_status status = result_status_pass;
    switch (test_spec->mode) {
    case MODE_EXECUTE:
        status = execute(s, test_spec);
        break;
    case MODE_LIST_SUITES:
    case MODE_LIST_TESTS:
    case MODE_LIST_FIXTURES:
        list(s, test_spec);
        break;
    }
    // The suite is removed before its pool is destroyed, since the factory built it with that
    // pool.
    remove_suite(s);
    _test_mempool_destroy(&pool);
    return status;
}

int run_main_suite(int mask, test_specifier *test_spec)
{
    static const suite_factory factories[] = {
        create_suite_glDepthFunc,
        create_suite_glDrawElements,
        create_suite_glLineWidth,
        create_suite_glClear,
        create_suite_glBlendFunc,
        create_suite_glBufferData,
        create_suite_glLinkProgram,
        create_suite_glStencilOp,
        create_suite_glEnableVertexAttribArray_glDisableVertexAttribArray,
        create_suite_glTexImage2D3,
        create_suite_glTexImage2D4,
        create_suite_EGLimage_share_textures,
    };
    mempool pool;
    if (_test_mempool_init(&pool, 1024) != MEM_OK) return result_status_fatal;
    result_set *results = create_result_set(&pool);
    if (results == NULL) {
        _test_mempool_destroy(&pool);
        return result_status_fatal;
    }
    for (suite_factory factory : factories) run_suite(results, test_spec, factory);
    // Stays 0 in the listing modes, where no results are printed.
    int worst = 0;
    if (test_spec->mode == MODE_EXECUTE) {
        worst = print_results(results, mask);
        /* With the summary: a configuration that is not served skips its tests without a result. */
        if (mask & 64) gles2_print_configuration_service();
    }
    remove_result_set(results);
    _test_mempool_destroy(&pool);
    return worst;
}

} // namespace

int main(int argc, char **argv)
{
    int status = egl_helper_initialize();
    // A failed start ends the program with the helper's own status, and egl_helper_terminate is
    // not called.
    if (status != 0) return status;
    status = test_main(run_main_suite, gles2_parse_args, argc, argv);
    egl_helper_terminate();
    return status;
}
