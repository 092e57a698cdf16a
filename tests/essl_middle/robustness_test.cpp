// Lowering under hostile conditions: every allocation failure ends cleanly with
// nothing leaked, inlining growth is stopped by the caller's allocation limit, arrays
// passed by value are taken apart only up to a bound, and long functions do not
// exhaust the stack.
#include <pthread.h>

#include <cstdlib>
#include <string>

#include "essl/essl_compiler.h"
#include "middle/middle.h"
#include "middle/optimise_constant_fold.h"
#include "middle/optimise_cse.h"
#include "middle/remove_dead_code.h"
#include "tests/support/essl/middle_support.h"
#include "tests/support/essl/test_kit.h"

namespace {

using essl_test::failing_allocator;

int compile(const std::string &src, shader_kind kind)
{
    const essl_test::compile_result c =
        essl_test::compile(kind, src, 0x10002, {}, failing_allocator::alloc, failing_allocator::release);
    return c.created ? c.result : 1;
}

const char SHADER[] =
    "precision mediump float;\n"
    "uniform vec4 u;\nuniform mat3 m;\nuniform float s;\n"
    "struct S { vec2 p; float w; };\n"
    "S mk(float v) { return S(vec2(v), v * 2.0); }\n"
    "float f(inout vec2 z, float k) { z = z.yx * k; return k > 0.0 && z.x > 0.0 ? z.x : -k; }\n"
    "void main() {\n"
    "    vec2 z = u.xy; float acc = 0.0; float arr[3];\n"
    "    for (int i = 0; i < 3; i++) { arr[i] = f(z, s + float(i)); if (arr[i] > 2.0) break; acc += arr[i]; }\n"
    "    S q = mk(acc); vec3 r = m * vec3(q.p, q.w); r.yz += vec2(arr[1]);\n"
    "    gl_FragColor = vec4(r, q == mk(s) ? 1.0 : 0.0);\n"
    "}\n";

}  // namespace

TEST(Robustness, AllocationFailureSweepThroughLowering)
{
    failing_allocator::reset();
    ASSERT_EQ(compile(SHADER, SHADER_KIND_FRAGMENT_SHADER), 0);
    unsigned total = failing_allocator::calls();
    EXPECT_EQ(0u, failing_allocator::live());
    for (unsigned n = 1; n <= total; ++n) {
        failing_allocator::reset(n);
        int r = compile(SHADER, SHADER_KIND_FRAGMENT_SHADER);
        // Hash tables reuse removed slots depending on where their keys lie, so a run can make a
        // call more or less than the probe: only a run that met the failure must fail.
        const bool reached = failing_allocator::calls() >= n;
        if (n + 2 <= total) {
            EXPECT_TRUE(reached) << "failing allocation " << n;
        }
        if (reached) {
            EXPECT_TRUE(r == -1 || r == -2 || r == 1) << "failing allocation " << n << " gave " << r;
        } else {
            EXPECT_EQ(r, 0) << "failing allocation " << n;
        }
        EXPECT_EQ(0u, failing_allocator::live()) << "failing allocation " << n;
    }
}

TEST(Robustness, EveryFailingPoolAllocationInLoweringFailsCleanly)
{
    for (bool inl : {false, true}) {
        mid_test::lower_options o;
        o.inline_functions = inl;
        o.loop_entry = inl;
        failing_allocator::reset();
        unsigned total;
        {
            mid_test::lowered l(SHADER, mid_test::stage::fragment, o, failing_allocator::alloc,
                                failing_allocator::release);
            ASSERT_TRUE(l.ok()) << l.log();
            total = l.tracker()->allocations - l.front_end_allocations();
        }
        for (unsigned n = 1; n <= total; ++n) {
            failing_allocator::reset();
            o.fail_lowering_at = n;
            {
                mid_test::lowered l(SHADER, mid_test::stage::fragment, o, failing_allocator::alloc,
                                    failing_allocator::release);
                EXPECT_FALSE(l.ok()) << "allocation " << n;
                EXPECT_TRUE(l.tracker()->out_of_memory_encountered) << "allocation " << n;
            }
            EXPECT_EQ(0u, failing_allocator::live()) << "allocation " << n;
        }
    }
}

TEST(Robustness, InliningGrowthStopsAtTheAllocationLimit)
{
    // Each function calls the next twice: inlining doubles the code per level.
    std::string src = "precision mediump float;\nuniform float s;\nfloat f0(float x) { return x * 1.5 + s; }\n";
    const int depth = 22;
    for (int i = 1; i <= depth; ++i)
        src += "float f" + std::to_string(i) + "(float x) { return f" + std::to_string(i - 1) + "(x) + f" +
               std::to_string(i - 1) + "(x * 0.5); }\n";
    src += "void main() { gl_FragColor = vec4(f" + std::to_string(depth) + "(s)); }\n";
    // Below the memory that inlining may take before it refuses the program as too long.
    failing_allocator::reset(0, true, 12u << 20);
    EXPECT_EQ(compile(src, SHADER_KIND_FRAGMENT_SHADER), -1);
    EXPECT_EQ(0u, failing_allocator::live());
}

