// The EGL side of the test platform interface: native windows and pixmaps for EGL, configuration
// choice by exact attribute values, and pixel checks on what a display shows. The common part
// works on memory images and the framebuffer device; one platform layer (framebuffer, X11 or a
// display kept in memory) supplies the rest.
#ifndef VORA_TPI_EGL_H
#define VORA_TPI_EGL_H

#include <linux/fb.h>

#include "egl/vora_egl_platform.h"
#include "vora_tpi.h"

/* Components expected at full intensity: 8 red, 4 green, 2 blue, 1 alpha; a clear bit means 0. */
typedef vora_tpi_uint8 vora_tpi_egl_simple_color;

typedef enum vora_tpi_egl_pixmap_format {
    VORA_TPI_EGL_PIXMAP_FORMAT_YV12 = 0,
    VORA_TPI_EGL_PIXMAP_FORMAT_NV21 = 1,
    VORA_TPI_EGL_PIXMAP_FORMAT_YUYV = 2
} vora_tpi_egl_pixmap_format;

/* A display kept in memory, described for the dummy layer. */
typedef struct dummy_display {
    vora_tpi_int32 width;
    vora_tpi_int32 height;
    vora_tpi_int32 bytes_per_pixel;
    vora_tpi_int32 red_mask;
    vora_tpi_int32 green_mask;
    vora_tpi_int32 blue_mask;
    vora_tpi_int32 alpha_mask;
    vora_tpi_uint8 *front_buffer;
} dummy_display;

extern dummy_display default_dummy_display;

/* Common part. */
vora_tpi_bool _vora_tpi_egl_init_internal(void);
vora_tpi_bool _vora_tpi_egl_shutdown_internal(void);
EGLBoolean vora_tpi_egl_choose_config(EGLDisplay display, const EGLint *min_attribs, const EGLint *exact_attribs,
                                      EGLConfig *configs, EGLint config_size, EGLint *num_config);
vora_tpi_bool check_pixel_within_window(int pixel_x_pos, int pixel_y_pos, int window_width, int window_height);
vora_tpi_bool check_pixel(void *visible_framebuffer_start, unsigned int bytes_per_pixel, int window_x_pos,
                          int window_y_pos, unsigned int pixel_x_pos, unsigned int pixel_y_pos,
                          unsigned int framebuffer_width, unsigned int framebuffer_height, vora_tpi_uint32 red_mask,
                          vora_tpi_uint32 green_mask, vora_tpi_uint32 blue_mask, vora_tpi_uint32 alpha_mask,
                          vora_tpi_egl_simple_color color);

/* Framebuffer common part. */
vora_tpi_bool get_fbdev_dimensions(char *fb_path, int *width, int *height);
vora_tpi_uint32 bitfield_to_mask(struct fb_bitfield *bf);
vora_tpi_bool check_fbdev_pixel(const char *fb_path, int window_x_pos, int window_y_pos, unsigned int window_width,
                                unsigned int window_height, unsigned int pixel_x_pos, unsigned int pixel_y_pos,
                                vora_tpi_egl_simple_color color, vora_tpi_bool *result);

/* Framebuffer device access of the framebuffer common part (a separate unit, so tests can link
 * their own device). */
int vora_tpi_fbdev_open(const char *path, int flags);
int vora_tpi_fbdev_ioctl(int fd, unsigned long request, void *arg);
void *vora_tpi_fbdev_mmap(size_t length, int prot, int fd);
int vora_tpi_fbdev_munmap(void *addr, size_t length);
int vora_tpi_fbdev_close(int fd);

/* Platform layer. */
vora_tpi_bool _vora_tpi_egl_get_display_dimensions(EGLNativeDisplayType native_display, int *width, int *height);
EGLNativeDisplayType vora_tpi_egl_get_default_native_display(void);
vora_tpi_bool vora_tpi_egl_check_window_pixel(EGLNativeDisplayType native_display, EGLNativeWindowType window, int x,
                                              int y, vora_tpi_egl_simple_color color, vora_tpi_bool *result);

/* X11 layer only. */
vora_tpi_bool vora_tpi_egl_init(void);
vora_tpi_bool vora_tpi_egl_shutdown(void);
vora_tpi_bool vora_tpi_egl_get_invalid_native_display(EGLNativeDisplayType *display);
EGLint vora_tpi_egl_get_pixmap_type(void);
vora_tpi_bool vora_tpi_egl_create_window(EGLNativeDisplayType native_display, int width, int height,
                                         EGLDisplay display, EGLConfig config, EGLNativeWindowType *window);
vora_tpi_bool vora_tpi_egl_create_fullscreen_window(EGLNativeDisplayType native_display, EGLDisplay display,
                                                    EGLConfig config, EGLNativeWindowType *window);
vora_tpi_bool vora_tpi_egl_resize_window(EGLNativeDisplayType native_display, EGLNativeWindowType *window, int width,
                                         int height, EGLDisplay egl_display, EGLConfig config);
vora_tpi_bool vora_tpi_egl_destroy_window(EGLNativeDisplayType native_display, EGLNativeWindowType window);
vora_tpi_bool vora_tpi_egl_get_window_dimensions(EGLNativeDisplayType native_display, EGLNativeWindowType window,
                                                 int *width, int *height);
vora_tpi_bool vora_tpi_egl_create_pixmap(EGLNativeDisplayType native_display, int width, int height,
                                         EGLDisplay display, EGLConfig config, EGLNativePixmapType *pixmap);
vora_tpi_bool vora_tpi_egl_destroy_pixmap(EGLNativeDisplayType native_display, EGLNativePixmapType pixmap);
vora_tpi_bool vora_tpi_egl_fill_pixmap(EGLNativeDisplayType native_display, EGLNativePixmapType pixmap,
                                       vora_tpi_egl_simple_color color, int to_fill);
vora_tpi_bool vora_tpi_egl_check_pixmap_pixel(EGLNativeDisplayType native_display, EGLNativePixmapType pixmap, int x,
                                              int y, vora_tpi_egl_simple_color color, vora_tpi_bool *result);
vora_tpi_bool vora_tpi_egl_create_external_pixmap(EGLNativeDisplayType native_display, int width, int height,
                                                  vora_tpi_egl_pixmap_format format, EGLNativePixmapType *pixmap);
vora_tpi_bool vora_tpi_egl_load_pixmap(EGLNativeDisplayType native_display, const char *filename,
                                       EGLNativePixmapType *pixmap);

#endif
