// The bridge between EGL surfaces that render through the GPU and the frame builder: creating and
// destroying a surface's frame builder; posting a window's frame to a display consumer of the
// dependency system that shows the buffer once the GPU has written it; following a window's size;
// keeping preserved contents; rendering a surface into a native pixmap and a pixmap into its
// surface.
#include "egl/egl_vora_frame_builder.h"

#include "base/vora_profiling.h"
#include "egl/egl_config.h"
#include "egl/egl_display.h"
#include "egl/egl_main.h"
#include "egl/egl_platform.h"
#include "shared/vora_image.h"
#include "shared/vora_surface.h"

namespace {

// Carries a surface's frame from the GPU to where it is seen. Posting a window swaps the frame
// builder, connects a display consumer to the written buffer and flushes that consumer; its
// activation callback shows the buffer and its release callback frees the swap record. Between
// posts, output 0 of the frame builder points to surface->internal_target if there is one,
// otherwise to the current buffer. surface->last_swap hands a buffer still on screen to the next
// swap, and do_readback marks preserved contents that wait to be read back. The pixmap paths flush
// and wait within the call instead.
constexpr u32 window_clear_state = 0x3F;
constexpr u32 other_clear_state = 0x30;
constexpr u8 all_planes = 15;

// Gives NULL when no main context can be had, so callers that need a base context have to check
// for it.
vora_base_ctx_handle global_base_ctx()
{
    __egl_main_context *egl = __egl_get_main_context();
    return NULL != egl ? egl->base_ctx : NULL;
}

// Setting an output takes the usage flags anew with the surface. Code that switches output 0
// therefore fetches the flags here first and passes them on, or downsampling flags would be lost.
u32 output_usage(vora_frame_builder *frame_builder, u32 unit)
{
    u32 usage = 0;
    (void)_vora_frame_builder_get_output(frame_builder, unit, &usage);
    return usage;
}

// The lock covers the read of the handle, not the use the caller makes of it afterwards.
vora_ds_resource_handle surface_resource(vora_surface *surface)
{
    _vora_surface_access_lock(surface);
    vora_ds_resource_handle resource = surface->ds_resource;
    _vora_surface_access_unlock(surface);
    return resource;
}

/* Keeps a preserve target's memory until the frame that reads it back is done. */
void usage_deref_callback(vora_frame_cb_param param)
{
    // Pairs with the usage reference taken in __egl_vora_readback_surface, which passes the memory
    // reference itself as the callback parameter.
    _vora_shared_mem_ref_usage_deref(reinterpret_cast<vora_shared_mem_ref *>(param));
}

/* Takes the frame builder's write lock on every plane and drops it again. */
vora_err_code touch_write_lock(vora_frame_builder *frame_builder)
{
    const vora_err_code err = _vora_frame_builder_write_lock(frame_builder, all_planes);
    if (VORA_ERR_NO_ERROR == err) _vora_frame_builder_write_unlock(frame_builder);
    return err;
}

/* A failed swap reads nothing back: the preserve target's reference goes and no read-back is
 * pending any more, so that turning preserving off still drops the target. */
void drop_preserve(egl_surface *surface, vora_surface *preserve)
{
    // Gives back the reference that posting added. The surface keeps its own on internal_target,
    // so the target stays alive unless a resize has replaced it meanwhile.
    _vora_surface_deref(preserve);
    _vora_sys_atomic_set(&surface->do_readback, 0);
}

} // namespace

// The record is the parameter of both consumer callbacks. Until the consumer is connected, the
// caller ends the record with __egl_vora_destroy_swap_params; once it is connected, releasing its
// connections does so through the release callback.
egl_frame_swap_parameters *__egl_vora_create_swap_params(__egl_thread_state *tstate, egl_buffer *buffer)
{
    (void)tstate;
    egl_frame_swap_parameters *params =
        static_cast<egl_frame_swap_parameters *>(_vora_sys_calloc(1, sizeof(egl_frame_swap_parameters)));
    if (NULL == params) return NULL;
    params->display_consumer = vora_ds_consumer_allocate(global_base_ctx(), params, __egl_swap_activation_callback,
                                                         __egl_swap_release_callback);
    if (NULL == params->display_consumer) {
        _vora_sys_free(params);
        return NULL;
    }
    params->buffer = buffer;
    params->error_in_buffer = VORA_DS_OK;
    params->previous = NULL;
    params->defer_release = VORA_FALSE;
    return params;
}

