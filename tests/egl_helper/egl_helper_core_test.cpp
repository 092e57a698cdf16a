// The helper core against the stand-in EGL: configuration choice, display set-up, names, pixmap
// layouts, descriptor passing and coprocesses.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "egl_helper.h"
#include "fake_egl.h"
#include "test_support.h"

namespace {

// These tests drive the EGL helpers and check both the returned values and the side effects.
// Configuration and display tests use this fixture: they fill a table in the fake EGL, call a
// helper, then read back the handle, attribute list or call counters that the fake recorded. That
// state is global and outlives a test, so it is reset before each one. The remaining groups are
// plain tests for names and formats, for descriptors sent over a real socket pair, and for real
// child processes that report through their exit status.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override { fake_egl::reset(); }
};

TEST_F(CoreTest, ExactChoiceNeedsEqualSizesInEglOrder)
{
    // The first row is at least as large in each channel, so EGL's own minimum-size matching would
    // accept it; the helper has to filter further. Rows 1 and 2 are identical, so getting
    // handle(1) shows that the first exact match wins.
    fake_egl::configs = {{8, 8, 8, 8, EGL_OPENGL_ES2_BIT, EGL_WINDOW_BIT, 0},
                         {5, 6, 5, 0, EGL_OPENGL_ES2_BIT, EGL_WINDOW_BIT, 0},
                         {5, 6, 5, 0, EGL_OPENGL_ES2_BIT, EGL_WINDOW_BIT, 0}};
    EGLConfig c = egl_helper_get_config_exact(NULL, (EGLDisplay)1, EGL_OPENGL_ES2_BIT, EGL_WINDOW_BIT, 5, 6, 5, 0, NULL);
    EXPECT_EQ(fake_egl::handle(1), c);
    // An alpha size of 0 is a real request and is passed on, unlike -1, which leaves its attribute
    // out of the list.
    const std::vector<EGLint> wanted = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                                        EGL_RED_SIZE, 5, EGL_GREEN_SIZE, 6, EGL_BLUE_SIZE, 5, EGL_ALPHA_SIZE, 0,
                                        EGL_NONE};
    EXPECT_EQ(wanted, fake_egl::last_attributes);

    // Red 8 satisfies a minimum of 5 but is not equal to it, so the result is null even though the
    // other channels are left open.
    fake_egl::configs = {{8, 8, 8, 0, EGL_OPENGL_ES2_BIT, EGL_WINDOW_BIT, 0}};
    EXPECT_EQ(nullptr, egl_helper_get_config_exact(NULL, (EGLDisplay)1, -1, -1, 5, -1, -1, -1, NULL));

    /* Nothing requested: only EGL_NONE goes to EGL, and the first listed configuration wins. */
    EXPECT_EQ(fake_egl::handle(0), egl_helper_get_config_exact(NULL, (EGLDisplay)1, -1, -1, -1, -1, -1, -1, NULL));
    EXPECT_EQ(std::vector<EGLint>{EGL_NONE}, fake_egl::last_attributes);
}

TEST_F(CoreTest, DualChoiceNeedsVgAndAnEsApi)
{
    // Row 0 has only ES2 and row 1 only VG, so neither serves two APIs. Row 2 has VG and ES
    // together and is the one chosen.
    fake_egl::configs = {{5, 6, 5, 0, EGL_OPENGL_ES2_BIT, EGL_WINDOW_BIT, 0},
                         {5, 6, 5, 0, EGL_OPENVG_BIT, EGL_WINDOW_BIT, 0},
                         {5, 6, 5, 0, EGL_OPENVG_BIT | EGL_OPENGL_ES_BIT, EGL_WINDOW_BIT, 0}};
    EXPECT_EQ(fake_egl::handle(2),
              egl_helper_get_specific_dualconfig(NULL, (EGLDisplay)1, EGL_OPENVG_BIT, 5, 6, 5, 0));
    // Row 2 satisfied the previous call but not this one: no row carries the VG and ES2 bits
    // together.
    EXPECT_EQ(nullptr, egl_helper_get_dualconfig(NULL, (EGLDisplay)1, 5, 6, 5, 0));
}

