// EGL images: images of native pixmaps (eglCreateImageKHR) and of a size and property list (the
// image access interface), their exclusive-use lock and their destruction, which leaves a locked
// image to the side that unlocks it.
#include "egl/egl_image.h"

#include "egl/egl_config.h"
#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_main.h"
#include "egl/egl_misc.h"
#include "egl/egl_platform.h"
#include "egl/egl_surface.h"
#include "shared/vora_image.h"
#include "shared/vora_pixel_format.h"
#include "shared/vora_surface.h"
#include "shared/vora_surface_specifier.h"

namespace {

// Gives NULL while no vora_image is attached, as in a record fresh from _egl_create_image or one
// whose mapping failed. The lock, unlock and destroy paths can therefore run on a half-built
// image.
vora_surface *main_surface(egl_image *image)
{
    return NULL != image->image_vora ? image->image_vora->pixel_buffer[0][0] : NULL;
}

// The event is raised with the surface's access lock held, and mem_ref is read inside that lock
// too, so the callback gets the memory reference current at that moment. A NULL surface means
// there is nobody to notify.
void trigger_under_access_lock(vora_surface *surface, vora_surface_event event)
{
    if (NULL == surface) return;
    _vora_surface_access_lock(surface);
    _vora_surface_trigger_event(surface, surface->mem_ref, event);
    _vora_surface_access_unlock(surface);
}

// Only the texture update callback receives the pixmap as its data; the others are registered with
// NULL. The pixmap handle is kept by the surface for later events, not just used during this call.
void register_tracking_callbacks(vora_surface *surface, EGLClientBuffer pixmap)
{
    _vora_surface_set_event_callback(surface, VORA_SURFACE_EVENT_UPDATE_TEXTURE, _egl_surface_update_texture_callback,
                                     pixmap);
    _vora_surface_set_event_callback(surface, VORA_SURFACE_EVENT_GPU_READ, _egl_surface_gpu_read_callback, NULL);
    _vora_surface_set_event_callback(surface, VORA_SURFACE_EVENT_GPU_READ_DONE, _egl_surface_gpu_read_done_callback,
                                     NULL);
    _vora_surface_set_event_callback(surface, VORA_SURFACE_EVENT_CPU_ACCESS, _egl_surface_cpu_access_callback, NULL);
    _vora_surface_set_event_callback(surface, VORA_SURFACE_EVENT_CPU_ACCESS_DONE,
                                     _egl_surface_cpu_access_done_callback, NULL);
    _vora_surface_set_event_callback(surface, VORA_SURFACE_EVENT_GPU_WRITE, _egl_surface_gpu_write_callback, NULL);
    _vora_surface_set_event_callback(surface, VORA_SURFACE_EVENT_GPU_WRITE_DONE,
                                     _egl_surface_gpu_write_done_callback, NULL);
}

} // namespace

// Writes only some of the fields. The others keep their old values, which are zero for a block
// that comes straight from _egl_create_image. Four components of at least 8 bits each ask for 32
// bits per pixel.
void _egl_image_set_default_properties(egl_image_properties *prop)
{
    VORA_DEBUG_ASSERT_POINTER(prop);
    prop->num_components = 4;
    for (int i = 0; i < 4; ++i) prop->min_bits[i] = 8;
    prop->image_format = EGL_NONE;
    prop->colorspace = 0x30EC;
    prop->colorrange = 0x30F9;
    prop->alpha_format = EGL_ALPHA_FORMAT_PRE;
    prop->miplevels = 1;
}

// Returns a complete record or NULL, with no handle and no pixels yet. It sets no EGL error, so a
// caller that wants EGL_BAD_ALLOC reported must set it.
egl_image *_egl_create_image(void)
{
    egl_image *image = static_cast<egl_image *>(_vora_sys_calloc(1, sizeof(egl_image)));
    if (NULL == image) return NULL;
    image->is_valid = EGL_TRUE;
    // The zero left by calloc could pass for a session number, so -1 marks that none is open.
    // _egl_destroy_image puts the same value back.
    image->current_session_id = -1;
    image->prop = static_cast<egl_image_properties *>(_vora_sys_calloc(1, sizeof(egl_image_properties)));
    image->lock = _vora_sys_lock_create();
    // Either allocation can fail alone, so the lock is tested before it is destroyed. The record
    // goes last because both pointers are read from it.
    if (NULL == image->prop || NULL == image->lock) {
        if (NULL != image->lock) _vora_sys_lock_destroy(image->lock);
        _vora_sys_free(image->prop);
        _vora_sys_free(image);
        return NULL;
    }
    return image;
}

