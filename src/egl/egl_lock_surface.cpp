// Lockable surfaces: locking and unlocking, the CPU mapping of a locked surface's colour buffer,
// and the marking of the lockable configurations whose colour layout matches the display's.
#include "egl/egl_lock_surface.h"

#include "egl/egl_config.h"
#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_misc.h"
#include "egl/egl_platform.h"
#include "egl/egl_surface.h"

namespace {

// Each surface points to a separately allocated lock record, and the functions here take it
// through a cycle of lock, map, unmap and unlock. Locking stores the options, mapping passes the
// preserve option to the platform layer, and unlocking first ends a mapping that still exists. The
// lock and unlock entry points share one validation step: display, then surface, then whether the
// display is terminating. The locked flag is the gate for mapping and for attribute changes.
// Marking the configurations is a separate step that works on a display's configuration list.
egl_surface *check_surface(EGLDisplay dpy, EGLSurface surface, __egl_thread_state *state)
{
    egl_display *display = __egl_check_display_usable(dpy, false, state);
    if (NULL == display) return NULL;
    egl_surface *s = __egl_get_check_surface(surface, dpy, state);
    if (NULL == s) return NULL;
    if (EGL_FALSE == __egl_check_display_not_terminating(display, state)) return NULL;
    return s;
}

} // namespace

EGLBoolean _egl_lock_surface_KHR(EGLDisplay display_handle, EGLSurface surface_handle, const EGLint *attrib_list,
                                 __egl_thread_state *tstate)
{
    egl_surface *surface = check_surface(display_handle, surface_handle, tstate);
    if (NULL == surface) return EGL_FALSE;
    egl_lock_surface_attributes *lock = surface->lock_surface;
    // A second lock is refused rather than nested, so a single unlock is enough to end it.
    if (0 == (surface->config->surface_type & EGL_LOCK_SURFACE_BIT_KHR) || NULL == lock ||
        EGL_TRUE == __egl_lock_surface_is_locked(surface) || EGL_TRUE == surface->is_current ||
        EGL_TRUE == surface->is_bound) {
        __egl_set_error(EGL_BAD_ACCESS, tstate);
        return EGL_FALSE;
    }
    // Parsed into locals first, so a bad attribute returns with the record unchanged. These
    // defaults hold when the list is NULL or empty.
    EGLBoolean preserve = EGL_FALSE;
    EGLint hint = EGL_READ_SURFACE_BIT_KHR | EGL_WRITE_SURFACE_BIT_KHR;
    if (NULL != attrib_list) {
        for (const EGLint *a = attrib_list; EGL_NONE != a[0]; a += 2) {
            // The unsigned cast in the hint test rejects negative values as well: -1 becomes
            // 4294967295, which exceeds 3. Zero passes, and of repeated attributes the last one
            // wins.
            if (EGL_MAP_PRESERVE_PIXELS_KHR == a[0] && (EGL_TRUE == a[1] || EGL_FALSE == a[1])) {
                preserve = (EGLBoolean)a[1];
            } else if (EGL_LOCK_USAGE_HINT_KHR == a[0] && (u32)a[1] <= 3u) {
                hint = a[1];
            } else {
                __egl_set_error(EGL_BAD_ATTRIBUTE, tstate);
                return EGL_FALSE;
            }
        }
    }
    lock->map_preserve_pixels = preserve;
    lock->lock_usage_hint = hint;
    // Stored last with release order: a thread that loads EGL_TRUE with acquire also sees the two
    // options written above.
    __atomic_store_n(&lock->is_locked, (EGLBoolean)EGL_TRUE, __ATOMIC_RELEASE);
    return EGL_TRUE;
}

EGLBoolean _egl_unlock_surface_KHR(EGLDisplay display_handle, EGLSurface surface_handle, __egl_thread_state *tstate)
{
    egl_surface *surface = check_surface(display_handle, surface_handle, tstate);
    if (NULL == surface) return EGL_FALSE;
    // A surface without a lock record also reports unlocked and leaves here, so the record can be
    // dereferenced below.
    if (EGL_TRUE != __egl_lock_surface_is_locked(surface)) {
        __egl_set_error(EGL_BAD_ACCESS, tstate);
        return EGL_FALSE;
    }
    (void)__egl_lock_surface_unmap_buffer(surface, tstate);
    // Cleared only after the unmapping, so the surface still counts as locked while its buffer is
    // being given back.
    __atomic_store_n(&surface->lock_surface->is_locked, (EGLBoolean)EGL_FALSE, __ATOMIC_RELEASE);
    return EGL_TRUE;
}

EGLBoolean __egl_lock_surface_initialize(egl_surface *surface)
{
    surface->lock_surface =
        static_cast<egl_lock_surface_attributes *>(_vora_sys_calloc(1, sizeof(egl_lock_surface_attributes)));
    return NULL != surface->lock_surface ? EGL_TRUE : EGL_FALSE;
}

