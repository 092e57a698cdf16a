// Pixel access on native pixmaps through their CPU view: single pixels, plain fills, tiled copies
// and per-pixel fills, all clipped to the pixmap.
#ifndef EGL_HELPERS_PIXMAP_H
#define EGL_HELPERS_PIXMAP_H

#include "egl_helper.h"

/* A rectangle in pixmap coordinates; x and y may be negative, negative sizes are refused. */
typedef struct pixmap_rect {
    EGLint x;
    EGLint y;
    EGLint width;
    EGLint height;
} pixmap_rect;

typedef u32 pixmap_fill_callback(void *context, EGLint x, EGLint y);

/* A per-pixel source: values in layout `format` for source coordinates. */
typedef struct pixmap_fill {
    display_format format;
    pixmap_fill_callback *get_pixel;
    void *context;
} pixmap_fill;

typedef enum warn_condition {
    CONDITION_READ_ALPHA = 0,
    CONDITION_WRITE_ALPHA = 1,
    CONDITION_INCOMPATIBLE_FORMAT = 2,
    CONDITION_RECT_BAD_SIZE = 3,
    CONDITION_PIXMAP_BAD_SIZE = 4,
    CONDITION_LAST = 5
} warn_condition;

EGLBoolean egl_helper_create_nativepixmap(suite *test_suite, u32 width, u32 height, display_format format,
                                          EGLNativePixmapType *pixmap);
EGLBoolean egl_helper_create_nativepixmap_xsm(suite *test_suite, u32 width, u32 height, display_format format,
                                              EGLNativePixmapType *pixmap);
u32 egl_helper_nativepixmap_get_pixel(const pixmap_spec *src, EGLint x, EGLint y, display_format format);
void egl_helper_nativepixmap_write_pixel(const pixmap_spec *dst, EGLint x, EGLint y, u32 pixel_value,
                                         display_format format);
void egl_helper_nativepixmap_plain_fill(const pixmap_spec *dst, const pixmap_rect *area, u32 pixel_value,
                                        display_format format);
void egl_helper_nativepixmap_copy(const pixmap_spec *dst, const pixmap_rect *area, const pixmap_spec *src);
void egl_helper_nativepixmap_custom_fill(const pixmap_spec *dst, const pixmap_rect *area, const pixmap_fill *filler);

#endif
