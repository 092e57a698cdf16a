// Internal-check banners: the assertion banner ends the process after it has
// reached standard output; the error banner lets the code go on.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/os/linux/vora_osu.h"
#include "base/vora_debug.h"
#include "tests/support/vora_test_support.h"

namespace {

using vora_test::read_file;
using vora_test::StdoutCapture;

const std::string kStars(69, '*');

// The death-test child writes its standard output here; the parent process
// (the child's parent in either death-test style) owns the name.
std::string child_stdout_path(pid_t parent)
{
    return ::testing::TempDir() + "vora_child_stdout_" + std::to_string(parent) + ".txt";
}

void redirect_stdout_for_parent()
{
    fflush(stdout);
    int fd = open(child_stdout_path(getppid()).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
}

constexpr int kAssertLine = __LINE__ + 3;
void failing_check(int value)
{
    VORA_DEBUG_ASSERT(value == 0, ("value was %d", value));
}

constexpr int kErrorLine = __LINE__ + 3;
void report_error(const char *what)
{
    VORA_DEBUG_ERROR(("could not %s\n", what));
}

std::string location(const char *function, int line)
{
    char buf[512];
    snprintf(buf, sizeof(buf), "In file: %s  function: %s()   line:%4d\n", __FILE__, function, line);
    return buf;
}

class RuntimeChecksDeathTest : public ::testing::Test {
protected:
    void SetUp() override { unlink(child_stdout_path(getpid()).c_str()); }
    void TearDown() override { unlink(child_stdout_path(getpid()).c_str()); }
    std::string child_output() const { return read_file(child_stdout_path(getpid())); }
};

} // namespace

TEST_F(RuntimeChecksDeathTest, AssertionBannerReachesStdoutBeforeAbort)
{
    EXPECT_DEATH(
        {
            redirect_stdout_for_parent();
            failing_check(42);
        },
        "");
    EXPECT_EQ(kStars + "\n" + "ASSERT EXIT: " + location("failing_check", kAssertLine) + "value was 42\n",
              child_output());
}

TEST_F(RuntimeChecksDeathTest, PointerCheckNamesThePointer)
{
    EXPECT_DEATH(
        {
            redirect_stdout_for_parent();
            const char *name = nullptr;
            VORA_DEBUG_ASSERT_POINTER(name);
        },
        "");
    EXPECT_NE(std::string::npos, child_output().find("\nNull pointer name\n"));
}

// Library checks name their source relative to the tree.
TEST_F(RuntimeChecksDeathTest, ClosingStdoutPseudoFileIsACheck)
{
    EXPECT_DEATH(
        {
            redirect_stdout_for_parent();
            _vora_osu_fclose(VORA_STDOUT);
        },
        "");
    const std::string out = child_output();
    EXPECT_EQ(0u, out.find(kStars + "\nASSERT EXIT: In file: src/base/os/linux/vora_osu_file.cpp  function: "
                                    "_vora_osu_fclose()   line:"))
        << out;
    EXPECT_NE(std::string::npos, out.find("\n_vora_osu_fclose called on stdout or stderr file!\n")) << out;
}

// The owner of an error-checking mutex that takes it again hits a check
// rather than deadlocking.
TEST_F(RuntimeChecksDeathTest, RelockingOwnMutexIsACheck)
{
    EXPECT_DEATH(
        {
            redirect_stdout_for_parent();
            vora_mutex_handle m = _vora_sys_mutex_create();
            _vora_sys_mutex_lock(m);
            _vora_sys_mutex_lock(m);
        },
        "");
    EXPECT_NE(std::string::npos,
              child_output().find("pthread_mutex_lock call failed with error code 35 (EDEADLK - self deadlock. "
                                  "current thread already owns the mutex)\n"));
}

TEST(RuntimeChecks, ErrorBannerGoesOn)
{
    StdoutCapture capture;
    report_error("open the device");
    bool went_on = true;
    const std::string out = capture.finish();
    EXPECT_TRUE(went_on);
    // A message with its own line end is followed by an empty line.
    EXPECT_EQ(kStars + "\n" + "ERROR: " + location("report_error", kErrorLine) + "could not open the device\n\n", out);
}

TEST(RuntimeChecks, PassingChecksPrintNothing)
{
    StdoutCapture capture;
    failing_check(0);
    int x = 1;
    VORA_DEBUG_ASSERT_POINTER(&x);
    VORA_DEBUG_PRINT(1, ("compiled out %d\n", x));
    EXPECT_EQ("", capture.finish());
}
