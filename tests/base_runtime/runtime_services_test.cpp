// Runtime services: configuration strings, 32-bit number reading, formatting,
// files and their modes, sleeping, math, libraries and the annotation channel.
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/os/linux/vora_osu.h"
#include "base/vora_runtime.h"
#include "tests/support/vora_test_support.h"

namespace {

using vora_test::read_file;
using vora_test::StdoutCapture;

// These tests call the runtime's services and compare the results with literal values, many of
// them in tables of cases where each row names one edge. The process-wide state they touch is one
// environment variable, the fopen observer, the sleep hooks and the annotation stream. Small scope
// objects set most of it and reset it in their destructors, while the observer is reset by hand.
// Printed text is taken from StdoutCapture with finish() before it is compared. File names carry
// the process id, so runs side by side do not share files.
const char *const kVar = "VORA_RUNTIME_TEST_SETTING";

// Sets (or with null, removes) the test variable for one scope.
struct ScopedEnv {
    // Null removes the variable, so a case table can hold an unset row beside its text rows. The
    // last setenv argument replaces a value already there.
    explicit ScopedEnv(const char *value)
    {
        if (value)
            setenv(kVar, value, 1);
        else
            unsetenv(kVar);
    }
    // The variable is removed, not restored: a value inherited from the environment does not
    // outlast the first scope.
    ~ScopedEnv() { unsetenv(kVar); }
};

} // namespace

TEST(RuntimeConfig, BoolOnlyExactSpellingsOverrideDefault)
{
    // Each value is read under both defaults, since one read cannot tell a recognised spelling
    // from a fallback. "FALSE" gives false twice, while "true" gives false and then true, so it
    // was ignored.
    struct Case {
        const char *value;
        vora_bool if_default_false;
        vora_bool if_default_true;
    } cases[] = {
        {nullptr, VORA_FALSE, VORA_TRUE}, {"TRUE", VORA_TRUE, VORA_TRUE},   {"1", VORA_TRUE, VORA_TRUE},
        {"FALSE", VORA_FALSE, VORA_FALSE}, {"0", VORA_FALSE, VORA_FALSE}, {"true", VORA_FALSE, VORA_TRUE},
        {"yes", VORA_FALSE, VORA_TRUE},   {"", VORA_FALSE, VORA_TRUE},     {"1 ", VORA_FALSE, VORA_TRUE},
    };
    for (const Case &c : cases) {
        // Lives for one iteration, so each row starts without the previous row's value.
        ScopedEnv env(c.value);
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(c.if_default_false, _vora_sys_config_string_get_bool(kVar, VORA_FALSE));
        EXPECT_EQ(c.if_default_true, _vora_sys_config_string_get_bool(kVar, VORA_TRUE));
    }
}

TEST(RuntimeConfig, S64ReadsBaseZeroAndClamps)
{
    // The number is first saturated to 32 bits, then clamped to the range. "4294967296" within 0
    // to 65536 becomes 2147483647 and then 65536; cutting off the high bits would have given 0.
    // For "50" with min 80 and max 20, raising to 80 and then lowering to 20 gives the expected
    // 20, while the opposite order would give 80.
    struct Case {
        const char *value;
        s64 def, min, max, expected;
    } cases[] = {
        {"0x10", 5, -100, 100, 16},
        {"010", 5, -100, 100, 8},
        {"-7", 5, -100, 100, -7},
        {"abc", 5, -100, 100, 0},
        {"abc", 5, 3, 100, 3},         // text without a number reads 0, then clamped
        {nullptr, 5, -100, 100, 5},
        {nullptr, 1, 10, 100, 10},     // the default is clamped as well
        {nullptr, 500, 10, 100, 100},
        {"4294967296", 0, LLONG_MIN, LLONG_MAX, 2147483647},   // saturates as a 32-bit number
        {"0x1FFFFFFFF", 0, LLONG_MIN, LLONG_MAX, 2147483647},
        {"-99999999999", 0, LLONG_MIN, LLONG_MAX, -2147483647LL - 1},
        {"4294967296", 0, 0, 65536, 65536},
        {"50", 0, 80, 20, 20},         // min above max: max wins
        {nullptr, 0, 80, 20, 20},
    };
    for (const Case &c : cases) {
        ScopedEnv env(c.value);
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(c.expected, _vora_sys_config_string_get_s64(kVar, c.def, c.min, c.max));
    }
}

