// Utilities of the pixmap helper tests: byte counting, rectangle checks, and generators of the
// coordinates and rectangles that drive the pixel access.
#ifndef EGL_HELPERS_PIXMAP_TEST_UTILS_H
#define EGL_HELPERS_PIXMAP_TEST_UTILS_H

#include <stddef.h>

#include "egl_helper.h"

typedef EGLBoolean coord_callback(void *context, EGLint x, EGLint y);
typedef EGLBoolean coord_generator(const pixmap_rect *bbox, coord_callback *callback, void *context);
typedef EGLBoolean rect_callback(void *context, const pixmap_rect *area);
typedef EGLBoolean rect_generator(const pixmap_rect *bbox, rect_callback *callback, void *context);

size_t check_bytes(const void *mem, EGLint value, size_t n);
size_t compare_bytes(const void *mem1, const void *mem2, size_t n);
void assert_rect_valid(const pixmap_rect *area);
void assert_rect_within_pixmap(const pixmap_rect *area, const pixmap_spec *pixmap);

coord_generator gen_coords;
coord_generator gen_cc_coords;
coord_generator gen_border_coords;
rect_generator gen_rects;
rect_generator gen_clipped_rects;
rect_generator gen_cc_rects;
rect_generator gen_crazy_rects;

#endif
