// Suites and tests: registration, running and listing, the status calls that
// test bodies report through, and small string helpers for test bodies.
#include "suite.h"

#include <assert.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

// Registers tests in suites, runs or lists the ones a test_specifier selects, and turns what test
// bodies report into results. A suite is created, filled through the add_test calls, passed to
// execute or list, and given to remove_suite before its pool is destroyed. execute calls a
// selected test once per fixture index; the body reports through calls such as warn or fail, which
// raise the suite's status and add a record. When the body returns, execute reads that status to
// update the counters, so the suite structure is the state shared by runner and test body.
const char source_path[] = "testbench/unit_framework/suite";

// Scratch size of the length-measuring pass of dsprintf.
const size_t measure_buffer_size = 892;

// Number of the next test visited by execute, counted across all suites of the process.
int global_test_number = 1;

// Shared by the four add_test functions, which pass their own __LINE__ so that a failure message
// points at the one used. A test that cannot be created is reported and left out; the caller gets
// no status back.
void append_test(suite* test_suite, const char* name, test_function execute_fn, const void* user_data,
                 unsigned int test_flags, int line)
{
    if (test_suite == nullptr) {
        printf("Failed to create test at %s:%i!\n", source_path, line);
        fflush(stdout);
        return;
    }
    test* t = create_test(test_suite->parent_pool, name, execute_fn, test_flags, user_data);
    if (t == nullptr) {
        printf("Failed to create test at %s:%i!\n", source_path, line);
        fflush(stdout);
        return;
    }
    // Linking at the tail makes tests run, and get their numbers, in the order they were added.
    if (test_suite->last_test == nullptr) {
        test_suite->first_test = t;
    } else {
        test_suite->last_test->next_test = t;
    }
    test_suite->last_test = t;
}

// Each filter can only rule a test out. first_test and last_test below 1 mean no limit. With no
// suite filter, the selftest's "demo" holds numbers 1 to 3, "warnings" 4 and "infos" 5, so a range
// of 3 to 4 picks "failing" and the test in "warnings".
bool test_selected(const test* t, const test_specifier* spec)
{
    if (spec->test_name != nullptr && strcmp(spec->test_name, t->name) != 0) {
        return false;
    }
    if (spec->first_test >= 1 && spec->first_test > global_test_number) {
        return false;
    }
    if (spec->last_test >= 1 && spec->last_test < global_test_number) {
        return false;
    }
    // One common bit is enough to include a test and one is enough to exclude it, with exclusion
    // winning. A test with flags 0 is not selected by any mask.
    if ((spec->include_flags & t->flags) == 0) {
        return false;
    }
    return (spec->exclude_flags & t->flags) == 0;
}

void record(suite* test_suite, result_status status, const char* message)
{
    add_result(test_suite->results, test_suite, test_suite->this_test, test_suite->fixture_index, status, message);
}

bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\n' || c == '\f' || c == '\r';
}

const unsigned char* skip_space(const unsigned char* s)
{
    while (is_space(*s)) {
        s++;
    }
    return s;
}

} // namespace

suite* create_suite(mempool* pool, const char* name, create_function create_fixture, remove_function remove_fixture,
                    result_set* results)
{
    suite* s = static_cast<suite*>(_test_mempool_alloc(pool, sizeof(suite)));
    if (s == nullptr) {
        printf("mempool allocation failed at %s:%i\n", source_path, __LINE__);
        fflush(stdout);
        return nullptr;
    }
    // Zeroing leaves the test list empty and fixture_name and remove_user_state null, which
    // execute and remove_suite test for.
    memset(s, 0, sizeof *s);
    s->name = name;
    s->create_fixture = create_fixture;
    s->remove_fixture = remove_fixture;
    s->fixture_variants = 1;
    s->parent_pool = pool;
    s->results = results;
    s->status = result_status_unknown;
    return s;
}

test* create_test(mempool* pool, const char* name, test_function execute_fn, unsigned int test_flags,
                  const void* user_data)
{
    test* t = static_cast<test*>(_test_mempool_alloc(pool, sizeof(test)));
    if (t == nullptr) {
        printf("mempool allocation failed at %s:%i\n", source_path, __LINE__);
        fflush(stdout);
        return nullptr;
    }
    t->next_test = nullptr;
    t->name = name;
    t->execute = execute_fn;
    t->user_data = user_data;
    t->flags = test_flags;
    return t;
}

void add_test(suite* test_suite, const char* name, test_function execute_fn)
{
    append_test(test_suite, name, execute_fn, nullptr, TEST_FLAG_ALL, __LINE__);
}