// Frees the record, its properties and its lock, but not image_vora, which _egl_destroy_image
// detaches and drops beforehand. The handle is removed first so that a lookup cannot return a
// record already freed. The lock must not be held on entry.
void _egl_release_image(egl_image *image)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    (void)__egl_remove_image_handle(image);
    _vora_sys_free(image->prop);
    _vora_sys_lock_destroy(image->lock);
    _vora_sys_free(image);
}

// Never waits: if the lock is taken, the caller gets EGL_FALSE at once and no event is raised.
// After EGL_TRUE the caller owes one __egl_unlock_image, which raises the matching done event.
EGLBoolean __egl_lock_image(egl_image *image)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    if (VORA_ERR_NO_ERROR != _vora_sys_lock_try_lock(image->lock)) return EGL_FALSE;
    trigger_under_access_lock(main_surface(image), VORA_SURFACE_EVENT_CPU_ACCESS);
    return EGL_TRUE;
}

EGLBoolean __egl_unlock_image(egl_image *image)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    // The try-lock serves as a test. Success means the lock was free and is now held here; failure
    // means it was held already. Either way it is held at this point, so the single unlock below
    // fits both cases.
    const EGLBoolean was_locked = VORA_ERR_NO_ERROR == _vora_sys_lock_try_lock(image->lock) ? EGL_FALSE : EGL_TRUE;
    trigger_under_access_lock(main_surface(image), VORA_SURFACE_EVENT_CPU_ACCESS_DONE);
    _vora_sys_lock_unlock(image->lock);
    return was_locked;
}

// Returns EGL_FALSE when the image is still locked; the record, its handle and image_vora then
// stay, though the pixmap is already unmapped and the sessions are closed. After EGL_TRUE the
// pointer is dead and must not be used.
EGLBoolean _egl_destroy_image(egl_image *image, EGLBoolean force_release)
{
    VORA_DEBUG_ASSERT_POINTER(image);
    // Clearing buffer after the unmap keeps a second destroy call from unmapping twice. It also
    // stops _egl_image_is_sibling from matching this pixmap, even if the record outlives this
    // call.
    if (EGL_NATIVE_PIXMAP_KHR == image->target && NULL != image->buffer) {
        __egl_platform_unmap_pixmap(image->buffer, image);
        image->buffer = NULL;
    }
    (void)vora_image_unlock_all_sessions(image->image_vora);
    image->current_session_id = -1;
    // A forced release gives up whatever lock is held, so that the try-lock below can succeed.
    if (EGL_TRUE == force_release) (void)__egl_unlock_image(image);
    if (VORA_ERR_NO_ERROR != _vora_sys_lock_try_lock(image->lock)) return EGL_FALSE;

    vora_image *vimage = image->image_vora;
    trigger_under_access_lock(main_surface(image), VORA_SURFACE_EVENT_CPU_ACCESS_DONE);
    // The pointer is detached while the lock is held and the references are dropped after the
    // unlock, through the local copy. Whoever takes the lock next finds NULL instead of an image
    // being torn down.
    image->image_vora = NULL;
    _vora_sys_lock_unlock(image->lock);
    if (NULL != vimage) {
        // The surfaces are reached through vimage, so their references go before the one that may
        // free vimage itself.
        vora_image_deref_surfaces(vimage);
        (void)vora_image_deref(vimage);
    }
    _egl_release_image(image);
    return EGL_TRUE;
}

// Tells whether a listed image already uses this buffer for the same target. The list hangs off
// the main context, so images of other displays count too, and both target and buffer must match.
EGLBoolean _egl_image_is_sibling(egl_display *display, egl_context *context, EGLClientBuffer buffer, EGLenum target,
                                 void *thread_state)
{
    (void)display;
    (void)context;
    (void)thread_state;
    __egl_main_context *egl = __egl_get_main_context();
    VORA_DEBUG_ASSERT_POINTER(egl);
    vora_named_list *list = egl->egl_images;
    VORA_DEBUG_ASSERT_POINTER(list);
    EGLBoolean found = EGL_FALSE;
    // Held for the whole walk, because the iterator and the items it returns depend on the list
    // staying unchanged. The loop ends through its condition, not a return, so the unlock is
    // always reached.
    __vora_named_list_lock(list);
    u32 iterator = 0;
    for (void *item = __vora_named_list_iterate_begin(list, &iterator); NULL != item && EGL_FALSE == found;
         item = __vora_named_list_iterate_next(list, &iterator)) {
        const egl_image *image = static_cast<const egl_image *>(item);
        if (image->target == target && image->buffer == buffer) found = EGL_TRUE;
    }
    __vora_named_list_unlock(list);
    return found;
}

