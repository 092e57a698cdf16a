// EGL images: the lookups and releases that the rest of EGL uses. Images are made from native
// pixmaps through the pixmap side of the back end, which this build does not have yet: creation
// reports its error after the argument checks.
#include "egl/egl_image.h"

#include "egl/egl_handle.h"
#include "egl/egl_misc.h"

EGLImageKHR _egl_create_image_KHR(EGLDisplay dpy, EGLContext ctx, EGLenum target, EGLClientBuffer buffer,
                                  EGLint *attr_list, void *thread_state, void *buffer_data)
{
    (void)buffer;
    (void)attr_list;
    (void)buffer_data;
    __egl_thread_state *state = static_cast<__egl_thread_state *>(thread_state);
    if (NULL == __egl_get_check_display(dpy, state)) return EGL_NO_IMAGE_KHR;
    if (EGL_NATIVE_PIXMAP_KHR != target || EGL_NO_CONTEXT != ctx) {
        __egl_set_error(EGL_BAD_PARAMETER, state);
        return EGL_NO_IMAGE_KHR;
    }
    __egl_set_error(EGL_BAD_ALLOC, state);
    return EGL_NO_IMAGE_KHR;
}

EGLBoolean _egl_destroy_image_KHR(EGLDisplay dpy, EGLImageKHR image, void *thread_state)
{
    __egl_thread_state *state = static_cast<__egl_thread_state *>(thread_state);
    if (NULL == __egl_get_check_display(dpy, state)) return EGL_FALSE;
    egl_image *record = __egl_get_check_image(image, state);
    if (NULL == record) return EGL_FALSE;
    (void)_egl_destroy_image(record, EGL_FALSE);
    return EGL_TRUE;
}

EGLBoolean _egl_destroy_image(egl_image *image, EGLBoolean force_release)
{
    (void)force_release;
    image->is_valid = EGL_FALSE;
    (void)__egl_remove_image_handle(image);
    if (NULL != image->lock) _vora_sys_lock_destroy(image->lock);
    _vora_sys_free(image->prop);
    _vora_sys_free(image);
    return EGL_TRUE;
}

egl_image *__egl_get_image_ptr_implicit(EGLImageKHR image_handle, EGLint usage)
{
    (void)usage;
    egl_image *image = __egl_get_image_ptr(image_handle);
    if (NULL == image || EGL_TRUE != image->is_valid) return NULL;
    return image;
}