void add_test_with_flags(suite* test_suite, const char* name, test_function execute_fn, unsigned int test_flags)
{
    append_test(test_suite, name, execute_fn, nullptr, test_flags, __LINE__);
}

void add_test_with_user_data(suite* test_suite, const char* name, test_function execute_fn, const void* user_data)
{
    append_test(test_suite, name, execute_fn, user_data, TEST_FLAG_ALL, __LINE__);
}

void add_test_with_user_data_and_flags(suite* test_suite, const char* name, test_function execute_fn,
                                       const void* user_data, unsigned int test_flags)
{
    append_test(test_suite, name, execute_fn, user_data, test_flags, __LINE__);
}

// The count gives indices 0 to num_variants - 1, so 2 runs a selected test with fixture_index 0
// and 1 unless the specifier sets its own range.
void set_fixture_variants(suite* test_suite, int num_variants)
{
    test_suite->fixture_variants = num_variants;
}

// Keeps the pointer, not a copy, and the name stays in force until the next call. A create_fixture
// callback can set it per index, as it runs before the name is printed.
void set_fixture_name(suite* test_suite, const char* name)
{
    test_suite->fixture_name = name;
}

void set_user_state(suite* test_suite, void* state_object, remove_function remove_state_function)
{
    test_suite->user_state = state_object;
    test_suite->remove_user_state = remove_state_function;
}

void remove_suite(suite* test_suite)
{
    if (test_suite != nullptr && test_suite->remove_user_state != nullptr) {
        test_suite->remove_user_state(test_suite);
    }
}

const char* get_arg(test_specifier* test_spec, const char* argname, const char* default_value)
{
    size_t name_len = strlen(argname);
    for (int i = 0; i < test_spec->argc; i++) {
        const char* arg = test_spec->argv[i];
        if (arg == nullptr || strlen(arg) < name_len + 3) {
            continue;
        }
        if (arg[0] == '-' && arg[1] == '-' && strncmp(arg + 2, argname, name_len) == 0 && arg[2 + name_len] == '=') {
            // For "width" and "--width=640" this points at "640" inside argv; "--width=" gives an
            // empty string, not the default. The first match wins.
            return arg + 3 + name_len;
        }
    }
    return default_value;
}

// Returns pass for a suite ruled out by name, fail if a test failed, and fatal as soon as a test
// ends fatally. Test numbers advance for deselected tests too, but not for a suite left out by
// name.
result_status execute(suite* test_suite, const test_specifier* test_spec)
{
    assert(test_suite != nullptr);
    assert(test_spec != nullptr);
    test_suite->test_spec = test_spec;
    if (test_spec->suite_name != nullptr && strcmp(test_spec->suite_name, test_suite->name) != 0) {
        return result_status_pass;
    }
    int first_fixture = test_spec->first_fixture;
    int last_fixture = test_spec->last_fixture < 0 ? test_suite->fixture_variants - 1 : test_spec->last_fixture;
    result_set* results = test_suite->results;

    test_suite->status = result_status_unknown;
    test_suite->this_test = test_suite->first_test;
    result_status suite_result = result_status_pass;
    bool suite_failed = false;
    bool suite_counted = false;

    while (test_suite->this_test != nullptr && test_suite->status != result_status_fatal) {
        test* current = test_suite->this_test;
        if (test_selected(current, test_spec)) {
            // Counted on the first selected test, so a suite with none selected appears in neither
            // suite counter.
            if (!suite_counted) {
                results->suites_considered++;
                suite_counted = true;
            }
            // Counted in 64 bits, so that a range ending at the largest index ends there on every path.
            for (int64_t index = first_fixture; index <= last_fixture; index++) {
                test_suite->fixture_index = (int32_t)index;
                // Reset for each fixture, or a warning on one would carry over to the next.
                test_suite->status = result_status_unknown;
                if (_test_mempool_init(&test_suite->fixture_pool, 0) != MEM_OK) {
                    return result_status_fatal;
                }
                if (test_suite->create_fixture != nullptr) {
                    test_suite->fixture = test_suite->create_fixture(test_suite);
                    if (test_suite->fixture == nullptr) {
                        _test_mempool_destroy(&test_suite->fixture_pool);
                        // A fixture that could not be made counts as skipped but not as
                        // considered, and remove_fixture is not called for it.
                        results->tests_skipped++;
                        continue;
                    }
                }
                results->tests_considered++;
                if (test_suite->fixture_name != nullptr) {
                    printf("Running test %s.%s on fixture %s\n", test_suite->name, current->name,
                           test_suite->fixture_name);
                } else {
                    printf("Running test %s.%s\n", test_suite->name, current->name);
                }
                fflush(stdout);

                current->execute(test_suite);

                // Runs before the pool is destroyed because the fixture may lie in that pool.
                if (test_suite->remove_fixture != nullptr) {
                    test_suite->remove_fixture(test_suite);
                }
                _test_mempool_destroy(&test_suite->fixture_pool);
                test_suite->fixture = nullptr;

                result_status status = test_suite->status;
                if (status == result_status_unknown) {
                    record(test_suite, result_status_pass, "no message");
                    results->tests_passed++;
                } else if (status >= result_status_pass && status <= result_status_warn) {
                    results->tests_passed++;
                } else if (status == result_status_fatal) {
                    // Leaves at once: remaining fixtures and tests do not run, and the suite
                    // counts as considered but not as passed.
                    return result_status_fatal;
                } else if (status == result_status_fail) {
                    suite_result = result_status_fail;
                    suite_failed = true;
                } else if (status == result_status_skip) {
                    // The test was already counted as considered, so the summary shows it as not
                    // passed as well as skipped.
                    results->tests_skipped++;
                }
            }
        }
        test_suite->this_test = current->next_test;
        global_test_number++;
    }
    if (suite_counted && !suite_failed) {
        results->suites_passed++;
    }
    return suite_result;
}

