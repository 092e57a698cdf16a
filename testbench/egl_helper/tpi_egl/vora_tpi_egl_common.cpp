// The common part of the EGL platform checks: configuration choice by exact values and pixel
// checks on a memory image of a framebuffer or on the framebuffer device itself.
#include <assert.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include "vora_tpi_egl.h"

// Answers two questions for tests and platform layers: which EGL configurations carry exact
// attribute values, and whether a pixel shows an expected color. check_fbdev_pixel asks the device
// for its screen layout, maps its memory and hands the visible part to check_pixel, which compares
// one pixel against channel masks built by bitfield_to_mask. check_pixel works on any memory image
// and tests no bounds, so its caller must first confirm the position, normally with
// check_pixel_within_window. The init and shutdown hooks keep no state and just succeed.
vora_tpi_bool _vora_tpi_egl_init_internal(void)
{
    return VORA_TPI_TRUE;
}

vora_tpi_bool _vora_tpi_egl_shutdown_internal(void)
{
    return VORA_TPI_TRUE;
}

// Lets eglChooseConfig filter by min_attribs, then keeps the candidates whose values equal the
// pairs in exact_attribs, an EGL_NONE-terminated list that may be NULL. The second pass is needed
// because EGL treats sizes such as EGL_RED_SIZE as minimums: asking for 5 can also return 8. With
// configs NULL, *num_config receives the full number of matches; otherwise it is the number
// stored, at most config_size.
EGLBoolean vora_tpi_egl_choose_config(EGLDisplay display, const EGLint *min_attribs, const EGLint *exact_attribs,
                                      EGLConfig *configs, EGLint config_size, EGLint *num_config)
{
    if (NULL == num_config) return eglChooseConfig(display, min_attribs, configs, config_size, NULL);
    EGLint count = 0;
    if (EGL_TRUE != eglChooseConfig(display, min_attribs, NULL, 0, &count) || count < 0) return EGL_FALSE;
    // Room for one element is requested even when count is 0, so an empty choice is not mistaken
    // for a failed allocation and ends in EGL_TRUE with 0 matches.
    EGLConfig *all = static_cast<EGLConfig *>(vora_tpi_alloc(sizeof(EGLConfig) * (size_t)(count > 0 ? count : 1)));
    if (NULL == all) return EGL_FALSE;
    EGLint fetched = 0;
    if (EGL_TRUE != eglChooseConfig(display, min_attribs, all, count, &fetched)) {
        vora_tpi_free(all);
        return EGL_FALSE;
    }
    static const EGLint empty[] = {EGL_NONE};
    if (NULL == exact_attribs) exact_attribs = empty;
    EGLint kept = 0;
    for (EGLint i = 0; i < fetched && i < count; ++i) {
        bool match = true;
        for (int a = 0; match && EGL_NONE != exact_attribs[a]; a += 2) {
            const EGLint attribute = exact_attribs[a];
            const EGLint wanted = exact_attribs[a + 1];
            // EGL_DONT_CARE is -1, which is also a real frame buffer level, so EGL_LEVEL is still
            // compared.
            if (EGL_DONT_CARE == wanted && EGL_LEVEL != attribute) continue;
            EGLint value = 0;
            if (EGL_TRUE != eglGetConfigAttrib(display, all[i], attribute, &value)) {
                vora_tpi_free(all);
                return EGL_FALSE;
            }
            match = value == wanted;
        }
        // Matches are packed to the front of the same array. kept never exceeds i, so no unread
        // candidate is overwritten and EGL's sort order survives.
        if (match) all[kept++] = all[i];
    }
    if (NULL != configs) {
        if (kept > config_size) kept = config_size < 0 ? 0 : config_size;
        for (EGLint i = 0; i < kept; ++i) configs[i] = all[i];
    }
    *num_config = kept;
    vora_tpi_free(all);
    return EGL_TRUE;
}

vora_tpi_bool check_pixel_within_window(int pixel_x_pos, int pixel_y_pos, int window_width, int window_height)
{
    return (pixel_x_pos >= 0 && pixel_x_pos < window_width && pixel_y_pos >= 0 && pixel_y_pos < window_height)
               ? VORA_TPI_TRUE
               : VORA_TPI_FALSE;
}

// Expects each component at either full intensity or zero. With masks 0xF800, 0x07E0, 0x001F and
// no alpha, color 9 (red and alpha) matches only the pixel 0xF800. A zero mask satisfies both
// expectations, so a format without alpha passes whether or not the alpha bit is set.
vora_tpi_bool check_pixel(void *visible_framebuffer_start, unsigned int bytes_per_pixel, int window_x_pos,
                          int window_y_pos, unsigned int pixel_x_pos, unsigned int pixel_y_pos,
                          unsigned int framebuffer_width, unsigned int framebuffer_height, vora_tpi_uint32 red_mask,
                          vora_tpi_uint32 green_mask, vora_tpi_uint32 blue_mask, vora_tpi_uint32 alpha_mask,
                          vora_tpi_egl_simple_color color)
{
    (void)framebuffer_height;
    vora_tpi_uint32 pixel = 0;
    assert(bytes_per_pixel <= sizeof(pixel));
    if (bytes_per_pixel > sizeof(pixel)) bytes_per_pixel = sizeof(pixel);
    // The 64-bit sum keeps a negative window position from wrapping when the unsigned pixel offset
    // is added: -10 and 30 give 20.
    const int64_t x = (int64_t)window_x_pos + pixel_x_pos;
    const int64_t y = (int64_t)window_y_pos + pixel_y_pos;
    const unsigned char *p = static_cast<const unsigned char *>(visible_framebuffer_start) +
                             (ptrdiff_t)(bytes_per_pixel * (x + (int64_t)framebuffer_width * y));
    // The byte at the lowest address becomes the least significant one, so 0x00 0xF8 reads as
    // 0xF800 on a host of either byte order.
    for (unsigned int i = 0; i < bytes_per_pixel; ++i) pixel |= (vora_tpi_uint32)p[i] << (8u * i);
    const vora_tpi_uint32 masks[4] = {red_mask, green_mask, blue_mask, alpha_mask};
    static constexpr vora_tpi_egl_simple_color bits[4] = {8, 4, 2, 1};
    for (int c = 0; c < 4; ++c) {
        const vora_tpi_uint32 v = pixel & masks[c];
        if (0 != (color & bits[c]) ? v != masks[c] : v != 0) return VORA_TPI_FALSE;
    }
    return VORA_TPI_TRUE;
}

