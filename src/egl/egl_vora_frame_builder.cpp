// The bridge between EGL surfaces that render through the GPU and the frame builder: creating and
// destroying a surface's frame builder, bringing a pixmap into its surface, and the rules the swap
// path follows.
#include "egl/egl_vora_frame_builder.h"

#include "egl/egl_config.h"
#include "egl/egl_display.h"
#include "egl/egl_main.h"
#include "egl/egl_platform.h"
#include "shared/vora_image.h"
#include "shared/vora_surface.h"

namespace {

constexpr u32 window_clear_state = 0x3F;
constexpr u32 other_clear_state = 0x30;

} // namespace

vora_frame_builder *__egl_vora_create_frame_builder(vora_base_ctx_handle base_ctx, egl_config *config, u32 num_frames,
                                                    u32 num_bufs, vora_surface **buffers,
                                                    vora_bool readback_after_flush, vora_frame_builder_type type)
{
    (void)num_bufs;
    VORA_DEBUG_ASSERT_POINTER(config);
    if (NULL == base_ctx) return NULL;
    u32 properties = VORA_FRAME_BUILDER_PROPS_NONE;
    if (VORA_FRAME_BUILDER_TYPE_EGL_PBUFFER != type) properties |= VORA_FRAME_BUILDER_PROPS_ORIGO_LOWER_LEFT;
    if (VORA_FRAME_BUILDER_TYPE_EGL_WINDOW == type || VORA_FRAME_BUILDER_TYPE_EGL_COMPOSITOR == type)
        properties |= VORA_FRAME_BUILDER_PROPS_UNDEFINED_AFTER_SWAP;
    if (VORA_TRUE == readback_after_flush) properties |= VORA_FRAME_BUILDER_PROPS_ROTATE_ON_FLUSH;
    vora_frame_builder *frame_builder = _vora_frame_builder_alloc(
        type, base_ctx, num_frames, static_cast<vora_frame_builder_properties>(properties), &egl_funcptrs);
    if (NULL == frame_builder) return NULL;

    u32 usage = VORA_OUTPUT_COLOR;
    if (16 == config->samples) usage |= VORA_OUTPUT_DOWNSAMPLE_X_2X | VORA_OUTPUT_DOWNSAMPLE_Y_2X;
    vora_surface *first = NULL != buffers ? buffers[0] : NULL;
    _vora_frame_builder_set_output(frame_builder, 0, first, usage);
    _vora_frame_builder_set_clearstate(frame_builder, (VORA_FRAME_BUILDER_TYPE_EGL_WINDOW == type ||
                                                       VORA_FRAME_BUILDER_TYPE_EGL_COMPOSITOR == type)
                                                          ? window_clear_state
                                                          : other_clear_state);
    if (VORA_TRUE == readback_after_flush) _vora_frame_builder_set_readback(frame_builder, 0, first, usage);
    return frame_builder;
}

void __egl_vora_destroy_frame_builder(egl_surface *surface)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    vora_frame_builder *frame_builder = surface->frame_builder;
    VORA_DEBUG_ASSERT_POINTER(frame_builder);
    if (NULL != frame_builder) {
        _vora_frame_builder_set_output(frame_builder, 0, NULL, 0);
        _vora_frame_builder_free(frame_builder);
        surface->frame_builder = NULL;
    }
    for (unsigned i = 0; i < surface->num_buffers && i < EGL_SURFACE_MAX_BUFFERS; ++i) {
        if (NULL != surface->buffer[i].render_target) {
            _vora_surface_deref(surface->buffer[i].render_target);
            surface->buffer[i].render_target = NULL;
        }
    }
    if (NULL != surface->internal_target) {
        _vora_surface_deref(surface->internal_target);
        surface->internal_target = NULL;
    }
}

/* Brings the native pixmap's pixels into a new pixmap surface: the pixmap becomes the surface's
 * image and is read back into a frame that is rendered at once. */
EGLBoolean __egl_vora_render_pixmap_to_surface(egl_surface *surface)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    vora_image *image = __egl_platform_map_pixmap(surface->dpy->native_dpy, NULL, surface->pixmap);
    if (NULL == image) return EGL_FALSE;
    vora_surface *pixmap_surface = image->pixel_buffer[0][0];
    VORA_DEBUG_ASSERT(NULL != pixmap_surface, ("Null pointer pixmap_surface"));
    surface->pixmap_image = image;
    vora_frame_builder *frame_builder = surface->frame_builder;
    if (NULL == pixmap_surface || NULL == frame_builder || VORA_TRUE != frame_builder->output_valid) return EGL_FALSE;
    if (VORA_ERR_NO_ERROR != _vora_frame_builder_use(frame_builder)) return EGL_FALSE;
    if (VORA_ERR_NO_ERROR != _vora_frame_builder_readback(frame_builder, pixmap_surface, VORA_OUTPUT_COLOR, 0, 0,
                                                          (u16)_vora_frame_builder_get_width(frame_builder),
                                                          (u16)_vora_frame_builder_get_height(frame_builder))) {
        /* Leave no half-built frame behind for the surface's first real frame. */
        _vora_frame_builder_reset(frame_builder);
        return EGL_FALSE;
    }
    if (VORA_ERR_NO_ERROR != _vora_frame_builder_flush(frame_builder)) return EGL_FALSE;
    _vora_frame_builder_wait(frame_builder);
    return EGL_TRUE;
}

u32 find_spare_wb_unit(vora_frame_builder *frame_builder)
{
    for (u32 unit = 2; unit > 0; --unit) {
        if (NULL == _vora_frame_builder_get_output(frame_builder, unit, NULL)) return unit;
    }
    return 0;
}

vora_bool __egl_vora_surface_defer_release(const egl_surface *surface)
{
    return (0 != (surface->caps & SURFACE_CAP_DIRECT_RENDERING) && surface->interval > 0 && surface->num_buffers > 1)
               ? VORA_TRUE
               : VORA_FALSE;
}

EGLBoolean __egl_vora_context_resize_acquire(__egl_thread_state_api *tstate_api, u32 width, u32 height)
{
    (void)tstate_api;
    (void)width;
    (void)height;
    return EGL_FALSE;
}

void __egl_vora_context_resize_rollback(__egl_thread_state_api *tstate_api, u32 width, u32 height)
{
    (void)tstate_api;
    (void)width;
    (void)height;
}

void __egl_vora_context_resize_finish(__egl_thread_state_api *tstate_api, u32 width, u32 height)
{
    (void)tstate_api;
    (void)width;
    (void)height;
}