// Accepts NULL, which the failure path of __egl_vora_post_color_buffer relies on when the record
// could not be made at all.
void __egl_vora_destroy_swap_params(egl_frame_swap_parameters *params)
{
    if (NULL == params) return;
    vora_ds_consumer_free(params->display_consumer);
    _vora_sys_free(params);
}

// An error status does not stop the display step. It has to run in any case, because it also
// releases the previous buffer and lowers the surface's job count, which others wait on.
void __egl_swap_activation_callback(vora_base_ctx_handle base_ctx, void *params, vora_ds_error status)
{
    (void)base_ctx;
    egl_frame_swap_parameters *record = static_cast<egl_frame_swap_parameters *>(params);
    VORA_DEBUG_ASSERT_POINTER(record);
    record->error_in_buffer = status;
    __egl_worker_callback(record);
}

// The end of a connected swap record: the consumer is freed from within its own release, and
// params must not be used by anyone after this.
vora_ds_release __egl_swap_release_callback(vora_base_ctx_handle base_ctx, void *params, vora_ds_error status)
{
    (void)base_ctx;
    (void)status;
    VORA_DEBUG_ASSERT_POINTER(params);
    __egl_vora_destroy_swap_params(static_cast<egl_frame_swap_parameters *>(params));
    return VORA_DS_RELEASE;
}

void __egl_worker_callback(void *params)
{
    VORA_DEBUG_ASSERT_POINTER(params);
    _egl_vora_frame_swap(static_cast<egl_frame_swap_parameters *>(params));
}

/* The display step: shows the written buffer, lets go of the buffer shown before, and ends this
 * swap's hold on its own buffer unless it keeps it until the next swap is shown. */
void _egl_vora_frame_swap(egl_frame_swap_parameters *params)
{
    VORA_DEBUG_ASSERT_POINTER(params);
    /* The record outlives the step: it goes only after every surface's jobs are done. */
    __egl_main_context *egl = __egl_peek_main_context();
    VORA_DEBUG_ASSERT_POINTER(egl);
    VORA_DEBUG_ASSERT_POINTER(params->buffer);
    VORA_DEBUG_ASSERT_POINTER(params->buffer->surface);
    egl_surface *surface = params->buffer->surface;
    vora_base_ctx_handle base_ctx = NULL != egl ? __atomic_load_n(&egl->base_ctx, __ATOMIC_ACQUIRE) : NULL;
    // The new buffer is shown before the previous one is released below. In the other order the
    // GPU could start drawing into a buffer that is still on screen.
    __egl_platform_swap_buffers(base_ctx, surface->dpy->native_dpy, surface,
                                params->buffer->render_target, __egl_surface_interval(surface));
    // Both fields are copied out now because the record may be gone once its own consumer is
    // released.
    egl_frame_swap_parameters *previous = params->previous;
    const vora_bool defer_release = params->defer_release;
    if (NULL != previous) {
        VORA_DEBUG_ASSERT(vora_ds_consumer_active(previous->display_consumer),
                          ("Consumer %p not active", (void *)previous->display_consumer));
        // Ends the read hold that an earlier swap kept on its buffer, which lets the GPU write
        // that buffer again, and frees the earlier record through the release callback.
        vora_ds_consumer_release_all_connections(previous->display_consumer);
    }
    /* Releasing may end this record: nothing of it is read afterwards. */
    if (VORA_TRUE != defer_release) vora_ds_consumer_release_all_connections(params->display_consumer);
    // Matches the increment made before the consumer was flushed. It comes last because a thread
    // waiting for the surface's jobs may go on, and let the surface go, as soon as the count
    // drops.
    _egl_surface_job_decref(surface);
}

