// The EGL platform checks of the test platform: configuration choice by exact values and pixel
// checks on memory images, on a stand-in framebuffer device and on the dummy layer's display.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>

#include <vector>

#include "fake_egl.h"
#include "vora_tpi_egl.h"

namespace {

/* The stand-in framebuffer device behind the common part's device access. */
struct fake_fbdev {
    // Handed out whole by the ioctl below; tests change yoffset here to pan the screen.
    fb_var_screeninfo var;
    std::vector<unsigned char> memory;
    // Opens minus closes, so zero after a test means that no descriptor was left open.
    int open_count = 0;
} fb;

// Memory covers the virtual height: 4 x 6 pixels of 2 bytes are 48 bytes, room for two screens of
// 3 rows.
void set_fb_565(unsigned xres, unsigned yres, unsigned yres_virtual)
{
    // Also puts the pan offsets back to zero.
    memset(&fb.var, 0, sizeof fb.var);
    fb.var.xres = xres;
    fb.var.yres = yres;
    fb.var.yres_virtual = yres_virtual;
    fb.var.bits_per_pixel = 16;
    // Offset, then length: 5 bits from bit 11 give the mask 0xF800.
    fb.var.red = {11, 5, 0};
    fb.var.green = {5, 6, 0};
    fb.var.blue = {0, 5, 0};
    fb.memory.assign((size_t)xres * yres_virtual * 2, 0);
}

// Here y counts from the start of memory, not from the visible screen: with yoffset 3, row 4 is
// screen row 1.
void put_565(unsigned x, unsigned y, u16 value)
{
    memcpy(&fb.memory[((size_t)y * fb.var.xres + x) * 2], &value, 2);
}

} // namespace

int vora_tpi_fbdev_open(const char *path, int flags)
{
    (void)flags;
    if (0 != strcmp(path, "/fake/fb")) return -1;
    ++fb.open_count;
    // Just a number that the other hooks recognise, not a real descriptor.
    return 42;
}

int vora_tpi_fbdev_ioctl(int fd, unsigned long request, void *arg)
{
    if (42 != fd || FBIOGET_VSCREENINFO != request) return -1;
    memcpy(arg, &fb.var, sizeof fb.var);
    return 0;
}

void *vora_tpi_fbdev_mmap(size_t length, int prot, int fd)
{
    (void)prot;
    // Refusing a length beyond the memory turns an oversized mapping into a failure instead of a
    // read past the vector.
    if (42 != fd || length > fb.memory.size()) return MAP_FAILED;
    return fb.memory.data();
}

int vora_tpi_fbdev_munmap(void *addr, size_t length)
{
    (void)addr;
    (void)length;
    // The memory belongs to the vector, so there is nothing to release.
    return 0;
}

int vora_tpi_fbdev_close(int fd)
{
    if (42 == fd) --fb.open_count;
    return 0;
}

