// EGL handles: a name from a named list with the object's type tag in bits 28 to 30.
#ifndef VORA_EGL_HANDLE_H
#define VORA_EGL_HANDLE_H

#include "egl/egl_common.h"
#include "egl/egl_thread.h"

// Declares the calls that turn EGL handles into object pointers and back, and that add, check,
// lock and release the objects behind them. An object gets its handle from an add call, is found
// again through the get and check calls, and loses the handle in a remove call. The tag values 1
// to 6 fit in three bits and leave 0 for no type, so a surface tag of 2 placed at bit 28
// contributes 0x20000000. Most calls take a display next to the object, but the image calls do
// not.
typedef enum egl_handle_type {
    EGL_HANDLE_TYPE_DISPLAY = 1,
    EGL_HANDLE_TYPE_SURFACE = 2,
    EGL_HANDLE_TYPE_CONTEXT = 3,
    EGL_HANDLE_TYPE_CONFIG = 4,
    EGL_HANDLE_TYPE_IMAGE = 5,
    EGL_HANDLE_TYPE_SYNC = 6
} egl_handle_type;

// The result carries no type, so the caller must cast it to the struct that belongs to the type it
// passed. The typed getters below fix that pairing in their signatures.
void *__egl_get_handle_ptr(u32 handle, EGLDisplay display_handle, egl_handle_type type);
struct egl_display *__egl_get_display_ptr(EGLDisplay display);
struct egl_config *__egl_get_config_ptr(EGLConfig config, EGLDisplay display);
struct egl_surface *__egl_get_surface_ptr(EGLSurface surface, EGLDisplay display);
struct egl_context *__egl_get_context_ptr(EGLContext context, EGLDisplay display);
// No display is passed, so this lookup cannot tell whether the image belongs to the caller's
// display. _egl_destroy_image_KHR compares display_handle itself for that reason.
struct egl_image *__egl_get_image_ptr(EGLImageKHR image);
struct egl_sync *__egl_get_sync_ptr(EGLSyncKHR sync, EGLDisplay display);

u32 __egl_get_handle(void *ptr, EGLDisplay display_handle, egl_handle_type type);
EGLDisplay __egl_get_display_handle(struct egl_display *display);
EGLConfig __egl_get_config_handle(struct egl_config *config, EGLDisplay display);
EGLSurface __egl_get_surface_handle(struct egl_surface *surface, EGLDisplay display);
EGLContext __egl_get_context_handle(struct egl_context *context, EGLDisplay display);
EGLSyncKHR __egl_get_sync_handle(struct egl_sync *sync, EGLDisplay display);
EGLImageKHR __egl_get_image_handle(struct egl_image *image);
EGLint __egl_get_config_handles(EGLConfig *configs, EGLDisplay display, EGLint count);
EGLConfig __egl_get_config_handle_by_id(EGLint id, EGLDisplay display);
EGLDisplay __egl_get_native_display_handle(EGLNativeDisplayType native);
struct egl_display *__egl_get_first_display_handle(void);

EGLBoolean __egl_create_handles(struct egl_display *display);
void __egl_destroy_handles(struct egl_display *display);
u32 __egl_add_handle(void *ptr, EGLDisplay display_handle, egl_handle_type type);
EGLDisplay __egl_add_display_handle(struct egl_display *display);
EGLConfig __egl_add_config_handle(struct egl_config *config, EGLDisplay display);
EGLSurface __egl_add_surface_handle(struct egl_surface *surface, EGLDisplay display);
EGLContext __egl_add_context_handle(struct egl_context *context, EGLDisplay display);
EGLSyncKHR __egl_add_sync_handle(struct egl_sync *sync, EGLDisplay display);
// Returns EGL_NO_IMAGE_KHR on failure, and the image then still belongs to the caller, which must
// destroy it. Fill in target and buffer first, because _egl_image_is_sibling reads them from every
// listed image it visits.
EGLImageKHR __egl_add_image_handle(struct egl_image *image);
EGLBoolean __egl_remove_handle(void *ptr, EGLDisplay display_handle, egl_handle_type type);
EGLBoolean __egl_remove_display_handle(struct egl_display *display, EGLBoolean free_display);
EGLBoolean __egl_remove_surface_handle(struct egl_surface *surface, EGLDisplay display);
EGLBoolean __egl_remove_context_handle(struct egl_context *context, EGLDisplay display);
EGLBoolean __egl_remove_sync_handle(struct egl_sync *sync, EGLDisplay display);
// _egl_release_image also calls this for images that never got a handle and ignores the result, so
// an absent entry has to remain an ordinary outcome.
EGLBoolean __egl_remove_image_handle(struct egl_image *image);

EGLBoolean __egl_native_window_handle_exists(EGLNativeWindowType win);
EGLBoolean __egl_native_pixmap_handle_exists(EGLNativePixmapType pixmap);
EGLBoolean __egl_client_buffer_handle_exists(EGLClientBuffer buffer);

EGLBoolean __egl_release_surface_handles(EGLDisplay display, __egl_thread_state *state);
EGLBoolean __egl_release_context_handles(EGLDisplay display, __egl_thread_state *state);
void __egl_release_image_handles(vora_named_list *images, EGLDisplay display, EGLBoolean force_release);
void __egl_release_sync_handles(EGLDisplay display);
void __egl_invalidate_context_handles(void);

// The callers in egl_image.cpp return at once on NULL and set no error of their own, so the thread
// state passed here is their only route for reporting a bad display.
struct egl_display *__egl_get_check_display(EGLDisplay display, __egl_thread_state *state);
EGLBoolean __egl_check_display_initialized(struct egl_display *display, __egl_thread_state *state);
EGLBoolean __egl_check_display_not_terminating(struct egl_display *display, __egl_thread_state *state);
struct egl_config *__egl_get_check_config(EGLConfig config, EGLDisplay display, __egl_thread_state *state);
struct egl_surface *__egl_get_check_surface(EGLSurface surface, EGLDisplay display, __egl_thread_state *state);
struct egl_context *__egl_get_check_context(EGLContext context, EGLDisplay display, __egl_thread_state *state);
struct egl_image *__egl_get_check_image(EGLImageKHR image, __egl_thread_state *state);
struct egl_sync *__egl_get_check_sync(EGLSyncKHR sync, EGLDisplay display, __egl_thread_state *state);
EGLBoolean __egl_check_null_value(EGLint *value, EGLint error, __egl_thread_state *state);
/* The number of items of a display's surface or context list, read under the list's own mutex. */
u32 __egl_handle_list_size(vora_named_list *list);

// Nothing is returned, so a caller that must know whether there is a mutex to give back needs
// __egl_lock_surface_found.
void __egl_lock_surface(EGLDisplay display, EGLSurface surface);
/* The same, telling whether a surface was found and its mutex taken. */
bool __egl_lock_surface_found(EGLDisplay display, EGLSurface surface);
/* The draw and, when it differs, the read surface, both looked up and locked under one hold of the
 * main lock. */
void __egl_lock_surface_pair(EGLDisplay display, EGLSurface draw, EGLSurface read, bool *draw_held, bool *read_held);
/* The same for a caller that holds the main lock already. */
void __egl_lock_surface_pair_main_held(EGLDisplay display, EGLSurface draw, EGLSurface read, bool *draw_held,
                                       bool *read_held);
// Takes handles, not a pointer. When draw and read are the same surface, the pair calls lock it
// once, so it must be unlocked once.
void __egl_unlock_surface(EGLDisplay display, EGLSurface surface);

#endif
