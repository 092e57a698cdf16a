// Result sets: the records of a run, their counters and their printing.
#include "suite.h"

#include <assert.h>
#include <stdio.h>
#include <string.h>

// Keeps the outcome of a run as a linked list of records plus counters, and prints both.
// add_result counts a status and then appends a record from the set's own pool, while execute
// raises the test and suite counters directly. The detail lines come from the list and the summary
// from the counters alone, so the two can differ once records were lost or cleared. The set
// structure itself lives in the caller's pool, so remove_result_set must run before that pool is
// destroyed.
const char* const status_names[result_status_count] = {"Pass", "Debug", "Info", "Warn", "Fail", "Fatal"};

namespace {

const char source_path[] = "testbench/unit_framework/resultset";

const size_t result_pool_block_size = 1024;

// Mask bit that turns the summary on; the detail lines test 1 << status instead.
const int summary_bit = 64;

const char* or_null(const char* s)
{
    return s != nullptr ? s : "(null)";
}

void print_rule()
{
    printf("-------------------------------------------------\n");
    fflush(stdout);
}

// A record for the set's list; the fixture name is copied, the names and message are not.
result* create_result(result_set* results, suite* current_suite, test* test_executed, int fixture_index,
                      result_status status, const char* message)
{
    result* r = static_cast<result*>(_test_mempool_alloc(&results->pool, sizeof(result)));
    if (r == nullptr) {
        printf("mempool allocation failed at %s:%i\n", source_path, __LINE__);
        fflush(stdout);
        return nullptr;
    }
    r->next_result = nullptr;
    // Only the pointers are kept, so the suite name, test name and message must stay valid until
    // the set is printed. Messages from dsprintf do, since they come from this same pool.
    r->suite_name = current_suite != nullptr ? current_suite->name : nullptr;
    r->test_name = test_executed != nullptr ? test_executed->name : nullptr;
    r->fixture_index = fixture_index;
    r->fixture_name = nullptr;
    r->status = status;
    r->message = message;
    if (current_suite != nullptr && current_suite->fixture_name != nullptr) {
        size_t len = strlen(current_suite->fixture_name);
        // The suite's fixture name may be replaced for the next fixture, so the record holds its
        // own copy, with len + 1 bytes to take in the terminator.
        char* copy = static_cast<char*>(_test_mempool_alloc(&results->pool, len + 1));
        if (copy != nullptr) {
            memcpy(copy, current_suite->fixture_name, len + 1);
            r->fixture_name = copy;
        } else {
            // The record is kept, shown without its fixture name.
            printf("mempool allocation failed at %s:%i\n", source_path, __LINE__);
            fflush(stdout);
        }
    }
    return r;
}

} // namespace

result_set* create_result_set(mempool* pool)
{
    result_set* results = static_cast<result_set*>(_test_mempool_alloc(pool, sizeof(result_set)));
    if (results == nullptr || _test_mempool_init(&results->pool, result_pool_block_size) != MEM_OK) {
        printf("Failed to allocate memory for result set at %s:%i\n", source_path, __LINE__);
        fflush(stdout);
        return nullptr;
    }
    results->first_result = nullptr;
    results->last_result = nullptr;
    results->tests_considered = 0;
    results->tests_passed = 0;
    results->suites_considered = 0;
    results->suites_passed = 0;
    results->tests_skipped = 0;
    results->unstored_worst = result_status_unknown;
    for (int i = 0; i < result_status_count; i++) {
        results->message_counts[i] = 0;
    }
    return results;
}

// Frees the records and the dsprintf messages in the set's pool; the structure itself goes with
// the pool it was created from.
void remove_result_set(result_set* results)
{
    if (results != nullptr) {
        _test_mempool_destroy(&results->pool);
    }
}

void add_result(result_set* results, suite* current_suite, test* test_executed, int fixture_index,
                result_status status, const char* message)
{
    // Counted even when the record cannot be stored, so the summary still shows the result.
    if (status >= result_status_pass && status < result_status_count) {
        results->message_counts[status]++;
    }
    result* r = create_result(results, current_suite, test_executed, fixture_index, status, message);
    if (r == nullptr) {
        // Kept aside so that the worst status of the set still reflects the lost record.
        if (status > results->unstored_worst) {
            results->unstored_worst = status;
        }
        return;
    }
    if (results->last_result == nullptr) {
        results->first_result = r;
    } else {
        results->last_result->next_result = r;
    }
    results->last_result = r;
}

