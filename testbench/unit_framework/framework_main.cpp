// test_main: parses the framework's options, lets the program parse its own,
// installs the crash handler, runs the suite function and maps its worst
// status to the exit status.
#include "framework_main.h"

#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Takes a test program from its command line to its exit status. test_main fills a test_specifier
// with defaults, lets the program's parse function add its own, then walks the arguments and
// offers those it doesn't know to that same function. Output options collect in a bit mask while
// selection options go straight into the specifier, and the suite function receives both. The
// memory pool given to the parse function is destroyed only after the suite function returns. A
// SIGSEGV handler, installed before the first call into the program, prints a backtrace through
// gdb.
const char source_path[] = "testbench/unit_framework/framework_main";

const size_t parse_pool_block_size = 256;

const int mask_fatal = 32;
const int mask_all = -1;
// All bits from 8 upwards: warn, fail, fatal and summary are on, while info (4), debug (2) and
// pass (1) are off.
const int mask_default = -8;
const int bit_summary = 64;
const int bit_fail = 16;
const int bit_warn = 8;
const int bit_info = 4;
const int bit_debug = 2;
const int bit_pass = 1;

// Shared by a refused argument and a pool that can't be created; 6 means that the program's parse
// function failed to set its defaults.
const int exit_refused = 5;
const int exit_bad_defaults = 6;

const flag_mapping flag_names[] = {
    {0, "none"}, {2, "all"}, {4, "smoketest"}, {8, "performance"}, {16, "deprecated"}, {32, "expectedfailure"},
};

const char* const usage_lines[] = {
    "\nThis will create a new set of tests and run them.\n\nArguments:\n",
    "    -q --quiet     No output - just set return status.\n"
    "    -v --verbose   Show all error messages (equivalent to -sfwid)\n"
    "    -s --summary   Show summary\n"
    "    -f --fail      Show individual failures\n"
    "    -w --warn      Show individual warnings\n"
    "    -i --info      Show info messages\n"
    "    -d --debug     Show debug messages\n"
    "    -p --pass      Show pass messages\n"
    "    -h --help      Show this help message\n",
    "       --error=n   Set the minimum reported error level to n (0 to 5)\n"
    "       --suite=s   Run only the suite named 's'\n"
    "       --test=t    Run only the test named 't'\n"
    "       --first-test=n1 --last-test=n2\n"
    "                   Run all tests numbered n1 to n2 inclusive\n"
    "       --iterations=n\n"
    "                   Run test suite n times (only supported by selected test suites)\n"
    "       --fixture=n Run only fixture number n\n"
    "       --first-fixture=n1 --last-fixture=n2\n"
    "                   Run all fixtures numbered n1 to n2 inclusive\n",
    "  Filtering options: \n"
    "\n"
    "       --include=filter\n"
    "                     Include tests that match the given filter:\n"
    "                       all [default], smoketest, performance, deprecated, expectedfailure, none\n"
    "                     If this option is omitted, all tests will be included,\n"
    "                     subject to other options\n"
    "       --exclude=filter \n"
    "                     Exclude tests that match the given filter:\n"
    "                       all, smoketest, performance, deprecated, expectedfailure, none [default]\n"
    "                     If this option is omitted, no tests will be excluded,\n"
    "                     subject to other options\n"
    "\n"
    "       --list-suites\n"
    "       --list-tests\n"
    "       --list-fixtures\n"
    "                   Instead of running the tests, list them. Each option\n"
    "                   lists at a different level of granularity. Each line\n"
    "                   of output is a fully-qualified command line to run\n"
    "                   that suite, test, or fixture.\n",
    "\tShort options may be combined (e.g. -s -f can be specified as -sf).\n"
    "\tIf no arguments are given, shows summary, fail, and warning messages,\n"
    "\twith error level 4 (i.e. only errors and fatal errors set the return\n"
    "\tstatus to non-0), for all tests.",
};

// Leading decimal digits with an optional sign, as atoi reads them, saturated to the int range.
int read_int(const char* s)
{
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) {
        s++;
    }
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        s++;
    }
    long long v = 0;
    while (*s >= '0' && *s <= '9') {
        // Digits are skipped once v is past 2147483648, which is enough to saturate with either
        // sign. v therefore stays at or below 21474836489, and long long can't overflow however
        // long the number is. Text without digits gives 0.
        if (v <= (long long)INT_MAX + 1) {
            v = v * 10 + (*s - '0');
        }
        s++;
    }
    if (negative) {
        v = -v;
    }
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// Reads a list of flag names separated by "," or "-"; prints each name it knows.
unsigned int parse_test_flags(const char* text)
{
    unsigned int flags = 0;
    const char* p = text;
    for (;;) {
        size_t len = strcspn(p, ",-");
        for (const flag_mapping& m : flag_names) {
            // The length test makes this a whole-word match, as strncmp alone would accept "a" for
            // "all". "smoketest,performance" gives 4 | 8 = 12; an unknown name is skipped without
            // an error.
            if (strlen(m.name) == len && strncmp(m.name, p, len) == 0) {
                flags |= m.flag;
                printf("%s ", m.name);
            }
        }
        if (p[len] == '\0') {
            break;
        }
        p += len + 1;
    }
    return flags;
}