TEST_F(CoreTest, ChooserFailureIsRecordedOnTheSuite)
{
    // The helper's failures are collected in this suite object instead of failing the running
    // test, so their text and order can be checked.
    recording_suite rs;
    fake_egl::choose_error = EGL_BAD_DISPLAY;
    EXPECT_EQ(nullptr, egl_helper_get_config_exact(rs.get(), (EGLDisplay)1, -1, -1, 5, 6, 5, 0, NULL));
    std::vector<std::string> fails = rs.messages(result_status_fail);
    ASSERT_EQ(2u, fails.size());
    // Comparing find() with 0 tests only the start of the message, as the text after the bracket
    // is left open.
    EXPECT_EQ(0u, fails[0].find("eglChooseConfig failed ("));
    EXPECT_EQ(0u, fails[1].find("eglChooseConfig set an error : eglGetError() is EGL_BAD_DISPLAY (0x3008), expected "
                                "EGL_SUCCESS (0x3000) ("));
}

TEST_F(CoreTest, PrepareDisplayInitialisesOnlyForExactlyTrue)
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLNativeDisplayType native = (EGLNativeDisplayType)5;
    // The value 2 is non-zero but not EGL_TRUE, so the display is obtained without being
    // initialised and the call still succeeds.
    EXPECT_EQ(EGL_TRUE, egl_helper_prepare_display(NULL, &display, 2, &native));
    EXPECT_EQ(0, fake_egl::initialize_calls);
    EXPECT_NE(EGL_NO_DISPLAY, display);
    EXPECT_EQ(EGL_DEFAULT_DISPLAY, native);
    // Terminating reaches EGL even for a display that was not initialised, and moves the native
    // handle off its default value.
    egl_helper_terminate_display(NULL, display, &native);
    EXPECT_EQ(1, fake_egl::terminate_calls);
    EXPECT_NE(EGL_DEFAULT_DISPLAY, native);
    EXPECT_EQ(EGL_TRUE, egl_helper_prepare_display(NULL, &display, EGL_TRUE, &native));
    EXPECT_EQ(1, fake_egl::initialize_calls);
}

TEST(CoreNames, EnumNames)
{
    EXPECT_STREQ("EGL_SUCCESS", get_eglenum_name(0x3000));
    EXPECT_STREQ("EGL_CONTEXT_LOST", get_eglenum_name(0x300E));
    EXPECT_STREQ("VORA_EGL_IMAGE_BAD_POINTER", get_eglenum_name(0x4009));
    EXPECT_STREQ("VORA_EGL_IMAGE_SYNC_TIMEOUT", get_eglenum_name(0x4010));
    EXPECT_STREQ("VORA_EGL_IMAGE_BAD_VERSION", get_eglenum_name(0x4011));
    // The named values have gaps: 0x400A and 0x400F lie between the named 0x4009 and 0x4010, and
    // 0x300F directly follows the last EGL error.
    for (EGLenum e : {0x300Fu, 0x400Au, 0x400Fu, 0x4000u, 0u}) EXPECT_STREQ("unknown enum", get_eglenum_name(e));
}

TEST(CoreDisplayFormat, ExactChannelSizesOnly)
{
    // The arguments are red, green, blue, alpha and luminance bits. Alpha alone separates ARGB8888
    // from ARGB0888, and luminance alone separates AL88 from A8.
    EXPECT_EQ(DISPLAY_FORMAT_RGB565, egl_helper_get_display_format(5, 6, 5, 0, 0));
    EXPECT_EQ(DISPLAY_FORMAT_ARGB8888, egl_helper_get_display_format(8, 8, 8, 8, 0));
    EXPECT_EQ(DISPLAY_FORMAT_ARGB0888, egl_helper_get_display_format(8, 8, 8, 0, 0));
    EXPECT_EQ(DISPLAY_FORMAT_ARGB1555, egl_helper_get_display_format(5, 5, 5, 1, 0));
    EXPECT_EQ(DISPLAY_FORMAT_AL88, egl_helper_get_display_format(0, 0, 0, 8, 8));
    EXPECT_EQ(DISPLAY_FORMAT_A8, egl_helper_get_display_format(0, 0, 0, 8, 0));
    testing::internal::CaptureStdout();
    EXPECT_EQ(DISPLAY_FORMAT_INVALID, egl_helper_get_display_format(0, 0, 0, 0, 0));
    // Capturing works on the descriptor, so text still held in the stdio buffer has to be flushed
    // before it is read back.
    fflush(stdout);
    EXPECT_EQ("Error: Unrecognised pixmap format (R:0 G:0 B:0 A:0 L:0)\n", testing::internal::GetCapturedStdout());
}

