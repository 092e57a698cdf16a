// A small test program on the unit-test framework: a demo suite of three tests
// on two fixtures plus two one-test suites, so that the command line, the
// result lines, the summary and the exit status can be checked end to end.
#include "framework_main.h"

#include <stddef.h>

namespace {

// Runs three small suites through the framework to exercise its selection, fixtures, status calls
// and printing. main gives run_selftest_suites to test_main as the callback. It creates one result
// set, then builds, runs or lists, and removes the suites in turn, each in a pool of its own, and
// prints the results at the end. With everything selected, 8 tests are considered over 3 suites,
// and 7 tests and 2 suites pass.
const char* const fixture_names[] = {"red", "green"};

// Returns memory from the fixture pool, which execute destroys after the test, so remove_fixture
// has nothing to free. A null return would make execute skip the test on this fixture.
void* create_fixture(suite* test_suite)
{
    set_fixture_name(test_suite, fixture_names[test_suite->fixture_index % 2]);
    return _test_mempool_alloc(&test_suite->fixture_pool, sizeof(int));
}

void remove_fixture(suite* test_suite)
{
    (void)test_suite;
}

void test_quiet(suite* test_suite)
{
    (void)test_suite;
}

void test_warned(suite* test_suite)
{
    warn(test_suite, dsprintf(test_suite, "value %d is close to the limit", 7 + test_suite->fixture_index));
    // The status is already warn, and pass records the current status, so this adds a second Warn
    // record, not a Pass.
    pass(test_suite, "checked anyway");
}

void test_failing_second(suite* test_suite)
{
    if (test_suite->fixture_index == 1) {
        fail(test_suite, dsprintf(test_suite, "expected %d, got %d (%s:%d)", 1, 2, "selftest", 42));
    } else {
        info(test_suite, "first fixture is fine");
    }
}

void test_info(suite* test_suite)
{
    info(test_suite, "for your information");
}

suite* create_suite_demo(mempool* pool, result_set* results)
{
    suite* s = create_suite(pool, "demo", create_fixture, remove_fixture, results);
    if (s == nullptr) {
        return nullptr;
    }
    set_fixture_variants(s, 2);
    // Flags 6 are 2 | 4: an include mask of 4 selects this test but not "warned", and an exclude
    // mask of 8 drops "warned" but not this one.
    add_test_with_flags(s, "quiet", test_quiet, 6);
    add_test_with_flags(s, "warned", test_warned, 2 | 8);
    add_test(s, "failing", test_failing_second);
    return s;
}

suite* create_suite_warnings(mempool* pool, result_set* results)
{
    suite* s = create_suite(pool, "warnings", nullptr, nullptr, results);
    if (s != nullptr) {
        add_test(s, "warned", test_warned);
    }
    return s;
}

suite* create_suite_infos(mempool* pool, result_set* results)
{
    suite* s = create_suite(pool, "infos", nullptr, nullptr, results);
    if (s != nullptr) {
        add_test(s, "info", test_info);
    }
    return s;
}

int run_suite(result_set* results, test_specifier* test_spec, suite* (*factory)(mempool*, result_set*))
{
    mempool pool;
    if (_test_mempool_init(&pool, 1024) != MEM_OK) {
        return result_status_fatal;
    }
    suite* s = factory(&pool, results);
    if (s == nullptr) {
        _test_mempool_destroy(&pool);
        return result_status_fatal;
    }
    int status = result_status_unknown;
    if (test_spec->mode == MODE_EXECUTE) {
        status = execute(s, test_spec);
    } else {
        list(s, test_spec);
    }
    // The suite lives in the pool, so it must be removed before the pool is destroyed. The records
    // outlive both: their names are string literals and their messages lie in the result set's
    // pool.
    remove_suite(s);
    _test_mempool_destroy(&pool);
    return status;
}

int run_selftest_suites(int mask, test_specifier* test_spec)
{
    mempool pool;
    if (_test_mempool_init(&pool, 1024) != MEM_OK) {
        return result_status_fatal;
    }
    result_set* results = create_result_set(&pool);
    if (results == nullptr) {
        _test_mempool_destroy(&pool);
        return result_status_fatal;
    }
    suite* (*const factories[])(mempool*, result_set*) = {create_suite_demo, create_suite_warnings,
                                                          create_suite_infos};
    for (auto factory : factories) {
        // A fatal status ends the run here; an ordinary failure lets the remaining suites run.
        if (run_suite(results, test_spec, factory) == result_status_fatal) {
            break;
        }
    }
    int worst = print_results(results, mask);
    remove_result_set(results);
    _test_mempool_destroy(&pool);
    return worst;
}

} // namespace

int main(int argc, char** argv)
{
    return test_main(run_selftest_suites, nullptr, argc, argv);
}
