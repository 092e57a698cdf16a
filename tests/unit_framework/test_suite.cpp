// Suites, tests and result sets: running order, status judgement, filters,
// listing, result printing and the helpers for test bodies.
#include "suite.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// A test body driven by its user data: each letter is one status call
// (d debug, i info, w warn, f fail, F fatal, p pass, s skip).
void scripted_body(suite* s)
{
    // The user data must be a string, since the loop reads it at once. An empty script makes no
    // status call.
    const char* script = static_cast<const char*>(s->this_test->user_data);
    for (const char* c = script; *c != '\0'; c++) {
        switch (*c) {
        case 'd': debug(s, "d"); break;
        case 'i': info(s, "i"); break;
        case 'w': warn(s, "w"); break;
        case 'f': fail(s, "f"); break;
        case 'F': fatal(s, "F"); break;
        case 'p': pass(s, "p"); break;
        case 's': skip(s); break;
        }
    }
}

// Gives a test its own pool, result set and a specifier that lets ordinary tests run. Counters
// start afresh with each Harness, so tests can check absolute numbers.
struct Harness {
    mempool pool;
    result_set* results = nullptr;
    test_specifier spec;

    Harness()
    {
        _test_mempool_init(&pool, 1024);
        results = create_result_set(&pool);
        memset(&spec, 0, sizeof spec);
        // Minus one as the last fixture or last test means no upper bound. The memset leaves both
        // lower bounds at 0 and the name filters null, which match everything.
        spec.last_fixture = -1;
        spec.iterations = 1;
        spec.last_test = -1;
        // Tests added without flags are selected by bit 2. With include_flags left at 0, nothing
        // would run.
        spec.include_flags = 2;
    }
    ~Harness()
    {
        // The result set was allocated from the pool, so it has to go before the pool does.
        remove_result_set(results);
        _test_mempool_destroy(&pool);
    }
    suite* make(const char* name, std::vector<const char*> scripts, int fixtures = 1)
    {
        suite* s = create_suite(&pool, name, nullptr, nullptr, results);
        set_fixture_variants(s, fixtures);
        // There are five names, so scripts may hold at most five entries.
        static const char* const names[] = {"t1", "t2", "t3", "t4", "t5"};
        for (size_t i = 0; i < scripts.size(); i++) {
            add_test_with_user_data(s, names[i], scripted_body, scripts[i]);
        }
        return s;
    }
    // Walks the records in list order and puts a space after each name, the last one included. Two
    // failures therefore read "Fail Fail " with a trailing space.
    std::string statuses() const
    {
        std::string text;
        for (const result* r = results->first_result; r != nullptr; r = r->next_result) {
            text += status_names[r->status];
            text += ' ';
        }
        return text;
    }
};

// Each script runs as the single test of a new suite, and the row gives the records, the counters
// and the returned status it must lead to.
TEST(Suite, StatusCallsAndRunJudgement)
{
    struct row {
        const char* script;
        const char* records;
        int passed;
        result_status returned;
        int suites_passed;
        int skipped;
    };
    // A pass call takes over an earlier debug, info, warn or fail status, so "wp" records Warn
    // twice, while "wi" keeps Info as its own record. A run without a status call gets one Pass. A
    // skip at the end settles the run: "fs" keeps its Fail record but counts as skipped and
    // returns pass, whereas in "sp" the later pass cancels the skip.
    const row rows[] = {
        {"", "Pass ", 1, result_status_pass, 1, 0},
        {"p", "Pass ", 1, result_status_pass, 1, 0},
        {"wp", "Warn Warn ", 1, result_status_pass, 1, 0},
        {"dp", "Debug Debug ", 1, result_status_pass, 1, 0},
        {"ip", "Info Info ", 1, result_status_pass, 1, 0},
        {"wi", "Warn Info ", 1, result_status_pass, 1, 0},
        {"sp", "Pass ", 1, result_status_pass, 1, 0},
        {"fp", "Fail Fail ", 0, result_status_fail, 0, 0},
        {"fw", "Fail Warn ", 0, result_status_fail, 0, 0},
        {"fs", "Fail ", 0, result_status_pass, 1, 1},
        {"s", "", 0, result_status_pass, 1, 1},
        {"F", "Fatal ", 0, result_status_fatal, 0, 0},
    };
    for (const row& r : rows) {
        // A new Harness for each row keeps the counters of one script out of the next.
        Harness h;
        suite* s = h.make("st", {r.script});
        testing::internal::CaptureStdout();
        result_status got = execute(s, &h.spec);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Running test st.t1\n") << r.script;
        EXPECT_EQ(got, r.returned) << r.script;
        EXPECT_EQ(h.statuses(), r.records) << r.script;
        EXPECT_EQ(h.results->tests_considered, 1) << r.script;
        EXPECT_EQ(h.results->tests_passed, r.passed) << r.script;
        EXPECT_EQ(h.results->suites_considered, 1) << r.script;
        EXPECT_EQ(h.results->suites_passed, r.suites_passed) << r.script;
        EXPECT_EQ(h.results->tests_skipped, r.skipped) << r.script;
    }
    Harness h;
    suite* s = h.make("st", {""});
    testing::internal::CaptureStdout();
    execute(s, &h.spec);
    testing::internal::GetCapturedStdout();
    // The Pass added for a silent body carries this fixed text and is counted like a record made
    // by a call.
    EXPECT_STREQ(h.results->first_result->message, "no message");
    EXPECT_EQ(h.results->message_counts[result_status_pass], 1);
}

