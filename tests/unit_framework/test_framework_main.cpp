// test_main: option parsing into the output mask and the test specifier, the
// program's parse function, exit statuses and the crash handler.
#include "framework_main.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// What the suite function saw, and what it returns.
int g_seen_mask;
// A shallow copy: the strings it points to are kept separately below, and api_parameters is only
// compared with null.
test_specifier g_seen_spec;
int g_suite_result;
std::vector<std::string> g_parse_calls;
int g_parse_defaults_result;

// The names point into the caller's argv, which is gone after the run.
std::string g_suite_name;
// Holds "null" for a null pointer, otherwise "=" and the text, so an empty name ("=") differs from
// one not given.
std::string g_test_name;

// Stands in for a program's suite function: records what test_main passes and returns the result
// the test chose.
int recording_suite(int mask, test_specifier* spec)
{
    g_seen_mask = mask;
    g_seen_spec = *spec;
    g_suite_name = spec->suite_name != nullptr ? std::string("=") + spec->suite_name : "null";
    g_test_name = spec->test_name != nullptr ? std::string("=") + spec->test_name : "null";
    return g_suite_result;
}

// Stands in for a program's parse function. A null arg is the call for defaults; any other is an
// argument test_main did not take itself. Nonzero accepts and 0 refuses, so "refuse" and "-Z" are
// turned down.
int recording_parse(test_specifier* spec, mempool* pool, const char* arg)
{
    if (arg == nullptr) {
        g_parse_calls.push_back("<defaults>");
        // Gives the specifier a non-null value that a test can look for after the run.
        spec->api_parameters = _test_mempool_alloc(pool, 16);
        return g_parse_defaults_result;
    }
    g_parse_calls.push_back(arg);
    return strcmp(arg, "refuse") != 0 && strcmp(arg, "-Z") != 0;
}

struct run_result {
    int status;
    std::string out;
};

