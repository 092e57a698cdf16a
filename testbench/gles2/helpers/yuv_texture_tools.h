// Tools for tests of YUV images: 4:4:4 test pictures from patterns, down-sampling into the stored
// YUV layouts, the reference RGB of a correct conversion, YUV EGL images and helper threads.
#ifndef YUV_TEXTURE_TOOLS_H
#define YUV_TEXTURE_TOOLS_H

#include <stdint.h>

#include "egl/vora_egl_platform.h"
#include "suite.h"

// Declares the helpers that carry a YUV picture from pattern to comparison. A caller fills a
// yuv_image, reduces it with downsample_yuv444, stores it through write_yuv_data_to_image and gets
// reference colours from convert_yuv444_to_rgb. The same helper_yuv_format goes to each of these
// steps, so its format, colorspace and range must stay the same for one picture.
typedef struct yuv_image {
    uint8_t *plane[3];
} yuv_image;

typedef struct helper_yuv_format {
    EGLint format;
    EGLint colorspace;
    EGLint range;
} helper_yuv_format;

typedef struct yuv_values {
    uint8_t l_max;
    uint8_t l_mid;
    uint8_t l_quarter;
    uint8_t l_min;
    uint8_t c_max;
    uint8_t c_mid;
    uint8_t c_min;
} yuv_values;

typedef uint32_t yuv_helper_threadproc(void *start_param);

// Keeps a thread function and its argument together, so that both can be handed over behind one
// pointer.
typedef struct yuv_threadproc_param_wrapper {
    yuv_helper_threadproc *actual_threadproc;
    void *actual_param;
} yuv_threadproc_param_wrapper;

/* The EGL image access interface of the driver. */
typedef struct vora_egl_image vora_egl_image;
extern "C" {
EGLImageKHR vora_egl_image_create(EGLDisplay display, EGLint *attributes);
// Gives the pointer that the map and unmap calls need, so locking comes before mapping. Unlocking
// takes the EGL handle again, so keep both.
vora_egl_image *vora_egl_image_lock_ptr(EGLImageKHR image);
EGLBoolean vora_egl_image_unlock_ptr(EGLImageKHR image);
void *vora_egl_image_map_buffer(vora_egl_image *image, EGLint *attributes);
EGLBoolean vora_egl_image_unmap_buffer(vora_egl_image *image, EGLint *attributes);
}

void get_yuv_values(yuv_values *values, helper_yuv_format *info);
void scale_pattern_to_target(yuv_image *image, int width, int height, uint8_t *pattern_l, uint8_t *pattern_cr,
                             uint8_t *pattern_cb, int pattern_width, int pattern_height);
void generate_yuv444_image_black(yuv_image *image, int width, int height);
void downsample_yuv444(yuv_image *dst, yuv_image *src, EGLint width, EGLint height, helper_yuv_format *info);
void convert_yuv444_to_rgb(float *rgb, yuv_image *yuv, int width, int height, helper_yuv_format *info);
void convert_yuv444_to_rgb_subset(float *rgb, yuv_image *yuv, int width, int height, int pitch, int xoffset,
                                  int yoffset, helper_yuv_format *info);
EGLImageKHR create_egl_image_yuv(suite *s, EGLDisplay dpy, EGLint width, EGLint height, helper_yuv_format *info);
// The pixmap is passed separately because create_egl_image_yuv returns only the image handle.
EGLBoolean destroy_egl_image_yuv(EGLDisplay dpy, EGLImageKHR image, EGLNativePixmapType pixmap);
EGLBoolean write_yuv_data_to_image(EGLImageKHR egl_image, yuv_image *src, EGLint width, EGLint height,
                                   helper_yuv_format *info);
uint32_t yuv_helper_create_thread(suite *s, yuv_helper_threadproc *threadproc, void *start_param);
uint32_t yuv_helper_wait_for_thread(suite *s, uint32_t thread_handle);

#endif