// Shared by the three logging functions below, which append to it in the order they are called. A
// test has to clear it before executing a suite.
std::vector<std::string> fixture_log;

// The piece comes from the suite's fixture pool, and logging_remove does not free it. Only a null
// return matters to the caller: it means this fixture does not exist.
void* logging_fixture(suite* s)
{
    fixture_log.push_back("create " + std::to_string(s->fixture_index));
    // Fixture 2 cannot be made: its run is left out.
    return s->fixture_index == 2 ? nullptr : _test_mempool_alloc(&s->fixture_pool, 4);
}

void logging_remove(suite* s)
{
    fixture_log.push_back("remove " + std::to_string(s->fixture_index));
}

void logging_body(suite* s)
{
    fixture_log.push_back(std::string("run ") + s->this_test->name + " " + std::to_string(s->fixture_index));
    EXPECT_NE(s->fixture, nullptr);
}

// The fixtures form the inner loop: test a goes through all three before b starts, and each run
// gets a newly made fixture.
TEST(Suite, EveryTestRunsOnEveryFixtureInOrder)
{
    Harness h;
    fixture_log.clear();
    suite* s = create_suite(&h.pool, "fx", logging_fixture, logging_remove, h.results);
    set_fixture_variants(s, 3);
    add_test(s, "a", logging_body);
    add_test(s, "b", logging_body);
    testing::internal::CaptureStdout();
    EXPECT_EQ(execute(s, &h.spec), result_status_pass);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Running test fx.a\nRunning test fx.a\nRunning test fx.b\nRunning test fx.b\n");
    // "create 2" is followed by neither a run nor a remove, because the null fixture ends that
    // round early. The next fixture or test still follows.
    const std::vector<std::string> want = {"create 0", "run a 0", "remove 0", "create 1", "run a 1", "remove 1",
                                           "create 2", "create 0", "run b 0", "remove 0", "create 1", "run b 1",
                                           "remove 1", "create 2"};
    EXPECT_EQ(fixture_log, want);
    // The pointer must not be left aimed at a fixture that has already been removed.
    EXPECT_EQ(s->fixture, nullptr);
    // Two tests on two usable fixtures give 4 runs. The fixture that could not be made adds one
    // skip per test and is not counted as considered.
    EXPECT_EQ(h.results->tests_considered, 4);
    EXPECT_EQ(h.results->tests_skipped, 2);
}

// The fatal result in t2 keeps t3 from starting, so no line is printed for it. The suite still
// counts as considered, but not as passed, although t1 succeeded.
TEST(Suite, FatalStopsTheSuite)
{
    Harness h;
    suite* s = h.make("fa", {"", "F", ""});
    testing::internal::CaptureStdout();
    EXPECT_EQ(execute(s, &h.spec), result_status_fatal);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Running test fa.t1\nRunning test fa.t2\n");
    EXPECT_EQ(h.results->suites_considered, 1);
    EXPECT_EQ(h.results->suites_passed, 0);
}