// Runs test_main in this process with fresh recording globals and returns its status and standard
// output. What the suite function saw stays in the globals until the next run.
run_result run(std::vector<std::string> args, parse_func parser = nullptr, int suite_result = 0)
{
    // A marker no row expects as a mask: if it is still there afterwards, the suite function was
    // not called.
    g_seen_mask = 12345;
    memset(&g_seen_spec, 0, sizeof g_seen_spec);
    g_suite_result = suite_result;
    g_parse_calls.clear();
    g_parse_defaults_result = 1;
    // argv[0], so a run without arguments has argc 1.
    args.insert(args.begin(), "prog");
    // argv takes pointers to non-const char, so each argument gets a writable buffer of its own
    // with a terminator.
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    for (const std::string& a : args) {
        storage.emplace_back(a.begin(), a.end());
        storage.back().push_back('\0');
    }
    for (auto& s : storage) {
        argv.push_back(s.data());
    }
    // The closing null that argv[argc] must be; args.size() does not count it.
    argv.push_back(nullptr);
    struct sigaction previous;
    // Saved here and put back after the call, so that a handler installed by test_main does not
    // stay for the tests that follow.
    sigaction(SIGSEGV, nullptr, &previous);
    testing::internal::CaptureStdout();
    int status = test_main(recording_suite, parser, (int)args.size(), argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    sigaction(SIGSEGV, &previous, nullptr);
    return {status, out};
}

TEST(TestMain, OutputMask)
{
    struct row {
        std::vector<std::string> args;
        int mask;
    };
    // Bit 32 is in each row. -f adds 16 (48) and -s adds 64, so -sf gives 32 + 16 + 64 = 112. With
    // no option the mask is -8, all bits but the lowest three. Verbose sets all bits and quiet
    // leaves only 32: among separate options the later one wins, but within one cluster the first
    // letter does, so -vq gives -1 and -qv 32.
    const row rows[] = {
        {{}, -8},
        {{"-f"}, 48},
        {{"-sf"}, 112},
        {{"-s", "-f"}, 112},
        {{"-q"}, 32},
        {{"-vq"}, -1},
        {{"-qv"}, 32},
        {{"-wid"}, 46},
        {{"-p"}, 33},
        {{"--verbose"}, -1},
        {{"--quiet"}, 32},
        {{"--summary"}, 96},
        {{"--fail", "--warn"}, 56},
        {{"--info", "--debug", "--pass"}, 39},
        {{"--verbose", "--quiet"}, 32},
        {{"--suite=x", "--list-tests"}, -8},
    };
    for (const row& r : rows) {
        run_result rr = run(r.args);
        EXPECT_EQ(rr.status, 0);
        // Prints the arguments, since the row number would not show in a failure.
        EXPECT_EQ(g_seen_mask, r.mask) << testing::PrintToString(r.args);
    }
}

TEST(TestMain, SpecifierDefaultsAndOptions)
{
    run_result d = run({});
    EXPECT_EQ(g_suite_name, "null");
    EXPECT_EQ(g_test_name, "null");
    EXPECT_EQ(g_seen_spec.first_fixture, 0);
    EXPECT_EQ(g_seen_spec.last_fixture, -1);
    EXPECT_EQ(g_seen_spec.iterations, 1);
    EXPECT_EQ(g_seen_spec.first_test, 0);
    EXPECT_EQ(g_seen_spec.last_test, -1);
    EXPECT_EQ(g_seen_spec.mode, MODE_EXECUTE);
    EXPECT_EQ(g_seen_spec.include_flags, 2u);
    EXPECT_EQ(g_seen_spec.exclude_flags, 0u);
    EXPECT_EQ(g_seen_spec.dump_images, 0);
    EXPECT_EQ(g_seen_spec.argc, 1);
    EXPECT_EQ(g_seen_spec.api_parameters, nullptr);

    // One option sets both ends of the range.
    run({"--fixture=3"});
    EXPECT_EQ(g_seen_spec.first_fixture, 3);
    EXPECT_EQ(g_seen_spec.last_fixture, 3);
    run({"--first-fixture=2", "--last-fixture=4", "--first-test=5", "--last-test=-7", "--iterations=9"});
    EXPECT_EQ(g_seen_spec.first_fixture, 2);
    EXPECT_EQ(g_seen_spec.last_fixture, 4);
    EXPECT_EQ(g_seen_spec.first_test, 5);
    EXPECT_EQ(g_seen_spec.last_test, -7);
    EXPECT_EQ(g_seen_spec.iterations, 9);
    // Text without digits reads as 0, and numbers of twenty digits are held to the limits of int.
    run({"--fixture=abc", "--first-test=99999999999999999999", "--last-test=-99999999999999999999"});
    EXPECT_EQ(g_seen_spec.first_fixture, 0);
    EXPECT_EQ(g_seen_spec.first_test, 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int.
    EXPECT_EQ(g_seen_spec.last_test, -2147483647 - 1);

    struct mode_row {
        const char* arg;
        test_mode mode;
    };
    for (const mode_row& m : {mode_row{"--list-suites", MODE_LIST_SUITES}, mode_row{"--list-tests", MODE_LIST_TESTS},
                              mode_row{"--list-fixtures", MODE_LIST_FIXTURES}}) {
        run({m.arg});
        EXPECT_EQ(g_seen_spec.mode, m.mode) << m.arg;
    }
    // An empty suite name must arrive as an empty string, not as null.
    run({"--dump-images", "--suite=", "--test=abc"});
    EXPECT_EQ(g_seen_spec.dump_images, 1);
    EXPECT_EQ(g_suite_name, "=");
    EXPECT_EQ(g_test_name, "=abc");
}

TEST(TestMain, IncludeAndExcludeFlags)
{
    struct row {
        const char* arg;
        const char* printed;
        unsigned include;
        unsigned exclude;
    };
    // The words map to bits that add up: smoketest and performance give 12, deprecated and
    // expectedfailure 48. Both ',' and '-' separate words, and unknown or empty ones are dropped
    // from the value and the printed line. An include list replaces the default of 2, so an empty
    // one gives 0, while an exclude list leaves include at 2.
    const row rows[] = {
        {"--include=smoketest,performance", "Setting include flags: smoketest performance \n", 12, 0},
        {"--exclude=deprecated-expectedfailure", "Setting exclude flags: deprecated expectedfailure \n", 2, 48},
        {"--include=bogus,,all", "Setting include flags: all \n", 2, 0},
        {"--include=", "Setting include flags: \n", 0, 0},
        {"--include=none", "Setting include flags: none \n", 0, 0},
    };
    for (const row& r : rows) {
        run_result rr = run({r.arg});
        EXPECT_EQ(rr.out, r.printed) << r.arg;
        EXPECT_EQ(g_seen_spec.include_flags, r.include) << r.arg;
        EXPECT_EQ(g_seen_spec.exclude_flags, r.exclude) << r.arg;
    }
}

TEST(TestMain, ExitStatus)
{
    struct row {
        std::vector<std::string> args;
        int suite_result;
        int status;
    };
    // A result becomes the exit status only when it is above the --error level; otherwise the
    // status is 0. Without the option the level is 3, so 3 gives 0 and 4 gives 4. With --error=0 a
    // result of 1 comes through, and with --error=9 even 7 gives 0.
    const row rows[] = {
        {{}, 3, 0},
        {{}, 4, 4},
        {{}, 5, 5},
        {{}, 7, 7},
        {{"--error=0"}, 0, 0},
        {{"--error=0"}, 2, 2},
        {{"--error=0"}, 1, 1},
        {{"--error=2"}, 1, 0},
        {{"--error=9"}, 7, 0},
        {{"--error=-3"}, 0, 0},
    };
    for (const row& r : rows) {
        EXPECT_EQ(run(r.args, nullptr, r.suite_result).status, r.status)
            << testing::PrintToString(r.args) << " result " << r.suite_result;
    }
}

TEST(TestMain, RefusedCommandLines)
{
    // With no parse function, whatever test_main does not know is refused. "-fz" fails for its
    // second letter though -f is known, and "--quietly" must not pass as --quiet. The first
    // element spells out its type because a bare braced list gives nothing to deduce it from.
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"--help"}, {"positional"}, {"-fz"},
                                          {"--unknown"}, {"--quietly"}}) {
        run_result rr = run(args);
        EXPECT_EQ(rr.status, 5) << args[0];
        EXPECT_EQ(rr.out.rfind("\nThis will create a new set of tests and run them.\n", 0), 0u) << args[0];
        EXPECT_EQ(g_seen_mask, 12345) << "suite function must not run";
    }
}