// Returns NULL without a base context or when the allocation fails. The type decides the origin,
// whether contents survive a swap, and the clear state: windows and compositor surfaces share one
// setting, pixmaps and pbuffers the other.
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
    // Just the value 16 adds downsampling, by two in x and two in y; other sample counts leave the
    // plain colour usage. The flags stay with output 0 and are read back through output_usage
    // whenever the output changes.
    if (16 == config->samples) usage |= VORA_OUTPUT_DOWNSAMPLE_X_2X | VORA_OUTPUT_DOWNSAMPLE_Y_2X;
    // Without a buffer list, output 0 gets its usage flags but no surface.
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
        // The builder lets go of its output before it is freed, and the surfaces lose their
        // references only after that, so the builder does not point to a surface that is gone.
        _vora_frame_builder_set_output(frame_builder, 0, NULL, 0);
        _vora_frame_builder_free(frame_builder);
        surface->frame_builder = NULL;
    }
    // Bounded by the array size as well as by num_buffers. Clearing each pointer keeps a later
    // pass from dropping the same reference twice.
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
    // The surface takes the image before the checks that follow, so the failure returns below
    // leave it with the surface instead of releasing it here.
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
    // Waiting makes sure that the pixmap's pixels have arrived in the surface before success is
    // reported.
    _vora_frame_builder_wait(frame_builder);
    return EGL_TRUE;
}

// Looks for an output without a surface, trying unit 2 and then unit 1. Unit 0 carries the frame
// itself, so 0 can stand for "none free": with unit 2 taken and unit 1 empty the result is 1, with
// both taken it is 0.
u32 find_spare_wb_unit(vora_frame_builder *frame_builder)
{
    for (u32 unit = 2; unit > 0; --unit) {
        if (NULL == _vora_frame_builder_get_output(frame_builder, unit, NULL)) return unit;
    }
    return 0;
}

// Tells whether a shown buffer stays held until the next swap is on screen. That takes a second
// buffer: with one, the next frame would wait for a hold that ends only when that same frame is
// shown. With an interval of 0 the hold ends within the buffer's own display step.
vora_bool __egl_vora_surface_defer_release(const egl_surface *surface)
{
    return (0 != (surface->caps & SURFACE_CAP_DIRECT_RENDERING) && __egl_surface_interval(surface) > 0 && surface->num_buffers > 1)
               ? VORA_TRUE
               : VORA_FALSE;
}

// __egl_vora_resize_surface calls this once its early returns are past, ignores the result, and
// later calls either the rollback or the finish counterpart, one of them on each path.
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

// Expects output 0 to be the current buffer already. On success current_buffer has moved on to the
// buffer the platform hands out and output 0 follows it; a caller that renders into an internal
// target has to put that back itself.
EGLBoolean __egl_vora_post_color_buffer(egl_surface *surface, EGLBoolean pass_to_display, __egl_thread_state *tstate,
                                        __egl_thread_state_api *tstate_api)
{
    (void)tstate_api;
    VORA_DEBUG_ASSERT_POINTER(surface);
    vora_frame_builder *frame_builder = surface->frame_builder;
    const unsigned previous_buffer = surface->current_buffer;
    egl_buffer *buffer = &surface->buffer[previous_buffer];
    egl_frame_swap_parameters *params = NULL;
    _vora_frame_set_inc_render_on_flush(frame_builder, VORA_FALSE);

    if (EGL_TRUE != pass_to_display) {
        (void)_vora_frame_builder_flush(frame_builder);
    } else {
        // Made before the swap, so that running out of memory is found while the frame can still
        // be dropped with a reset.
        params = __egl_vora_create_swap_params(tstate, buffer);
        if (NULL == params) goto failure;
        if (VORA_ERR_NO_ERROR != _vora_frame_builder_swap(frame_builder)) goto failure;
        // The consumer connects for reading after the swap has submitted the frame. It thus queues
        // behind the GPU's write to this buffer and becomes active when that write is done.
        if (VORA_ERR_NO_ERROR !=
            _vora_surface_ds_connect(params->display_consumer, buffer->render_target, VORA_DS_READ)) {
            __egl_vora_destroy_swap_params(params);
            surface->current_buffer = __egl_platform_get_buffer(surface);
            /* The frame went to the GPU: the next one renders into the next buffer, as after a
             * shown swap, so that the GPU's target and current_buffer stay the same buffer. */
            _vora_frame_builder_set_output(frame_builder, 0, surface->buffer[surface->current_buffer].render_target,
                                           output_usage(frame_builder, 0));
            return EGL_FALSE;
        }
        // The display step reads both fields, so they have to be set before the consumer is
        // flushed.
        params->previous = surface->last_swap;
        params->defer_release = __egl_vora_surface_defer_release(surface);
        // Passes the hold along from swap to swap. If swaps A and B both defer, B gets A as
        // previous and becomes last_swap; showing B releases A's buffer, and B's stays held until
        // a third swap is shown. A swap that does not defer leaves NULL, since its record may soon
        // be gone.
        surface->last_swap = VORA_TRUE == params->defer_release ? params : NULL;
        // Counted before the flush, because the display step that lowers the count may run inside
        // it.
        _egl_surface_job_incref(surface);
        /* The display step may run (and end the record) inside the flush. */
        vora_ds_consumer_flush(params->display_consumer);
        // The platform picks the next buffer after the swap is on its way, and the line after this
        // branch points output 0 at it.
        surface->current_buffer = __egl_platform_get_buffer(surface);
    }
    _vora_frame_builder_set_output(frame_builder, 0, surface->buffer[surface->current_buffer].render_target,
                                   output_usage(frame_builder, 0));
    return EGL_TRUE;

// Reached only while the consumer is unconnected, which is why the record is destroyed directly
// and not through a release.
failure:
    _vora_frame_builder_reset(frame_builder);
    __egl_vora_destroy_swap_params(params);
    surface->current_buffer = previous_buffer;
    return EGL_FALSE;
}