TEST(RuntimeConfig, SetGetRelease)
{
    ScopedEnv env(nullptr);
    EXPECT_EQ(nullptr, _vora_sys_config_string_get(kVar));
    EXPECT_EQ(VORA_TRUE, _vora_sys_config_string_set(kVar, "first"));
    // A second set must replace the first value, not keep it.
    EXPECT_EQ(VORA_TRUE, _vora_sys_config_string_set(kVar, "second"));
    const char *value = _vora_sys_config_string_get(kVar);
    ASSERT_NE(nullptr, value);
    EXPECT_STREQ("second", value);
    // The string is compared before this call and not touched after it.
    _vora_sys_config_string_release(value);
    EXPECT_EQ(VORA_FALSE, _vora_sys_config_string_set("", "x"));
}

// The wide conversions read 32-bit numbers as the target's libc does, then
// widen them.
TEST(RuntimeStrings, WideConversionsReadThirtyTwoBits)
{
    // Signed and unsigned readings part where 32 bits run out. "0xffffffff" fits the unsigned type
    // but saturates the signed one at 2147483647. "-1" wraps to 0xFFFFFFFF and is then widened
    // with zeros, not to 64 one bits. "  077" skips the blanks and reads octal: 7 * 8 + 7 = 63.
    struct Case {
        const char *text;
        u64 unsigned_value;
        s64 signed_value;
    } cases[] = {
        {"123", 123, 123},
        {"0xffffffff", 0xFFFFFFFFu, 2147483647},
        {"0x100000000", 0xFFFFFFFFu, 2147483647},
        {"-1", 0xFFFFFFFFu, -1},
        {"-4294967296", 0xFFFFFFFFu, -2147483647LL - 1},
        {"  077", 63, 63},
        {"--1", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.unsigned_value, _vora_sys_strtoull(c.text, nullptr, 0));
        EXPECT_EQ(c.signed_value, _vora_sys_strtoll(c.text, nullptr, 0));
    }
    char *end = nullptr;
    const char *text = "12xyz";
    // Reading stops at the 'x', and the end pointer must point into the caller's own string, two
    // characters in.
    EXPECT_EQ(12, _vora_sys_strtoll(text, &end, 10));
    EXPECT_EQ(text + 2, end);
    EXPECT_EQ(0xFFFFFFFFu, _vora_sys_atoi("-1"));
}

TEST(RuntimeFormat, LongMessagePrintedWhole)
{
    const std::string long_text(100000, 'x');
    // The capture goes to a file rather than a pipe, so this much output needs no reader to drain
    // it.
    StdoutCapture capture;
    int n = _vora_sys_printf("<%s|%d>", long_text.c_str(), 7);
    const std::string out = capture.finish();
    // The 4 counts '<', '|', '7' and '>'. A shortened message would show here as well as in the
    // text.
    EXPECT_EQ((int)long_text.size() + 4, n);
    EXPECT_EQ("<" + long_text + "|7>", out);
}

TEST(RuntimeFormat, SnprintfAndFprintf)
{
    char buf[8];
    // Returns the length the whole text would have, 4 + 1 + 6 = 11, though the buffer keeps only 7
    // characters and the terminator.
    EXPECT_EQ(11, _vora_sys_snprintf(buf, sizeof(buf), "%s-%d", "abcd", 123456));
    EXPECT_STREQ("abcd-12", buf);

    const std::string path = ::testing::TempDir() + "vora_fprintf_" + std::to_string(getpid());
    vora_file *f = _vora_sys_fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(8, _vora_sys_fprintf(f, "%s=%04x", "key", 0xbeef));
    EXPECT_EQ(3u, _vora_sys_fwrite("abc", 1, 3, f));
    _vora_sys_fclose(f);
    // Read only after the close, which flushes what the stream still buffers.
    EXPECT_EQ("key=beefabc", read_file(path));
    EXPECT_EQ(0, _vora_sys_remove(path.c_str()));
    // Failing the second time shows that the first call really removed the file.
    EXPECT_NE(0, _vora_sys_remove(path.c_str()));
}

namespace {

// The observer takes no context argument, so the modes it sees are collected in a variable at file
// level.
std::vector<_vora_file_mode_t> observed_modes;
void observe_fopen(const char *, _vora_file_mode_t mode) { observed_modes.push_back(mode); }

} // namespace