// Reports the visible resolution, not the virtual one. On failure width and height keep their old
// values.
vora_tpi_bool get_fbdev_dimensions(char *fb_path, int *width, int *height)
{
    int fd = vora_tpi_fbdev_open(fb_path, O_RDWR);
    if (fd < 0) return VORA_TPI_FALSE;
    struct fb_var_screeninfo var;
    memset(&var, 0, sizeof var);
    vora_tpi_bool ok = VORA_TPI_FALSE;
    if (vora_tpi_fbdev_ioctl(fd, FBIOGET_VSCREENINFO, &var) >= 0) {
        *width = (int)var.xres;
        *height = (int)var.yres;
        ok = VORA_TPI_TRUE;
    }
    vora_tpi_fbdev_close(fd);
    return ok;
}

vora_tpi_uint32 bitfield_to_mask(struct fb_bitfield *bf)
{
    // An absent or oversized field yields mask 0, which check_pixel accepts for either
    // expectation.
    if (0 == bf->length || bf->length + bf->offset > 32) return 0;
    // Length 5 at offset 11 gives 31 << 11 = 0xF800. The 64-bit shift keeps length 32 defined.
    return (vora_tpi_uint32)((((uint64_t)1 << bf->length) - 1) << bf->offset);
}

// The return value says whether the pixel could be read, and only then is *result written with the
// outcome of the comparison. Platform layers cast int coordinates to unsigned, so -1 arrives as
// 4294967295 and fails the INT32_MAX test.
vora_tpi_bool check_fbdev_pixel(const char *fb_path, int window_x_pos, int window_y_pos, unsigned int window_width,
                                unsigned int window_height, unsigned int pixel_x_pos, unsigned int pixel_y_pos,
                                vora_tpi_egl_simple_color color, vora_tpi_bool *result)
{
    int fd = vora_tpi_fbdev_open(fb_path, O_RDONLY);
    if (fd < 0) return VORA_TPI_FALSE;
    vora_tpi_bool ok = VORA_TPI_FALSE;
    struct fb_var_screeninfo var;
    memset(&var, 0, sizeof var);
    if (vora_tpi_fbdev_ioctl(fd, FBIOGET_VSCREENINFO, &var) >= 0) {
        // Both sizes 0 stand for a window covering the screen, which the framebuffer layer passes
        // for a NULL window.
        if (0 == window_width && 0 == window_height) {
            window_width = var.xres;
            window_height = var.yres;
        }
        const int64_t screen_x = (int64_t)window_x_pos + pixel_x_pos;
        const int64_t screen_y = (int64_t)window_y_pos + pixel_y_pos;
        const size_t bytes = var.bits_per_pixel / 8u;
        /* The pixel must lie inside the window and, wherever the window is, on the visible screen. */
        if (pixel_x_pos <= INT32_MAX && pixel_y_pos <= INT32_MAX && window_width <= INT32_MAX &&
            window_height <= INT32_MAX &&
            check_pixel_within_window((int)pixel_x_pos, (int)pixel_y_pos, (int)window_width, (int)window_height) &&
            screen_x >= 0 && screen_x < (int64_t)var.xres && screen_y >= 0 && screen_y < (int64_t)var.yres &&
            bytes >= 1 && bytes <= 4 && (uint64_t)var.yoffset + var.yres <= var.yres_virtual) {
            // The mapping spans the virtual height because yoffset may place the visible rows
            // further down: with yres 480, yres_virtual 960 and yoffset 480 they are the second
            // half.
            const size_t length = (size_t)var.xres * var.yres_virtual * bytes;
            void *map = vora_tpi_fbdev_mmap(length, PROT_READ, fd);
            if (MAP_FAILED != map && NULL != map) {
                unsigned char *visible = static_cast<unsigned char *>(map) + (size_t)var.yoffset * var.xres * bytes;
                *result = check_pixel(visible, (unsigned)bytes, window_x_pos, window_y_pos, pixel_x_pos, pixel_y_pos,
                                      var.xres, var.yres, bitfield_to_mask(&var.red), bitfield_to_mask(&var.green),
                                      bitfield_to_mask(&var.blue), bitfield_to_mask(&var.transp), color);
                vora_tpi_fbdev_munmap(map, length);
                ok = VORA_TPI_TRUE;
            }
        }
    }
    vora_tpi_fbdev_close(fd);
    return ok;
}
