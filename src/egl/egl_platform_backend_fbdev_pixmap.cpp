// The framebuffer back end, pixmap side: the rules for native pixmaps.
#include "egl/egl_config.h"
#include "egl/egl_platform.h"

EGLBoolean __egl_platform_pixmap_valid(EGLNativePixmapType pixmap)
{
    if (NULL == pixmap) return EGL_FALSE;
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    return (0 == (p->flags & FBDEV_PIXMAP_DMA_BUF) && NULL != p->data) ? EGL_TRUE : EGL_FALSE;
}

EGLBoolean __egl_platform_pixmap_support_xsm(EGLNativePixmapType pixmap)
{
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    return 0 != (p->flags & (FBDEV_PIXMAP_SUPPORTS_XSM | FBDEV_PIXMAP_DMA_BUF)) ? EGL_TRUE : EGL_FALSE;
}

EGLBoolean __egl_platform_pixmap_config_compatible(EGLNativeDisplayType dpy, EGLNativePixmapType pixmap,
                                                   egl_config *config, EGLBoolean renderable_usage)
{
    (void)dpy;
    (void)renderable_usage;
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    VORA_DEBUG_ASSERT_POINTER(config);
    const fbdev_pixmap *p = static_cast<const fbdev_pixmap *>(pixmap);
    return (p->buffer_size == config->buffer_size && p->red_size == config->red_size &&
            p->green_size == config->green_size && p->blue_size == config->blue_size &&
            p->alpha_size == config->alpha_size && p->luminance_size == config->luminance_size && 0 != p->width &&
            0 != p->height)
               ? EGL_TRUE
               : EGL_FALSE;
}