TEST(RuntimeFiles, ModeTable)
{
    const std::string path = ::testing::TempDir() + "vora_modes_" + std::to_string(getpid());
    // Row order matters: the path does not exist at first, and the "w" row creates the file that
    // the later "r" rows need.
    struct Case {
        const char *mode;
        _vora_file_mode_t expected;
    } cases[] = {
        {"w", _VORA_FILE_MODE_W},   {"W", _VORA_FILE_MODE_W},   {"r", _VORA_FILE_MODE_R},   {"R", _VORA_FILE_MODE_R},
        {"a", _VORA_FILE_MODE_A},   {"A", _VORA_FILE_MODE_A},   {"rb", _VORA_FILE_MODE_RB}, {"RB", _VORA_FILE_MODE_RB},
        {"wb", _VORA_FILE_MODE_WB}, {"WB", _VORA_FILE_MODE_WB}, {"ab", _VORA_FILE_MODE_AB}, {"AB", _VORA_FILE_MODE_AB},
    };
    _vora_osu_set_fopen_observer(observe_fopen);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // Emptied for each row, so the size check below proves exactly one report per open.
        observed_modes.clear();
        vora_file *f = _vora_sys_fopen(path.c_str(), c.mode);
        ASSERT_NE(nullptr, f);
        _vora_sys_fclose(f);
        ASSERT_EQ(1u, observed_modes.size());
        EXPECT_EQ(c.expected, observed_modes[0]);
    }
    _vora_osu_set_fopen_observer(nullptr);
    _vora_sys_remove(path.c_str());
}

TEST(RuntimeFiles, UnsupportedModesPrintAndFail)
{
    const std::string path = ::testing::TempDir() + "vora_badmode_" + std::to_string(getpid());
    // Matching covers the whole string and allows no mixed case: "wbx" begins with a valid mode
    // and "Wb" differs from "wb" and "WB" only in case, yet both are refused.
    for (const char *mode : {"rw", "Wb", "r+", "", "wbx"}) {
        SCOPED_TRACE(mode);
        StdoutCapture capture;
        vora_file *f = _vora_sys_fopen(path.c_str(), mode);
        // Capturing ends before the checks, so that their failure messages reach the real standard
        // output.
        const std::string out = capture.finish();
        EXPECT_EQ(nullptr, f);
        EXPECT_EQ(0u, out.find("unsupported mode parameter 0x")) << out;
        const std::string tail = " for _vora_base_arch_sys_fopen()";
        // Guards the unsigned subtraction below from wrapping. That check then requires the
        // message to end with the tail, without a line end.
        ASSERT_GT(out.size(), tail.size());
        EXPECT_EQ(out.size() - tail.size(), out.find(tail)) << out;
    }
    // A refused mode must not leave a file behind.
    EXPECT_NE(0, access(path.c_str(), F_OK));
}

TEST(RuntimeFiles, BinaryWriteThenReadBack)
{
    const std::string path = ::testing::TempDir() + "vora_wb_" + std::to_string(getpid());
    const unsigned char data[] = {0x00, 0x0a, 0x0d, 0xff, 0x1a};
    vora_file *f = _vora_sys_fopen(path.c_str(), "WB");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(5u, _vora_sys_fwrite(data, 1, sizeof(data), f));
    _vora_sys_fclose(f);

    f = _vora_sys_fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    unsigned char back[8] = {};
    // Asks for 8 bytes where 5 exist, so the read runs into the end and sets the end-of-file flag;
    // asking for exactly 5 would not.
    EXPECT_EQ(5, _vora_osu_fread(back, 1, sizeof(back), f));
    EXPECT_NE(0, _vora_osu_feof(f));
    EXPECT_EQ(0, memcmp(data, back, sizeof(data)));
    _vora_sys_fclose(f);
    _vora_sys_remove(path.c_str());

    EXPECT_EQ(nullptr, _vora_sys_fopen((::testing::TempDir() + "no/such/dir/file").c_str(), "r"));
}

