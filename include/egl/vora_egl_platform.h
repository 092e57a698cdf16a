// The framebuffer platform's native types for EGL applications, and the EGL enumerants that the
// system's Khronos headers do not carry. Native window and pixmap handles are plain pointers
// (EGL_NO_PLATFORM_SPECIFIC_TYPES); a window handle points to an fbdev_window, a pixmap handle to
// an fbdev_pixmap, and the native display is a display number (only 0, the default, exists).
#ifndef VORA_EGL_PLATFORM_H
#define VORA_EGL_PLATFORM_H

#ifndef EGL_NO_PLATFORM_SPECIFIC_TYPES
#define EGL_NO_PLATFORM_SPECIFIC_TYPES 1
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "base/vora_types.h"

VORA_C_BEGIN

/* A native window: the size of the area the application draws into. */
typedef struct fbdev_window {
    u16 width;
    u16 height;
} fbdev_window;

typedef enum fbdev_pixmap_flags {
    FBDEV_PIXMAP_DEFAULT = 0,
    FBDEV_PIXMAP_SUPPORTS_XSM = 1,
    FBDEV_PIXMAP_ALPHA_FORMAT_PRE = 2,
    FBDEV_PIXMAP_COLORSPACE_sRGB = 4,
    FBDEV_PIXMAP_EGL_MEMORY = 8,
    FBDEV_PIXMAP_DMA_BUF = 16
} fbdev_pixmap_flags;

/* A native pixmap: the application's description of pixels in its own memory. */
typedef struct fbdev_pixmap {
    u32 height;
    u32 width;
    u32 bytes_per_pixel;
    u8 buffer_size;
    u8 red_size;
    u8 green_size;
    u8 blue_size;
    u8 alpha_size;
    u8 luminance_size;
    fbdev_pixmap_flags flags;
    u16 *data;
    u32 format;
} fbdev_pixmap;

VORA_C_END

/* Configuration attribute of EGL 1.0 and 1.1, refused by this implementation. */
#ifndef EGL_PRESERVED_RESOURCES
#define EGL_PRESERVED_RESOURCES 0x3030
#endif

#endif
