// The framebuffer layer of the EGL platform checks: the default display is "/dev/fb0" and native
// windows are fbdev_window records placed at the top-left corner of the screen.
#include "vora_tpi_egl.h"

vora_tpi_bool _vora_tpi_egl_get_display_dimensions(EGLNativeDisplayType native_display, int *width, int *height)
{
    (void)native_display;
    char path[] = "/dev/fb0";
    return get_fbdev_dimensions(path, width, height);
}

EGLNativeDisplayType vora_tpi_egl_get_default_native_display(void)
{
    return EGL_DEFAULT_DISPLAY;
}

vora_tpi_bool vora_tpi_egl_check_window_pixel(EGLNativeDisplayType native_display, EGLNativeWindowType window, int x,
                                              int y, vora_tpi_egl_simple_color color, vora_tpi_bool *result)
{
    (void)native_display;
    const fbdev_window *w = static_cast<const fbdev_window *>(window);
    const unsigned width = NULL != w ? w->width : 0u;
    const unsigned height = NULL != w ? w->height : 0u;
    return check_fbdev_pixel("/dev/fb0", 0, 0, width, height, (unsigned)x, (unsigned)y, color, result);
}
