// The framebuffer back end's display side against the stand-in framebuffer device: opening,
// describing and mapping the device, the environment settings of a display, the colour-layout
// match and the wrapping of buffers as GPU memory.
#include <sys/mman.h>

#include "egl/egl_main.h"
#include "egl/egl_platform.h"
#include "egl/egl_platform_fbdev_os.h"
#include "egl_test_support.h"
#include "platform/fbdev_fake.h"

namespace {

using egl_test::run_in_child;

/* Installs the fake device as a 16-bit screen of the given size. */
vora_fbdev_fake *fake_screen(unsigned xres, unsigned yres, unsigned yres_virtual, unsigned bpp = 16)
{
    unsetenv("VORA_NEVERBLIT");
    unsetenv("FRAMEBUFFER");
    vora_fbdev_fake_reset(xres, yres, yres_virtual, bpp);
    __egl_platform_fbdev_set_os(vora_fbdev_fake_os());
    return vora_fbdev_fake_device();
}

/* eglInitialize on the default display, returning what it printed. */
std::string initialize(EGLBoolean expected = EGL_TRUE)
{
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    egl_test::stdout_capture capture;
    EGLBoolean result = eglInitialize(dpy, nullptr, nullptr);
    std::string printed = capture.finish();
    EXPECT_EQ(expected, result) << printed;
    return printed;
}

void terminate(void) { EXPECT_EQ(EGL_TRUE, eglTerminate(eglGetDisplay(EGL_DEFAULT_DISPLAY))); }

TEST(EglFbdev, DoubleBufferedScreenWithoutBaseContextFallsBackToBlit)
{
    run_in_child([] {
        vora_fbdev_fake *device = fake_screen(640, 480, 960);
        EXPECT_EQ("Warning: EGL unable to setup direct rendering - fallback to blit\n", initialize());
        EXPECT_STREQ("/dev/fb0", device->last_open_path);
        EXPECT_EQ(O_RDWR, device->last_open_flags & O_ACCMODE);
        EXPECT_EQ((size_t)640 * 960 * 2, device->last_mmap_length);
        /* The preserving lock reads the framebuffer: the mapping is readable as well. */
        EXPECT_EQ(PROT_READ | PROT_WRITE, device->last_mmap_prot);
        /* On 64-bit hosts the mapping is asked for below 2 GiB, where its addresses fit an EGLint. */
        EXPECT_EQ(MAP_SHARED | __egl_platform_low_memory_map_flags(), device->last_mmap_flags);

        _fbdev_display *fb = __egl_platform_display_find(0);
        ASSERT_NE(nullptr, fb);
        EXPECT_EQ(2u, __egl_platform_display_get_num_buffers(fb));
        EXPECT_EQ(2u, fb->num_dr_buffers_requested);
        EXPECT_EQ(2u, fb->num_dr_buffers);
        EXPECT_EQ(1u, fb->orientation);
        EXPECT_EQ(nullptr, fb->fb_mem[0]);
        EXPECT_EQ(nullptr, fb->fb_mem_ref[0]);
        EXPECT_EQ(static_cast<void *>(device->memory), static_cast<void *>(fb->fb));
        EXPECT_EQ(0x40000000ul, fb->fix_info.smem_start);

        terminate();
        EXPECT_EQ(nullptr, __egl_platform_display_find(0));
        EXPECT_EQ(1, device->munmaps);
        EXPECT_EQ(0, device->open_descriptors);
    });
}

TEST(EglFbdev, SingleScreenPrintsNothing)
{
    run_in_child([] {
        fake_screen(640, 480, 480);
        EXPECT_EQ("", initialize());
        EXPECT_EQ(1u, __egl_platform_display_find(0)->num_dr_buffers);
    });
}

TEST(EglFbdev, FramebufferVariableNamesTheDevice)
{
    run_in_child([] {
        vora_fbdev_fake *device = fake_screen(640, 480, 480);
        setenv("FRAMEBUFFER", "/dev/fb7", 1);
        (void)initialize();
        EXPECT_STREQ("/dev/fb7", device->last_open_path);
    });
}

TEST(EglFbdev, DeviceFailuresCloseTheDevice)
{
    run_in_child([] {
        struct {
            int vora_fbdev_fake::*fail;
            const char *printed;
        } cases[] = {
            {&vora_fbdev_fake::fail_open, "EGL : could not open framebuffer device /dev/fb0\n"},
            {&vora_fbdev_fake::fail_get_vscreeninfo, "EGL : error getting framebuffer information"},
            {&vora_fbdev_fake::fail_mmap, ""},
            /* Without the fixed information the buffers' physical addresses are unknown. */
            {&vora_fbdev_fake::fail_get_fscreeninfo, "EGL : error getting framebuffer information"},
        };
        for (const auto &c : cases) {
            vora_fbdev_fake *device = fake_screen(640, 480, 960);
            device->*c.fail = 1;
            EXPECT_EQ(c.printed, initialize(EGL_FALSE));
            EXPECT_EQ(EGL_BAD_ALLOC, eglGetError());
            EXPECT_EQ(0, device->open_descriptors) << c.printed;
            EXPECT_EQ(0u, __egl_get_main_context()->displays_open);
        }
    });
}

/* The screen is described by one read: a second one that failed (or saw another geometry) left
 * the display without a size, and the mapping was unmapped with the wrong length. */
TEST(EglFbdev, TheScreenIsDescribedByTheReadThatSizedTheMapping)
{
    run_in_child([] {
        vora_fbdev_fake *device = fake_screen(640, 480, 960);
        device->fail_get_vscreeninfo_at = 2;
        (void)initialize();
        _fbdev_display *fb = __egl_platform_display_find(0);
        ASSERT_NE(nullptr, fb);
        EXPECT_EQ(640u, fb->var_info.xres);
        EXPECT_EQ(960u, fb->var_info.yres_virtual);
        terminate();
        EXPECT_EQ(1, device->munmaps);
        EXPECT_EQ(device->last_mmap_length, device->last_munmap_length);
    });
}

TEST(EglFbdev, MaxWindowBuffersIsClampedAndCheckedAgainstTheScreen)
{
    run_in_child([] {
        const struct {
            const char *value;
            unsigned virtual_height;
            u32 requested, used;
            const char *printed;
        } cases[] = {
            {"3", 960, 3, 2,
             "EGL : Warning: 3 direct rendering buffers were requested, but only 2 are available\n"
             "Warning: EGL unable to setup direct rendering - fallback to blit\n"},
            {"3", 1440, 3, 3, "Warning: EGL unable to setup direct rendering - fallback to blit\n"},
            {"0", 960, 2, 2, "Warning: EGL unable to setup direct rendering - fallback to blit\n"},
            {"1", 960, 2, 2, "Warning: EGL unable to setup direct rendering - fallback to blit\n"},
            {"9", 1920, 3, 3, "Warning: EGL unable to setup direct rendering - fallback to blit\n"},
            {"0x3", 480, 3, 1, ""},
        };
        for (const auto &c : cases) {
            fake_screen(640, 480, c.virtual_height);
            setenv("VORA_MAX_WINDOW_BUFFERS", c.value, 1);
            EXPECT_EQ(c.printed, initialize()) << c.value;
            _fbdev_display *fb = __egl_platform_display_find(0);
            ASSERT_NE(nullptr, fb);
            EXPECT_EQ(c.requested, fb->num_dr_buffers_requested) << c.value;
            EXPECT_EQ(c.used, fb->num_dr_buffers) << c.value;
            terminate();
        }
    });
}

TEST(EglFbdev, FbdevVariableSelectsQuadrantOrOrientation)
{
    run_in_child([] {
        const struct {
            const char *value;
            unsigned xres;
            u32 x_ofs, y_ofs, offset, orientation;
        } cases[] = {
            {"Q1", 640, 0, 0, 0, 1},       {"Q4", 640, 320, 240, 153920, 1}, {"Q2", 800, 400, 0, 448, 1},
            {"Q3", 640, 0, 240, 153600, 1}, {"Q5", 640, 0, 0, 0, 1},          {"Q0", 640, 0, 0, 0, 1},
            {"R2", 640, 0, 0, 0, 3},        {"R0", 640, 0, 0, 0, 1},          {"R4", 640, 0, 0, 0, 1},
            {"X1", 640, 0, 0, 0, 1},        {"Q", 640, 0, 0, 0, 1},
        };
        for (const auto &c : cases) {
            fake_screen(c.xres, 480, 480);
            setenv("VORA_FBDEV", c.value, 1);
            (void)initialize();
            _fbdev_display *fb = __egl_platform_display_find(0);
            ASSERT_NE(nullptr, fb);
            EXPECT_EQ(c.x_ofs, fb->x_ofs) << c.value;
            EXPECT_EQ(c.y_ofs, fb->y_ofs) << c.value;
            EXPECT_EQ(c.offset, fb->offset) << c.value;
            EXPECT_EQ(c.orientation, fb->orientation) << c.value;
            terminate();
        }
    });
}

TEST(EglFbdev, ColourLayoutMatchesPixelFormats)
{
    const struct {
        u32 bpp, red, green, blue;
        vora_pixel_format expected;
    } cases[] = {
        {16, 11, 5, 0, VORA_PIXEL_FORMAT_R5G6B5},   {16, 8, 4, 0, VORA_PIXEL_FORMAT_A4R4G4B4},
        {16, 10, 5, 0, VORA_PIXEL_FORMAT_A1R5G5B5}, {32, 16, 8, 0, VORA_PIXEL_FORMAT_A8R8G8B8},
        {24, 16, 8, 0, VORA_PIXEL_FORMAT_NONE},     {32, 0, 8, 16, VORA_PIXEL_FORMAT_NONE},
        {16, 11, 5, 1, VORA_PIXEL_FORMAT_NONE},     {8, 0, 0, 0, VORA_PIXEL_FORMAT_NONE},
    };
    for (const auto &c : cases) {
        _fbdev_display display = {};
        display.var_info.bits_per_pixel = c.bpp;
        display.var_info.red.offset = c.red;
        display.var_info.green.offset = c.green;
        display.var_info.blue.offset = c.blue;
        vora_pixel_format format = VORA_PIXEL_FORMAT_NONE;
        __egl_platform_matching_vora_format(&display, &format);
        EXPECT_EQ(c.expected, format) << c.bpp << " " << c.red << " " << c.green << " " << c.blue;
    }
}

/* A device that reports a height of 0 holds no buffer instead of dividing by zero. */
TEST(EglFbdev, ZeroHeightScreen)
{
    _fbdev_display display = {};
    display.var_info.yres_virtual = 960;
    EXPECT_EQ(0u, __egl_platform_display_get_num_buffers(&display));

    run_in_child([] {
        fake_screen(640, 0, 960);
        EXPECT_EQ("", initialize());
        EXPECT_EQ(0u, __egl_platform_display_find(0)->num_dr_buffers);
    });
}

/* Buffers whose physical range cannot be cut into whole pages are left to the blit path. */
TEST(EglFbdev, OddGeometryFallsBackToBlit)
{
    const struct {
        unsigned long smem_start;
        u32 xres, yres;
    } cases[] = {
        {0x40000200ul, 640, 480}, /* the memory does not start on a page */
        {0x40000000ul, 100, 30},  /* the frame size cannot grow to whole pages within two frames */
    };
    static unsigned char memory[4 * 100 * 100 * 2];
    for (const auto &c : cases) {
        _fbdev_display display = {};
        display.var_info.xres = c.xres;
        display.var_info.yres = c.yres;
        display.var_info.yres_virtual = 2 * c.yres;
        display.var_info.bits_per_pixel = 16;
        display.var_info.red.offset = 11;
        display.var_info.green.offset = 5;
        display.fix_info.smem_start = c.smem_start;
        display.fb = reinterpret_cast<u16 *>(memory);
        /* Never used: the range is refused before any memory is registered. */
        vora_base_ctx_handle no_context_used = reinterpret_cast<vora_base_ctx_handle>(&display);
        EXPECT_EQ(EGL_FALSE, __egl_platform_display_map_framebuffer_memory(2, &display, no_context_used)) << c.xres;
        EXPECT_EQ(nullptr, display.fb_mem[0]);
        EXPECT_EQ(nullptr, display.fb_mem_ref[0]);
    }
}

} // namespace
