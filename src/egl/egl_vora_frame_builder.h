// The bridge between EGL surfaces that render through the GPU and the frame builder.
#ifndef VORA_EGL_EGL_VORA_FRAME_BUILDER_H
#define VORA_EGL_EGL_VORA_FRAME_BUILDER_H

#include "base/vora_dependency_system.h"
#include "egl/egl_common.h"
#include "egl/egl_surface.h"
#include "egl/egl_thread.h"
#include "shared/vora_frame_builder.h"

// Declares what an EGL surface rendered by the GPU needs to hand its frames to a frame builder:
// creating and destroying the builder, posting, resizing, readback and pixmap copies. A swap
// record ties an egl_buffer to a dependency-system consumer and an error status, and its link to a
// previous record lets records form a chain. The activation, release and worker callbacks receive
// their argument as void *, whereas _egl_vora_frame_swap takes the record by its own type. Context
// resizing is split into acquire, rollback and finish steps.
typedef struct egl_frame_swap_parameters {
    vora_ds_consumer_handle display_consumer;
    egl_buffer *buffer;
    vora_ds_error error_in_buffer;
    struct egl_frame_swap_parameters *previous;
    vora_bool defer_release;
} egl_frame_swap_parameters;

egl_frame_swap_parameters *__egl_vora_create_swap_params(__egl_thread_state *tstate, egl_buffer *buffer);
void __egl_vora_destroy_swap_params(egl_frame_swap_parameters *params);
// Like the release and worker callbacks below, this gets its argument untyped, so the compiler
// cannot check that the pointer registered with it has the type the definition casts to.
void __egl_swap_activation_callback(vora_base_ctx_handle base_ctx, void *params, vora_ds_error status);
vora_ds_release __egl_swap_release_callback(vora_base_ctx_handle base_ctx, void *params, vora_ds_error status);
void __egl_worker_callback(void *params);
void _egl_vora_frame_swap(egl_frame_swap_parameters *params);

vora_frame_builder *__egl_vora_create_frame_builder(vora_base_ctx_handle base_ctx, struct egl_config *config,
                                                    u32 num_frames, u32 num_bufs, vora_surface **buffers,
                                                    vora_bool readback_after_flush, vora_frame_builder_type type);
void __egl_vora_destroy_frame_builder(egl_surface *surface);
EGLBoolean __egl_vora_post_to_window_surface(egl_surface *surface, __egl_thread_state *tstate,
                                             __egl_thread_state_api *tstate_api);
EGLBoolean __egl_vora_post_color_buffer(egl_surface *surface, EGLBoolean pass_to_display, __egl_thread_state *tstate,
                                        __egl_thread_state_api *tstate_api);
EGLBoolean __egl_vora_resize_surface(egl_surface *surface, u32 width, u32 height, __egl_thread_state *tstate);
// The old size is 16 bits wide here, while __egl_vora_resize_surface takes 32-bit sizes, so a size
// passed on must not exceed 65535: 65536 would arrive as 0.
EGLBoolean __egl_vora_readback_surface(egl_surface *surface, vora_surface *m_surf_preserve, u32 usage, u16 old_width,
                                       u16 old_height);
EGLBoolean __egl_vora_render_surface_to_pixmap(egl_surface *surface, EGLNativePixmapType target,
                                               EGLBoolean remap_pixmap, __egl_thread_state *tstate,
                                               __egl_thread_state_api *tstate_api);
EGLBoolean __egl_vora_render_pixmap_to_surface(egl_surface *surface);
EGLBoolean __egl_vora_post_to_pbuffer_surface(egl_surface *surface, __egl_thread_state *tstate,
                                              __egl_thread_state_api *tstate_api);
EGLBoolean __egl_vora_begin_new_frame(egl_surface *surface, EGLBoolean set_framebuilder, __egl_thread_state *tstate);
u32 find_spare_wb_unit(vora_frame_builder *frame_builder);
vora_bool __egl_vora_surface_defer_release(const egl_surface *surface);
// Of the three resize steps this one can report failure; rollback and finish return nothing and
// take the same arguments.
EGLBoolean __egl_vora_context_resize_acquire(__egl_thread_state_api *tstate_api, u32 width, u32 height);
void __egl_vora_context_resize_rollback(__egl_thread_state_api *tstate_api, u32 width, u32 height);
void __egl_vora_context_resize_finish(__egl_thread_state_api *tstate_api, u32 width, u32 height);

#endif