// Prints a command line for each match instead of running it, at the depth given by the mode:
// suite, test or fixture. The suite and test names and the fixture range narrow the output; flags
// and test numbers are not consulted.
void list(suite* test_suite, const test_specifier* test_spec)
{
    test_suite->test_spec = test_spec;
    const char* command = test_spec->argc > 0 && test_spec->argv != nullptr && test_spec->argv[0] != nullptr
                              ? test_spec->argv[0]
                              : "";
    const char* images = test_spec->dump_images ? " --dump-images" : "";
    if (test_spec->suite_name != nullptr && strcmp(test_spec->suite_name, test_suite->name) != 0) {
        return;
    }
    if (test_spec->mode == MODE_LIST_SUITES) {
        printf("%s --suite=\"%s\"%s\n", command, test_suite->name, images);
        return;
    }
    int first_fixture = test_spec->first_fixture;
    int last_fixture = test_spec->last_fixture < 0 ? test_suite->fixture_variants - 1 : test_spec->last_fixture;
    test_suite->status = result_status_unknown;
    for (test* t = test_suite->first_test; t != nullptr && test_suite->status != result_status_fatal;
         t = t->next_test) {
        test_suite->this_test = t;
        if (test_spec->test_name != nullptr && strcmp(test_spec->test_name, t->name) != 0) {
            continue;
        }
        if (test_spec->mode == MODE_LIST_TESTS) {
            printf("%s --suite=\"%s\" --test=\"%s\"%s\n", command, test_suite->name, t->name, images);
            continue;
        }
        for (int index = first_fixture; index <= last_fixture; index++) {
            test_suite->fixture_index = index;
            printf("%s --suite=\"%s\" --test=\"%s\" --fixture=%d%s\n", command, test_suite->name, t->name, index,
                   images);
            // Incrementing past INT32_MAX would overflow the int, so the loop ends here.
            if (index == INT32_MAX) {
                break;
            }
        }
    }
    fflush(stdout);
}

// Sets the status without adding a record; execute counts the skip after the body returns.
void skip(suite* test_suite)
{
    test_suite->status = result_status_skip;
}

// Raises the status only from pass or below, so a debug message cannot hide an earlier warning or
// failure; the record says debug regardless. info, warn and fail follow the same pattern with
// higher thresholds.
void debug(suite* test_suite, const char* message)
{
    if (test_suite->status <= result_status_pass) {
        test_suite->status = result_status_debug;
    }
    record(test_suite, result_status_debug, message);
}

void pass(suite* test_suite, const char* message)
{
    if (test_suite->status < result_status_pass) {
        test_suite->status = result_status_pass;
    }
    // Records the current status, not pass: after a warn this adds another record of status warn.
    record(test_suite, test_suite->status, message);
}

void info(suite* test_suite, const char* message)
{
    if (test_suite->status <= result_status_debug) {
        test_suite->status = result_status_info;
    }
    record(test_suite, result_status_info, message);
}

void warn(suite* test_suite, const char* message)
{
    if (test_suite->status <= result_status_info) {
        test_suite->status = result_status_warn;
    }
    record(test_suite, result_status_warn, message);
}

void fail(suite* test_suite, const char* message)
{
    if (test_suite->status <= result_status_warn) {
        test_suite->status = result_status_fail;
    }
    record(test_suite, result_status_fail, message);
}