// All checks come before the allocation, so a refused request has nothing to undo. The returned
// image is mapped but has no target, display or handle yet; _egl_create_image_KHR fills those in.
egl_image *_egl_create_image_KHR_pixmap(egl_display *display, egl_context *context, EGLClientBuffer buffer,
                                        EGLint *attr_list, void *thread_state)
{
    __egl_thread_state *state = static_cast<__egl_thread_state *>(thread_state);
    EGLNativePixmapType pixmap = static_cast<EGLNativePixmapType>(buffer);
    if (EGL_TRUE != __egl_platform_pixmap_valid(pixmap) ||
        EGL_TRUE != __egl_platform_pixmap_egl_image_compatible(pixmap, context) ||
        EGL_TRUE != _egl_config_support_pixmap(display, pixmap)) {
        __egl_set_error(EGL_BAD_PARAMETER, state);
        return NULL;
    }
    if (EGL_TRUE == _egl_image_is_sibling(display, context, buffer, EGL_NATIVE_PIXMAP_KHR, thread_state)) {
        __egl_set_error(EGL_BAD_ACCESS, state);
        return NULL;
    }
    if (NULL != attr_list) {
        // Attributes come in name and value pairs ended by EGL_NONE. For {
        // EGL_IMAGE_PRESERVED_KHR, EGL_TRUE, EGL_NONE } the first name passes, the step of 2 skips
        // the value, and the loop stops. Values are not examined, and a NULL list counts as empty.
        for (const EGLint *a = attr_list; EGL_NONE != a[0]; a += 2) {
            if (EGL_IMAGE_PRESERVED_KHR != a[0]) {
                __egl_set_error(EGL_BAD_PARAMETER, state);
                return NULL;
            }
        }
    }
    egl_image *image = _egl_create_image();
    if (NULL == image) {
        __egl_set_error(EGL_BAD_ALLOC, state);
        return NULL;
    }
    image->buffer = buffer;
    image->image_vora = __egl_platform_map_pixmap(display->native_dpy, image, pixmap);
    if (NULL == image->image_vora) {
        /* Nothing is mapped: the application's pixmap must survive. */
        image->buffer = NULL;
        (void)_egl_destroy_image(image, EGL_TRUE);
        __egl_set_error(EGL_BAD_ALLOC, state);
        return NULL;
    }
    image->is_pixmap = EGL_TRUE;
    _egl_image_set_default_properties(image->prop);
    return image;
}

EGLImageKHR _egl_create_image_KHR(EGLDisplay dpy, EGLContext ctx, EGLenum target, EGLClientBuffer buffer,
                                  EGLint *attr_list, void *thread_state, void *buffer_data)
{
    (void)buffer_data;
    __egl_thread_state *state = static_cast<__egl_thread_state *>(thread_state);
    egl_display *display = __egl_get_check_display(dpy, state);
    if (NULL == display) return EGL_NO_IMAGE_KHR;
    // Only native pixmaps without a context are accepted, which is why the call below can pass
    // NULL as the context.
    if (EGL_NATIVE_PIXMAP_KHR != target || EGL_NO_CONTEXT != ctx) {
        __egl_set_error(EGL_BAD_PARAMETER, state);
        return EGL_NO_IMAGE_KHR;
    }
    egl_image *image = _egl_create_image_KHR_pixmap(display, NULL, buffer, attr_list, thread_state);
    if (NULL == image) return EGL_NO_IMAGE_KHR;
    vora_surface *surface = main_surface(image);
    /* A surface's flags are shared with frame builders on other threads: set atomically. */
    if (NULL != surface) __atomic_fetch_or(&surface->flags, (u32)VORA_SURFACE_FLAG_TRACK_SURFACE, __ATOMIC_RELAXED);

    // These fields must be set before the handle is added, since from then on other threads can
    // find the image and compare its target.
    image->display_handle = dpy;
    image->context_handle = ctx;
    image->target = target;
    EGLImageKHR handle = __egl_add_image_handle(image);
    // The target is already set, so this destroy call also unmaps the pixmap.
    if (EGL_NO_IMAGE_KHR == handle) {
        (void)_egl_destroy_image(image, EGL_FALSE);
        __egl_set_error(EGL_BAD_ALLOC, state);
        return EGL_NO_IMAGE_KHR;
    }
    // Callbacks are registered only once the handle exists, so the failure path above has none to
    // take back.
    if (NULL != surface && 0 != (surface->flags & VORA_SURFACE_FLAG_TRACK_SURFACE))
        register_tracking_callbacks(surface, buffer);
    return handle;
}