namespace {

TEST(TpiEglChooseConfig, ExactValuesFilterTheMinimumChoice)
{
    fake_egl::reset();
    // All six meet the minimum of 5, and entry 0 with red 8 is the one an exact 5 must drop. That
    // leaves five, starting at handle 1.
    for (EGLint red : {8, 5, 5, 5, 5, 5}) fake_egl::configs.push_back({red, 6, 5, 0, 4, 4, 0});
    const EGLint min_attribs[] = {EGL_RED_SIZE, 5, EGL_NONE};
    const EGLint exact5[] = {EGL_RED_SIZE, 5, EGL_NONE};
    const EGLint dont_care[] = {EGL_RED_SIZE, EGL_DONT_CARE, EGL_NONE};
    EGLConfig out[6];
    EGLint n = -1;
    EXPECT_EQ(EGL_TRUE, vora_tpi_egl_choose_config((EGLDisplay)1, min_attribs, exact5, out, 6, &n));
    EXPECT_EQ(5, n);
    EXPECT_EQ(fake_egl::handle(1), out[0]);
    // A null output with capacity 0 asks for the count alone, and EGL_DONT_CARE filters nothing,
    // so all six are counted.
    EXPECT_EQ(EGL_TRUE, vora_tpi_egl_choose_config((EGLDisplay)1, min_attribs, dont_care, NULL, 0, &n));
    EXPECT_EQ(6, n);
    EXPECT_EQ(EGL_TRUE, vora_tpi_egl_choose_config((EGLDisplay)1, min_attribs, exact5, out, 2, &n));
    // Five entries match, but the count reported is what fits in the output.
    EXPECT_EQ(2, n);
    EXPECT_EQ(EGL_TRUE, vora_tpi_egl_choose_config((EGLDisplay)1, min_attribs, NULL, out, 6, &n));
    EXPECT_EQ(6, n);
    // The fake's eglGetConfigAttrib fails on this attribute, and that must fail the whole choice
    // rather than count as a mismatch.
    const EGLint unknown[] = {0x7777, 1, EGL_NONE};
    EXPECT_EQ(EGL_FALSE, vora_tpi_egl_choose_config((EGLDisplay)1, min_attribs, unknown, out, 6, &n));
}

TEST(TpiEglPixels, CheckPixelOnA565Image)
{
    // Red, black, white in the first row; green, blue, red in the second.
    u16 image[2][3] = {{0xF800, 0x0000, 0xFFFF}, {0x07E0, 0x001F, 0xF800}};
    auto check = [&](unsigned x, unsigned y, vora_tpi_egl_simple_color color) {
        return check_pixel(image, 2, 0, 0, x, y, 3, 2, 0xF800, 0x07E0, 0x001F, 0, color);
    };
    // The expectations show the colour codes: 9 is red, 15 white, 1 black, 5 green and 3 blue, so
    // 1 is common to them and 8, 4 and 2 add red, green and blue.
    EXPECT_TRUE(check(0, 0, 9));
    EXPECT_FALSE(check(0, 0, 15));
    EXPECT_TRUE(check(1, 0, 1));
    EXPECT_TRUE(check(2, 0, 15));
    EXPECT_TRUE(check(0, 1, 5));
    EXPECT_TRUE(check(1, 1, 3));
    // The window origin is added to the position: (1, 1) plus (1, 0) is column 2 of row 1, which
    // is red.
    EXPECT_TRUE(check_pixel(image, 2, 1, 1, 1, 0, 3, 2, 0xF800, 0x07E0, 0x001F, 0, 9));
    // Edge lengths: 32 bits must give a full mask, although shifting a 32-bit value by 32 is
    // undefined in C++, and 0 bits give an empty mask at whatever offset.
    fb_bitfield full = {0, 32, 0}, none = {4, 0, 0}, green = {5, 6, 0};
    EXPECT_EQ(0xFFFFFFFFu, bitfield_to_mask(&full));
    EXPECT_EQ(0u, bitfield_to_mask(&none));
    EXPECT_EQ(0x07E0u, bitfield_to_mask(&green));
    EXPECT_TRUE(check_pixel_within_window(0, 0, 1, 1));
    EXPECT_FALSE(check_pixel_within_window(1, 0, 1, 1));
    EXPECT_FALSE(check_pixel_within_window(-1, 0, 1, 1));
}

TEST(TpiEglPixels, FramebufferDeviceChecks)
{
    set_fb_565(4, 3, 6);
    put_565(1, 1, 0xF800);
    // 77 is neither truth value, so it shows whether the result was written.
    vora_tpi_bool result = 77;
    // A window size of 0 x 0 does not limit the position: pixel (1, 1) is still checked.
    EXPECT_TRUE(check_fbdev_pixel("/fake/fb", 0, 0, 0, 0, 1, 1, 9, &result));
    EXPECT_EQ(VORA_TPI_TRUE, result);
    /* Outside the window: false, result untouched. */
    result = 77;
    EXPECT_FALSE(check_fbdev_pixel("/fake/fb", 0, 0, 2, 2, 2, 0, 9, &result));
    EXPECT_EQ(77u, result);
    /* Inside the window but off the screen, on either side. */
    EXPECT_FALSE(check_fbdev_pixel("/fake/fb", 3, 0, 4, 3, 1, 0, 1, &result));
    // Row 2 + 2 = 4 exists in the 6 virtual rows but lies below the 3 visible ones.
    EXPECT_FALSE(check_fbdev_pixel("/fake/fb", 0, 2, 4, 4, 0, 2, 1, &result));
    // -2 + 1 = -1, left of the screen.
    EXPECT_FALSE(check_fbdev_pixel("/fake/fb", -2, 0, 4, 3, 1, 0, 1, &result));
    EXPECT_EQ(77u, result);
    /* Panned to the second half: the visible image starts yres rows in. */
    fb.var.yoffset = 3;
    put_565(1, 4, 0x001F);
    EXPECT_TRUE(check_fbdev_pixel("/fake/fb", 0, 0, 0, 0, 1, 1, 3, &result));
    EXPECT_EQ(VORA_TPI_TRUE, result);
    /* A pan beyond the virtual height is refused rather than read past the mapping. */
    fb.var.yoffset = 4;
    // Offset 4 plus 3 visible rows needs 7 rows, and there are 6.
    EXPECT_FALSE(check_fbdev_pixel("/fake/fb", 0, 0, 0, 0, 1, 1, 3, &result));
    EXPECT_FALSE(check_fbdev_pixel("/no/such/fb", 0, 0, 0, 0, 1, 1, 3, &result));
    // The refused checks must have closed the device too, and the failed open must not have led to
    // a close.
    EXPECT_EQ(0, fb.open_count);
    int w = 0, h = 0;
    char path[] = "/fake/fb";
    EXPECT_TRUE(get_fbdev_dimensions(path, &w, &h));
    EXPECT_EQ(4, w);
    EXPECT_EQ(3, h);
}

TEST(TpiEglDummyLayer, WindowPixelsOnTheFrontBuffer)
{
    // The top left pixel is opaque blue under the masks below, colour code 3.
    u32 front[2][2] = {{0xFF0000FFu, 0}, {0, 0}};
    default_dummy_display = {2, 2, 4, 0x00FF0000, 0x0000FF00, 0x000000FF, (vora_tpi_int32)0xFF000000u,
                             reinterpret_cast<vora_tpi_uint8 *>(front)};
    vora_tpi_bool result = 77;
    EXPECT_TRUE(vora_tpi_egl_check_window_pixel(EGL_DEFAULT_DISPLAY, NULL, 0, 0, 3, &result));
    EXPECT_EQ(VORA_TPI_TRUE, result);
    fbdev_window big = {8, 8};
    result = 77;
    // Position (5, 5) is inside the 8 x 8 window but outside the 2 x 2 display.
    EXPECT_FALSE(vora_tpi_egl_check_window_pixel(EGL_DEFAULT_DISPLAY, &big, 5, 5, 3, &result));
    EXPECT_EQ(77u, result);
    int w = 0, h = 0;
    EXPECT_TRUE(_vora_tpi_egl_get_display_dimensions(EGL_DEFAULT_DISPLAY, &w, &h));
    EXPECT_EQ(2, w);
    // The global display points at the local array, so it has to be reset before the array goes
    // out of scope.
    default_dummy_display = dummy_display();
}

} // namespace
