// The dummy layer of the EGL platform checks: pixel checks on the front buffer of a display kept
// in memory, described by default_dummy_display.
#include <assert.h>

#include "vora_tpi_egl.h"

dummy_display default_dummy_display;

vora_tpi_bool _vora_tpi_egl_get_display_dimensions(EGLNativeDisplayType native_display, int *width, int *height)
{
    assert(EGL_DEFAULT_DISPLAY == native_display);
    (void)native_display;
    *width = default_dummy_display.width;
    *height = default_dummy_display.height;
    return VORA_TPI_TRUE;
}

EGLNativeDisplayType vora_tpi_egl_get_default_native_display(void)
{
    return EGL_DEFAULT_DISPLAY;
}

vora_tpi_bool vora_tpi_egl_check_window_pixel(EGLNativeDisplayType native_display, EGLNativeWindowType window, int x,
                                              int y, vora_tpi_egl_simple_color color, vora_tpi_bool *result)
{
    assert(EGL_DEFAULT_DISPLAY == native_display);
    int width = 0, height = 0;
    if (NULL != window) {
        const fbdev_window *w = static_cast<const fbdev_window *>(window);
        width = w->width;
        height = w->height;
    } else if (!_vora_tpi_egl_get_display_dimensions(native_display, &width, &height)) {
        return VORA_TPI_FALSE;
    }
    /* The window sits at the display's top-left corner; a pixel off the display is not inside. */
    if (!check_pixel_within_window(x, y, width, height) ||
        !check_pixel_within_window(x, y, default_dummy_display.width, default_dummy_display.height) ||
        NULL == default_dummy_display.front_buffer) {
        return VORA_TPI_FALSE;
    }
    *result = check_pixel(default_dummy_display.front_buffer, (unsigned)default_dummy_display.bytes_per_pixel, 0, 0,
                          (unsigned)x, (unsigned)y, (unsigned)default_dummy_display.width,
                          (unsigned)default_dummy_display.height, (vora_tpi_uint32)default_dummy_display.red_mask,
                          (vora_tpi_uint32)default_dummy_display.green_mask,
                          (vora_tpi_uint32)default_dummy_display.blue_mask,
                          (vora_tpi_uint32)default_dummy_display.alpha_mask, color);
    return VORA_TPI_TRUE;
}
