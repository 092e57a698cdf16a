// Wrapping framebuffer buffers as GPU memory, with a base context on the device model: the buffers
// a double-buffered screen offers for direct rendering, their clearing and their release.
#include <string.h>

#include "base/vora_base_context.h"
#include "egl/egl_main.h"
#include "egl/egl_platform.h"
#include "egl/egl_platform_fbdev_os.h"
#include "egl_test_support.h"
#include "platform/fbdev_fake.h"
#include "tests/support/vora_test_support.h"

namespace {

/* A 16-bit screen (640x480 unless given) of two buffers whose memory the model knows as physical
 * memory, and a base context in EGL's global state, as an implementer that provides one would set
 * it up. */
vora_base_ctx_handle set_up(unsigned yres_virtual, unsigned xres = 640, unsigned yres = 480)
{
    unsetenv("VORA_NEVERBLIT");
    _vora_uku_set_device_table(vora_sim::kernel_device_table());
    vora_test::model().reset();
    vora_fbdev_fake_reset(xres, yres, yres_virtual, 16);
    vora_fbdev_fake *device = vora_fbdev_fake_device();
    memset(device->memory, 0xA5, device->memory_size);
    vora_test::model().add_physical_memory(0x40000000u, device->memory, device->memory_size);
    __egl_platform_fbdev_set_os(vora_fbdev_fake_os());
    vora_base_ctx_handle ctx = _vora_base_common_context_create();
    EXPECT_NE(nullptr, ctx);
    __egl_get_main_context()->base_ctx = ctx;
    return ctx;
}

void tear_down(vora_base_ctx_handle ctx)
{
    __egl_get_main_context()->base_ctx = nullptr;
    _vora_base_common_context_destroy(ctx);
}

TEST(EglFbdevWrap, DoubleBufferedScreenIsWrappedAndCleared)
{
    egl_test::run_in_child([] {
        vora_base_ctx_handle ctx = set_up(960);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        egl_test::stdout_capture capture;
        EXPECT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        EXPECT_EQ("", capture.finish());

        _fbdev_display *fb = __egl_platform_display_find(0);
        ASSERT_NE(nullptr, fb);
        for (u32 i = 0; i < 2; ++i) {
            EXPECT_NE(nullptr, fb->fb_mem[i]) << i;
            EXPECT_NE(nullptr, fb->fb_mem_ref[i]) << i;
            EXPECT_EQ(0u, fb->fb_mem_offset[i]) << i;
        }
        EXPECT_EQ(nullptr, fb->fb_mem[2]);
        const vora_fbdev_fake *device = vora_fbdev_fake_device();
        const size_t frame = 640 * 480 * 2;
        for (size_t i = 0; i < 2 * frame; i += 4099) ASSERT_EQ(0, device->memory[i]) << i;

        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(nullptr, __egl_platform_display_find(0));
        tear_down(ctx);
    });
}

/* 800x480 16-bit buffers are 187.5 pages long: the block of buffer 1 begins half a page before
 * it, and the clear covers the buffer itself, up to its last byte. */
TEST(EglFbdevWrap, BufferInsideItsPagesIsClearedWhole)
{
    egl_test::run_in_child([] {
        vora_base_ctx_handle ctx = set_up(960, 800, 480);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EXPECT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        _fbdev_display *fb = __egl_platform_display_find(0);
        ASSERT_NE(nullptr, fb->fb_mem_ref[1]);
        EXPECT_EQ(2048u, fb->fb_mem_offset[1]);
        const vora_fbdev_fake *device = vora_fbdev_fake_device();
        const size_t frame = 800 * 480 * 2;
        for (size_t i = 0; i < 2 * frame; ++i) {
            if (0 != device->memory[i]) {
                ADD_FAILURE() << "byte " << i << " not cleared";
                break;
            }
        }
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        tear_down(ctx);
    });
}

TEST(EglFbdevWrap, NoClearLeavesTheBuffers)
{
    egl_test::run_in_child([] {
        const struct {
            const char *value;
            unsigned char expected;
        } cases[] = {{"FALSE", 0xA5}, {"1", 0xA5}, {"0", 0}};
        for (const auto &c : cases) {
            setenv("VORA_NOCLEAR", c.value, 1);
            vora_base_ctx_handle ctx = set_up(960);
            EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            EXPECT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
            EXPECT_EQ(c.expected, vora_fbdev_fake_device()->memory[12345]) << c.value;
            EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
            tear_down(ctx);
        }
    });
}

} // namespace
