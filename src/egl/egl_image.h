// EGL images (EGL_KHR_image_base, EGL_KHR_image_pixmap).
#ifndef VORA_EGL_IMAGE_H
#define VORA_EGL_IMAGE_H

#include "egl/egl_common.h"
#include "egl/egl_thread.h"

// Defines the record behind an EGL image handle and declares the calls that create, lock, look up
// and destroy it. The record owns a separately allocated property block and a lock, and refers to
// the vora_image that holds the surfaces. Creation fills the record before adding its handle, and
// _egl_destroy_image must obtain the lock before it frees anything through _egl_release_image.
typedef struct egl_image_properties {
    EGLint data_type;
    EGLint element_type;
    EGLint num_components;
    EGLint compression_type;
    EGLint min_bits[4];
    EGLint min_samples;
    EGLint image_format;
    EGLint colorspace;
    EGLint colorrange;
    EGLint alpha_format;
    EGLint premult_order;
    EGLint opengl_usage;
    EGLint openvg_usage;
    EGLint miplevels;
    EGLint layout;
} egl_image_properties;

typedef struct egl_surface_lock_item {
    void *data;
} egl_surface_lock_item;

typedef struct egl_image {
    EGLenum target;
    // Non-NULL on a pixmap image means there is still a mapping to undo; destruction clears it.
    EGLClientBuffer buffer;
    EGLDisplay display_handle;
    EGLContext context_handle;
    EGLBoolean is_pixmap;
    // Turns false when the application destroys the image, even if a held lock keeps the record in
    // memory.
    EGLBoolean is_valid;
    egl_image_properties *prop;
    vora_lock_handle lock;
    // NULL until the pixels exist and again once destruction has detached them, so test it before
    // use.
    struct vora_image *image_vora;
    // Holds -1 while no session is open.
    s32 current_session_id;
    egl_surface_lock_item lock_item;
    void *data;
} egl_image;

EGLImageKHR _egl_create_image_KHR(EGLDisplay dpy, EGLContext ctx, EGLenum target, EGLClientBuffer buffer,
                                  EGLint *attr_list, void *thread_state, void *buffer_data);
EGLBoolean _egl_destroy_image_KHR(EGLDisplay dpy, EGLImageKHR image, void *thread_state);
EGLBoolean _egl_destroy_image(egl_image *image, EGLBoolean force_release);
egl_image *__egl_get_image_ptr_implicit(EGLImageKHR image_handle, EGLint usage);
struct egl_display;
struct egl_context;
egl_image *_egl_create_image_KHR_pixmap(struct egl_display *display, struct egl_context *context,
                                        EGLClientBuffer buffer, EGLint *attr_list, void *thread_state);
EGLImageKHR _egl_create_image_internal(EGLDisplay dpy, egl_image_properties *properties, EGLint width, EGLint height,
                                       void *thread_state);
egl_image *_egl_create_image(void);
void _egl_release_image(egl_image *image);
EGLBoolean _egl_image_is_sibling(struct egl_display *display, struct egl_context *context, EGLClientBuffer buffer,
                                 EGLenum target, void *thread_state);
void _egl_image_set_default_properties(egl_image_properties *prop);
EGLBoolean __egl_lock_image(egl_image *image);
EGLBoolean __egl_unlock_image(egl_image *image);

#endif
