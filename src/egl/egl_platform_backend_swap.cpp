// The framebuffer pan request.
#include <linux/fb.h>

#include "egl/egl_platform.h"
#include "egl/egl_platform_fbdev_os.h"

// Sends the pan through the installed OS table; ioctl's 0 becomes 1, failure 0.
int egl_platform_backend_swap(int fb_dev, void *var_info)
{
    return 0 == __egl_platform_fbdev_os()->ioctl(fb_dev, FBIOPAN_DISPLAY, var_info) ? 1 : 0;
}
