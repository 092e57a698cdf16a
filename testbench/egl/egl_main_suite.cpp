// The EGL API test program: the four EGL suites on the unit-test framework, with the
// `--window-rgba=` argument that sets the requested window pixel format.
#include <stdio.h>
#include <string.h>

#include "egl_framework.h"
#include "framework_main.h"

// Each factory builds one suite. run_main_suite keeps them in a table and hands them in turn to
// run_suite, which executes or lists the suite and removes it again, while the results collect in
// one shared set.
suite *create_suite_eglGetError(mempool *pool, result_set *results);
suite *create_suite_eglCreateWindowSurface(mempool *pool, result_set *results);
suite *create_suite_eglMakeCurrent(mempool *pool, result_set *results);
suite *create_suite_eglSwapBuffers(mempool *pool, result_set *results);

namespace {

typedef suite *(*suite_factory)(mempool *pool, result_set *results);

// Called with NULL it creates the default parameters and stores them in the test specifier. That
// has to happen before a real argument is parsed, since the window format is written through this
// pointer. Returns 1 for an accepted argument and 0 otherwise.
int argument_parser(test_specifier *test_spec, mempool *pool, const char *argument)
{
    if (NULL == argument) {
        egl_test_parameters *p = create_egl_test_parameters(pool);
        test_spec->api_parameters = p;
        return NULL != p ? 1 : 0;
    }
    static const char prefix[] = "--window-rgba=";
    // Leaves out the terminating zero: 14 characters are compared, and the digits start at index
    // 14.
    const size_t n = sizeof prefix - 1;
    if (0 != strncmp(argument, prefix, n)) return 0;
    u32 sizes[4];
    for (int i = 0; i < 4; ++i) {
        const char c = argument[n + i];
        // Also stops at the end of a short argument, as the terminating zero is not a digit;
        // nothing behind it is read.
        if (c < '0' || c > '9') {
            printf("Error parsing --window-rgba= arguments, given: %s\n", argument);
            return 0;
        }
        sizes[i] = (u32)(c - '0');
    }
    egl_window_pixel_format &f = static_cast<egl_test_parameters *>(test_spec->api_parameters)->window_pixel_format;
    // Reached only with four valid digits, so a bad argument changes nothing. --window-rgba=5650
    // sets red 5, green 6, blue 5 and alpha 0.
    f.red_size = sizes[0];
    f.green_size = sizes[1];
    f.blue_size = sizes[2];
    f.alpha_size = sizes[3];
    return 1;
}

// The suite has a pool of its own that ends with this call, whereas the result set belongs to the
// caller's pool and outlives it.
result_status run_suite(result_set *results, test_specifier *test_spec, suite_factory factory)
{
    mempool pool;
    if (MEM_OK != _test_mempool_init(&pool, 1024)) return result_status_fail;
    suite *s = factory(&pool, results);
    if (NULL == s) {
        _test_mempool_destroy(&pool);
        return result_status_fail;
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
    default:
        break;
    }
    remove_suite(s);
    _test_mempool_destroy(&pool);
    return status;
}

int run_main_suite(int mask, test_specifier *test_spec)
{
    mempool pool;
    if (MEM_OK != _test_mempool_init(&pool, 1024)) return result_status_fatal;
    result_set *results = create_result_set(&pool);
    if (NULL == results) {
        _test_mempool_destroy(&pool);
        return result_status_fatal;
    }
    static const suite_factory factories[] = {create_suite_eglGetError, create_suite_eglCreateWindowSurface,
                                              create_suite_eglMakeCurrent, create_suite_eglSwapBuffers};
    for (suite_factory f : factories) run_suite(results, test_spec, f);
    int worst = 0;
    // When listing, nothing is printed here and the return value stays 0.
    if (MODE_EXECUTE == test_spec->mode) worst = print_results(results, mask);
    remove_result_set(results);
    _test_mempool_destroy(&pool);
    return worst;
}

} // namespace

int main(int argc, char **argv)
{
    int status = egl_helper_initialize();
    if (0 != status) return status;
    status = test_main(run_main_suite, argument_parser, argc, argv);
    if (0 == status) egl_helper_terminate();
    return status;
}