TEST(RuntimeFiles, PseudoFilesFollowTheirStreams)
{
    EXPECT_EQ(VORA_STDOUT, _vora_osu_stdout());
    EXPECT_EQ(VORA_STDERR, _vora_osu_stderr());
    StdoutCapture capture;
    EXPECT_EQ(6, _vora_sys_fprintf(VORA_STDOUT, "out %d\n", 1));
    EXPECT_EQ(6, _vora_sys_fprintf(VORA_STDERR, "err %d\n", 2));
    // Only descriptor 1 is redirected, so the line sent to standard error is absent here.
    EXPECT_EQ("out 1\n", capture.finish());
}

namespace {

std::vector<u32> slept_cs;
std::vector<u32> slept_us;
void record_cs(u32 csec) { slept_cs.push_back(csec); }
void record_us(u32 usec) { slept_us.push_back(usec); }

// Clears the records, then installs the hooks. A cs hook receives the result of the microsecond
// conversion; with only a us hook, the centisecond sleep still does its splitting and hands over
// each piece. The hooks are global, and the destructor removes both so that later tests really
// sleep.
struct SleepSeam {
    SleepSeam(_vora_osu_cssleep_hook_t cs, _vora_osu_usleep_hook_t us)
    {
        slept_cs.clear();
        slept_us.clear();
        _vora_osu_set_sleep_hooks(cs, us);
    }
    ~SleepSeam() { _vora_osu_set_sleep_hooks(nullptr, nullptr); }
};

} // namespace

TEST(RuntimeSleep, MicrosecondsBecomeWholeCentiseconds)
{
    // The count is usec / 10000 rounded down, at least 1 and at most the largest u32. 19999 gives
    // 1 and 20000 gives 2; 42949672950000 is the first value to reach 4294967295, and larger ones
    // stay there.
    struct Case {
        u64 usec;
        u32 csec;
    } cases[] = {
        {0, 1},
        {1, 1},
        {15000, 1},
        {19999, 1},
        {20000, 2},
        {42949672949999ull, 4294967294u},
        {42949672950000ull, 4294967295u},
        {~0ull, 4294967295u},
    };
    SleepSeam seam(record_cs, nullptr);
    for (const Case &c : cases) _vora_sys_usleep(c.usec);
    // Must stop the test on a mismatch, because the loop below uses the recorded count to index
    // the cases.
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), slept_cs.size());
    for (size_t i = 0; i < slept_cs.size(); ++i) EXPECT_EQ(cases[i].csec, slept_cs[i]) << cases[i].usec;
}

TEST(RuntimeSleep, CentisecondsSplitIntoSleepsBelowOneSecond)
{
    SleepSeam seam(nullptr, record_us);
    _vora_osu_cssleep(250);
    // 250 centiseconds are 2500000 us: two pieces of 99 centiseconds and a rest of 52. An exact 99
    // leaves no empty rest, while 0 still makes one sleep call.
    EXPECT_EQ((std::vector<u32>{990000, 990000, 520000}), slept_us);
    slept_us.clear();
    _vora_osu_cssleep(99);
    EXPECT_EQ((std::vector<u32>{990000}), slept_us);
    slept_us.clear();
    _vora_osu_cssleep(0);
    EXPECT_EQ((std::vector<u32>{0}), slept_us);
}

TEST(RuntimeSleep, RealSleepLastsAtLeastOneCentisecond)
{
    u64 before = _vora_sys_get_time_usec();
    _vora_sys_usleep(1);
    u64 after = _vora_sys_get_time_usec();
    // The request of 1 us is raised to one centisecond, 10000 us; the bound leaves 1000 us of
    // slack for the clock.
    EXPECT_GE(after - before, 9000u);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_sys_yield());
}