TEST(CoreDescriptors, PassedDescriptorWorks)
{
    socket_t pair[1];
    ASSERT_EQ(0, egl_helper_create_socketpair(pair, 1));
    int p[2];
    ASSERT_EQ(0, pipe(p));
    ASSERT_EQ(0, egl_helper_send_fd(pair[0], p[1]));
    int received = -1;
    ASSERT_EQ(0, egl_helper_recv_fd(pair[0], &received));
    ASSERT_GE(received, 0);
    // The received number is a new descriptor for the same pipe end, so a byte written through it
    // must come out of p[0].
    EXPECT_EQ(1, write(received, "x", 1));
    char c = 0;
    EXPECT_EQ(1, read(p[0], &c, 1));
    EXPECT_EQ('x', c);
    close(received);
    close(p[0]);
    close(p[1]);
    EXPECT_EQ(-1, egl_helper_recv_fd(pair[0], NULL));
    egl_helper_destroy_socketpair(pair, 1);
    // Both ends are set to -1 after closing, so a stale number cannot be mistaken for an open
    // socket.
    EXPECT_EQ(-1, pair[0][0]);
    EXPECT_EQ(-1, pair[0][1]);
}

TEST(CoreDescriptors, OnlyRightsMessagesAreTaken)
{
    socket_t pair[1];
    ASSERT_EQ(0, egl_helper_create_socketpair(pair, 1));
    int on = 1;
    // The receiving end must ask for credentials, or the kernel would not deliver them with the
    // message.
    ASSERT_EQ(0, setsockopt(pair[0][1], SOL_SOCKET, SO_PASSCRED, &on, sizeof on));

    /* Credentials instead of a descriptor: their first word (the pid) is no descriptor. */
    struct ucred cred = {getpid(), getuid(), getgid()};
    int count = 1;
    struct iovec iov = {&count, sizeof count};
    // The union gives the byte buffer the alignment that a cmsghdr needs.
    union {
        char buf[CMSG_SPACE(sizeof(struct ucred))];
        struct cmsghdr align;
    } control;
    memset(&control, 0, sizeof control);
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    struct cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
    // The header length uses CMSG_LEN, without trailing padding, while the buffer was sized with
    // CMSG_SPACE, which includes it.
    cmsg->cmsg_len = CMSG_LEN(sizeof cred);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_CREDENTIALS;
    memcpy(CMSG_DATA(cmsg), &cred, sizeof cred);
    ASSERT_GT(sendmsg(pair[0][0], &msg, 0), 0);
    // The start value -7 is neither a descriptor nor the error result, so finding it unchanged
    // shows that a refused message writes nothing.
    int fd = -7;
    EXPECT_EQ(-1, egl_helper_recv_fd(pair[0], &fd));
    EXPECT_EQ(-7, fd);

    /* Plain data without any control message. */
    ASSERT_EQ(1, write(pair[0][0], "y", 1));
    EXPECT_EQ(-1, egl_helper_recv_fd(pair[0], &fd));
    egl_helper_destroy_socketpair(pair, 1);
}

TEST(CoreCoprocesses, EveryProcessGetsTheWholeTable)
{
    pid_t pids[3] = {0, 0, 0};
    pipe_t pipes[3];
    const pid_t parent = getpid();
    int rank = egl_helper_create_coprocesses(pids, pipes, 3);
    if (rank > 0) {
        // Rank 1 must know the pid of rank 2, so the table has to be complete in each child and
        // not just hold what was known when it was forked.
        const bool ok = pids[0] == parent && pids[rank] == getpid() && pids[1] > 0 && pids[2] > 0 &&
                        pids[1] != pids[2];
        // The child leaves with _exit so that it does not go on to run the parent's remaining
        // tests; its verdict travels in the exit status.
        _exit(ok ? 0 : 1);
    }
    ASSERT_EQ(0, rank);
    EXPECT_EQ(parent, pids[0]);
    for (int i = 1; i < 3; ++i) {
        int status = -1;
        ASSERT_EQ(pids[i], waitpid(pids[i], &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << "rank " << i;
    }
    // The children were already reaped above, so this call has to cope with none being left and
    // still close the pipes.
    egl_helper_wait_coprocesses(pids, pipes, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(-1, pipes[i][0]);

    pid_t one[1];
    pipe_t one_pipe[1];
    // The count includes the caller, so a table of one holds just the calling process, as rank 0.
    EXPECT_EQ(0, egl_helper_create_coprocesses(one, one_pipe, 1));
    EXPECT_EQ(getpid(), one[0]);
    egl_helper_wait_coprocesses(one, one_pipe, 1);
}

} // namespace