// Works in a fixed order: bring the finished frame into the window's buffer, post it, put output 0
// back on the internal target, follow a changed window size, begin the next frame, and finally
// load preserved contents into that frame. Returning early is possible up to the post; after it,
// failures are gathered in result so that the next frame still begins.
EGLBoolean __egl_vora_post_to_window_surface(egl_surface *surface, __egl_thread_state *tstate,
                                             __egl_thread_state_api *tstate_api)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    VORA_DEBUG_ASSERT_POINTER(tstate);
    VORA_DEBUG_ASSERT_POINTER(tstate_api);
    vora_frame_builder *frame_builder = surface->frame_builder;
    /* The request is taken before the behaviour is read: a change made after that sets it again. */
    const bool drop_requested =
        EGL_FALSE != __atomic_exchange_n(&surface->drop_internal_target, (EGLBoolean)EGL_FALSE, __ATOMIC_ACQUIRE);
    // Read once, so that the whole post follows one behaviour even if the attribute is changed
    // meanwhile.
    const bool preserving = EGL_BUFFER_PRESERVED == __atomic_load_n(&surface->swap_behavior, __ATOMIC_RELAXED);
    /* Preserving was turned off: this frame still goes through the preserve target's output
     * switch to the window's buffer, and the target is dropped after the post. */
    const bool drop_target = drop_requested && !preserving && NULL != surface->internal_target &&
                             0 == _vora_sys_atomic_get(&surface->do_readback) &&
                             0 == (surface->caps & SURFACE_CAP_WRITEBACK_CONVERSION);
    vora_surface *preserve = NULL;
    if (preserving) {
        if (NULL == surface->internal_target) {
            // The target copies the format and size of the window's current buffer but not its
            // pitch, which belongs to that buffer's memory.
            vora_surface_specifier spec = surface->buffer[surface->current_buffer].render_target->format;
            spec.pitch = 0;
            surface->internal_target = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 0, global_base_ctx());
            if (NULL == surface->internal_target) return EGL_FALSE;
        }
        preserve = surface->internal_target;
        // A second reference, because a resize further down may replace or drop
        // surface->internal_target while its old contents still have to be read back.
        // __egl_vora_readback_surface or drop_preserve gives it back.
        _vora_surface_addref(preserve);
        _vora_sys_atomic_set(&surface->do_readback, 1);
    }

    u32 usage = 0;
    u32 spare = 0;
    if (NULL != surface->internal_target) {
        // Preserving implies an internal target, so the read-back at the end gets its usage from
        // here.
        usage = output_usage(frame_builder, 0);
        vora_surface *current = surface->buffer[surface->current_buffer].render_target;
        vora_surface *target = surface->internal_target;
        // The sizes differ when the platform granted smaller buffers than the window asked for.
        // With a 5000 x 3000 window and 4096 x 2400 buffers, rendering goes to a 5000 x 3000
        // internal target.
        const bool same_size =
            target->format.width == current->format.width && target->format.height == current->format.height;
        if (preserving && same_size) spare = find_spare_wb_unit(frame_builder);
        // Three cases. Preserving with equal sizes and a free unit writes both surfaces in one
        // frame. Preserving without a free unit, or any size difference, first flushes the frame
        // into the target. Equal sizes without preserving need nothing but the output switch
        // below, since the target's contents are not wanted afterwards.
        if (0 != spare) {
            /* The frame is written to the window and the preserve target at once. */
            _vora_frame_builder_set_output(frame_builder, spare, target, usage);
        } else if (preserving || !same_size) {
            // Nothing has been switched yet, so on failure output 0 is still the internal target,
            // as the next frame expects.
            if (VORA_ERR_NO_ERROR != _vora_frame_builder_flush(frame_builder)) {
                if (preserving) drop_preserve(surface, preserve);
                return EGL_FALSE;
            }
        }
        _vora_frame_builder_set_output(frame_builder, 0, current, usage);
        if (!same_size) {
            /* A frame continued after a flush keeps the internal target's size, which the window's
             * smaller buffer cannot take: the buffer gets a frame of its own that reloads, texel for
             * texel, the part of the flushed picture that fits it. */
            _vora_frame_builder_reset(frame_builder);
            /* A downsampling output renders that many samples for each of its pixels. */
            const u16 width = (u16)(target->format.width << frame_builder->output_log2_scale_x);
            // The shift turns pixels into samples: a target 300 pixels high gives 600 with
            // output_log2_scale_y at 1, and stays 300 with it at 0.
            const u16 height = (u16)(target->format.height << frame_builder->output_log2_scale_y);
            if (VORA_ERR_NO_ERROR != _vora_frame_builder_use(frame_builder) ||
                VORA_ERR_NO_ERROR != _vora_frame_builder_readback(frame_builder, target, usage, 0, 0, width, height)) {
                // Throws away the half-built frame and returns output 0 to the target, so the
                // surface is left as it was between posts.
                _vora_frame_builder_reset(frame_builder);
                _vora_frame_builder_set_output(frame_builder, 0, target, usage);
                if (preserving) drop_preserve(surface, preserve);
                return EGL_FALSE;
            }
        }
        (void)touch_write_lock(frame_builder);
    }

    _vora_frame_builder_acquire_output(frame_builder);
    const u32 old_width = surface->width;
    const u32 old_height = surface->height;
    EGLBoolean result = __egl_vora_post_color_buffer(surface, EGL_TRUE, tstate, tstate_api);
    // The display step lowers the job count, so in immediate mode the call does not return before
    // the step for this frame has run.
    if (EGL_TRUE == surface->immediate_mode) _egl_surface_wait_for_jobs(surface);
    if (drop_target) {
        /* Output 0 stays on the window's next buffer. */
        _vora_surface_deref(surface->internal_target);
        surface->internal_target = NULL;
    } else if (NULL != surface->internal_target) {
        // The next frame renders into the internal target again. The spare unit is emptied, or
        // that frame would have the target attached twice.
        _vora_frame_builder_set_output(frame_builder, 0, surface->internal_target, usage);
        if (0 != spare) _vora_frame_builder_set_output(frame_builder, spare, NULL, 0);
    }

    // Preset to the surface's own size: a query that leaves the values alone causes no resize. The
    // check comes after the post, so the posted frame keeps the old size and the next one gets the
    // new.
    u32 width = surface->width;
    u32 height = surface->height;
    (void)__egl_platform_get_window_size(surface->win, surface->platform, &width, &height);
    if (width != surface->width || height != surface->height || EGL_TRUE == surface->force_resize) {
        if (EGL_TRUE == __egl_vora_resize_surface(surface, width, height, tstate)) {
            // Cleared only after the resize reports EGL_TRUE; otherwise the request stands and the
            // next post tries again.
            surface->force_resize = EGL_FALSE;
        } else {
            result = EGL_FALSE;
        }
    }
    (void)__egl_vora_begin_new_frame(surface, EGL_TRUE, tstate);

    if (preserving) {
        VORA_DEBUG_ASSERT(NULL != preserve, ("There must always be a buffer to preserve with EGL_BUFFER_PRESERVED"));
        // Must follow the resize and the start of the new frame, because the read-back goes into
        // the frame about to be drawn. Either branch gives up the extra reference on preserve and
        // clears do_readback.
        if (EGL_TRUE == result) {
            result = __egl_vora_readback_surface(surface, preserve, usage, (u16)old_width, (u16)old_height);
        } else {
            drop_preserve(surface, preserve);
        }
    }
    _vora_base_profiling_add_event(VORA_PROFILING_EVENT_WINDOW_POSTED, 0, 0, 0, 0, 0);
    return result;
}