TEST(Suite, FixtureRangeAndNameAndFlagFilters)
{
    struct row {
        int first_fixture;
        int last_fixture;
        unsigned include;
        unsigned exclude;
        const char* test_name;
        const char* suite_name;
        int runs;
    };
    // Both ends of a fixture range are included, so 2 to 4 on two tests gives 6 runs. An exclude
    // flag beats an include flag: 6 without 4 leaves t1 and t3, hence 140. A null suite name
    // matches every suite, but an empty one is compared like other names and matches none.
    const row rows[] = {
        {0, -1, 2, 0, nullptr, nullptr, 70 * 2},
        {0, 0, 2, 0, nullptr, nullptr, 1 * 2},
        {2, 4, 2, 0, nullptr, nullptr, 3 * 2},
        {0, -1, 2, 0, "t3", nullptr, 70},
        {0, -1, 2, 0, "t2", nullptr, 0},
        {0, -1, 4, 0, nullptr, nullptr, 70},
        {0, -1, 6, 4, nullptr, nullptr, 140},
        {0, -1, 0, 0, nullptr, nullptr, 0},
        {0, -1, 2, 0, nullptr, "", 0},
        {0, -1, 2, 0, nullptr, "other", 0},
        {0, -1, 2, 0, nullptr, "big", 140},
    };
    for (const row& r : rows) {
        Harness h;
        suite* s = create_suite(&h.pool, "big", nullptr, nullptr, h.results);
        set_fixture_variants(s, 70);
        add_test_with_user_data(s, "t1", scripted_body, "");
        // Flag 4 alone keeps t2 out of the rows that include only 2, even when it is asked for by
        // name.
        add_test_with_user_data_and_flags(s, "t2", scripted_body, "", 4);
        add_test_with_flags(s, "t3", scripted_body, 2);
        // t3 was added without user data, which scripted_body would read as a null string, so it
        // gets an empty script here.
        s->first_test->next_test->next_test->user_data = "";
        h.spec.first_fixture = r.first_fixture;
        h.spec.last_fixture = r.last_fixture;
        h.spec.include_flags = r.include;
        h.spec.exclude_flags = r.exclude;
        h.spec.test_name = r.test_name;
        h.spec.suite_name = r.suite_name;
        testing::internal::CaptureStdout();
        execute(s, &h.spec);
        std::string out = testing::internal::GetCapturedStdout();
        int lines = 0;
        // Each run prints one such line, so the number of matches is the number of runs.
        for (size_t pos = out.find("Running test"); pos != std::string::npos; pos = out.find("Running test", pos + 1)) {
            lines++;
        }
        EXPECT_EQ(lines, r.runs) << r.first_fixture << ".." << r.last_fixture << " inc " << r.include;
        EXPECT_EQ(h.results->tests_considered, r.runs);
        // A suite whose runs are all filtered out is not considered at all. This differs from a
        // suite whose fixtures are missing, which is still counted.
        EXPECT_EQ(h.results->suites_considered, r.runs > 0 ? 1 : 0);
    }
}

// Made only at the first call; a second call means the fixture index went past the last one.
int null_fixture_calls = 0;

void* fixture_made_after_first_call(suite* test_suite)
{
    null_fixture_calls++;
    return null_fixture_calls == 1 ? nullptr : _test_mempool_alloc(&test_suite->fixture_pool, 4);
}

TEST(Suite, FixtureLeftOutAtTheLargestIndexEndsTheRange)
{
    Harness h;
    suite* s = create_suite(&h.pool, "edge", fixture_made_after_first_call, nullptr, h.results);
    add_test_with_user_data(s, "t1", scripted_body, "F");
    // With both ends at the largest index there is no next index to step to. Adding one after the
    // left-out fixture would overflow, and a wrapped index would still lie below the end and ask
    // for another fixture.
    h.spec.first_fixture = INT32_MAX;
    h.spec.last_fixture = INT32_MAX;
    // The count is global, so it is reset in case the test is repeated in one process.
    null_fixture_calls = 0;
    testing::internal::CaptureStdout();
    result_status status = execute(s, &h.spec);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(null_fixture_calls, 1);
    // The script is "F", so a wrongly started second round would show up as a fatal status here.
    EXPECT_EQ(status, result_status_pass);
    EXPECT_EQ(out.find("Running test"), std::string::npos) << out;
    EXPECT_EQ(h.results->tests_considered, 0);
}

