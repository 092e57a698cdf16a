// The bridge between EGL surfaces that render through the GPU and the frame builder.
#ifndef VORA_EGL_EGL_VORA_FRAME_BUILDER_H
#define VORA_EGL_EGL_VORA_FRAME_BUILDER_H

#include "base/vora_dependency_system.h"
#include "egl/egl_common.h"
#include "egl/egl_surface.h"
#include "egl/egl_thread.h"
#include "shared/vora_frame_builder.h"

typedef struct egl_frame_swap_parameters {
    vora_ds_consumer_handle display_consumer;
    egl_buffer *buffer;
    vora_ds_error error_in_buffer;
    struct egl_frame_swap_parameters *previous;
    vora_bool defer_release;
} egl_frame_swap_parameters;

vora_frame_builder *__egl_vora_create_frame_builder(vora_base_ctx_handle base_ctx, struct egl_config *config,
                                                    u32 num_frames, u32 num_bufs, vora_surface **buffers,
                                                    vora_bool readback_after_flush, vora_frame_builder_type type);
void __egl_vora_destroy_frame_builder(egl_surface *surface);
EGLBoolean __egl_vora_render_pixmap_to_surface(egl_surface *surface);
u32 find_spare_wb_unit(vora_frame_builder *frame_builder);
vora_bool __egl_vora_surface_defer_release(const egl_surface *surface);
EGLBoolean __egl_vora_context_resize_acquire(__egl_thread_state_api *tstate_api, u32 width, u32 height);
void __egl_vora_context_resize_rollback(__egl_thread_state_api *tstate_api, u32 width, u32 height);
void __egl_vora_context_resize_finish(__egl_thread_state_api *tstate_api, u32 width, u32 height);

#endif