// EGL_TRUE does not imply a new size: it is also returned for a zero width or height, when the
// platform declines, and when the internal target cannot be allocated. The surface then keeps its
// recorded size, so the next post sees the difference from the window again and makes another
// attempt. EGL_FALSE means that the thread has no record for its current API.
EGLBoolean __egl_vora_resize_surface(egl_surface *surface, u32 width, u32 height, __egl_thread_state *tstate)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    VORA_DEBUG_ASSERT_POINTER(tstate);
    __egl_thread_state_api *tstate_api = __egl_get_current_thread_state_api(tstate, NULL);
    if (NULL == tstate_api) return EGL_FALSE;
    if (0 == width || 0 == height) return EGL_TRUE;

    // Comes before the platform resizes the buffers, so that what depends on the old ones does not
    // outlast them.
    _egl_surface_release_all_dependencies(surface);
    (void)__egl_vora_context_resize_acquire(tstate_api, width, height);
    vora_frame_builder *frame_builder = surface->frame_builder;
    // Saved before the outputs change, for use on each of the paths below.
    const u32 usage = output_usage(frame_builder, 0);
    vora_base_ctx_handle base_ctx = global_base_ctx();

    // Passed in as the wanted size and read afterwards as the granted one; the platform may lower
    // it.
    u32 new_width = width;
    u32 new_height = height;
    if (EGL_TRUE != __egl_platform_resize_surface(surface, &new_width, &new_height, base_ctx)) {
        if (NULL != surface->internal_target)
            _vora_frame_builder_set_output(frame_builder, 0, surface->internal_target, usage);
        __egl_vora_context_resize_rollback(tstate_api, surface->width, surface->height);
        return EGL_TRUE;
    }
    // For a wanted 5000 x 3000 and a granted 4096 x 2400 this is true: the surface still reports
    // 5000 x 3000 and renders into an internal target of that size, and posting brings over what
    // fits.
    const bool lowered = new_width != width || new_height != height;
    vora_surface *old_internal = NULL;
    if (NULL != surface->internal_target || lowered) {
        const vora_surface *model =
            NULL != surface->internal_target ? surface->internal_target : surface->buffer[0].render_target;
        vora_surface_specifier spec = model->format;
        spec.width = (u16)width;
        spec.height = (u16)height;
        spec.pitch = 0;
        // The specifier's fields have 16 bits, where a width of 65536 would turn into 0. Larger
        // sizes are therefore handled like a failed allocation.
        vora_surface *fresh = width <= 0xFFFFu && height <= 0xFFFFu
                                  ? _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 0, base_ctx)
                                  : NULL;
        if (NULL == fresh) {
            __egl_vora_context_resize_rollback(tstate_api, surface->width, surface->height);
            // The platform may have replaced the buffers by now, so output 0 is set again from
            // what the surface holds at this point.
            vora_surface *output = NULL != surface->internal_target
                                       ? surface->internal_target
                                       : surface->buffer[surface->current_buffer].render_target;
            _vora_frame_builder_set_output(frame_builder, 0, output, usage);
            return EGL_TRUE;
        }
        // The old target is still output 0 of the frame builder. Its reference is dropped further
        // down, after the output has moved.
        old_internal = surface->internal_target;
        surface->internal_target = fresh;
    }
    // With buffers of the full size, a direct rendering surface that needs no conversion draws
    // straight into them, so the target is dropped. If contents are preserved, the next post
    // allocates a new one.
    if (!lowered && 0 != (surface->caps & SURFACE_CAP_DIRECT_RENDERING) &&
        0 == (surface->caps & SURFACE_CAP_WRITEBACK_CONVERSION) && NULL != surface->internal_target) {
        _vora_surface_deref(surface->internal_target);
        surface->internal_target = NULL;
    }

    // The recorded size is the window's, not the granted one; later posts compare the window
    // against it.
    __egl_surface_set_size(surface, width, height);
    _vora_frame_builder_set_output(frame_builder, 0,
                                   NULL != surface->internal_target
                                       ? surface->internal_target
                                       : surface->buffer[surface->current_buffer].render_target,
                                   usage);
    __egl_vora_context_resize_finish(tstate_api, width, height);
    if (NULL != old_internal) _vora_surface_deref(old_internal);

    if (0 == (surface->caps & SURFACE_CAP_WRITEBACK_CONVERSION) &&
        VORA_TRUE == __egl_vora_surface_defer_release(surface)) {
        VORA_DEBUG_ASSERT(surface->num_buffers >= 2, ("Need at least double buffering for Direct rendering"));
        /* Buffer 1 is taken to be on screen: the GPU may not draw into it before the next swap
         * has been shown. */
        egl_frame_swap_parameters *params = __egl_vora_create_swap_params(tstate, &surface->buffer[1]);
        if (NULL != params) {
            if (VORA_ERR_NO_ERROR !=
                vora_ds_connect_and_activate_without_callback(
                    params->display_consumer, surface_resource(surface->buffer[1].render_target), VORA_DS_READ)) {
                __egl_vora_destroy_swap_params(params);
            } else {
                // The next post takes this record as its previous swap and releases it once its
                // own buffer is shown. The consumer was activated above without its callback,
                // which satisfies the check for an active consumer in _egl_vora_frame_swap and
                // shows nothing.
                surface->last_swap = params;
            }
        }
    }
    return EGL_TRUE;
}

