// Contexts, API binding and make-current.
#ifndef VORA_EGL_CONTEXT_H
#define VORA_EGL_CONTEXT_H

#include "egl/egl_common.h"
#include "egl/egl_thread.h"

// Defines the state of a context and declares the operations on it, from API binding to
// make-current. A context is shared between its display's handles and the thread record it is
// current in, and a reference count decides when it is freed. Make-current fills in the surface
// and the current flag and clears them on release, while a destroy clears the validity flag at
// once and may leave the memory for a later release. The image capabilities are separate bits, so
// several can be combined in one mask.
typedef enum __egl_image_caps {
    EGL_IMAGE_NONE = 0,
    EGL_IMAGE_VG_PARENT_IMAGE = 1,
    EGL_IMAGE_GL_TEXTURE_2D_IMAGE = 2,
    EGL_IMAGE_GL_TEXTURE_CUBEMAP_IMAGE = 4,
    EGL_IMAGE_GL_TEXTURE_3D_IMAGE = 8,
    EGL_IMAGE_GL_RENDERBUFFER_IMAGE = 16
} __egl_image_caps;

typedef struct egl_context {
    // Not freed with the context; compared with a surface's config when the two are bound
    // together.
    struct egl_config *config;
    // The draw surface while the context is current, otherwise NULL.
    struct egl_surface *surface;
    // Selects which of the thread's two records a binding goes into: EGL_OPENVG_API uses api_vg,
    // other values use api_gles.
    EGLenum api;
    void *api_context;
    EGLBoolean gles_viewport_set;
    // Make-current adds one when it binds the context and drops it on release. The context is
    // freed at zero, and not while is_current is set.
    EGLint references;
    EGLint client_version;
    EGLBoolean robustness_enabled;
    EGLint reset_notification_strategy;
    EGLBoolean is_current;
    // Once set, make-current refuses the context with EGL_CONTEXT_LOST.
    EGLBoolean is_lost;
    EGLBoolean is_valid;
    u32 egl_image_caps; /* __egl_image_caps bits */
    // Entries are matched by their data pointer, which is the bound surface. The list is
    // deinitialised just before the context is freed.
    vora_linked_list bound_images;
} egl_context;

/* The validity flag, cleared by a destroy, is accessed atomically like a surface's (see
 * __egl_surface_is_valid). */
static inline EGLBoolean __egl_context_is_valid(const egl_context *ctx) { return __atomic_load_n(&ctx->is_valid, __ATOMIC_ACQUIRE); }
static inline void __egl_context_set_valid(egl_context *ctx, EGLBoolean valid)
{
    __atomic_store_n(&ctx->is_valid, valid, __ATOMIC_RELEASE);
}

egl_context *__egl_allocate_context(struct egl_config *config, EGLint client_version);

EGLBoolean _egl_bind_api(EGLenum api, __egl_thread_state *state);
EGLenum _egl_query_api(__egl_thread_state *state);
EGLContext _egl_create_context(EGLDisplay dpy, EGLConfig config, EGLContext share_list, const EGLint *attrib_list,
                               __egl_thread_state *state);
EGLBoolean __egl_parse_context_attribute_list(const EGLint *list, EGLint *client_version, EGLBoolean *robustness_enabled,
                                              EGLint *reset_notification_strategy, __egl_thread_state *state);
EGLBoolean _egl_destroy_context(EGLDisplay dpy, EGLContext ctx, __egl_thread_state *state);
EGLBoolean _egl_destroy_context_internal(EGLDisplay dpy, egl_context *ctx, EGLBoolean tag_invalid,
                                         __egl_thread_state *state);
// Frees ctx and returns 0 if no reference is left, otherwise returns the remaining count.
EGLint __egl_release_context(egl_context *ctx, __egl_thread_state *state);
EGLBoolean _egl_query_context(EGLDisplay dpy, EGLContext ctx, EGLint attribute, EGLint *value,
                              __egl_thread_state *state);
EGLBoolean _egl_make_current(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx,
                             __egl_thread_state *state);
EGLBoolean __egl_make_current_verify_context(egl_context *ctx, __egl_thread_state *state,
                                             __egl_thread_state_api *record);
EGLBoolean __egl_make_current_verify_surface(struct egl_surface *surface, egl_context *ctx, __egl_thread_state *state);
EGLBoolean __egl_make_current_release_context(__egl_thread_state *state, __egl_thread_state_api *record);
// EGL_DRAW selects the draw slot; any other value selects the read slot.
EGLBoolean __egl_make_current_release_surface(EGLint which, __egl_thread_state *state, __egl_thread_state_api *record);
EGLBoolean __egl_context_and_surface_compatible(egl_context *ctx, struct egl_surface *surface);
EGLBoolean __egl_surface_bound_to_api(struct egl_surface *surface, __egl_thread_state_api *record);
/* Whether the surface is current, but to no record of the calling thread. */
bool __egl_surface_current_elsewhere(struct egl_surface *surface, __egl_thread_state *state);
void __egl_context_unbind_bound_surface(egl_context *ctx, struct egl_surface *surface);
EGLContext _egl_get_current_context(__egl_thread_state *state);

#endif
