/*
 * Drives the shader compiler through its C interface, from creation and run to reading the log and
 * binary and destroying the context, and checks return codes along with what stays allocated.
 * Plain tests use the target that creation picks from the shader kind and hardware revision, while
 * fixture tests replace the back-end driver with a function that acts on a global mode. That mode
 * must be set before the run, because the driver has no parameter for it. The allocator's counters
 * and injected failures are shared state too, so tests reset them before creating a compiler. A
 * sweep helper repeats whole compiles, moving one failing allocation further along each time.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler_context.h"
#include "essl/essl_compiler.h"
#include "essl_test_support.h"

using essl_test::failing_allocator;

namespace {

const char VERTEX_SOURCE[] =
    "attribute vec4 position;\n"
    "uniform mat4 mvp;\n"
    "varying vec2 uv;\n"
    "void main()\n"
    "{\n"
    "    uv = position.xy * 0.5 + 0.5;\n"
    "    gl_Position = mvp * position;\n"
    "}\n";

const char FRAGMENT_SOURCE[] =
    "precision mediump float;\n"
    "varying vec2 uv;\n"
    "uniform sampler2D tex;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(tex, uv);\n"
    "}\n";

// Keeps the joined text and the length of each piece together, since the compiler takes one
// character pointer plus an array of lengths. The object has to outlive the calls that use its
// pointers.
struct source {
    std::string text;
    std::vector<int> lengths;
    explicit source(std::vector<std::string> strings)
    {
        // The pieces are joined with no separator or terminator between them, so only the lengths
        // mark the boundaries. Strings "ab" and "c" give the text "abc" with lengths 2 and 1.
        for (const std::string &s : strings) {
            text += s;
            lengths.push_back((int)s.size());
        }
    }
};

compiler_context *new_compiler(shader_kind kind, const source &src, unsigned hw_rev = 1)
{
    return _essl_new_compiler(kind, src.text.data(), src.lengths.data(), (unsigned)src.lengths.size(), hw_rev,
                              failing_allocator::alloc, failing_allocator::release);
}

// The reported size includes the terminator, which is why the string is cut back to its visible
// text before it is compared with n. The count returned by the getter must not exceed that text
// length.
std::string error_log(compiler_context *ctx)
{
    std::string out(_essl_get_error_log_size(ctx), '\0');
    essl_size_t n = _essl_get_error_log(ctx, &out[0], (essl_size_t)out.size());
    out.resize(strlen(out.c_str()));
    EXPECT_LE(n, out.size());
    return out;
}

// A back-end driver whose behaviour the test picks.
constexpr u32 N_WORDS = 3000;

// Each value selects one way for the back end to end: success, a logged error, failure without a
// message, real or merely reported memory exhaustion, or success with a warning.
enum class driver_mode { write_words, log_error, fail_silently, exhaust_memory, note_out_of_memory, log_at_offset };
// Read by test_driver during the run, not at creation, so a test may set it before or after making
// the compiler.
driver_mode mode;
// Source position for the warning in log_at_offset mode, counted from the start of the joined
// text; the other modes ignore it.
int log_offset;

essl::memerr test_driver(essl::mempool *pool, essl::error_context *err, essl::typestorage_context *,
                         essl::target_descriptor *, essl::translation_unit *, essl::output_buffer *out,
                         essl::compiler_options *)
{
    switch (mode) {
    case driver_mode::write_words:
        // Enough words to make the buffer grow several times.
        for (u32 i = 0; i < N_WORDS; ++i) ESSL_CHECK(essl::_essl_output_buffer_append_int32(out, 0x01020304u + i));
        return essl::MEM_OK;
    // One word is written before the error, so the later size check of 0 shows that output from a
    // failed run is not handed out.
    case driver_mode::log_error:
        (void)essl::_essl_output_buffer_append_int32(out, 7);
        (void)essl::_essl_error(err, essl::ERR_RESOURCES_EXHAUSTED, 0, "Program too long.\n");
        return 0;
    case driver_mode::fail_silently: return 0;
    case driver_mode::exhaust_memory:
        // Without the injected failure the loop below would keep allocating, as it stops only on a
        // null block. The driver then returns 0 without logging anything, leaving the report to
        // the caller.
        failing_allocator::fail_next(true);
        while (essl::_essl_mempool_alloc(pool, 3000) != nullptr) {
        }
        return 0;
    // The error is logged although no allocation has failed. FailureRules expects -2 here but -1
    // for exhaust_memory, so the result depends on more than the logged code.
    case driver_mode::note_out_of_memory: essl::_essl_error_out_of_memory(err); return 0;
    case driver_mode::log_at_offset:
        (void)essl::_essl_warning(err, essl::ERR_WARNING, log_offset, "here\n");
        return essl::MEM_OK;
    }
    // Reached only if mode holds none of the listed values; it counts as a failure.
    return 0;
}

// A descriptor of the vertex target with the test's driver, in a pool of its own.
class TargetFixture : public essl_test::TargetTest {
protected:
    void SetUp() override
    {
        // Comes before the base set-up so that a failure left armed by an earlier test cannot hit
        // it.
        failing_allocator::reset();
        TargetTest::SetUp();
        // A fatal assertion only leaves the function it is in, so set-up has to stop here itself
        // before using something that was not built.
        if (HasFatalFailure()) return;
        new_target(essl::TARGET_VERTEX_SHADER);
        if (HasFatalFailure()) return;
        desc->driver = test_driver;
    }
    void TearDown() override
    {
        // The base class cleans up first; counting live blocks before that could include what it
        // still holds.
        TargetTest::TearDown();
        EXPECT_EQ(failing_allocator::live(), 0u);
    }
    // Builds the compiler on the fixture's descriptor, and therefore on test_driver and the
    // fixture's options, instead of choosing a target by shader kind.
    compiler_context *make(const source &src)
    {
        return essl::_essl_new_compiler_for_target(desc, src.text.data(), src.lengths.data(),
                                                   (unsigned)src.lengths.size(), failing_allocator::alloc,
                                                   failing_allocator::release);
    }
};

}  // namespace

TEST(Compiler, CompilesBothShaderKinds)
{
    for (shader_kind kind : {SHADER_KIND_VERTEX_SHADER, SHADER_KIND_FRAGMENT_SHADER}) {
        failing_allocator::reset();
        source src({kind == SHADER_KIND_VERTEX_SHADER ? VERTEX_SOURCE : FRAGMENT_SOURCE});
        compiler_context *ctx = new_compiler(kind, src);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->desc->kind,
                  kind == SHADER_KIND_VERTEX_SHADER ? essl::TARGET_VERTEX_SHADER : essl::TARGET_FRAGMENT_SHADER);
        EXPECT_EQ(ctx->options->hw_rev, 1u);
        EXPECT_EQ(ctx->options->n_voragx_instruction_words, 256);
        EXPECT_EQ(_essl_run_compiler(ctx), 0);
        // Output is made of 32-bit words, so the byte size has to be a multiple of 4.
        EXPECT_EQ(_essl_get_binary_shader_size(ctx) % 4, 0u);
        EXPECT_EQ(_essl_get_n_errors(ctx), 0);
        // A compiler runs once.
        EXPECT_EQ(_essl_run_compiler(ctx), -2);
        _essl_destroy_compiler(ctx);
        EXPECT_EQ(failing_allocator::live(), 0u);
    }
}

TEST(Compiler, SyntaxErrorFailsTheRun)
{
    failing_allocator::reset();
    source src({"precision mediump float;\nvoid main()\n{\n    gl_FragColor = vec4(1.0) +;\n}\n"});
    compiler_context *ctx = new_compiler(SHADER_KIND_FRAGMENT_SHADER, src);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(_essl_run_compiler(ctx), -2);
    EXPECT_GE(_essl_get_n_errors(ctx), 1);
    std::string log = error_log(ctx);
    EXPECT_EQ(log.rfind("0:4: L0001: ", 0), 0u) << log;
    EXPECT_EQ(log.back(), '\n');
    EXPECT_EQ(_essl_get_binary_shader_size(ctx), 0u);
    _essl_destroy_compiler(ctx);
    EXPECT_EQ(failing_allocator::live(), 0u);
}

TEST(Compiler, CreationRefusals)
{
    source src({VERTEX_SOURCE});
    failing_allocator::reset();
    // The revision is checked against the shader kind: these two pairings are refused, while a
    // fragment compiler with 0x10000 is created further down.
    EXPECT_EQ(new_compiler(SHADER_KIND_VERTEX_SHADER, src, 0x20000), nullptr);
    EXPECT_EQ(new_compiler(SHADER_KIND_FRAGMENT_SHADER, src, 0x30005), nullptr);
    EXPECT_EQ(new_compiler(SHADER_KIND_VERTEX_SHADER, src, 0), nullptr);
    EXPECT_EQ(new_compiler(SHADER_KIND_VERTEX_SHADER, src, 0x40000), nullptr);
    // The lengths add up to 4, a plausible total, so the refusal has to come from looking at each
    // length and not just the sum.
    std::vector<int> negative = {5, -1};
    EXPECT_EQ(_essl_new_compiler(SHADER_KIND_VERTEX_SHADER, "abcde", negative.data(), 2, 1, failing_allocator::alloc,
                                 failing_allocator::release),
              nullptr);
    int five = 5;
    EXPECT_EQ(_essl_new_compiler(SHADER_KIND_VERTEX_SHADER, nullptr, &five, 1, 1, failing_allocator::alloc,
                                 failing_allocator::release),
              nullptr);
    EXPECT_EQ(_essl_new_compiler(SHADER_KIND_VERTEX_SHADER, "abcde", nullptr, 1, 1, failing_allocator::alloc,
                                 failing_allocator::release),
              nullptr);
    // The sum is 4294967294, which does not fit a signed 32-bit int. The text has only five
    // characters, so the refusal must come before any of it is read by length.
    std::vector<int> huge = {0x7fffffff, 0x7fffffff};
    EXPECT_EQ(_essl_new_compiler(SHADER_KIND_VERTEX_SHADER, "abcde", huge.data(), 2, 1, failing_allocator::alloc,
                                 failing_allocator::release),
              nullptr);
    EXPECT_EQ(failing_allocator::live(), 0u);
    // The text is a vertex shader, which does not matter here because this compiler is created and
    // destroyed but never run.
    compiler_context *family1 = new_compiler(SHADER_KIND_FRAGMENT_SHADER, src, 0x10000);
    ASSERT_NE(family1, nullptr);
    EXPECT_EQ(family1->desc->core, essl::CORE_VORA_K5_PP);
    _essl_destroy_compiler(family1);

    // An allocator that fails at once: no compiler and no free call.
    failing_allocator::reset(1);
    EXPECT_EQ(new_compiler(SHADER_KIND_VERTEX_SHADER, src), nullptr);
    EXPECT_EQ(failing_allocator::frees(), 0u);
    EXPECT_EQ(failing_allocator::live(), 0u);
}

TEST(Compiler, OptionsByCode)
{
    failing_allocator::reset();
    source src({VERTEX_SOURCE});
    compiler_context *ctx = new_compiler(SHADER_KIND_VERTEX_SHADER, src);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(_essl_set_compiler_option(ctx, COMPILER_OPTION_UNKNOWN, 1), -2);
    EXPECT_EQ(_essl_set_compiler_option(ctx, (compiler_option)23, 1), -2);
    // A negative value is accepted and stored unchanged; setting an option does no range check for
    // this code.
    EXPECT_EQ(_essl_set_compiler_option(ctx, COMPILER_OPTION_NUM_VORAK3_REGISTERS, -100), 0);
    EXPECT_EQ(ctx->options->n_vorak3_registers, -100);
    // Context and descriptor point to the same options object, so a change made through one is
    // seen by the other.
    EXPECT_EQ(ctx->desc->options, ctx->options);
    _essl_destroy_compiler(ctx);
}

TEST(Compiler, LogGettersOnAFreshCompiler)
{
    failing_allocator::reset();
    source src({VERTEX_SOURCE});
    compiler_context *ctx = new_compiler(SHADER_KIND_VERTEX_SHADER, src);
    ASSERT_NE(ctx, nullptr);
    // An empty log still needs one byte for its terminator.
    EXPECT_EQ(_essl_get_error_log_size(ctx), 1u);
    // Filled with a visible character so that the terminator written by the getter can be told
    // from what was there before.
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(_essl_get_error_log(ctx, buf, 1), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(_essl_get_error_log(ctx, buf, 0), 0u);
    EXPECT_EQ(_essl_get_n_warnings(ctx), 0);
    EXPECT_EQ(_essl_get_binary_shader_size(ctx), 0u);
    _essl_destroy_compiler(ctx);
}

TEST_F(TargetFixture, SuccessfulRunHandsOutTheWords)
{
    source src({VERTEX_SOURCE});
    compiler_context *ctx = make(src);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->options, opts);
    mode = driver_mode::write_words;
    EXPECT_EQ(_essl_get_binary_shader_size(ctx), 0u);
    ASSERT_EQ(_essl_run_compiler(ctx), 0);
    // 3000 words of 4 bytes give 12000 bytes; the getter works in bytes, not words.
    ASSERT_EQ(_essl_get_binary_shader_size(ctx), 4 * N_WORDS);
    std::vector<u32> words(N_WORDS);
    EXPECT_EQ(_essl_get_binary_shader(ctx, words.data(), 4 * N_WORDS), 4 * N_WORDS);
    for (u32 i = 0; i < N_WORDS; ++i) ASSERT_EQ(words[i], 0x01020304u + i);
    // A buffer size that ends inside a word must be honoured to the byte. The second word is
    // 0x01020305, whose lowest byte comes first on a little-endian host, so byte 4 is 0x05 and the
    // 0xEE after it stays untouched.
    unsigned char small[6] = {0, 0, 0, 0, 0, 0xEE};
    EXPECT_EQ(_essl_get_binary_shader(ctx, small, 5), 5u);
    EXPECT_EQ(small[4], 0x05);
    EXPECT_EQ(small[5], 0xEE);
    _essl_destroy_compiler(ctx);
}

TEST_F(TargetFixture, FailureRules)
{
    // Has to live as long as the table below, which keeps only a pointer to its characters.
    const std::string notice_start = "0:1: F0002: Internal compiler error.\n            ";
    // A driver that fails without logging still yields one error, the internal-error notice. Its
    // log is matched only at the start because more text follows.
    const struct {
        driver_mode m;
        int result;
        int errors;
        const char *log_start;
        bool ends_with_oom;
    } cases[] = {
        {driver_mode::log_error, -2, 1, "0:1: F0003: Program too long.\n", false},
        {driver_mode::fail_silently, -2, 1, notice_start.c_str(), false},
        {driver_mode::exhaust_memory, -1, 1, "0:1: F0001: Out of memory.\n", true},
        {driver_mode::note_out_of_memory, -2, 1, "0:1: F0001: Out of memory.\n", true},
    };
    for (const auto &c : cases) {
        source src({VERTEX_SOURCE});
        // Needed for each case, since exhaust_memory leaves the allocator set to fail and the next
        // compiler could not be created.
        failing_allocator::reset();
        compiler_context *ctx = make(src);
        ASSERT_NE(ctx, nullptr);
        mode = c.m;
        EXPECT_EQ(_essl_run_compiler(ctx), c.result) << (int)c.m;
        EXPECT_EQ(_essl_get_n_errors(ctx), c.errors) << (int)c.m;
        std::string log = error_log(ctx);
        EXPECT_EQ(log.rfind(c.log_start, 0), 0u) << log;
        const std::string oom = "0:1: F0001: Out of memory.\n";
        // The size is tested first because the subtraction would wrap around for a log shorter
        // than the message.
        EXPECT_EQ(log.size() >= oom.size() && log.compare(log.size() - oom.size(), oom.size(), oom) == 0,
                  c.ends_with_oom)
            << log;
        EXPECT_EQ(_essl_get_binary_shader_size(ctx), 0u);
        _essl_destroy_compiler(ctx);
        EXPECT_EQ(failing_allocator::live(), 0u);
    }
}

TEST_F(TargetFixture, ReportOffsetMarksThePrologue)
{
    source src({"// prologue\n", "void main()\n{ gl_Position = vec4(0.0); }\n"});
    for (int offset : {-1, 0, 2}) {
        failing_allocator::reset();
        compiler_context *ctx = make(src);
        ASSERT_NE(ctx, nullptr);
        _essl_set_source_string_report_offset(ctx, offset);
        // An offset of -1 turns the first string into a prologue, so the body starts at its
        // length, 12. Offsets of 0 and above leave the body start at 0.
        EXPECT_EQ(ctx->frontend_ctx->prep_context.source_body_start, offset == -1 ? src.lengths[0] : 0);
        mode = driver_mode::log_at_offset;
        // The second string's first line is 12 characters long with its newline, so position 14 is
        // two characters into its second line.
        log_offset = src.lengths[0] + 14;  // second line of the second string
        ASSERT_EQ(_essl_run_compiler(ctx), 0);
        // The warning is in string 1, and the offset is added to that index: -1 reports string 0,
        // 0 reports 1 and 2 reports 3. The line number counts from the start of the string, not of
        // the joined text.
        std::string expected = std::to_string(offset == -1 ? 0 : 1 + offset) + ":2: Warning: here\n";
        EXPECT_EQ(error_log(ctx), expected);
        EXPECT_EQ(_essl_get_n_warnings(ctx), 1);
        _essl_destroy_compiler(ctx);
    }
    failing_allocator::reset();
    compiler_context *ctx = make(src);
    _essl_set_source_string_report_offset(ctx, -5);  // more prologue strings than there are
    // The prologue is limited to the strings that exist, so the body start stops at the end of the
    // text.
    EXPECT_EQ(ctx->frontend_ctx->prep_context.source_body_start, (int)src.text.size());
    _essl_destroy_compiler(ctx);
}

namespace {

// Fails allocation n for n = 1, 2, ... until a whole compile needs no failure; every
// outcome must be clean and leave nothing behind. Whether the failure fired is read from
// the call count of each run itself: the compiler's hash tables are keyed by addresses, so
// the number of pool blocks a compile takes can differ by one from one run to the next.
template <typename Make>
void failure_sweep(Make make, bool run_allocates)
{
    // A first run without failures measures how many allocations creation and the whole compile
    // take; the counts set the limits for the loop below.
    failing_allocator::reset();
    compiler_context *probe = make();
    ASSERT_NE(probe, nullptr);
    const unsigned creation_calls = failing_allocator::calls();
    ASSERT_EQ(_essl_run_compiler(probe), 0);
    const unsigned total_calls = failing_allocator::calls();
    _essl_destroy_compiler(probe);
    if (run_allocates) {
        // Guards against an empty sweep: at least three allocations must happen during the run
        // itself.
        ASSERT_GT(total_calls, creation_calls + 2);
    }

    bool completed = false;
    // The bound only makes the loop end if no run ever completes. It leaves room for counts that
    // vary between runs; a probe with 10 calls allows n up to 36.
    for (unsigned n = 1; !completed && n <= 2 * total_calls + 16; ++n) {
        failing_allocator::reset(n, false);
        compiler_context *ctx = make();
        // Must be read before the run adds its own calls. A count of n or more at this point means
        // that the failing allocation belonged to creation.
        const bool failed_in_creation = failing_allocator::calls() >= n;
        if (failed_in_creation) {
            EXPECT_EQ(ctx, nullptr) << "n=" << n;
            EXPECT_LE(n, creation_calls) << "creation takes a fixed number of allocations";
        } else {
            ASSERT_NE(ctx, nullptr) << "n=" << n;
            int r = _essl_run_compiler(ctx);
            if (failing_allocator::calls() >= n) {
                // Both codes are allowed, since the result depends on where the failure is
                // noticed, but the log must name the memory shortage either way.
                EXPECT_TRUE(r == -1 || r == -2) << "n=" << n << " r=" << r;
                std::string log = error_log(ctx);
                EXPECT_NE(log.find("F0001: Out of memory.\n"), std::string::npos) << log;
                EXPECT_EQ(_essl_get_binary_shader_size(ctx), 0u);
            } else {
                EXPECT_EQ(r, 0) << "n=" << n;
                completed = true;
            }
            _essl_destroy_compiler(ctx);
        }
        EXPECT_EQ(failing_allocator::live(), 0u) << "n=" << n;
    }
    EXPECT_TRUE(completed) << "no run finished without reaching its injected failure";
}

}  // namespace

TEST(CompilerSweep, WholeCompileOfEachShaderKind)
{
    for (shader_kind kind : {SHADER_KIND_VERTEX_SHADER, SHADER_KIND_FRAGMENT_SHADER}) {
        source src({kind == SHADER_KIND_VERTEX_SHADER ? VERTEX_SOURCE : FRAGMENT_SOURCE});
        // The flag is false because a run on these small shaders is not required to allocate
        // beyond what creation took.
        failure_sweep([&] { return new_compiler(kind, src); }, false);
    }
}

TEST_F(TargetFixture, SweepThroughARunThatAllocates)
{
    source src({VERTEX_SOURCE});
    // The probe run has to return 0, so the driver must be in a succeeding mode, and writing 3000
    // words makes it allocate as the buffer grows.
    mode = driver_mode::write_words;
    failure_sweep([&] { return make(src); }, true);
}