// On a match rest points into arg itself, so a suite or test name taken from it is valid as long
// as the argument string is. Without a match rest is untouched.
bool starts_with(const char* arg, const char* prefix, const char** rest)
{
    size_t n = strlen(prefix);
    if (strncmp(arg, prefix, n) != 0) {
        return false;
    }
    *rest = arg + n;
    return true;
}

// Output settings gathered during parsing. Any output option clears use_default_mask; if it is
// still set at the end, test_main replaces mask with mask_default.
struct parse_state {
    int mask;
    bool use_default_mask;
    int min_error_level;
    test_specifier* spec;
};

// Applies one long option; false when the framework does not know it.
bool apply_long_option(parse_state* ps, const char* arg)
{
    test_specifier* spec = ps->spec;
    const char* rest = nullptr;
    struct output_option {
        const char* name;
        int bits;
        // True makes the option overwrite what came before, false adds its bit: --summary --quiet
        // leaves 32, while --quiet --summary gives 32 | 64 = 96.
        bool replace;
    };
    static const output_option outputs[] = {
        {"--quiet", mask_fatal, true}, {"--verbose", mask_all, true}, {"--summary", bit_summary, false},
        {"--fail", bit_fail, false},   {"--warn", bit_warn, false},   {"--info", bit_info, false},
        {"--debug", bit_debug, false}, {"--pass", bit_pass, false},
    };
    for (const output_option& o : outputs) {
        if (strcmp(arg, o.name) == 0) {
            ps->mask = o.replace ? o.bits : (ps->mask | o.bits);
            ps->use_default_mask = false;
            return true;
        }
    }
    if (starts_with(arg, "--iterations=", &rest)) {
        spec->iterations = read_int(rest);
    } else if (strcmp(arg, "--list-suites") == 0) {
        spec->mode = MODE_LIST_SUITES;
    } else if (strcmp(arg, "--list-tests") == 0) {
        spec->mode = MODE_LIST_TESTS;
    } else if (strcmp(arg, "--list-fixtures") == 0) {
        spec->mode = MODE_LIST_FIXTURES;
    } else if (strcmp(arg, "--dump-images") == 0) {
        spec->dump_images = 1;
    } else if (starts_with(arg, "--error=", &rest)) {
        ps->min_error_level = read_int(rest);
    } else if (starts_with(arg, "--fixture=", &rest)) {
        // One number is a range with equal ends: --fixture=3 sets both to 3.
        spec->first_fixture = read_int(rest);
        spec->last_fixture = spec->first_fixture;
    } else if (starts_with(arg, "--first-fixture=", &rest)) {
        spec->first_fixture = read_int(rest);
    } else if (starts_with(arg, "--last-fixture=", &rest)) {
        spec->last_fixture = read_int(rest);
    } else if (starts_with(arg, "--first-test=", &rest)) {
        spec->first_test = read_int(rest);
    } else if (starts_with(arg, "--last-test=", &rest)) {
        spec->last_test = read_int(rest);
    } else if (starts_with(arg, "--suite=", &rest)) {
        spec->suite_name = rest;
    } else if (starts_with(arg, "--test=", &rest)) {
        spec->test_name = rest;
    } else if (starts_with(arg, "--include=", &rest)) {
        printf("Setting include flags: ");
        // Replaces the previous value, including the default TEST_FLAG_ALL, so of several
        // --include options the last one counts.
        spec->include_flags = parse_test_flags(rest);
        printf("\n");
    } else if (starts_with(arg, "--exclude=", &rest)) {
        printf("Setting exclude flags: ");
        spec->exclude_flags = parse_test_flags(rest);
        printf("\n");
    } else {
        return false;
    }
    return true;
}

// Hands an argument the framework does not know to the program's parse function.
// Returns 0 when accepted, else the exit status.
int hand_to_program(parse_func parsefunc, test_specifier* spec, mempool* pool, const char* arg)
{
    // -h and --help arrive here too, as the framework's own parsing doesn't match them. Without a
    // parse function the usage text is printed and the run ends with status 5.
    if (parsefunc == nullptr) {
        print_framework_usage();
        return exit_refused;
    }
    // The parse function returns non-zero for success, the reverse of the status used here.
    return parsefunc(spec, pool, arg) != 0 ? 0 : exit_refused;
}

int parse_arguments(parse_state* ps, parse_func parsefunc, mempool* pool, int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg == nullptr) {
            continue;
        }
        int status = 0;
        if (arg[0] != '-') {
            status = hand_to_program(parsefunc, ps->spec, pool, arg);
        } else if (arg[1] != '-') {
            // A cluster of short options, applied from the last character back to the first.
            for (size_t k = strlen(arg) - 1; k >= 1 && status == 0; k--) {
                ps->use_default_mask = false;
                // Going backwards, q and v overwrite what the letters to their right have set: -qs
                // ends as 32, -sq as 32 | 64 = 96.
                switch (arg[k]) {
                case 'q': ps->mask = mask_fatal; break;
                case 'v': ps->mask = mask_all; break;
                case 's': ps->mask |= bit_summary; break;
                case 'f': ps->mask |= bit_fail; break;
                case 'w': ps->mask |= bit_warn; break;
                case 'i': ps->mask |= bit_info; break;
                case 'd': ps->mask |= bit_debug; break;
                case 'p': ps->mask |= bit_pass; break;
                default: status = hand_to_program(parsefunc, ps->spec, pool, arg); break;
                }
            }
        } else if (!apply_long_option(ps, arg)) {
            status = hand_to_program(parsefunc, ps->spec, pool, arg);
        }
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

} // namespace