TEST(TestMain, ProgramParseFunction)
{
    run_result ok = run({"-fX", "pos", "--api=1", "-v"}, recording_parse);
    EXPECT_EQ(ok.status, 0);
    // The defaults call comes before any argument. "-fX" is handed over whole because X is
    // unknown, while "-v" is taken by test_main and never reaches the parser.
    const std::vector<std::string> calls = {"<defaults>", "-fX", "pos", "--api=1"};
    EXPECT_EQ(g_parse_calls, calls);
    EXPECT_EQ(g_seen_mask, -1);
    EXPECT_NE(g_seen_spec.api_parameters, nullptr);

    // A refused argument ends in status 5, as a bad command line does without a parser.
    EXPECT_EQ(run({"refuse"}, recording_parse).status, 5);
    EXPECT_EQ(run({"-Z"}, recording_parse).status, 5);

    g_parse_defaults_result = 0;
    // Refuses only the defaults call, which has its own status, 6.
    auto defaults_refused = [](test_specifier* spec, mempool* pool, const char* arg) {
        (void)spec;
        (void)pool;
        return arg == nullptr ? 0 : 1;
    };
    EXPECT_EQ(run({}, defaults_refused).status, 6);
}

// Runs in the forked child only. The attribute keeps the undefined-behaviour sanitizer from
// reporting the null store before the signal is raised.
__attribute__((no_sanitize("undefined"))) int crash()
{
    suite_enable_backtrace();
    // volatile keeps the compiler from dropping the store.
    volatile int* p = nullptr;
    *p = 1;
    return 0;
}

TEST(CrashHandler, PrintsSegfaultAndDebuggerCommandThenDiesBySignal)
{
    child_outcome c = run_in_child(crash);
    // The handler must not turn the crash into an ordinary exit: the parent has to see death by
    // SIGSEGV.
    EXPECT_FALSE(c.exited);
    EXPECT_EQ(c.signal, SIGSEGV);
    EXPECT_EQ(c.err.rfind("\nSEGFAULT\n", 0), 0u) << c.err;
    // The command up to the process number, which changes with each run and is read separately
    // below.
    const std::string head =
        "Executing \"gdb -batch -ex 'set confirm off' -ex 'set pagination off' -ex 'set height 0' -ex 'set width 0' "
        "-ex 'echo *** BACKTRACE ***\\n' -ex 'thread apply all bt' -ex 'quit' /proc/";
    size_t at = c.err.find(head);
    ASSERT_NE(at, std::string::npos) << c.err;
    int pid1 = 0;
    int pid2 = 0;
    // sscanf returns 2 only if "/exe " stands between the two numbers; both must name the same
    // process.
    ASSERT_EQ(sscanf(c.err.c_str() + at + head.size(), "%d/exe %d 1>&2\"", &pid1, &pid2), 2);
    EXPECT_EQ(pid1, pid2);
}

TEST(CrashHandler, SignalHandlerEnableAndDisable)
{
    // Static, so that the lambda can reach it without a capture and still convert to a plain
    // handler pointer; volatile sig_atomic_t is the type a handler may write.
    static volatile sig_atomic_t hits = 0;
    suite_signal_handler_enable(SIGUSR2, [](int) { hits = hits + 1; });
    // raise returns only after the handler has run, so hits can be checked at once.
    raise(SIGUSR2);
    EXPECT_EQ(hits, 1);
    suite_signal_handler_disable(SIGUSR2);
    struct sigaction now;
    // A null new action only reads the current one. Disabling must bring back the default action.
    sigaction(SIGUSR2, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

} // namespace
