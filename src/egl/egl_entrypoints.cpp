// The exported EGL functions: each takes the calling thread's state with its lock action, clears
// the thread's error, runs the internal operation and performs the matching release action.
#include "egl/egl_config.h"
#include "egl/egl_context.h"
#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_image.h"
#include "egl/egl_lock_surface.h"
#include "egl/egl_main.h"
#include "egl/egl_misc.h"
#include "egl/egl_surface.h"
#include "egl/egl_sync.h"
#include "egl/egl_thread.h"

namespace {

// Wraps the internal _egl_ operations in one calling pattern, so that the functions below differ
// mainly in their lock actions, their no-state value and the lambda they pass. The helper entry()
// carries the pattern; display_entry() adds the image lock, and under_all_locks() and
// under_surface_locks() add surface mutexes inside an entry() called with NOP. eglGetError,
// eglReleaseThread and eglClientWaitSyncKHR are written out by hand, because reading the error,
// ending the thread and blocking do not fit it. The lock order is main, sync, image, and surface
// mutexes come after the main and sync locks.
constexpr __main_mutex_action ALL_LOCK = EGL_MAIN_MUTEX_ALL_LOCK;
constexpr __main_mutex_action ALL_UNLOCK = EGL_MAIN_MUTEX_ALL_UNLOCK;
constexpr __main_mutex_action SYNC_LOCK = EGL_MAIN_MUTEX_SYNC_LOCK;
constexpr __main_mutex_action SYNC_UNLOCK = EGL_MAIN_MUTEX_SYNC_UNLOCK;
constexpr __main_mutex_action IMAGE_LOCK = EGL_MAIN_MUTEX_IMAGE_LOCK;
constexpr __main_mutex_action IMAGE_UNLOCK = EGL_MAIN_MUTEX_IMAGE_UNLOCK;
constexpr __main_mutex_action NOP = EGL_MAIN_MUTEX_NOP;

/* The common pattern; without a thread state the entry point returns its no-state value. */
template <typename R, typename Op>
R entry(__main_mutex_action acquire, __main_mutex_action release, R no_state, Op op)
{
    // Constructed first and so destroyed last: the scope is still open while the lock is taken,
    // while the operation runs and while the lock is released.
    egl_call_scope scope;
    __egl_thread_state *state = __egl_get_current_thread_state(acquire);
    // No release is made on this path, so the acquire must leave nothing locked when it returns
    // null. There is also no state to record an error in, so the caller learns of the failure from
    // no_state alone.
    if (NULL == state) return no_state;
    // Cleared before the operation, so that an error set inside op() is what a later eglGetError
    // reads. Clearing it afterwards would wipe that error out.
    __egl_set_error(EGL_SUCCESS, state);
    // Computed into a local while the locks are held; the release then follows whether the
    // operation succeeded or failed. An op() must therefore come back with the acquired locks
    // still held.
    R result = op(state);
    __egl_release_current_thread_state(release);
    return result;
}

/* The display entry points also hold the image lock, inside the main and sync locks. */
template <typename R, typename Op>
R display_entry(R no_state, Op op)
{
    // The lambda runs with the main and sync locks already held, which gives the order main, sync,
    // image. With a null thread state it is not run, so the image lock is not touched.
    return entry(ALL_LOCK, ALL_UNLOCK, no_state, [&](__egl_thread_state *state) {
        __egl_image_mutex_lock();
        R result = op(state);
        __egl_image_mutex_unlock();
        return result;
    });
}

/* The operation under the main and sync locks and then the mutexes of the named surfaces found
 * under them, in the order a destroy takes them, so that no surface is changed without its mutex. */
template <typename Op>
EGLBoolean under_all_locks(EGLDisplay dpy, EGLSurface draw, EGLSurface read, Op op)
{
    bool draw_held = false;
    bool read_held = false;
    __egl_all_mutexes_lock();
    // When draw and read are the same handle, just draw_held is set, so the one mutex is locked
    // once here and unlocked once below.
    __egl_lock_surface_pair_main_held(dpy, draw, read, &draw_held, &read_held);
    EGLBoolean result = op();
    // The surface mutexes go back before the global locks. The unlock finds the surface again by
    // its handle, so that lookup still runs under the main lock.
    if (draw_held) __egl_unlock_surface(dpy, draw);
    if (read_held) __egl_unlock_surface(dpy, read);
    __egl_all_mutexes_unlock();
    return result;
}

/* eglSurfaceAttrib holds the mutex of the surface it names instead of the global locks. When the
 * named surface was not found, no mutex protects the display lookups and the display's state that
 * the operation reads, so it runs under all the locks like the other entry points (a surface may
 * have got the name meanwhile: a handle of a destroyed surface that a new one took over). With
 * every named surface's mutex held the global locks are not taken, keeping the lock order. */
template <typename Op>
EGLBoolean under_surface_locks(EGLDisplay dpy, EGLSurface draw, EGLSurface read, Op op)
{
    bool draw_held = false;
    bool read_held = false;
    __egl_lock_surface_pair(dpy, draw, read, &draw_held, &read_held);
    // A handle that was given but not locked counts as missing. EGL_NO_SURFACE does not, since
    // there is nothing to lock.
    const bool draw_missing = EGL_NO_SURFACE != draw && !draw_held;
    // For read equal to draw the pair lock reports read_held as false although the mutex is held
    // through draw; the read != draw test keeps that from counting as missing.
    const bool read_missing = EGL_NO_SURFACE != read && read != draw && !read_held;
    // The first test catches the case of no surface at all: with draw and read both EGL_NO_SURFACE
    // neither is missing, yet no mutex is held and the operation needs the global locks.
    if ((!draw_held && !read_held) || draw_missing || read_missing) {
        // A mutex that was obtained is given back before the global locks are requested. Waiting
        // for the main lock with it held could deadlock against a thread that holds the main lock
        // and waits for this mutex.
        if (draw_held) __egl_unlock_surface(dpy, draw);
        if (read_held) __egl_unlock_surface(dpy, read);
        return under_all_locks(dpy, draw, read, op);
    }
    EGLBoolean result = op();
    if (draw_held) __egl_unlock_surface(dpy, draw);
    if (read_held) __egl_unlock_surface(dpy, read);
    return result;
}

const char empty_string[] = "";

} // namespace