void print_framework_usage(void)
{
    for (const char* text : usage_lines) {
        printf("%s\n", text);
    }
    fflush(stdout);
}

// With sa_flags at 0 the handler stays installed after it has run, and the signal is blocked while
// it runs.
void suite_signal_handler_enable(int signal, void (*func)(int))
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = func;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
}

void suite_signal_handler_disable(int signal)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Prints the stacks of all threads by having a child process attach gdb to this one, which waits
// meanwhile. The process still ends by SIGSEGV, so whoever started it sees a crash and not an
// ordinary exit status.
void suite_segfault_handler(int signo)
{
    (void)signo;
    // Comes first so that the raise at the end meets the default action; with this handler still
    // in place it would run again and again.
    suite_signal_handler_disable(SIGSEGV);
    // The child gets a copy of the stdio buffers, so text left in them at the fork could be
    // printed twice.
    fflush(stdout);
    fflush(stderr);
    ssize_t ignored = write(STDERR_FILENO, "\nSEGFAULT\n", 10);
    (void)ignored;
    // Taken before the fork, because getpid in the child would name the child and gdb would attach
    // to the wrong process.
    pid_t pid = getpid();
    pid_t child = fork();
    if (child == 0) {
        char command[1024];
        // The exe link under /proc finds the program whatever path it was started by, and 1>&2
        // sends the trace to stderr.
        snprintf(command, sizeof command,
                 "gdb -batch -ex 'set confirm off' -ex 'set pagination off' -ex 'set height 0' -ex 'set width 0' "
                 "-ex 'echo *** BACKTRACE ***\\n' -ex 'thread apply all bt' -ex 'quit' /proc/%i/exe %i 1>&2",
                 (int)pid, (int)pid);
        fprintf(stderr, "Executing \"%s\"\n", command);
        fflush(stderr);
        int rc = system(command);
        (void)rc;
        fflush(stdout);
        fflush(stderr);
        // The child ends here; only the crashing process re-raises its signal.
        _exit(0);
    }
    int wstatus;
    if (child > 0) {
        // Keeps the process in existence until gdb is done with it.
        waitpid(child, &wstatus, 0);
    } else {
        wait(&wstatus);
    }
    fflush(stdout);
    fflush(stderr);
    // SIGSEGV is blocked while its handler runs, so this one stays pending and ends the process
    // when the handler returns.
    raise(SIGSEGV);
}

void suite_enable_backtrace(void)
{
    suite_signal_handler_enable(SIGSEGV, suite_segfault_handler);
}

int test_main(suite_func suitefunc, parse_func parsefunc, int argc, char** argv)
{
    mempool parse_pool;
    if (_test_mempool_init(&parse_pool, parse_pool_block_size) != MEM_OK) {
        printf("Failed to allocate mempool for parsing at %s:%i\n", source_path, __LINE__);
        fflush(stdout);
        return exit_refused;
    }

    test_specifier spec;
    memset(&spec, 0, sizeof spec);
    spec.suite_name = nullptr;
    spec.test_name = nullptr;
    spec.first_fixture = 0;
    spec.last_fixture = -1;
    spec.iterations = 1;
    spec.first_test = 0;
    spec.last_test = -1;
    spec.mode = MODE_EXECUTE;
    spec.exclude_flags = 0;
    spec.include_flags = TEST_FLAG_ALL;
    spec.dump_images = 0;
    spec.argc = argc;
    spec.argv = argv;
    spec.api_parameters = nullptr;

    // The starting mask matters as soon as an output option is given: -s alone yields 32 | 64 =
    // 96, so the fatal bit stays on.
    parse_state ps = {mask_fatal, true, result_status_fail, &spec};

    suite_enable_backtrace();

    // A null argument asks the program to set its defaults, which has to happen before real
    // arguments can override them. A return of 0 is failure.
    if (parsefunc != nullptr && parsefunc(&spec, &parse_pool, nullptr) == 0) {
        _test_mempool_destroy(&parse_pool);
        return exit_bad_defaults;
    }
    int status = parse_arguments(&ps, parsefunc, &parse_pool, argc, argv);
    if (status != 0) {
        _test_mempool_destroy(&parse_pool);
        return status;
    }
    if (ps.use_default_mask) {
        ps.mask = mask_default;
    }
    int worst = suitefunc(ps.mask, &spec);
    _test_mempool_destroy(&parse_pool);
    // A status below the --error level counts as success: with --error=3 a worst status of 2
    // returns 0, and 3 returns 3.
    return worst < ps.min_error_level ? 0 : worst;
}