// The test number is process-wide, so this runs in a freshly started copy of the test program.
void number_filter_scenario()
{
    FILE* out = tmpfile();
    // Text still buffered from before must leave through the old descriptor, or it would end up in
    // the file and spoil the comparison.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(out), STDOUT_FILENO);
    {
        // The inner block destroys the Harness before exit is called, since exit does not run the
        // destructors of local objects.
        Harness h;
        suite* a = h.make("one", {"", ""});
        suite* b = h.make("two", {"", ""});
        // Tests are numbered from 1 across suites in the order they are executed: one.t1 is 1,
        // one.t2 is 2 and two.t1 is 3. The range 2 to 2 therefore selects one.t2 alone.
        h.spec.first_test = 2;
        h.spec.last_test = 2;
        h.spec.mode = MODE_LIST_TESTS;
        char prog[] = "prog";
        char* argv[] = {prog, nullptr};
        h.spec.argc = 1;
        h.spec.argv = argv;
        // Listing neither applies the number range nor advances the number. All four tests are
        // listed, and had they been counted, execution would begin at 5 and run nothing.
        list(a, &h.spec);
        list(b, &h.spec);
        h.spec.mode = MODE_EXECUTE;
        execute(a, &h.spec);
        execute(b, &h.spec);
    }
    // The captured text must reach the file before the descriptor is switched back, or it would
    // appear on the real output.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    const std::string want = "prog --suite=\"one\" --test=\"t1\"\n"
                             "prog --suite=\"one\" --test=\"t2\"\n"
                             "prog --suite=\"two\" --test=\"t1\"\n"
                             "prog --suite=\"two\" --test=\"t2\"\n"
                             "Running test one.t2\n";
    std::string got = read_all(out);
    if (got != want) {
        // The parent sees only the exit code and standard error, so the text that differs is
        // printed there before the process fails.
        fprintf(stderr, "unexpected output:\n%s", got.c_str());
        exit(1);
    }
    exit(0);
}

TEST(Suite, TestNumbersCountAcrossSuitesButNotListings)
{
    // The threadsafe style starts the program again for the child instead of only forking it, so
    // numbers used up by earlier tests are not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(number_filter_scenario(), testing::ExitedWithCode(0), "");
}

// Each mode prints complete command lines built from argv[0], going one level deeper each time:
// suite, then test, then fixture.
TEST(Suite, ListingModes)
{
    Harness h;
    suite* s = h.make("ls", {"", "F"}, 2);
    char prog[] = "./prog";
    char* argv[] = {prog, nullptr};
    h.spec.argc = 1;
    h.spec.argv = argv;
    struct row {
        test_mode mode;
        int dump;
        const char* test_name;
        const char* want;
    };
    // The name filter applies to listings as well, so asking for t2 leaves one line. In the last
    // row the two fixtures are listed within each test, giving 2 x 2 lines, and the image option
    // comes last on each.
    const row rows[] = {
        {MODE_LIST_SUITES, 0, nullptr, "./prog --suite=\"ls\"\n"},
        {MODE_LIST_SUITES, 1, nullptr, "./prog --suite=\"ls\" --dump-images\n"},
        {MODE_LIST_TESTS, 0, "t2", "./prog --suite=\"ls\" --test=\"t2\"\n"},
        {MODE_LIST_FIXTURES, 1, nullptr,
         "./prog --suite=\"ls\" --test=\"t1\" --fixture=0 --dump-images\n"
         "./prog --suite=\"ls\" --test=\"t1\" --fixture=1 --dump-images\n"
         "./prog --suite=\"ls\" --test=\"t2\" --fixture=0 --dump-images\n"
         "./prog --suite=\"ls\" --test=\"t2\" --fixture=1 --dump-images\n"},
    };
    for (const row& r : rows) {
        h.spec.mode = r.mode;
        h.spec.dump_images = r.dump;
        h.spec.test_name = r.test_name;
        testing::internal::CaptureStdout();
        list(s, &h.spec);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.want) << r.mode;
    }
    // The second script would record a fatal result if it ran, so an empty list shows that listing
    // does not call the bodies.
    EXPECT_EQ(h.results->first_result, nullptr);
}

