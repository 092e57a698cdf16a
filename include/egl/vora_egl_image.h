/* The image access interface: create EGL images of a given size and format, lock one for
 * exclusive use, map a plane and mip level of it for CPU access, query it, and coordinate with the
 * GPU through its shared-use flag. Every call leaves a code of its own for the calling thread,
 * read with vora_egl_image_get_error. */
#ifndef VORA_EGL_IMAGE_PUBLIC_H
#define VORA_EGL_IMAGE_PUBLIC_H

#include "egl/vora_egl_platform.h"

VORA_C_BEGIN

typedef void vora_egl_image;

/* A fixed underlying type in C++, so that any value an application passes is one the call may
 * check and refuse. */
typedef enum vora_egl_image_version
#ifdef __cplusplus
    : int
#endif
{
    VORA_EGL_IMAGE_VERSION_1_0 = 1,
    VORA_EGL_IMAGE_VERSION_HEAD = 1
} vora_egl_image_version;

#define VORA_EGL_IMAGE_SUCCESS 0x4001
#define VORA_EGL_IMAGE_BAD_IMAGE 0x4002
#define VORA_EGL_IMAGE_BAD_LOCK 0x4003
#define VORA_EGL_IMAGE_BAD_MAP 0x4004
#define VORA_EGL_IMAGE_BAD_ACCESS 0x4005
#define VORA_EGL_IMAGE_BAD_ATTRIBUTE 0x4006
#define VORA_EGL_IMAGE_IN_USE 0x4007
#define VORA_EGL_IMAGE_BAD_PARAMETER 0x4008
#define VORA_EGL_IMAGE_BAD_POINTER 0x4009
#define VORA_EGL_IMAGE_SYNC_TIMEOUT 0x4010
#define VORA_EGL_IMAGE_BAD_VERSION 0x4011
#define VORA_EGL_IMAGE_BAD_ALLOC 0x4012

/* Buffer selection. */
#define VORA_EGL_IMAGE_MIPLEVEL 0xFA
#define VORA_EGL_IMAGE_PLANE 0xFB
#define VORA_EGL_IMAGE_ACCESS_MODE 0xFC
#define VORA_EGL_IMAGE_PLANE_BASE 0x100

/* Creation. */
#define VORA_EGL_IMAGE_LAYOUT 0xF3
#define VORA_EGL_IMAGE_COLORSPACE 0xF4
#define VORA_EGL_IMAGE_RANGE 0xF5
#define VORA_EGL_IMAGE_FORMAT 0xF6
#define VORA_EGL_IMAGE_ALPHA_FORMAT 0xF7
#define VORA_EGL_IMAGE_WIDTH 0xF8
#define VORA_EGL_IMAGE_HEIGHT 0xF9
#define VORA_EGL_IMAGE_ALLOC_DATA 0xFA
#define VORA_EGL_IMAGE_RED_SIZE 0x1000
#define VORA_EGL_IMAGE_GREEN_SIZE 0x1001
#define VORA_EGL_IMAGE_BLUE_SIZE 0x1002
#define VORA_EGL_IMAGE_ALPHA_SIZE 0x1003

#define VORA_EGL_IMAGE_LAYOUT_LINEAR 0x110
#define VORA_EGL_IMAGE_LAYOUT_BLOCK_INTERLEAVED 0x112

VORA_EXPORT EGLBoolean vora_egl_image_init(vora_egl_image_version version);
VORA_EXPORT EGLint vora_egl_image_get_error(void);
VORA_EXPORT EGLImageKHR vora_egl_image_create(EGLDisplay display, EGLint *attribs);
VORA_EXPORT EGLBoolean vora_egl_image_destroy(EGLImageKHR image);
VORA_EXPORT vora_egl_image *vora_egl_image_lock_ptr(EGLImageKHR image);
VORA_EXPORT EGLBoolean vora_egl_image_unlock_ptr(EGLImageKHR image);
VORA_EXPORT void *vora_egl_image_map_buffer(vora_egl_image *image, EGLint *attribs);
VORA_EXPORT EGLBoolean vora_egl_image_unmap_buffer(vora_egl_image *image, EGLint *attribs);
VORA_EXPORT EGLBoolean vora_egl_image_set_data(vora_egl_image *image, EGLint *attribs, void *data);
VORA_EXPORT EGLBoolean vora_egl_image_get_width(vora_egl_image *image, EGLint *width);
VORA_EXPORT EGLBoolean vora_egl_image_get_height(vora_egl_image *image, EGLint *height);
VORA_EXPORT EGLBoolean vora_egl_image_get_format(vora_egl_image *image, EGLint *format);
VORA_EXPORT EGLBoolean vora_egl_image_get_miplevels(vora_egl_image *image, EGLint *miplevels);
VORA_EXPORT EGLBoolean vora_egl_image_get_buffer_width(vora_egl_image *image, EGLint *attribs, EGLint *width);
VORA_EXPORT EGLBoolean vora_egl_image_get_buffer_height(vora_egl_image *image, EGLint *attribs, EGLint *height);
VORA_EXPORT EGLBoolean vora_egl_image_get_buffer_layout(vora_egl_image *image, EGLint *attribs, EGLint *layout);
VORA_EXPORT EGLBoolean vora_egl_image_get_buffer_secure_id(vora_egl_image *image, EGLint *attribs, EGLint *secure_id);
VORA_EXPORT EGLBoolean vora_egl_image_create_sync(vora_egl_image *image);
VORA_EXPORT EGLBoolean vora_egl_image_set_sync(vora_egl_image *image);
VORA_EXPORT EGLBoolean vora_egl_image_unset_sync(vora_egl_image *image);
VORA_EXPORT EGLBoolean vora_egl_image_wait_sync(vora_egl_image *image);

VORA_C_END

#endif
