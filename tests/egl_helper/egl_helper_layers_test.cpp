// The stand-alone layer's processes, threads, locks, barriers and message queues, and the
// framebuffer-window layer's windows, pixmaps and native displays.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "egl_helper.h"
#include "test_support.h"

namespace {

// The helper layers are run against the real system: a System V message queue, forked children
// judged by exit status, and native windows and pixmaps that are plain records in memory. The
// window and pixmap tests cast the returned handle back to its record to see what a helper stored.
// Order matters there: windows are created after the windowing state and destroyed before it, and
// a pixmap's prepared data is released before the pixmap is freed.
TEST(StandaloneLayer, MessageQueuesCutLongMessages)
{
    // IPC_PRIVATE makes a new queue for each run. Such a queue outlives the process, so it is
    // removed explicitly below.
    int q = egl_helper_create_msgq(IPC_PRIVATE, 0600);
    ASSERT_GE(q, 0);
    // System V messages must start with a long type, followed by the text; the size passed to the
    // calls covers the text only.
    struct {
        long type;
        char text[16];
    } out = {5, "helper-message"}, in;
    EXPECT_EQ(0, egl_helper_msgsnd(q, &out, sizeof out.text, 0));
    memset(&in, 0, sizeof in);
    // Sixteen bytes were sent and four are asked for. A plain msgrcv would fail with E2BIG, but
    // here the message is cut to "help" and 4 is returned.
    EXPECT_EQ(4u, egl_helper_msgrcv(q, &in, 4, 5, 0));
    EXPECT_EQ(5, in.type);
    EXPECT_EQ(0, memcmp(in.text, "help", 4));
    EXPECT_EQ(0, msgctl(q, IPC_RMID, NULL));
    // The queue no longer exists, so the failure comes back as -1 in an unsigned type, 0xFFFFFFFF.
    EXPECT_EQ(0xFFFFFFFFu, egl_helper_msgrcv(q, &in, 4, 0, IPC_NOWAIT));
}

TEST(StandaloneLayer, Processes)
{
    int pid = egl_helper_create_process_simple();
    if (0 == pid) _exit(3);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_EQ(3, WEXITSTATUS(status));

    char exe[] = "no_such_program_here";
    char args[] = "a b";
    char log[] = "/tmp/egl_helper_process_test";
    // Starting succeeds even though the program does not exist; the failure shows up only as exit
    // status 127, the shell's code for a command not found.
    u32 child = egl_helper_create_process(NULL, exe, args, log);
    ASSERT_NE(0u, child);
    int st = egl_helper_wait_for_process(NULL, child);
    EXPECT_TRUE(WIFEXITED(st) && 127 == WEXITSTATUS(st));
    // The log argument is a base name, to which .out and .err are added for the two output
    // streams.
    unlink("/tmp/egl_helper_process_test.out");
    unlink("/tmp/egl_helper_process_test.err");
    // Zero is what a failed start returns, so waiting on it must be refused; waitpid would read 0
    // as any child of the process group.
    EXPECT_EQ(-1, egl_helper_wait_for_process(NULL, 0));

    /* A command that does not fit is refused, not run cut short. */
    std::string long_args(1100, 'x');
    EXPECT_EQ(0u, egl_helper_create_process(NULL, exe, &long_args[0], log));
}

TEST(FramebufferLayer, WindowsAreSizeRecords)
{
    recording_suite rs;
    egl_helper_windowing_state *state = NULL;
    ASSERT_EQ(EGL_TRUE, egl_helper_windowing_init(&state, rs.get()));
    EGLNativeWindowType win = NULL, invalid = NULL;
    ASSERT_EQ(EGL_TRUE, egl_helper_create_window(state, 16, 24, &win));
    const fbdev_window *w = static_cast<const fbdev_window *>(win);
    EXPECT_EQ(16, w->width);
    EXPECT_EQ(24, w->height);
    EXPECT_EQ(EGL_TRUE, egl_helper_resize_window(state, 32, 8, win));
    EXPECT_EQ(32u, egl_helper_get_window_width(state, win));
    EXPECT_EQ(8u, egl_helper_get_window_height(state, win));
    // Invalidating zeroes the sizes but keeps the record, so w can still be read and the window
    // must still be destroyed.
    EXPECT_EQ(EGL_TRUE, egl_helper_invalidate_window(state, win));
    EXPECT_EQ(0, w->width);
    EXPECT_EQ(0, w->height);
    ASSERT_EQ(EGL_TRUE, egl_helper_create_invalid_window(state, &invalid));
    EXPECT_EQ(0u, egl_helper_get_window_width(state, invalid));
    EXPECT_EQ(EGL_TRUE, egl_helper_destroy_window(state, win));
    EXPECT_EQ(EGL_TRUE, egl_helper_destroy_window(state, invalid));
    EXPECT_EQ(EGL_TRUE, egl_helper_destroy_window(state, NULL));
    // A width of 70000 is refused, and the handle in win must not be used afterwards because its
    // window is already destroyed.
    EXPECT_EQ(EGL_FALSE, egl_helper_create_window(state, 70000, 1, &win));
    EXPECT_EQ(EGL_TRUE, egl_helper_windowing_deinit(&state));
    EXPECT_EQ(nullptr, state);
}

TEST(FramebufferLayer, PixmapsAreRecordsOverCpuMemory)
{
    recording_suite rs;
    EGLNativePixmapType p = NULL;
    ASSERT_EQ(EGL_TRUE, egl_helper_create_nativepixmap(rs.get(), 5, 3, DISPLAY_FORMAT_RGB565, &p));
    const fbdev_pixmap *fp = static_cast<const fbdev_pixmap *>(p);
    EXPECT_EQ(5u, fp->width);
    EXPECT_EQ(3u, fp->height);
    EXPECT_EQ(2u, fp->bytes_per_pixel);
    EXPECT_EQ(16, fp->buffer_size);
    EXPECT_EQ(5, fp->red_size);
    EXPECT_EQ(6, fp->green_size);
    EXPECT_EQ(0, fp->alpha_size);
    EXPECT_NE(nullptr, fp->data);
    // The pitch is in bytes: 5 pixels of 2 bytes make 10, with no padding at the row end.
    EXPECT_EQ(10u, egl_helper_get_nativepixmap_pitch(p));
    EXPECT_EQ(16u, egl_helper_get_nativepixmap_bits_per_pixel(p));

    pixmap_spec *ps = egl_helper_nativepixmap_prepare_data(rs.get(), p);
    ASSERT_NE(nullptr, ps);
    EXPECT_EQ(DISPLAY_FORMAT_RGB565, ps->format);
    EXPECT_EQ(10, ps->pitch);
    egl_helper_nativepixmap_write_pixel(ps, 4, 2, 0xBEEF, DISPLAY_FORMAT_RGB565);
    // The data is indexed in 16-bit pixels, so x 4, y 2 is element 2 * 5 + 4 = 14, the last of the
    // 15.
    EXPECT_EQ(0xBEEF, fp->data[2 * 5 + 4]);
    egl_helper_nativepixmap_release_data(ps);
    EXPECT_EQ(0, egl_helper_free_nativepixmap(p));

    ASSERT_EQ(EGL_TRUE, egl_helper_create_nativepixmap_extended(rs.get(), 2, 2, DISPLAY_FORMAT_ARGB8888, 0, &p));
    fp = static_cast<const fbdev_pixmap *>(p);
    EXPECT_EQ(32, fp->buffer_size);
    EXPECT_EQ(8, fp->alpha_size);
    EXPECT_EQ(0, egl_helper_free_nativepixmap(p));

    // The marker is compared but never dereferenced; it shows that a refused creation leaves the
    // output alone.
    EGLNativePixmapType untouched = (EGLNativePixmapType)0x55;
    EXPECT_EQ(EGL_FALSE, egl_helper_create_nativepixmap_extended(rs.get(), 2, 2, DISPLAY_FORMAT_INVALID, 0, &untouched));
    EXPECT_EQ(EGL_FALSE, egl_helper_create_nativepixmap_extended(rs.get(), 2, 2, DISPLAY_FORMAT_COUNT, 0, &untouched));
    EXPECT_EQ((EGLNativePixmapType)0x55, untouched);
}

TEST(FramebufferLayer, NativeDisplays)
{
    EGLNativeDisplayType d = (EGLNativeDisplayType)7;
    EXPECT_EQ(EGL_TRUE, egl_helper_get_native_display(NULL, &d, EGL_HELPER_DPY_FLAG_INVALID_DPY));
    EXPECT_EQ((EGLNativeDisplayType)(~(uintptr_t)0), d);
    egl_helper_release_native_display(NULL, &d);
    // Releasing leaves a third value, all bits set but the lowest, which equals neither the
    // invalid display nor the default one.
    EXPECT_EQ((EGLNativeDisplayType)(~(uintptr_t)1), d);
    EXPECT_EQ(EGL_TRUE, egl_helper_get_native_display(NULL, &d, EGL_HELPER_DPY_FLAG_NONE));
    EXPECT_EQ(EGL_DEFAULT_DISPLAY, d);
}

} // namespace