TEST(Results, DetailsAndSummary)
{
    Harness h;
    suite* s = h.make("rs", {"w", "ff"});
    // The fixture name is printed in brackets after the index and is kept with each record made
    // from here on.
    set_fixture_name(s, "blue");
    testing::internal::CaptureStdout();
    execute(s, &h.spec);
    testing::internal::GetCapturedStdout();
    // This extra record has fixture index 3 and no message. It is added after the run, so it does
    // not change the counters of considered tests.
    add_result(h.results, s, s->first_test, 3, result_status_debug, nullptr);

    testing::internal::CaptureStdout();
    // The mask has one bit per status, and -8 clears the lowest three. That hides the Debug record
    // from both the details and the assertion counts.
    EXPECT_EQ(print_results(h.results, -8), result_status_fail);
    // Assertions and tests are counted separately: the two failures in t2 are two assertions but
    // one test. A warning alone does not stop t1 from passing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warn: rs.t1.0 (blue) - w\n"
              "Fail: rs.t2.0 (blue) - f\n"
              "Fail: rs.t2.0 (blue) - f\n"
              "-------------------------------------------------\n"
              "1 assertion Warn\n"
              "2 assertions Fail\n"
              "\n"
              "2 tests considered\n"
              "1 tests did not pass completely\n"
              "\n"
              "1 suites considered\n"
              "1 suites did not pass completely\n"
              "-------------------------------------------------\n");

    // Records made earlier keep "(blue)" although the suite's name is now cleared; only the new
    // one is printed without brackets.
    set_fixture_name(s, nullptr);
    add_result(h.results, s, s->first_test, 1, result_status_fatal, "boom");
    testing::internal::CaptureStdout();
    // Bits 0x30 select Fail and Fatal, and 0x2 selects Debug, so the Warn is left out. The lines
    // follow the order of recording, not severity.
    EXPECT_EQ(print_result_details(h.results, 0x30 | 0x2), result_status_fatal);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Fail: rs.t2.0 (blue) - f\n"
              "Fail: rs.t2.0 (blue) - f\n"
              "Debug: rs.t1.3 (blue) - (null)\n"
              "Fatal: rs.t1.1 - boom\n");

    // Clearing drops the records but keeps the counters.
    EXPECT_EQ(clear_results(h.results), 0);
    EXPECT_EQ(h.results->first_result, nullptr);
    EXPECT_EQ(h.results->message_counts[result_status_fail], 2);
    testing::internal::CaptureStdout();
    // With no records left there is nothing to print, and the worst status is 0.
    EXPECT_EQ(print_result_details(h.results, -1), 0);
    // The summary depends on bit 64, which 63 lacks, so nothing appears although the counters are
    // not zero.
    print_result_summary(h.results, 63);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A missing result set counts as the worst outcome, so a run without one cannot look like a
    // success.
    EXPECT_EQ(print_result_details(nullptr, -1), result_status_fatal);
}

TEST(Results, AllPassedSummary)
{
    Harness h;
    suite* s = h.make("ok", {"", "i"});
    testing::internal::CaptureStdout();
    execute(s, &h.spec);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    // Mask 64 asks for the summary only. The returned status still covers records that are not
    // printed, so the Info from the second test shows up here.
    EXPECT_EQ(print_results(h.results, 64), result_status_info);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "-------------------------------------------------\n"
              "All assertions passed\n"
              "\n"
              "All 2 tests passed\n"
              "\n"
              "All 1 suites passed\n"
              "-------------------------------------------------\n");
}

// Returning null for every index makes a suite in which no test body is ever started.
void* no_fixture(suite*)
{
    return nullptr;
}

TEST(Results, SummaryOfARunThatRanNothingShowsItsSkips)
{
    Harness h;
    suite* s = create_suite(&h.pool, "none", no_fixture, nullptr, h.results);
    set_fixture_variants(s, 3);
    // No user data is needed, because scripted_body is not called when the fixture is null.
    add_test(s, "a", scripted_body);
    add_test(s, "b", scripted_body);
    testing::internal::CaptureStdout();
    EXPECT_EQ(execute(s, &h.spec), result_status_pass);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(print_results(h.results, -8), result_status_pass);
    // Two tests on three missing fixtures give 6 skips. The line about skips is printed only when
    // there are some, and the suite counts as passed although nothing ran.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "-------------------------------------------------\n"
              "All assertions passed\n"
              "\n"
              "All 0 tests passed\n"
              "6 tests skipped\n"
              "\n"
              "All 1 suites passed\n"
              "-------------------------------------------------\n");
}

