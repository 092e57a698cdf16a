// A context entered by hand: no client API can make one in this build, but the release paths of
// eglMakeCurrent, eglTerminate and eglReleaseThread follow the contexts and surfaces that one binds.
#ifndef VORA_TESTS_EGL_MADE_CONTEXT_H
#define VORA_TESTS_EGL_MADE_CONTEXT_H

#include "egl/egl_config.h"
#include "egl/egl_context.h"
#include "egl/egl_handle.h"
#include "egl/egl_main.h"
#include "egl/egl_thread.h"

namespace egl_test {

/* An OpenGL ES context of the display for the configuration, as a client API would make it. */
inline EGLContext made_context(EGLDisplay dpy, EGLConfig config)
{
    egl_context *ctx = __egl_allocate_context(__egl_get_config_ptr(config, dpy), 2);
    if (nullptr == ctx) return EGL_NO_CONTEXT;
    ctx->api = EGL_OPENGL_ES_API;
    ctx->references = 1;
    __egl_all_mutexes_lock();
    EGLContext handle = __egl_add_context_handle(ctx, dpy);
    __egl_all_mutexes_unlock();
    return handle;
}

/* Makes OpenGL ES the calling thread's current API, as binding it would. */
inline void bind_gles_on_this_thread() { __egl_get_current_thread_state_no_mutex()->api_current = EGL_OPENGL_ES_API; }

} // namespace egl_test

#endif