// Takes over the caller's reference on m_surf_preserve and drops it on success and failure alike;
// the caller must not drop it again.
EGLBoolean __egl_vora_readback_surface(egl_surface *surface, vora_surface *m_surf_preserve, u32 usage, u16 old_width,
                                       u16 old_height)
{
    (void)old_width;
    (void)old_height;
    VORA_DEBUG_ASSERT_POINTER(surface);
    VORA_DEBUG_ASSERT_POINTER(m_surf_preserve);
    vora_frame_builder *frame_builder = surface->frame_builder;
    EGLBoolean result = EGL_FALSE;
    if (VORA_ERR_NO_ERROR == _vora_frame_builder_use(frame_builder)) {
        vora_shared_mem_ref *memory = m_surf_preserve->mem_ref;
        // Taken before the callback is registered, since the callback gives it back. If
        // registering fails, it is returned by hand; if the read-back after it fails, the
        // registered callback still returns it.
        _vora_shared_mem_ref_usage_addref(memory);
        if (VORA_ERR_NO_ERROR != _vora_frame_builder_add_callback(frame_builder, usage_deref_callback,
                                                                  reinterpret_cast<vora_frame_cb_param>(memory))) {
            _vora_shared_mem_ref_usage_deref(memory);
        } else if (VORA_ERR_NO_ERROR ==
                   _vora_frame_builder_readback(frame_builder, m_surf_preserve, usage, 0, 0,
                                                (u16)_vora_frame_builder_get_width(frame_builder),
                                                (u16)_vora_frame_builder_get_height(frame_builder))) {
            result = EGL_TRUE;
        }
    }
    // The surface may go now although the frame has yet to read it: the usage reference held for
    // the frame keeps its memory.
    _vora_surface_deref(m_surf_preserve);
    _vora_sys_atomic_set(&surface->do_readback, 0);
    return result;
}