TEST(Results, AllocationFailuresLeaveTheProgramRunning)
{
    Harness h;
    mempool tiny;
    ASSERT_EQ(_test_mempool_init(&tiny, 64), MEM_OK);
    // A limit of 1 refuses the very first request, so both create calls below have to cope with
    // getting no memory.
    tiny.max_allocations = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(create_suite(&tiny, "x", nullptr, nullptr, h.results), nullptr);
    EXPECT_EQ(create_result_set(&tiny), nullptr);
    add_test(nullptr, "t", scripted_body);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("mempool allocation failed at testbench/unit_framework/suite:"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to allocate memory for result set at testbench/unit_framework/resultset:"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Failed to create test at testbench/unit_framework/suite:"), std::string::npos) << out;
    _test_mempool_destroy(&tiny);

    // A suite whose tests cannot be added stays as it was.
    suite* s = h.make("al", {});
    // The limit refuses the request that reaches it, so one more than the present count makes the
    // next allocation fail.
    h.pool.max_allocations = (int32_t)h.pool.allocations + 1;
    testing::internal::CaptureStdout();
    add_test(s, "t", scripted_body);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to create test at"), std::string::npos);
    EXPECT_EQ(s->first_test, nullptr);

    // A failed dsprintf gives null; the failure recorded with it prints as "(null)".
    h.pool.max_allocations = -1;
    suite* d = h.make("ds", {});
    add_test_with_user_data(d, "t1", scripted_body, "");
    // The text made by dsprintf comes from the result set's own pool, so the limit is placed there
    // and not on the Harness pool.
    h.results->pool.max_allocations = (int32_t)h.results->pool.allocations + 1;
    // Outside execute nothing selects the current test, so it is set by hand; the failure recorded
    // below is printed under its name.
    d->this_test = d->first_test;
    testing::internal::CaptureStdout();
    const char* msg = dsprintf(d, "value %d", 5);
    EXPECT_EQ(msg, nullptr);
    std::string ds_out = testing::internal::GetCapturedStdout();
    EXPECT_NE(ds_out.find("mempool allocation failed at testbench/unit_framework/suite:"), std::string::npos);
    // The limit is lifted so that the record itself can be stored, which leaves the missing
    // message as the only trace of the failure.
    h.results->pool.max_allocations = -1;
    fail(d, msg);
    testing::internal::CaptureStdout();
    print_result_details(h.results, -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fail: ds.t1.0 - (null)\n");
}

// A result whose record cannot be stored still decides the worst status, so that a failure
// is never printed as a passing run.
TEST(Results, UnstoredFailureStillCountsAsTheWorstStatus)
{
    Harness h;
    suite* s = h.make("lost", {});
    add_test(s, "t1", scripted_body);
    // These two lines stand in for the start of a run, since the status calls are made directly
    // here and not through execute.
    s->this_test = s->first_test;
    s->status = result_status_unknown;
    // This Pass is stored before memory runs out, so the list holds a harmless record and not the
    // failure.
    pass(s, "ok");
    h.results->pool.max_allocations = (int32_t)h.results->pool.allocations + 1;
    testing::internal::CaptureStdout();
    fail(s, "lost failure");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("mempool allocation failed at testbench/unit_framework/resultset:"), std::string::npos);
    EXPECT_EQ(h.results->message_counts[result_status_fail], 1);
    testing::internal::CaptureStdout();
    int worst = print_results(h.results, -8);
    testing::internal::GetCapturedStdout();
    // The only stored record is a Pass. The worst status therefore cannot be found by walking the
    // list alone and must be noted when a result is reported.
    EXPECT_EQ(worst, result_status_fail);
}

TEST(Helpers, DsprintfHasNoLengthLimit)
{
    Harness h;
    suite* s = h.make("d", {});
    // The result is 5005 characters, far more than the 1024-byte blocks of the Harness pool.
    std::string big(5000, 'x');
    const char* text = dsprintf(s, "<%s|%d>", big.c_str(), 42);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "<" + big + "|42>");
}

TEST(Helpers, WhitespaceStrcmp)
{
    struct row {
        const char* a;
        const char* b;
        int sign;
    };
    // Blanks at either end are ignored and inner runs of whitespace count as equal. The sign is
    // the reverse of strcmp: "abc" against "abd" gives a positive value. The end of a string
    // counts as zero, so "abc" against "ab" is negative. Null is handled apart: it equals only
    // null, and a null first argument gives a negative value.
    const row rows[] = {
        {"  a \t b ", "a b", 0},
        {"a\n\nb", "a\tb", 0},
        {"abc", "abd", 1},
        {"abd", "abc", -1},
        {"", "   ", 0},
        {"ab", "a b", -1},
        {"a b", "ab", 1},
        {"abc", "ab", -1},
        {nullptr, nullptr, 0},
        {nullptr, "a", -1},
        {"a", nullptr, 1},
    };
    for (const row& r : rows) {
        int got = whitespace_strcmp(r.a, r.b);
        // Only the sign is compared, so the size of the returned difference stays free to change.
        int sign = got > 0 ? 1 : (got < 0 ? -1 : 0);
        EXPECT_EQ(sign, r.sign) << (r.a ? r.a : "null") << " / " << (r.b ? r.b : "null");
    }
}