void __egl_lock_surface_release(egl_surface *surface)
{
    if (NULL == surface->lock_surface) return;
    _vora_sys_free(surface->lock_surface);
    surface->lock_surface = NULL;
}

EGLBoolean __egl_lock_surface_map_buffer(egl_surface *surface, __egl_thread_state *tstate)
{
    VORA_DEBUG_ASSERT(NULL != surface, ("Null pointer surface"));
    VORA_DEBUG_ASSERT(NULL != tstate, ("Null pointer tstate"));
    if (EGL_TRUE != __egl_lock_surface_is_locked(surface)) {
        __egl_set_error(EGL_BAD_ACCESS, tstate);
        return EGL_FALSE;
    }
    egl_lock_surface_attributes *lock = surface->lock_surface;
    // A repeated map keeps the existing mapping and does not call the platform again.
    if (NULL != lock->mapped_pointer) return EGL_TRUE;
    EGLBoolean result =
        __egl_platform_lock_surface_map_buffer(surface->dpy->native_dpy, surface, lock->map_preserve_pixels);
    // The platform layer delivers the address through the record, so success needs both its result
    // and a non-NULL pointer.
    if (EGL_TRUE != result || NULL == lock->mapped_pointer) {
        /* A surface without CPU-visible pixels (a pixmap surface) cannot be mapped. */
        __egl_set_error(EGL_BAD_ACCESS, tstate);
        return EGL_FALSE;
    }
    /* Surfaces rendered by a client API (with a frame builder) report CPU access on their output;
     * lockable window surfaces have none. */
    return EGL_TRUE;
}

EGLBoolean __egl_lock_surface_unmap_buffer(egl_surface *surface, __egl_thread_state *tstate)
{
    VORA_DEBUG_ASSERT(NULL != surface, ("Null pointer surface"));
    VORA_DEBUG_ASSERT(NULL != tstate, ("Null pointer tstate"));
    egl_lock_surface_attributes *lock = surface->lock_surface;
    // Nothing mapped counts as success, which lets unlock call this without checking whether a map
    // ever took place.
    if (NULL == lock || NULL == lock->mapped_pointer) return EGL_TRUE;
    (void)__egl_platform_lock_surface_unmap_buffer(surface->dpy->native_dpy, surface);
    // Reset whatever the platform returned; otherwise the next map would take its early return
    // with a stale address.
    lock->mapped_pointer = NULL;
    return EGL_TRUE;
}

/* Locking and unlocking run under the main lock, eglSurfaceAttrib asks under the surface's own
 * mutex only: the flag is read and written atomically. */
EGLBoolean __egl_lock_surface_is_locked(const egl_surface *surface)
{
    if (NULL == surface->lock_surface) return EGL_FALSE;
    return __atomic_load_n(&surface->lock_surface->is_locked, __ATOMIC_ACQUIRE);
}

// The return value says whether the lock settled the request; only then is the refusal written to
// result and the error set. Attribute and value play no part in the decision.
EGLBoolean __egl_lock_surface_attrib(egl_surface *surface, EGLint attribute, EGLint value, EGLBoolean *result,
                                     __egl_thread_state *tstate)
{
    (void)attribute;
    (void)value;
    if (EGL_TRUE != __egl_lock_surface_is_locked(surface)) return EGL_FALSE;
    __egl_set_error(EGL_BAD_ACCESS, tstate);
    *result = EGL_FALSE;
    return EGL_TRUE;
}

int __egl_config_equals(const egl_config *config, int red, int green, int blue, int alpha)
{
    return (config->red_size == red && config->green_size == green && config->blue_size == blue &&
            config->alpha_size == alpha)
               ? 1
               : 0;
}

void __egl_lock_surface_initialize_configs(egl_display *display)
{
    const egl_display_native_format &native = display->native_format;
    const u32 rgb_depth = native.red_size + native.green_size + native.blue_size;
    for (EGLint i = 0; i < display->num_configs; ++i) {
        egl_config *config = &display->configs[i];
        if (0 == (config->surface_type & EGL_LOCK_SURFACE_BIT_KHR)) continue;
        // The depth is the native red, green and blue sum, without alpha: 5+6+5 gives 16, 8+8+8
        // gives 24. A 565 config on a 24-bit display fails this test, then the size test of the
        // other branch, and stays unmarked.
        if (1 == __egl_config_equals(config, 5, 6, 5, 0) && rgb_depth <= 16) {
            if (11 == native.red_offset && 5 == native.green_offset && 0 == native.blue_offset)
                config->surface_type |= EGL_OPTIMAL_FORMAT_BIT_KHR;
        } else if (1 == __egl_config_equals(config, 8, 8, 8, 8) && rgb_depth <= 24) {
            if (8 == native.red_offset && 16 == native.green_offset && 24 == native.blue_offset)
                config->surface_type |= EGL_OPTIMAL_FORMAT_BIT_KHR;
        }
    }
}
