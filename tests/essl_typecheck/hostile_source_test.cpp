// Hostile shader sources: macro chains, deep, wide and many types, many declarations,
// colliding names and #line directives. The front end checks each or refuses it
// cleanly with its memory capped at 64 MB and on a 1 MB stack, and its work for the
// families that can grow without bound rises linearly with the source size. The work
// is counted, not timed: the dictionary's key comparisons, the elements that appends
// at the back of a list walk past and the characters and #line records that position
// walks pass; a quadratic cost shows in one of them on any machine. bench_essl_compile
// times the same shapes.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/compiler_options.h"
#include "common/error_reporting.h"
#include "common/essl_dict.h"
#include "common/essl_list.h"
#include "frontend/frontend.h"
#include "tests/support/essl/test_kit.h"

namespace {

// The caller's allocator, refusing to hand out more than 64 MB at once.
using essl_test::failing_allocator;
constexpr size_t MEMORY_CAP = (size_t)64 << 20;

// The front end's counted work over one compilation.
struct work {
    unsigned long long key_comparisons = 0;
    unsigned long long append_steps = 0;
    unsigned long long position_steps = 0;
};

work work_so_far()
{
    work w;
    w.key_comparisons = essl::_essl_dict_key_comparisons();
    w.append_steps = essl::_essl_list_insert_back_steps();
    w.position_steps = essl::_essl_error_position_walk_steps();
    return w;
}

struct outcome {
    int result = 99;
    size_t peak = 0;
    work done;
    std::string log;
};

struct job {
    const std::string *source;
    outcome out;
};

// One front end over the source (everything up to the hand-over to the middle end),
// all its memory from the capped allocator; the result as the compiler gives it:
// 0 success, -1 out of memory, -2 failed. The work counters are the thread's own.
void *compile_job(void *arg)
{
    job *j = static_cast<job *>(arg);
    failing_allocator::reset(0, true, MEMORY_CAP);
    const work start = work_so_far();
    essl::mempool_tracker tracker;
    essl::mempool pool;
    essl::_essl_mempool_tracker_init(&tracker, failing_allocator::alloc, failing_allocator::release);
    if (essl::_essl_mempool_init(&pool, 0, &tracker)) {
        essl::compiler_options *options = essl::_essl_new_compiler_options(&pool);
        essl::target_descriptor *desc = nullptr;
        if (options != nullptr) {
            essl::_essl_set_compiler_options_for_hw_rev(options, 0x10002);
            desc = essl::_essl_new_target_descriptor(&pool, essl::TARGET_VERTEX_SHADER, options);
        }
        int len = (int)j->source->size();
        essl::frontend_context *fe =
            desc != nullptr ? essl::_essl_new_frontend(&pool, desc, j->source->data(), &len, 1) : nullptr;
        if (fe != nullptr) {
            essl::translation_unit *tu = essl::_essl_run_frontend(fe);
            j->out.result = tu != nullptr ? 0 : tracker.out_of_memory_encountered ? -1 : -2;
            std::string log(essl::_essl_error_get_log_size(fe->err_context), '\0');
            log.resize(essl::_essl_error_get_log(fe->err_context, &log[0], log.size()));
            j->out.log = log;
        } else {
            j->out.result = -1;
        }
    }
    essl::_essl_mempool_destroy(&pool);
    const work end = work_so_far();
    j->out.done.key_comparisons = end.key_comparisons - start.key_comparisons;
    j->out.done.append_steps = end.append_steps - start.append_steps;
    j->out.done.position_steps = end.position_steps - start.position_steps;
    j->out.peak = failing_allocator::peak_bytes();
    return nullptr;
}

// Runs on a thread with a 1 MB stack, so that deep recursion shows as a crash.
outcome compile(const std::string &source)
{
    job j{&source, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1u << 20);
    pthread_t thread;
    EXPECT_EQ(pthread_create(&thread, &attr, compile_job, &j), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(failing_allocator::live_bytes(), 0u) << "memory left behind";
    return j.out;
}

const char MAIN[] = "void main() { gl_Position = vec4(0.0); }\n";

std::string n_str(int i) { return std::to_string(i); }

// `chain` object macros M<k> expanding to M<k-1>, and the last one used 22 * 22 * uses
// times through three layers of macros that repeat their argument.
std::string macro_chain_layers(int chain, int uses)
{
    std::string src = "#define M0 x;\n";
    for (int i = 1; i < chain; ++i) src += "#define M" + n_str(i) + " M" + n_str(i - 1) + "\n";
    src += "#define U1";
    for (int i = 0; i < 22; ++i) src += " M" + n_str(chain - 1);
    src += "\n#define U2";
    for (int i = 0; i < 22; ++i) src += " U1";
    src += "\n#define U3";
    for (int i = 0; i < uses; ++i) src += " U2";
    return src + "\nvoid main() { float x; U3 gl_Position = vec4(0.0); }\n";
}

std::string macro_chain_once(int chain)
{
    std::string src = "#define M0 1.0\n";
    for (int i = 1; i < chain; ++i) src += "#define M" + n_str(i) + " M" + n_str(i - 1) + "\n";
    return src + "void main() { gl_Position = vec4(M" + n_str(chain - 1) + "); }\n";
}

// struct S<k> { S<k-1> t; }, each type one level deeper, and a variable of the last.
std::string struct_chain(int n)
{
    std::string src = "struct S0 { float f; };\n";
    for (int i = 1; i < n; ++i) src += "struct S" + n_str(i) + " { S" + n_str(i - 1) + " t; };\n";
    return src + "S" + n_str(n - 1) + " v;\n" + MAIN;
}

// struct S<k> { S<k-1> a; S<k-1> b; }: members counted through member structs double
// with each level; a variable of the last type assigned to itself `uses` times.
std::string struct_tree(int levels, int uses)
{
    std::string src = "struct S0 { float f; };\n";
    for (int i = 1; i <= levels; ++i)
        src += "struct S" + n_str(i) + " { S" + n_str(i - 1) + " a; S" + n_str(i - 1) + " b; };\n";
    src += "void main() { S" + n_str(levels) + " v;\n";
    for (int i = 0; i < uses; ++i) src += "v = v;\n";
    return src + "gl_Position = vec4(0.0); }\n";
}

std::string line_directives(int n)
{
    std::string src;
    for (int i = 0; i < n; ++i) src += "#line __LINE__\n";
    return src + MAIN;
}

std::string uniforms(int n)
{
    std::string src;
    for (int i = 0; i < n; ++i) src += "uniform float u" + n_str(i) + ";\n";
    return src + MAIN;
}

// 3^k names made of the pieces aF, bA and _P, which a hash h * 5 + c maps alike;
// plain: as many names that differ in their number.
std::string global_names(int k, bool colliding)
{
    static const char *const pieces[3] = {"aF", "bA", "_P"};
    int n = 1;
    for (int i = 0; i < k; ++i) n *= 3;
    std::string src;
    for (int i = 0; i < n; ++i) {
        std::string name = "v";
        if (colliding) {
            for (int j = 0, rest = i; j < k; ++j, rest /= 3) name += pieces[rest % 3];
        } else {
            name += n_str(i);
        }
        src += "float " + name + ";\n";
    }
    return src + MAIN;
}

void expect_clean(const outcome &o, const std::string &what);

// The work of a compilation that must succeed.
work compiled_work(const std::string &source, const std::string &what)
{
    outcome o = compile(source);
    expect_clean(o, what);
    EXPECT_EQ(o.result, 0) << what << "\n" << o.log.substr(0, 300);
    return o.done;
}

// Each kind of work of the large source within `factor` times that of the small one,
// plus a little for fixed costs (the built-in functions and variables).
void expect_work_within(const work &small, const work &large, double factor, const std::string &what)
{
    const struct {
        const char *kind;
        unsigned long long small, large;
    } kinds[] = {
        {"key comparisons", small.key_comparisons, large.key_comparisons},
        {"append steps", small.append_steps, large.append_steps},
        {"position walk steps", small.position_steps, large.position_steps},
    };
    for (const auto &k : kinds)
        EXPECT_LE((double)k.large, factor * (double)k.small + 20000.0)
            << what << ", " << k.kind << ": " << k.small << " then " << k.large;
}

void expect_clean(const outcome &o, const std::string &what)
{
    EXPECT_TRUE(o.result == 0 || o.result == -2) << what << ": result " << o.result << "\n" << o.log.substr(0, 300);
    EXPECT_EQ(o.log.find("F0001"), std::string::npos) << what << " ran out of memory";
    EXPECT_LE(o.peak, MEMORY_CAP) << what;
}

}  // namespace

TEST(HostileSources, CompileOrFailCleanlyWithin64MB)
{
    struct row {
        const char *what;
        std::string source;
        const char *expected_in_log;  // "" when the shader compiles
    };
    const row rows[] = {
        {"60 chained macros used 10,000 times", macro_chain_layers(60, 21), "P0001: Macro expansion too large\n"},
        {"250 chained macros used 10,000 times", macro_chain_layers(250, 21), "P0001: Macro expansion too large\n"},
        {"1,000 chained macros used once", macro_chain_once(1000), ""},
        {"8,000 chained macros used once", macro_chain_once(8000), "P0001: Macro expansion too deep\n"},
        {"20,000 struct types nested in a chain", struct_chain(20000), "L0001: Maximum nesting depth exceeded\n"},
        {"512 struct types nested in a chain", struct_chain(512), ""},
        {"struct types sharing member types, 30 levels", struct_tree(30, 1),
         "L0001: Too many struct members, counting those of member structs\n"},
        {"struct types sharing member types, 10 levels, used 2,000 times", struct_tree(10, 2000), ""},
    };
    for (const row &r : rows) {
        outcome o = compile(r.source);
        expect_clean(o, r.what);
        if (r.expected_in_log[0] == '\0') {
            EXPECT_EQ(o.result, 0) << r.what << "\n" << o.log.substr(0, 300);
        } else {
            EXPECT_NE(o.log.find(r.expected_in_log), std::string::npos) << r.what << "\n" << o.log.substr(0, 300);
        }
    }
}

// Eight times the source takes about eight times the work, within the memory cap; a
// cost that grows with the square of the size would take 64 times as much.
TEST(HostileSources, CompileWorkGrowsLinearly)
{
    struct row {
        const char *what;
        std::string small;
        std::string large;
    };
    const row rows[] = {
        {"#line __LINE__", line_directives(2500), line_directives(20000)},
        {"uniforms", uniforms(3125), uniforms(25000)},
    };
    for (const row &r : rows) {
        const work small = compiled_work(r.small, r.what);
        const work large = compiled_work(r.large, r.what);
        const double ratio = (double)r.large.size() / (double)r.small.size();
        expect_work_within(small, large, 2.0 * ratio, r.what);
    }
}

// Names that differ in a few characters cost no more than names that differ in their
// number, and nine times the names of either kind cost about nine times the work.
TEST(HostileSources, SimilarNamesCostNoMore)
{
    const work plain_small = compiled_work(global_names(6, false), "729 plain names");
    const work similar_small = compiled_work(global_names(6, true), "729 similar names");
    const work plain = compiled_work(global_names(8, false), "6,561 plain names");
    const work similar = compiled_work(global_names(8, true), "6,561 similar names");
    expect_work_within(plain, similar, 2.0, "similar names against plain names");
    expect_work_within(plain_small, plain, 2.0 * 9, "729 then 6,561 plain names");
    expect_work_within(similar_small, similar, 2.0 * 9, "729 then 6,561 similar names");
}