TEST(Robustness, ArraysPassedByValueStopAtThePartLimit)
{
    // Every call copies the array element by element: eight calls of the largest array
    // took about 3 GB before the back ends refused the program as too long.
    auto shader = [](int calls, const char *index) {
        std::string sum = "g(t)";
        for (int i = 1; i < calls; ++i) sum += " + g(t)";
        return std::string("precision mediump float;\nuniform float u;\nuniform int j;\n") +
               "vec4 g(vec4 x[65536]) { return x[" + index + "]; }\n" +
               "void main() { vec4 t[65536]; t[" + index + "] = vec4(u); gl_FragColor = " + sum + "; }\n";
    };
    const size_t budget = 1024u << 20;
    failing_allocator::reset(0, true, budget);
    essl_test::compile_result c = essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, shader(8, "j"), 0x10002, {},
                                                     failing_allocator::alloc, failing_allocator::release);
    ASSERT_TRUE(c.created);
    EXPECT_EQ(c.result, -2);
    EXPECT_NE(c.log.find("Maximum number of compiler supported instructions (10000) exceeded."), std::string::npos)
        << c.log;
    EXPECT_EQ(0u, failing_allocator::live());

    // One call of the largest array, whose copies the middle end removes, still compiles.
    failing_allocator::reset(0, true, budget);
    c = essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, shader(1, "3"), 0x10002, {}, failing_allocator::alloc,
                           failing_allocator::release);
    EXPECT_EQ(c.result, 0) << c.log;
    EXPECT_EQ(0u, failing_allocator::live());
}

namespace {

struct deep_job {
    std::string source;
    bool ok = false;
};

void *lower_on_small_stack(void *arg)
{
    deep_job *job = static_cast<deep_job *>(arg);
    mid_test::lower_options o;
    o.inline_functions = true;
    mid_test::lowered l(job->source, mid_test::stage::fragment, o);
    job->ok = l.ok();
    // The middle end and the back ends' clean-up walk the same long chains.
    if (job->ok)
        job->ok = essl::_essl_middle_transform(l.pool(), l.err(), l.ts(), l.desc(), l.options(), l.tu()) != 0;
    for (essl::symbol_list *f = job->ok ? l.tu()->functions : nullptr; f != nullptr; f = f->next) {
        job->ok = essl::_essl_optimise_constant_fold_nodes(l.pool(), f->sym, l.desc(), l.err()) &&
                  essl::_essl_remove_dead_code(l.pool(), f->sym, l.ts()) &&
                  essl::_essl_optimise_cse(l.pool(), l.desc(), l.ts(), f->sym->control_flow_graph);
        if (!job->ok) break;
    }
    return nullptr;
}

bool lower_with_stack(const std::string &src, size_t stack)
{
    deep_job job;
    job.source = src;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    pthread_t t;
    if (pthread_create(&t, &attr, lower_on_small_stack, &job) != 0) return false;
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    return job.ok;
}

}  // namespace

TEST(Robustness, LongFunctionsDoNotExhaustTheStack)
{
    // A chain of updates gives an operand chain as long as the function, and a run
    // of ifs a dominator tree of that depth; the function is inlined twice.
    std::string body;
    for (int i = 0; i < 20000; ++i) body += "x = x + 1.0;\n";
    for (int i = 0; i < 3000; ++i) body += "if (x > s) x = x * 0.5;\n";
    std::string src = "precision mediump float;\nuniform float s;\nfloat f(float x) {\n" + body +
                      "return x; }\nvoid main() { gl_FragColor = vec4(f(s), f(s + 1.0), 0.0, 1.0); }\n";
    EXPECT_TRUE(lower_with_stack(src, 1u << 20));
}

TEST(Robustness, DeepAndWideTypesDoNotExhaustTheStack)
{
    // A struct chain as deep as the front end allows: copied, passed inout and compared.
    std::string deep = "precision mediump float;\nuniform float s;\nstruct S0 { float f; };\n";
    for (int i = 1; i < 512; ++i)
        deep += "struct S" + std::to_string(i) + " { S" + std::to_string(i - 1) + " t; };\n";
    deep += "void touch(inout S511 x, float k) { S511 y = x; x = y; }\n"
            "void main() { S511 a; S511 b = a; touch(b, s); gl_FragColor = vec4(a == b ? 1.0 : 0.0); }\n";
    EXPECT_TRUE(lower_with_stack(deep, 1u << 20));
    // A struct of many members compared as a whole.
    std::string wide = "precision mediump float;\nstruct W {";
    for (int i = 0; i < 1500; ++i) wide += " float m" + std::to_string(i) + ";";
    wide += " };\nuniform W w1;\nuniform W w2;\n"
            "void main() { W w3 = w1; gl_FragColor = vec4(w1 == w3 ? 1.0 : 0.0, w2 != w3 ? 1.0 : 0.0, 0.0, 1.0); }\n";
    EXPECT_TRUE(lower_with_stack(wide, 1u << 20));
}