// Only whitespace is loose: a blank never stands in for a visible character.
TEST(Helpers, WhitespaceStrcmpDoesNotMatchWhitespaceAgainstOtherCharacters)
{
    // The first pair is tried in both orders, so that neither argument gets looser treatment. In
    // "ab " the blank at the end must not be taken for the final c.
    const char* const differ[][2] = {
        {"a b", "a_b"}, {"a_b", "a b"}, {"ab ", "abc"}, {"int x", "intyx"}, {"a \t b", "a-b"},
    };
    for (const auto& d : differ) {
        EXPECT_NE(whitespace_strcmp(d[0], d[1]), 0) << "\"" << d[0] << "\" / \"" << d[1] << "\"";
    }
}

TEST(Helpers, GetArg)
{
    char a0[] = "prog";
    char a1[] = "--widths=3";
    char a2[] = "--width=";
    char a3[] = "--width=9";
    char a4[] = "--height=7";
    // The longer name comes first, so a match on the prefix "--width" alone would wrongly stop at
    // "--widths=3". The null entry checks that gaps in the list are skipped.
    char* argv[] = {a0, a1, nullptr, a2, a3, a4};
    test_specifier spec;
    memset(&spec, 0, sizeof spec);
    spec.argc = 6;
    spec.argv = argv;
    // The first match wins even when its value is empty; neither the later 9 nor the default
    // replaces it.
    EXPECT_STREQ(get_arg(&spec, "width", "d"), "");
    EXPECT_STREQ(get_arg(&spec, "height", "d"), "7");
    EXPECT_STREQ(get_arg(&spec, "depth", "d"), "d");
    EXPECT_STREQ(get_arg(&spec, "widths", "d"), "3");
}

TEST(Helpers, AssertStringStartsWith)
{
    struct row {
        const char* str;
        const char* ref;
        std::vector<std::string> messages;
    };
    // A null string stops the check after one message. A string that is too short gets two,
    // because the comparison is still made after the length complaint. The file and line passed in
    // are added to each message.
    const row rows[] = {
        {nullptr, "ab", {"string is NULL (f.c:7)"}},
        {"abcdef", "abc", {}},
        {"xbcdef", "abc", {"error string \"xbcdef\" does not start with \"abc\" (f.c:7)"}},
        {"ab", "abc",
         {"string too short -- \"ab\" (len 2), expected \"abc\" (len 3) (f.c:7)",
          "error string \"ab\" does not start with \"abc\" (f.c:7)"}},
    };
    for (const row& r : rows) {
        Harness h;
        suite* s = h.make("a", {""});
        s->this_test = s->first_test;
        s->status = result_status_unknown;
        assert_string_starts_with(s, r.str, r.ref, "f.c", 7);
        std::vector<std::string> got;
        for (const result* rec = h.results->first_result; rec != nullptr; rec = rec->next_result) {
            EXPECT_EQ(rec->status, result_status_fail);
            got.push_back(rec->message);
        }
        EXPECT_EQ(got, r.messages);
    }
    Harness h;
    suite* s = h.make("le", {""});
    s->this_test = s->first_test;
    // On a little-endian machine the check is silent: it adds no record, not even a pass.
    assert_little_endian(s);
    EXPECT_EQ(h.results->first_result, nullptr);
}

TEST(Suite, RemoveSuiteCallsUserStateRemover)
{
    // The remover is a lambda without captures, so its counter has to be static.
    static int removed = 0;
    Harness h;
    suite* s = h.make("u", {});
    int state = 5;
    set_user_state(s, &state, [](suite* su) { removed += *static_cast<int*>(su->user_state); });
    // The remover can still read the user state through the suite and adds 5. The state is a local
    // variable here and has to outlive this call.
    remove_suite(s);
    EXPECT_EQ(removed, 5);
}

} // namespace
