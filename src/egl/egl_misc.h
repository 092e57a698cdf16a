// EGL operations that belong to no object: the thread's error, query strings, procedure lookup,
// waits, buffer posting, swap interval and texture binding.
#ifndef VORA_EGL_MISC_H
#define VORA_EGL_MISC_H

#include "egl/egl_common.h"
#include "egl/egl_thread.h"

void __egl_set_error(EGLint error, __egl_thread_state *state);
EGLint _egl_get_error(__egl_thread_state *state);
const char *_egl_query_string(EGLDisplay dpy, EGLint name, __egl_thread_state *state);
__egl_proc _egl_get_proc_address(const char *name, __egl_thread_state *state);
__egl_proc _egl_platform_get_proc_address(const char *name);
EGLBoolean _egl_wait_client(__egl_thread_state *state);
EGLBoolean _egl_wait_GL(__egl_thread_state *state);
EGLBoolean _egl_wait_native(EGLint engine, __egl_thread_state *state);
EGLBoolean _egl_wait_API(__egl_thread_state *state);
EGLBoolean _egl_swap_buffers(EGLDisplay dpy, EGLSurface surface, EGLint numrects, const EGLint *rects,
                             __egl_thread_state *state);
EGLBoolean _egl_copy_buffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target, __egl_thread_state *state);
EGLBoolean _egl_swap_interval(EGLDisplay dpy, EGLint interval, __egl_thread_state *state);
EGLBoolean _egl_bind_tex_image(EGLDisplay dpy, EGLSurface surface, EGLint buffer, __egl_thread_state *state);
EGLBoolean _egl_release_tex_image(EGLDisplay dpy, EGLSurface surface, EGLint buffer, __egl_thread_state *state);
EGLenum _egl_fence_flush(__egl_thread_state *state);

/* The memory-name interface for buffer sharing; empty in this build. */
typedef void *egl_memory_handle;
typedef u32 egl_buffer_name;
egl_memory_handle _egl_memory_create_handle_from_name(int drm_fd, egl_buffer_name buf_name);
vora_mem_handle _egl_memory_create_vora_memory_from_handle(vora_base_ctx_handle ctx, egl_memory_handle mem_handle,
                                                           u32 offset);
egl_memory_handle _egl_memory_get_handle_from_vora_memory(vora_mem_handle mem);
egl_buffer_name _egl_memory_get_name_from_handle(int drm_fd, egl_memory_handle mem_handle);
void _egl_memory_release_reference(egl_memory_handle mem_handle);

/* Display checks shared by the operations: the display exists, is initialised and, when
 * not_terminating is set, is not terminating. Null (error recorded) on failure. */
struct egl_display *__egl_check_display_usable(EGLDisplay dpy, bool not_terminating, __egl_thread_state *state);

#endif
