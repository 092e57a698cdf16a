// Long dependency chains through the whole compiler on a thread with a small
// stack: every back-end walk whose depth follows the chain (operand rewriting,
// scheduling information, bypass routing) must keep its own stack, so the
// shader ends in code or in a clean refusal, never in a crash.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "tests/support/essl/test_kit.h"

namespace {

// An eighth of the usual 1 MB thread stack, with chains an eighth as long as
// those that overflowed a 1 MB stack: the same depth per byte of stack at a
// fraction of the compile time. The same lengths overflow a recursive walk in
// the sanitizer builds too.
constexpr size_t CHAIN_STACK = 128u << 10;

struct compile_job {
    std::string source;
    shader_kind kind;
    bool created = false;
    int result = -1;
    std::string log;
};

void *compile_on_thread(void *arg)
{
    compile_job *job = static_cast<compile_job *>(arg);
    const essl_test::compile_result r = essl_test::compile(job->kind, job->source, 0x10002);
    job->created = r.created;
    if (r.created) {
        job->result = r.result;
        job->log = r.log;
    }
    return nullptr;
}

void compile_with_stack(compile_job *job, size_t stack)
{
    pthread_attr_t attr;
    ASSERT_EQ(0, pthread_attr_init(&attr));
    ASSERT_EQ(0, pthread_attr_setstacksize(&attr, stack));
    pthread_t t;
    ASSERT_EQ(0, pthread_create(&t, &attr, compile_on_thread, job));
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

struct chain_shape {
    const char *name;
    shader_kind kind;
    const char *head;       // declarations and the start of main
    const char *statement;  // repeated; "#" stands for the statement's number modulo 7
    const char *tail;
    int count;
};

const chain_shape SHAPES[] = {
    // The vertex chains are longer than the GP accepts and end in its clean
    // refusal; the fragment chains compile whole.
    {"fragment add chain", SHADER_KIND_FRAGMENT_SHADER,
     "precision mediump float;\nuniform float u;\nvoid main() { float x = u;\n", "x = x + 1.0;\n",
     "gl_FragColor = vec4(x); }\n", 2000},
    // A multiply-add chain next to a texture read.
    {"fragment multiply-add chain", SHADER_KIND_FRAGMENT_SHADER,
     "precision mediump float;\nuniform float u; uniform sampler2D t; varying vec2 v;\n"
     "void main() { float x = u; vec4 c = texture2D(t, v);\n",
     "x = x * u + float(#);\n", "gl_FragColor = vec4(x) + c; }\n", 1000},
    // Vector chain through swizzles.
    {"fragment vec4 swizzle chain", SHADER_KIND_FRAGMENT_SHADER,
     "precision mediump float;\nuniform float u; uniform sampler2D t; varying vec2 v;\n"
     "void main() { vec4 c = texture2D(t, v);\n",
     "c = c.yzwx * u + vec4(0.5);\n", "gl_FragColor = c; }\n", 1000},
    {"vertex add chain", SHADER_KIND_VERTEX_SHADER,
     "attribute vec4 a0;\nvoid main() { vec4 x = a0;\n", "x = x + 1.0;\n", "gl_Position = x; }\n", 2000},
    {"vertex multiply-add chain", SHADER_KIND_VERTEX_SHADER,
     "attribute vec4 a0; uniform vec4 u;\nvoid main() { vec4 x = a0;\n", "x = x * u + a0;\n",
     "gl_Position = x; }\n", 1500},
    // Values computed first and read only at the end are carried through
    // the bypass network by a chain of moves as long as the shader.
    {"vertex values held across a chain", SHADER_KIND_VERTEX_SHADER,
     "attribute vec4 a0; uniform vec4 u;\n"
     "void main() { vec4 x = a0; vec4 y = a0 * u; float z = a0.y * u.y;\n",
     "x = x * u.x + 1.0;\n", "gl_Position = x + y + vec4(z); }\n", 500},
};

std::string chain_source(const chain_shape &shape, int count)
{
    std::string src = shape.head;
    const std::string stmt = shape.statement;
    const size_t hole = stmt.find('#');
    for (int i = 0; i < count; ++i) {
        if (hole == std::string::npos) src += stmt;
        else src += stmt.substr(0, hole) + std::to_string(i % 7) + stmt.substr(hole + 1);
    }
    return src + shape.tail;
}

TEST(DeepChains, LongChainsCompileOrAreRefusedOnASmallStack)
{
    for (const chain_shape &shape : SHAPES) {
        SCOPED_TRACE(shape.name);
        compile_job job;
        job.source = chain_source(shape, shape.count);
        job.kind = shape.kind;
        compile_with_stack(&job, CHAIN_STACK);
        ASSERT_TRUE(job.created);
        if (job.result != 0) {
            // The only acceptable failure is the clean refusal of a shader
            // that is too long: no internal error, no out-of-memory report.
            EXPECT_NE(std::string::npos, job.log.find("F0003")) << job.log;
            EXPECT_EQ(std::string::npos, job.log.find("F0002")) << job.log;
            EXPECT_EQ(std::string::npos, job.log.find("F0001")) << job.log;
        }
    }
}

}  // namespace