// Overrides whatever was reported before. It returns normally, so the body must return by itself
// to stop; execute then ends the suite.
void fatal(suite* test_suite, const char* message)
{
    test_suite->status = result_status_fatal;
    record(test_suite, result_status_fatal, message);
}

// Formats twice, first to measure and then into a piece of that length plus a terminator: "value 7
// is close to the limit" measures 29 and takes 30 bytes. The text lies in the result set's pool,
// not the fixture pool, because records still point at it after the fixture is gone.
const char* dsprintf(suite* test_suite, const char* fmt, ...)
{
    char scratch[measure_buffer_size];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the full length even when the text does not fit, so the scratch size does
    // not limit the result.
    int measured = vsnprintf(scratch, sizeof scratch, fmt, ap);
    va_end(ap);
    if (measured < 0) {
        measured = (int)measure_buffer_size - 1;
    }
    size_t length = (size_t)measured;
    char* str = static_cast<char*>(_test_mempool_alloc(&test_suite->results->pool, length + 1));
    if (str == nullptr) {
        printf("mempool allocation failed at %s:%i\n", source_path, __LINE__);
        fflush(stdout);
        return nullptr;
    }
    // The first pass has used up the arguments, so the list is started afresh.
    va_start(ap, fmt);
    int written = vsnprintf(str, length + 1, fmt, ap);
    va_end(ap);
    if (written < 0) {
        printf("string truncated at %s:%i\n", source_path, __LINE__);
        // The buffer's contents are unspecified after a failed format.
        str[0] = '\0';
    }
    str[length] = '\0';
    return str;
}

void assert_little_endian(suite* test_suite)
{
    uint32_t one = 1;
    unsigned char first;
    // Copies the byte at the lowest address, which is 1 only when the least significant byte comes
    // first.
    memcpy(&first, &one, 1);
    if (first != 1) {
        fatal(test_suite, "this test suite requires a little endian platform");
    }
}

// Reports nothing when the prefix matches, so a test with no other report passes with "no
// message". A null str is a failure; ref goes straight to strlen and must not be null.
void assert_string_starts_with(suite* test_suite, const char* str, const char* ref, const char* file, int line)
{
    if (str == nullptr) {
        fail(test_suite, dsprintf(test_suite, "string is NULL (%s:%d)", file, line));
        return;
    }
    size_t str_len = strlen(str);
    size_t ref_len = strlen(ref);
    if (str_len < ref_len) {
        fail(test_suite, dsprintf(test_suite, "string too short -- \"%s\" (len %d), expected \"%s\" (len %d) (%s:%d)",
                                  str, (int)str_len, ref, (int)ref_len, file, line));
    }
    if (strncmp(str, ref, ref_len) != 0) {
        fail(test_suite,
             dsprintf(test_suite, "error string \"%s\" does not start with \"%s\" (%s:%d)", str, ref, file, line));
    }
}

// Treats whitespace runs as equal whatever their length or kind and ignores leading and trailing
// ones: "a\t b\n" equals " a b", while "ab" and "a b" differ. For two strings the sign is that of
// second minus first, the reverse of strcmp, so "a" against "b" gives 1.
int whitespace_strcmp(const char* s1, const char* s2)
{
    if (s1 == nullptr && s2 == nullptr) {
        return 0;
    }
    if (s1 == nullptr) {
        return -1;
    }
    if (s2 == nullptr) {
        return 1;
    }
    const unsigned char* p1 = skip_space(reinterpret_cast<const unsigned char*>(s1));
    const unsigned char* p2 = skip_space(reinterpret_cast<const unsigned char*>(s2));
    while (*p1 != 0 && *p2 != 0) {
        unsigned char c1 = *p1;
        unsigned char c2 = *p2;
        // Two whitespace runs match; whitespace against a visible character compares as a blank.
        if (c1 != c2 && !(is_space(c1) && is_space(c2))) {
            return (int)(is_space(c2) ? ' ' : c2) - (int)(is_space(c1) ? ' ' : c1);
        }
        p1 = is_space(c1) ? skip_space(p1) : p1 + 1;
        p2 = is_space(c2) ? skip_space(p2) : p2 + 1;
    }
    // At least one string has ended; what is left of the other counts only if it is more than
    // whitespace. "abc " against "abc" gives 0, "abc x" against "abc" gives -120.
    if (*p2 == 0) {
        p1 = skip_space(p1);
    }
    if (*p1 == 0) {
        p2 = skip_space(p2);
    }
    return (int)*p2 - (int)*p1;
}