// Has two ways to fill the pixmap. If the platform can map it and the caller allows that, the GPU
// writes it as an additional output of the frame; otherwise the frame is flushed and awaited, and
// the platform copies output 0 into the pixmap.
EGLBoolean __egl_vora_render_surface_to_pixmap(egl_surface *surface, EGLNativePixmapType target,
                                               EGLBoolean remap_pixmap, __egl_thread_state *tstate,
                                               __egl_thread_state_api *tstate_api)
{
    (void)tstate;
    VORA_DEBUG_ASSERT_POINTER(surface);
    vora_frame_builder *frame_builder = surface->frame_builder;
    /* A lockable window has no frame builder and nothing rendered by the GPU to copy. */
    if (NULL == frame_builder) return EGL_FALSE;
    u32 usage = 0;
    vora_surface *output = _vora_frame_builder_get_output(frame_builder, 0, &usage);
    const bool remap = EGL_TRUE == __egl_platform_pixmap_support_xsm(target) && EGL_TRUE == remap_pixmap;
    vora_image *image = NULL;
    u32 extra = 0;
    if (remap) {
        image = __egl_platform_map_pixmap(surface->dpy->native_dpy, NULL, target);
        if (NULL == image) goto failure;
        vora_surface *pixmap_surface = image->pixel_buffer[0][0];
        VORA_DEBUG_ASSERT(NULL != pixmap_surface, ("Null pointer pixmap_surface"));
        if (NULL == pixmap_surface) goto failure;
        // Here 0 again means that no additional output was found, be it that all three are taken
        // or that output 0 itself is empty. The work then falls to the copy after the wait,
        // provided output 0 has a surface.
        for (u32 unit = 0; unit < 3; ++unit) {
            if (NULL == _vora_frame_builder_get_output(frame_builder, unit, NULL)) {
                extra = unit;
                break;
            }
        }
        if (0 != extra) _vora_frame_builder_set_output(frame_builder, extra, pixmap_surface, usage);
        // Set atomically so that a flag another thread changes at the same moment is not lost.
        __atomic_fetch_or(&pixmap_surface->flags, (u32)VORA_SURFACE_FLAG_TRACK_SURFACE, __ATOMIC_RELAXED);
        // The event functions are in place before the frame is flushed, so this frame's write to
        // the pixmap is reported through them.
        pixmap_surface->eventfunc[VORA_SURFACE_EVENT_GPU_WRITE] = _egl_surface_gpu_write_callback;
        pixmap_surface->eventdata[VORA_SURFACE_EVENT_GPU_WRITE] = NULL;
        pixmap_surface->eventfunc[VORA_SURFACE_EVENT_GPU_WRITE_DONE] = _egl_surface_gpu_write_done_callback;
        pixmap_surface->eventdata[VORA_SURFACE_EVENT_GPU_WRITE_DONE] = NULL;
        if (VORA_ERR_NO_ERROR != touch_write_lock(frame_builder)) goto failure;
    }
    if (VORA_ERR_NO_ERROR != _vora_frame_builder_flush(frame_builder)) goto failure;
    // The pixels must be complete before the platform copies them or the mapped image is released.
    _vora_frame_builder_wait(frame_builder);

    if (remap && 0 != extra) {
        _vora_frame_builder_set_output(frame_builder, extra, NULL, 0);
    } else if (NULL != output) {
        // The calling thread's current display is preferred; without one the surface's own is
        // used.
        egl_display *display = NULL != tstate_api && NULL != tstate_api->display ? tstate_api->display : surface->dpy;
        __egl_platform_copy_buffers(global_base_ctx(), display->native_dpy, surface, output, target);
    }
    if (NULL != image) {
        // Done after the additional output has been detached, so the frame builder no longer
        // refers to the pixmap's surface.
        vora_image_deref_surfaces(image);
        (void)vora_image_deref(image);
    }
    return EGL_TRUE;

// Can be entered from several stages: image may still be NULL and extra still 0, and each is
// tested before it is undone.
failure:
    if (NULL != image) {
        vora_image_deref_surfaces(image);
        (void)vora_image_deref(image);
    }
    if (remap) {
        if (0 != extra) _vora_frame_builder_set_output(frame_builder, extra, NULL, 0);
        _vora_frame_builder_set_output(frame_builder, 0, output, usage);
    }
    return EGL_FALSE;
}

// A pbuffer has no window to show, so its frame stays where it was rendered and posting succeeds.
EGLBoolean __egl_vora_post_to_pbuffer_surface(egl_surface *surface, __egl_thread_state *tstate,
                                              __egl_thread_state_api *tstate_api)
{
    (void)surface;
    (void)tstate;
    (void)tstate_api;
    return EGL_TRUE;
}

// Leaves the frame builder's outputs alone whatever set_framebuilder says; the caller has to set
// them beforehand.
EGLBoolean __egl_vora_begin_new_frame(egl_surface *surface, EGLBoolean set_framebuilder, __egl_thread_state *tstate)
{
    (void)set_framebuilder;
    (void)tstate;
    __egl_platform_begin_new_frame(surface);
    return EGL_TRUE;
}