// Unlike the pixmap path, this one sets no error itself when the properties, size or allocation
// fail; the caller just gets EGL_NO_IMAGE_KHR. The properties are copied, so the caller keeps its
// own block.
EGLImageKHR _egl_create_image_internal(EGLDisplay dpy, egl_image_properties *properties, EGLint width, EGLint height,
                                       void *thread_state)
{
    __egl_thread_state *state = static_cast<__egl_thread_state *>(thread_state);
    if (NULL == __egl_get_check_display(dpy, state) || NULL == properties) return EGL_NO_IMAGE_KHR;
    // The sizes are narrowed to u16 below. 65535 still fits, while 65536 would turn into 0 and
    // 65537 into 1. Zero passes this check.
    if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) return EGL_NO_IMAGE_KHR;
    egl_image *image = _egl_create_image();
    if (NULL == image) return EGL_NO_IMAGE_KHR;
    *image->prop = *properties;

    // Only 0x112 selects the blocked layout; any other value, including a zeroed field, gives a
    // linear one.
    const vk3_texture_addressing_mode layout =
        0x112 == properties->layout ? VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED : VK3_TEXTURE_ADDRESSING_MODE_LINEAR;
    const vora_surface_alphaformat premultiplied =
        EGL_ALPHA_FORMAT_PRE == properties->alpha_format ? VORA_SURFACE_ALPHAFORMAT_PRE : VORA_SURFACE_ALPHAFORMAT_NONPRE;
    vora_surface_specifier spec;
    _vora_surface_specifier_ex(&spec, (u16)width, (u16)height, 0, VORA_PIXEL_FORMAT_NONE, VK3_TEXEL_FORMAT_ARGB_8888,
                               _vora_texel_layout_to_pixel_layout(layout), layout, VORA_FALSE, VORA_FALSE,
                               VORA_SURFACE_COLORSPACE_sRGB, premultiplied, VORA_FALSE);
    __egl_main_context *egl = __egl_get_main_context();
    vora_image *vimage = NULL;
    // A missing main context or base context leaves vimage NULL and so shares the cleanup path of
    // a failed creation.
    if (NULL != egl && NULL != egl->base_ctx)
        vimage = vora_image_create(1, VORA_SURFACE_FLAG_DONT_MOVE, &spec, (u32)properties->image_format, egl->base_ctx);
    if (NULL == vimage) {
        (void)_egl_destroy_image(image, EGL_FALSE);
        return EGL_NO_IMAGE_KHR;
    }
    image->image_vora = vimage;
    image->display_handle = dpy;
    image->context_handle = EGL_NO_CONTEXT;
    // With this target and a NULL buffer, the image cannot match a pixmap in the sibling search,
    // and destroying it skips the unmap.
    image->target = EGL_NONE;
    image->buffer = NULL;
    EGLImageKHR handle = __egl_add_image_handle(image);
    if (EGL_NO_IMAGE_KHR == handle) {
        (void)_egl_destroy_image(image, EGL_FALSE);
        return EGL_NO_IMAGE_KHR;
    }
    return handle;
}

EGLBoolean _egl_destroy_image_KHR(EGLDisplay dpy, EGLImageKHR image, void *thread_state)
{
    __egl_thread_state *state = static_cast<__egl_thread_state *>(thread_state);
    if (NULL == __egl_get_check_display(dpy, state)) return EGL_FALSE;
    egl_image *record = __egl_get_check_image(image, state);
    if (NULL == record) return EGL_FALSE;
    if (record->display_handle != dpy) {
        __egl_set_error(EGL_BAD_MATCH, state);
        return EGL_FALSE;
    }
    // Cleared before the destroy because a locked image survives it; __egl_get_image_ptr_implicit
    // then refuses the record. The caller gets EGL_TRUE even in that case. The record may be freed
    // by the next call, so nothing may read it afterwards.
    record->is_valid = EGL_FALSE;
    (void)_egl_destroy_image(record, EGL_FALSE);
    return EGL_TRUE;
}

// Adds the validity test that the plain lookup's caller would otherwise have to make. NULL covers
// both an unknown handle and an image already marked for destruction, and no error is set here.
egl_image *__egl_get_image_ptr_implicit(EGLImageKHR image_handle, EGLint usage)
{
    (void)usage;
    egl_image *image = __egl_get_image_ptr(image_handle);
    if (NULL == image || EGL_TRUE != image->is_valid) return NULL;
    return image;
}