// Empties the list by destroying and reopening the pool, which also ends the life of messages made
// by dsprintf. The counters stay, so a later summary still includes what was cleared. Returns 0,
// or -1 if either pool step failed.
int clear_results(result_set* results)
{
    assert(results != nullptr);
    int outcome = 0;
    if (_test_mempool_destroy(&results->pool) != MEM_OK) {
        outcome = -1;
    }
    if (_test_mempool_init(&results->pool, result_pool_block_size) != MEM_OK) {
        outcome = -1;
    }
    // The old records went with the pool, so these pointers must be reset even when reopening it
    // failed.
    results->first_result = nullptr;
    results->last_result = nullptr;
    results->unstored_worst = result_status_unknown;
    return outcome;
}

int print_result_details(result_set* results, int status_mask)
{
    // A missing set counts as the worst outcome, not as an empty success.
    if (results == nullptr) {
        return result_status_fatal;
    }
    // Starts no lower than pass, which is what an empty set yields, and no lower than the worst
    // record that could not be stored.
    int worst = results->unstored_worst > result_status_pass ? results->unstored_worst : result_status_pass;
    for (const result* r = results->first_result; r != nullptr; r = r->next_result) {
        // Taken before the mask is applied, so a hidden failure still sets the returned status.
        if (r->status > worst) {
            worst = r->status;
        }
        if (r->status < result_status_pass || r->status >= result_status_count ||
            !(status_mask & (1 << r->status))) {
            continue;
        }
        if (r->fixture_name != nullptr) {
            printf("%s: %s.%s.%d (%s) - %s\n", status_names[r->status], or_null(r->suite_name),
                   or_null(r->test_name), r->fixture_index, r->fixture_name, or_null(r->message));
        } else {
            printf("%s: %s.%s.%d - %s\n", status_names[r->status], or_null(r->suite_name), or_null(r->test_name),
                   r->fixture_index, or_null(r->message));
        }
        fflush(stdout);
    }
    return worst;
}

void print_result_summary(result_set* results, int status_mask)
{
    if (results == nullptr || !(status_mask & summary_bit)) {
        return;
    }
    print_rule();
    const int* counts = results->message_counts;
    if (counts[result_status_warn] == 0 && counts[result_status_fail] == 0 && counts[result_status_fatal] == 0) {
        printf("All assertions passed\n");
        fflush(stdout);
    } else {
        // Relies on warn, fail and fatal being consecutive values. One failure prints as "1
        // assertion Fail", six warnings as "6 assertions Warn".
        for (int status = result_status_warn; status <= result_status_fatal; status++) {
            if (counts[status] != 0) {
                printf("%d assertion%s %s\n", counts[status], counts[status] == 1 ? "" : "s", status_names[status]);
                fflush(stdout);
            }
        }
    }
    printf("\n");
    fflush(stdout);
    if (results->tests_passed == results->tests_considered) {
        printf("All %d tests passed\n", results->tests_passed);
    } else {
        // With 8 tests considered and 7 passed, the second line reports 1. Tests that ended in a
        // warning are among the passed ones, so warnings above do not show up here.
        printf("%d tests considered\n", results->tests_considered);
        printf("%d tests did not pass completely\n", results->tests_considered - results->tests_passed);
    }
    // Only when some were skipped, so that a run in which nothing ran is not read as a success.
    if (results->tests_skipped != 0) {
        printf("%d tests skipped\n", results->tests_skipped);
    }
    fflush(stdout);
    printf("\n");
    fflush(stdout);
    if (results->suites_passed == results->suites_considered) {
        printf("All %d suites passed\n", results->suites_passed);
    } else {
        printf("%d suites considered\n", results->suites_considered);
        printf("%d suites did not pass completely\n", results->suites_considered - results->suites_passed);
    }
    fflush(stdout);
    print_rule();
}

int print_results(result_set* results, int status_mask)
{
    int worst = print_result_details(results, status_mask);
    print_result_summary(results, status_mask);
    return worst;
}
