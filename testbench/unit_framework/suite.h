// Suites, tests, fixtures and result sets of the unit-test framework.
#ifndef UNIT_FRAMEWORK_SUITE_H
#define UNIT_FRAMEWORK_SUITE_H

#include <stdint.h>

#include "mem.h"

// Declares the data model and entry points of a unit-test framework. A suite chains its tests from
// first_test through next_test to last_test, and also carries the fixture, the status and the
// result set, so a test body reaches all of them through the one suite pointer it receives. A
// test_specifier travels beside the suite as read-only input to execute and list. Statuses from
// pass, 0, to fatal, 5, are valid array indices and result_status_count sizes those arrays; skip
// and unknown are negative and must not be used as indices.
typedef enum result_status {
    result_status_skip = -2,
    result_status_unknown = -1,
    result_status_pass = 0,
    result_status_debug = 1,
    result_status_info = 2,
    result_status_warn = 3,
    result_status_fail = 4,
    result_status_fatal = 5,
    result_status_count = 6
} result_status;

/* Printed names of the recorded statuses, indexed by status. */
extern const char* const status_names[result_status_count];

/* Test flags, matched against the include and exclude masks. */
#define TEST_FLAG_NONE 0u
// A single bit of its own, not the union of the other flags: TEST_FLAG_ALL & TEST_FLAG_SMOKETEST
// is 2 & 4 = 0.
#define TEST_FLAG_ALL 2u
#define TEST_FLAG_SMOKETEST 4u
#define TEST_FLAG_PERFORMANCE 8u
#define TEST_FLAG_DEPRECATED 16u
// Each nonzero flag is a separate bit, so flags combine with |, for example 4 | 32 = 36; a new
// flag needs an unused bit.
#define TEST_FLAG_EXPECTEDFAILURE 32u

// Declared early because the callback types below name struct suite, and suite points to a
// result_set, before either is defined.
struct suite;
struct result_set;

// Returns nothing, so a test body reports its outcome through calls such as pass or fail on this
// suite.
typedef void (*test_function)(struct suite*);
typedef void* (*create_function)(struct suite*);
// Receives the suite and not the object to destroy, so an implementation has to find that object
// through the suite's fixture or user_state.
typedef void (*remove_function)(struct suite*);

// The link is part of the node, so one test can be on only one suite's list at a time.
typedef struct test {
    struct test* next_test;
    const char* name;
    test_function execute;
    const void* user_data;
    uint32_t flags;
} test;

// MODE_EXECUTE is 0, so a zero-initialised test_specifier asks for execution and not for a
// listing.
typedef enum test_mode {
    MODE_EXECUTE = 0,
    MODE_LIST_SUITES = 1,
    MODE_LIST_TESTS = 2,
    MODE_LIST_FIXTURES = 3
} test_mode;

typedef struct test_specifier {
    const char* suite_name;
    const char* test_name;
    int32_t first_fixture;
    int32_t last_fixture;
    int32_t iterations;
    int32_t first_test;
    int32_t last_test;
    test_mode mode;
    uint32_t exclude_flags;
    uint32_t include_flags;
    int32_t dump_images;
    int argc;
    char** argv;
    void* api_parameters;
} test_specifier;

typedef struct suite {
    struct suite* next_suite;
    const char* name;
    const test_specifier* test_spec;
    void* user_state;
    remove_function remove_user_state;
    create_function create_fixture;
    remove_function remove_fixture;
    int32_t fixture_variants;
    uint32_t api_specific_fixture_filters;
    // Held by value, which needs the complete mempool type from mem.h; parent_pool only points to
    // a pool that lives elsewhere.
    mempool fixture_pool;
    void* fixture;
    int32_t fixture_index;
    const char* fixture_name;
    mempool* parent_pool;
    struct result_set* results;
    test* first_test;
    test* last_test;
    test* this_test;
    result_status status;
} suite;

// Names and message are plain pointers, so the characters they point to must stay valid for as
// long as the record is read.
typedef struct result {
    struct result* next_result;
    const char* suite_name;
    const char* test_name;
    int32_t fixture_index;
    const char* fixture_name;
    result_status status;
    const char* message;
} result;

typedef struct result_set {
    result* first_result;
    result* last_result;
    mempool pool;
    int32_t tests_considered;
    int32_t tests_passed;
    int32_t suites_considered;
    int32_t suites_passed;
    // Indexed by status, with valid indices 0 to 5.
    int32_t message_counts[result_status_count];
    int32_t tests_skipped; /* fixture runs left out (no fixture) or ended by skip */
    int32_t unstored_worst; /* highest status whose record could not be stored; -1 when none */
} result_set;

/* Building suites. */
suite* create_suite(mempool* pool, const char* name, create_function create_fixture, remove_function remove_fixture,
                    result_set* results);
test* create_test(mempool* pool, const char* name, test_function execute, unsigned int test_flags,
                  const void* user_data);
void add_test(suite* test_suite, const char* name, test_function execute);
void add_test_with_flags(suite* test_suite, const char* name, test_function execute, unsigned int test_flags);
void add_test_with_user_data(suite* test_suite, const char* name, test_function execute, const void* user_data);
void add_test_with_user_data_and_flags(suite* test_suite, const char* name, test_function execute,
                                       const void* user_data, unsigned int test_flags);
void set_fixture_variants(suite* test_suite, int num_variants);
void set_fixture_name(suite* test_suite, const char* name);
void set_user_state(suite* test_suite, void* state_object, remove_function remove_state_function);
void remove_suite(suite* test_suite);
const char* get_arg(test_specifier* test_spec, const char* argname, const char* default_value);

/* Running. */
result_status execute(suite* test_suite, const test_specifier* test_spec);
void list(suite* test_suite, const test_specifier* test_spec);

/* Reporting from a test body. */
void skip(suite* test_suite);
void debug(suite* test_suite, const char* message);
void pass(suite* test_suite, const char* message);
void info(suite* test_suite, const char* message);
void warn(suite* test_suite, const char* message);
void fail(suite* test_suite, const char* message);
void fatal(suite* test_suite, const char* message);

/* Utilities. */
const char* dsprintf(suite* test_suite, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void assert_little_endian(suite* test_suite);
void assert_string_starts_with(suite* test_suite, const char* str, const char* ref, const char* file, int line);
int whitespace_strcmp(const char* s1, const char* s2);

/* Result sets. */
result_set* create_result_set(mempool* pool);
void remove_result_set(result_set* results);
void add_result(result_set* results, suite* current_suite, test* test_executed, int fixture_index,
                result_status status, const char* message);
int clear_results(result_set* results);
int print_result_details(result_set* results, int status_mask);
void print_result_summary(result_set* results, int status_mask);
int print_results(result_set* results, int status_mask);

#endif