VORA_C_BEGIN

VORA_EXPORT EGLint EGLAPIENTRY eglGetError(void)
{
    egl_call_scope scope;
    // Written out instead of using entry(), which would clear the error before it could be read.
    // Takes NOP, since the error belongs to the calling thread's own state.
    __egl_thread_state *state = __egl_get_current_thread_state(NOP);
    if (NULL == state) return EGL_SUCCESS;
    // Read first, then reset: after a failed call the first eglGetError returns its error and a
    // second one returns EGL_SUCCESS.
    EGLint error = _egl_get_error(state);
    __egl_set_error(EGL_SUCCESS, state);
    __egl_release_current_thread_state(NOP);
    return error;
}

VORA_EXPORT EGLDisplay EGLAPIENTRY eglGetDisplay(EGLNativeDisplayType display_id)
{
    return display_entry(EGL_NO_DISPLAY, [&](__egl_thread_state *s) { return _egl_get_display(display_id, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglInitialize(EGLDisplay dpy, EGLint *major, EGLint *minor)
{
    // The cast picks the template's R, which is deduced from this argument: the bare EGL_FALSE
    // constant would give its own type rather than EGLBoolean.
    return display_entry((EGLBoolean)EGL_FALSE, [&](__egl_thread_state *s) { return _egl_initialize(dpy, major, minor, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglTerminate(EGLDisplay dpy)
{
    return display_entry((EGLBoolean)EGL_FALSE, [&](__egl_thread_state *s) { return _egl_terminate(dpy, s); });
}

VORA_EXPORT const char *EGLAPIENTRY eglQueryString(EGLDisplay dpy, EGLint name)
{
    // Without a thread state the caller gets the address of a static array, which stays readable
    // after the return, instead of a null pointer.
    return entry(ALL_LOCK, ALL_UNLOCK, static_cast<const char *>(empty_string),
                 [&](__egl_thread_state *s) { return _egl_query_string(dpy, name, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglGetConfigs(EGLDisplay dpy, EGLConfig *configs, EGLint config_size, EGLint *num_config)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_get_configs(dpy, configs, config_size, num_config, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglChooseConfig(EGLDisplay dpy, const EGLint *attrib_list, EGLConfig *configs,
                                                   EGLint config_size, EGLint *num_config)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE, [&](__egl_thread_state *s) {
        return _egl_choose_config(dpy, attrib_list, configs, config_size, num_config, s);
    });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint *value)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_get_config_attrib(dpy, config, attribute, value, s); });
}

VORA_EXPORT EGLSurface EGLAPIENTRY eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win,
                                                          const EGLint *attrib_list)
{
    return entry(ALL_LOCK, ALL_UNLOCK, EGL_NO_SURFACE,
                 [&](__egl_thread_state *s) { return _egl_create_window_surface(dpy, config, win, attrib_list, s); });
}

VORA_EXPORT EGLSurface EGLAPIENTRY eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint *attrib_list)
{
    return entry(ALL_LOCK, ALL_UNLOCK, EGL_NO_SURFACE,
                 [&](__egl_thread_state *s) { return _egl_create_pbuffer_surface(dpy, config, attrib_list, s); });
}

VORA_EXPORT EGLSurface EGLAPIENTRY eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum buftype, EGLClientBuffer buffer,
                                                                    EGLConfig config, const EGLint *attrib_list)
{
    return entry(ALL_LOCK, ALL_UNLOCK, EGL_NO_SURFACE, [&](__egl_thread_state *s) {
        return _egl_create_pbuffer_from_client_buffer(dpy, buftype, buffer, config, attrib_list, s);
    });
}

VORA_EXPORT EGLSurface EGLAPIENTRY eglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                                          const EGLint *attrib_list)
{
    return entry(ALL_LOCK, ALL_UNLOCK, EGL_NO_SURFACE,
                 [&](__egl_thread_state *s) { return _egl_create_pixmap_surface(dpy, config, pixmap, attrib_list, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglDestroySurface(EGLDisplay dpy, EGLSurface surface)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_destroy_surface(dpy, surface, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint *value)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_query_surface(dpy, surface, attribute, value, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value)
{
    // NOP, because the locks are chosen inside: under_surface_locks tries the surface's own mutex
    // first and takes the global locks just when that fails.
    return entry(NOP, NOP, (EGLBoolean)EGL_FALSE, [&](__egl_thread_state *s) {
        return under_surface_locks(dpy, surface, surface,
                                   [&] { return _egl_surface_attrib(dpy, surface, attribute, value, s); });
    });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglBindAPI(EGLenum api)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE, [&](__egl_thread_state *s) { return _egl_bind_api(api, s); });
}

VORA_EXPORT EGLenum EGLAPIENTRY eglQueryAPI(void)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLenum)EGL_NONE, [&](__egl_thread_state *s) { return _egl_query_api(s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglWaitClient(void)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE, [&](__egl_thread_state *s) { return _egl_wait_client(s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglReleaseThread(void)
{
    egl_call_scope scope;
    // No thread state is fetched here, so entry() is not used and this function does not clear the
    // thread's error. The global locks are taken directly and stay held through the check for
    // destroying the global state.
    __egl_all_mutexes_lock();
    // Kept in a local, because nothing of the global state may be touched after the check below
    // has destroyed it.
    EGLBoolean result = _egl_release_thread();
    /* A destroyed global state took its locks with it. */
    if (EGL_TRUE != __egl_destroy_main_context_if_threads_released()) __egl_all_mutexes_unlock();
    return result;
}

VORA_EXPORT EGLContext EGLAPIENTRY eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext share_context,
                                                    const EGLint *attrib_list)
{
    return entry(ALL_LOCK, ALL_UNLOCK, EGL_NO_CONTEXT, [&](__egl_thread_state *s) {
        return _egl_create_context(dpy, config, share_context, attrib_list, s);
    });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglDestroyContext(EGLDisplay dpy, EGLContext ctx)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_destroy_context(dpy, ctx, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx)
{
    // NOP, because under_all_locks takes the global locks itself; asking entry() for them too
    // would take them twice.
    return entry(NOP, NOP, (EGLBoolean)EGL_FALSE, [&](__egl_thread_state *s) {
        /* Making surfaces current changes them and the context, and releasing the previous ones may
         * free them: state that the other entry points read and change under the main and sync
         * locks. */
        return under_all_locks(dpy, draw, read, [&] { return _egl_make_current(dpy, draw, read, ctx, s); });
    });
}

VORA_EXPORT EGLContext EGLAPIENTRY eglGetCurrentContext(void)
{
    return entry(ALL_LOCK, ALL_UNLOCK, EGL_NO_CONTEXT, [&](__egl_thread_state *s) { return _egl_get_current_context(s); });
}

VORA_EXPORT EGLSurface EGLAPIENTRY eglGetCurrentSurface(EGLint readdraw)
{
    return entry(ALL_LOCK, ALL_UNLOCK, EGL_NO_SURFACE,
                 [&](__egl_thread_state *s) { return _egl_get_current_surface(readdraw, s); });
}

VORA_EXPORT EGLDisplay EGLAPIENTRY eglGetCurrentDisplay(void)
{
    return entry(ALL_LOCK, ALL_UNLOCK, EGL_NO_DISPLAY, [&](__egl_thread_state *s) { return _egl_get_current_display(s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglQueryContext(EGLDisplay dpy, EGLContext ctx, EGLint attribute, EGLint *value)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_query_context(dpy, ctx, attribute, value, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglWaitGL(void)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE, [&](__egl_thread_state *s) { return _egl_wait_GL(s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglWaitNative(EGLint engine)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_wait_native(engine, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglSwapBuffers(EGLDisplay dpy, EGLSurface surface)
{
    // The sync action replaces the ALL_LOCK used by eglCopyBuffers, so the operation cannot count
    // on entry() having taken the main lock.
    return entry(SYNC_LOCK, SYNC_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_swap_buffers(dpy, surface, 0, NULL, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglCopyBuffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_copy_buffers(dpy, surface, target, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglSwapInterval(EGLDisplay dpy, EGLint interval)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_swap_interval(dpy, interval, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_bind_tex_image(dpy, surface, buffer, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_release_tex_image(dpy, surface, buffer, s); });
}

VORA_EXPORT __eglMustCastToProperFunctionPointerType EGLAPIENTRY eglGetProcAddress(const char *procname)
{
    // NULL is cast so that R becomes the function pointer type; the lambda then converts the
    // internal pointer to that same type.
    return entry(ALL_LOCK, ALL_UNLOCK, (__eglMustCastToProperFunctionPointerType)NULL, [&](__egl_thread_state *s) {
        return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(_egl_get_proc_address(procname, s));
    });
}

VORA_EXPORT EGLImageKHR EGLAPIENTRY eglCreateImageKHR(EGLDisplay dpy, EGLContext ctx, EGLenum target,
                                                      EGLClientBuffer buffer, const EGLint *attrib_list)
{
    return entry(IMAGE_LOCK, IMAGE_UNLOCK, EGL_NO_IMAGE_KHR, [&](__egl_thread_state *s) {
        // The internal operation takes a non-const list. The application's array may be truly
        // constant, so the operation must not write through this pointer.
        return _egl_create_image_KHR(dpy, ctx, target, buffer, const_cast<EGLint *>(attrib_list), s, NULL);
    });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglDestroyImageKHR(EGLDisplay dpy, EGLImageKHR image)
{
    // entry() opens a scope of its own inside this one; the outer one keeps the call open for the
    // termination step after entry() has returned.
    egl_call_scope scope;
    // By the time this returns the image lock has been released. Asking for the main lock with the
    // image lock held would reverse the order display_entry uses and could deadlock with it.
    const EGLBoolean result = entry(IMAGE_LOCK, IMAGE_UNLOCK, (EGLBoolean)EGL_FALSE,
                                    [&](__egl_thread_state *s) { return _egl_destroy_image_KHR(dpy, image, s); });
    /* The image may have held a terminating display; releasing that needs the main and sync locks,
     * which come before the image lock. */
    if (EGL_TRUE == result) __egl_finish_released_terminations_locking();
    return result;
}

VORA_EXPORT EGLSyncKHR EGLAPIENTRY eglCreateSyncKHR(EGLDisplay dpy, EGLenum type, const EGLint *attrib_list)
{
    return entry(SYNC_LOCK, SYNC_UNLOCK, EGL_NO_SYNC_KHR,
                 [&](__egl_thread_state *s) { return _egl_create_sync_KHR(dpy, type, attrib_list, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglDestroySyncKHR(EGLDisplay dpy, EGLSyncKHR sync)
{
    return entry(SYNC_LOCK, SYNC_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_destroy_sync_KHR(dpy, sync, s); });
}

VORA_EXPORT EGLint EGLAPIENTRY eglClientWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags, EGLTimeKHR timeout)
{
    egl_call_scope scope;
    // Written out because entry() would perform SYNC_UNLOCK after the operation, releasing a lock
    // that the operation has already given up. A change to _egl_client_wait_sync_KHR must keep
    // that release on all its return paths.
    __egl_thread_state *state = __egl_get_current_thread_state(SYNC_LOCK);
    // EGL_FALSE is the failure value of this call, distinct from EGL_CONDITION_SATISFIED_KHR and
    // EGL_TIMEOUT_EXPIRED_KHR.
    if (NULL == state) return EGL_FALSE;
    __egl_set_error(EGL_SUCCESS, state);
    /* The operation releases the sync lock itself, before it blocks. */
    return _egl_client_wait_sync_KHR(dpy, sync, flags, timeout, state);
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglSignalSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLenum mode)
{
    return entry(SYNC_LOCK, SYNC_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_signal_sync_KHR(dpy, sync, mode, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglGetSyncAttribKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint attribute, EGLint *value)
{
    return entry(SYNC_LOCK, SYNC_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_get_sync_attrib_KHR(dpy, sync, attribute, value, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglLockSurfaceKHR(EGLDisplay dpy, EGLSurface surface, const EGLint *attrib_list)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_lock_surface_KHR(dpy, surface, attrib_list, s); });
}

VORA_EXPORT EGLBoolean EGLAPIENTRY eglUnlockSurfaceKHR(EGLDisplay dpy, EGLSurface surface)
{
    return entry(ALL_LOCK, ALL_UNLOCK, (EGLBoolean)EGL_FALSE,
                 [&](__egl_thread_state *s) { return _egl_unlock_surface_KHR(dpy, surface, s); });
}

VORA_C_END
