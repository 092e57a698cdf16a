// The framebuffer back end, window side: the rules for native windows.
#include "egl/egl_platform.h"

EGLBoolean __egl_platform_window_valid(EGLNativeDisplayType dpy, EGLNativeWindowType win)
{
    (void)dpy;
    if (NULL == win) return EGL_FALSE;
    const fbdev_window *window = static_cast<const fbdev_window *>(win);
    return (window->width >= 1 && window->width <= 4096 && window->height >= 1 && window->height <= 4096) ? EGL_TRUE
                                                                                                           : EGL_FALSE;
}