TEST(RuntimeMath, SinglePrecisionHelpers)
{
    // These results are exactly representable as floats, so plain equality is enough.
    EXPECT_EQ(3.0f, _vora_sys_log2(8.0f));
    EXPECT_EQ(2.0f, _vora_sys_sqrt(4.0f));
    EXPECT_EQ(8.0f, _vora_sys_pow(2.0f, 3.0f));
    EXPECT_EQ(1.0f, _vora_sys_fmodf(7.0f, 3.0f));
    // Negative input tells rounding down from cutting off the fraction, which would give -1.
    EXPECT_EQ(-2.0f, _vora_sys_floor(-1.5f));
    EXPECT_EQ(-1.0f, _vora_sys_ceil(-1.5f));
    EXPECT_NE(0, _vora_sys_isnan(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(0, _vora_sys_isnan(1.0f));
    // The most negative values have no positive counterpart: they stay as
    // they are instead of overflowing.
    EXPECT_EQ(5, _vora_sys_abs(-5));
    EXPECT_EQ(INT32_MIN, _vora_sys_abs(INT32_MIN));
    EXPECT_EQ(INT64_MIN, _vora_sys_abs64(INT64_MIN));
    // The value needs more than 32 bits, so a narrowing step would show.
    EXPECT_EQ(5000000000LL, _vora_sys_abs64(-5000000000LL));
}

TEST(RuntimeProcess, Ids)
{
    EXPECT_EQ((u32)getpid(), _vora_sys_get_pid());
    EXPECT_EQ((u32)getpid(), _vora_sys_get_tid()); // the main thread's kernel id is the process id
    EXPECT_EQ(_vora_sys_thread_get_current(), _vora_sys_thread_get_current());
}

TEST(RuntimeLibraries, LoadAppendsSuffixAndInitNeedsEntry)
{
    EXPECT_EQ(nullptr, _vora_sys_library_load(nullptr));
    EXPECT_EQ(nullptr, _vora_sys_library_load("libvora_no_such_library"));
    // Unloading null must simply return.
    _vora_sys_library_unload(nullptr);

    // A link named "<dir>/probe.so" to the C library this program uses,
    // loaded as "<dir>/probe".
    std::string libc_path;
    // The callback is a plain C function pointer, so the lambda captures nothing and gets the
    // result string through the data argument. Returning 1 ends the walk at the first match.
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("/libc.so") == std::string::npos) return 0;
            *static_cast<std::string *>(data) = name;
            return 1;
        },
        &libc_path);
    ASSERT_FALSE(libc_path.empty());
    const std::string base = ::testing::TempDir() + "vora_probe_" + std::to_string(getpid());
    ASSERT_EQ(0, symlink(libc_path.c_str(), (base + ".so").c_str()));
    vora_library *lib = _vora_sys_library_load(base.c_str());
    // The loaded library stays mapped without its link. Unlinking before the assertion cleans up
    // even when loading failed.
    unlink((base + ".so").c_str());
    ASSERT_NE(nullptr, lib);

    // A marker value: a failed init must leave the caller's result untouched.
    u32 retval = 0x1234;
    EXPECT_EQ(VORA_FALSE, _vora_sys_library_init(lib, nullptr, &retval));
    EXPECT_EQ(0x1234u, retval);
    _vora_sys_library_unload(lib);
}

namespace {

// Lends the stream to the annotation channel without closing it. The tests close it themselves,
// after the inner scope has detached it.
struct AnnotationStream {
    explicit AnnotationStream(FILE *f) { _vora_osu_annotate_set_stream(f); }
    ~AnnotationStream() { _vora_osu_annotate_set_stream(nullptr); }
};

} // namespace

TEST(RuntimeAnnotate, WritesWholeBuffersAndNothingForZeroLength)
{
    // No annotation device exists on a development machine.
    if (access("/dev/zarek/annotate", F_OK) != 0) {
        EXPECT_EQ(VORA_FALSE, _vora_osu_annotate_setup());
    }

    const std::string path = ::testing::TempDir() + "vora_annotate_" + std::to_string(getpid());
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    {
        AnnotationStream channel(f);
        EXPECT_EQ(VORA_TRUE, _vora_osu_annotate_setup());
        _vora_osu_annotate_write("ignored", 0);
        EXPECT_EQ("", read_file(path));
        const std::string big(70000, 'z');
        _vora_osu_annotate_write(big.data(), (u32)big.size());
        // The file is read while the stream is still open, so the write must have passed all 70000
        // bytes on instead of leaving some in the stdio buffer.
        EXPECT_EQ(big, read_file(path));
    }
    fclose(f);
    unlink(path.c_str());
}

// A device that accepts nothing ends the write instead of looping forever.
TEST(RuntimeAnnotate, WriteStopsWhenNoProgress)
{
    // Opened for reading only, so every write to it fails; opened for writing, /dev/null would
    // accept all the data.
    FILE *f = fopen("/dev/null", "rb");
    ASSERT_NE(nullptr, f);
    {
        AnnotationStream channel(f);
        _vora_osu_annotate_write("data", 4);
    }
    fclose(f);
    // Getting here is the result: a write that kept retrying would never return.
    SUCCEED();
}
