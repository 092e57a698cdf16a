// Contexts and API binding: eglBindAPI, eglQueryAPI, eglCreateContext, eglDestroyContext,
// eglQueryContext, eglMakeCurrent and eglGetCurrentContext. No client API is present, so a
// thread's current API stays EGL_NONE and no context is ever created; make-current releases.
#include "egl/egl_context.h"

#include "egl/egl_config.h"
#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_misc.h"
#include "egl/egl_platform.h"
#include "egl/egl_surface.h"

namespace {

// Given one of a thread's two API records, returns its counterpart. The release of a surface uses
// it to learn whether the surface stays current through the other API. The result may be NULL if
// that record was not allocated yet, so it has to go to code that accepts NULL, as
// __egl_surface_bound_to_api does.
__egl_thread_state_api *other_record(__egl_thread_state *state, __egl_thread_state_api *record)
{
    return record == state->api_gles ? state->api_vg : state->api_gles;
}

} // namespace

// Returns a zeroed context with its validity flag set, or NULL when memory runs out; no EGL error
// is set here. The reference count starts at 0 and api at 0, so the caller has to fill in both
// before the context can be counted, matched or destroyed. The config is kept as a pointer and has
// to outlive the context.
egl_context *__egl_allocate_context(egl_config *config, EGLint client_version)
{
    egl_context *ctx = static_cast<egl_context *>(_vora_sys_calloc(1, sizeof(egl_context)));
    if (NULL == ctx) return NULL;
    ctx->config = config;
    ctx->client_version = client_version;
    __egl_context_set_valid(ctx, EGL_TRUE);
    (void)__vora_linked_list_init(&ctx->bound_images);
    return ctx;
}

// Changes no state even on success: it accepts an API that is already current and refuses the
// rest. The test against EGL_NONE matters because without it a request for EGL_NONE on a thread
// whose current API is EGL_NONE would compare equal and succeed. With EGL_NONE current, a request
// for EGL_OPENGL_ES_API ends in EGL_BAD_PARAMETER.
EGLBoolean _egl_bind_api(EGLenum api, __egl_thread_state *state)
{
    if (EGL_NONE != state->api_current && api == state->api_current) return EGL_TRUE;
    __egl_set_error(EGL_BAD_PARAMETER, state);
    return EGL_FALSE;
}

EGLenum _egl_query_api(__egl_thread_state *state) { return state->api_current; }

// Walks name and value pairs up to EGL_NONE and fails with EGL_BAD_ATTRIBUTE at the first pair it
// does not accept. With OpenGL ES current, {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE} yields 2,
// while a value of 3 fails. With another API current, the same version 2 pair fails as well.
EGLBoolean __egl_parse_context_attribute_list(const EGLint *list, EGLint *client_version, EGLBoolean *robustness_enabled,
                                              EGLint *reset_notification_strategy, __egl_thread_state *state)
{
    // A NULL list leaves the three outputs untouched, and a list without a version leaves
    // *client_version untouched, so the caller has to preset the defaults before the call.
    if (NULL == list) return EGL_TRUE;
    *robustness_enabled = EGL_FALSE;
    *reset_notification_strategy = 0;
    // The terminator is looked for in the name position, two entries apart, so each name needs a
    // value after it.
    for (const EGLint *pair = list; EGL_NONE != pair[0]; pair += 2) {
        if (EGL_CONTEXT_CLIENT_VERSION == pair[0] && EGL_OPENGL_ES_API == state->api_current &&
            (1 == pair[1] || 2 == pair[1])) {
            *client_version = pair[1];
            continue;
        }
        __egl_set_error(EGL_BAD_ATTRIBUTE, state);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

// The arguments are validated in full although the call ends in failure, so that a bad display,
// config, share context or attribute reports its own error instead of the final EGL_BAD_MATCH.
EGLContext _egl_create_context(EGLDisplay dpy, EGLConfig config, EGLContext share_list, const EGLint *attrib_list,
                               __egl_thread_state *state)
{
    egl_display *display = __egl_check_display_usable(dpy, false, state);
    if (NULL == display) return EGL_NO_CONTEXT;
    if (NULL == __egl_get_check_config(config, dpy, state)) return EGL_NO_CONTEXT;
    if (EGL_FALSE == __egl_check_display_not_terminating(display, state)) return EGL_NO_CONTEXT;

    if (EGL_NO_CONTEXT != share_list) {
        egl_context *share = __egl_get_context_ptr(share_list, dpy);
        // Sharing needs a context that belongs to this display and was made for the thread's
        // current API; either mismatch gives the same error.
        if (NULL == share || share->api != state->api_current) {
            __egl_set_error(EGL_BAD_CONTEXT, state);
            return EGL_NO_CONTEXT;
        }
    }
    // These are the defaults that stand when attrib_list is NULL, because the parser then writes
    // nothing.
    EGLint client_version = 1;
    EGLBoolean robustness = EGL_FALSE;
    EGLint reset_strategy = 0;
    if (EGL_FALSE == __egl_parse_context_attribute_list(attrib_list, &client_version, &robustness, &reset_strategy, state))
        return EGL_NO_CONTEXT;
    /* Only a bound client API could make a context, and none can be bound. */
    __egl_set_error(EGL_BAD_MATCH, state);
    return EGL_NO_CONTEXT;
}

// Marks the context as destroyed and drops one reference. EGL_TRUE means that the request was
// accepted, not that the memory is gone: a context that is still current lives on until
// make-current releases it.
EGLBoolean _egl_destroy_context(EGLDisplay dpy, EGLContext ctx, __egl_thread_state *state)
{
    egl_context *context;
    // With a thread state, the display and context are checked and errors are recorded. The NULL
    // state branch has nowhere to record an error, so it looks the pointer up directly and leaves
    // out the display checks, including the one for termination.
    if (NULL != state) {
        egl_display *display = __egl_check_display_usable(dpy, false, state);
        if (NULL == display) return EGL_FALSE;
        context = __egl_get_check_context(ctx, dpy, state);
        if (NULL == context) return EGL_FALSE;
        if (EGL_FALSE == __egl_check_display_not_terminating(display, state)) return EGL_FALSE;
    } else {
        context = __egl_get_context_ptr(ctx, dpy);
        if (NULL == context) return EGL_FALSE;
    }
    (void)_egl_destroy_context_internal(dpy, context, EGL_TRUE, state);
    return EGL_TRUE;
}

// Drops one reference and, when none is left, removes the handle and frees the context. Returns
// EGL_FALSE while the context survives, otherwise the result of the handle removal. After a call
// that reached zero, ctx must not be used.
EGLBoolean _egl_destroy_context_internal(EGLDisplay dpy, egl_context *ctx, EGLBoolean tag_invalid,
                                         __egl_thread_state *state)
{
    // An explicit destroy passes EGL_TRUE to make the context invalid at once, even if it stays in
    // memory. Make-current passes EGL_FALSE, since giving up a binding must leave the flag as it
    // was.
    if (EGL_TRUE == tag_invalid) __egl_context_set_valid(ctx, EGL_FALSE);
    --ctx->references;
    VORA_DEBUG_ASSERT(ctx->references >= 0, ("negative ref count for context"));
    // A current context must not be freed under its thread, so the last reference is put back.
    // With a count of 1 and is_current set, the count goes to 0 and back to 1, and the call
    // returns EGL_FALSE. Make-current later clears is_current and calls again, which takes 1 to 0
    // and frees the context.
    if (0 == ctx->references && EGL_TRUE == ctx->is_current) ctx->references = 1;
    if (0 != ctx->references) return EGL_FALSE;
    // The handle goes first, while ctx is still valid memory, so that the display's list does not
    // keep a pointer to a freed context.
    EGLBoolean removed = __egl_remove_context_handle(ctx, dpy);
    (void)__egl_release_context(ctx, state);
    return removed;
}

EGLint __egl_release_context(egl_context *ctx, __egl_thread_state *state)
{
    (void)state;
    // Guards the free: a context with references left is not touched and the count is returned, so
    // a result of 0 means that ctx is gone.
    if (0 != ctx->references) return ctx->references;
    __vora_linked_list_deinit(&ctx->bound_images);
    _vora_sys_free(ctx);
    return 0;
}

// Reads one attribute into *value. The handles are checked before the value pointer, so a bad
// context is reported ahead of a NULL value.
EGLBoolean _egl_query_context(EGLDisplay dpy, EGLContext ctx, EGLint attribute, EGLint *value,
                              __egl_thread_state *state)
{
    egl_display *display = __egl_check_display_usable(dpy, false, state);
    if (NULL == display) return EGL_FALSE;
    egl_context *context = __egl_get_check_context(ctx, dpy, state);
    if (NULL == context) return EGL_FALSE;
    if (EGL_FALSE == __egl_check_null_value(value, EGL_BAD_PARAMETER, state)) return EGL_FALSE;
    if (EGL_FALSE == __egl_check_display_not_terminating(display, state)) return EGL_FALSE;

    switch (attribute) {
    case EGL_CONFIG_ID: *value = context->config->config_id; return EGL_TRUE;
    case EGL_RENDER_BUFFER:
        // The surface pointer is set by make-current to the draw surface and cleared on release,
        // so a context that is not current reports EGL_NONE. Window and pbuffer surfaces report
        // the back buffer, and pixmaps the single buffer.
        if (NULL == context->surface) {
            *value = EGL_NONE;
        } else {
            switch (context->surface->type) {
            case VORA_EGL_WINDOW_SURFACE:
            case VORA_EGL_PBUFFER_SURFACE: *value = EGL_BACK_BUFFER; break;
            case VORA_EGL_PIXMAP_SURFACE: *value = EGL_SINGLE_BUFFER; break;
            default: VORA_DEBUG_ASSERT(0, ("EGL surface is tagged with invalid surface type")); break;
            }
        }
        return EGL_TRUE;
    case EGL_CONTEXT_CLIENT_TYPE: *value = (EGLint)context->api; return EGL_TRUE;
    case EGL_CONTEXT_CLIENT_VERSION: *value = context->client_version; return EGL_TRUE;
    default: __egl_set_error(EGL_BAD_ATTRIBUTE, state); return EGL_FALSE;
    }
}

EGLBoolean __egl_surface_bound_to_api(egl_surface *surface, __egl_thread_state_api *record)
{
    // A thread has no record for an API it has not used, so callers may pass either slot without
    // testing it first.
    if (NULL == record) return EGL_FALSE;
    return (record->draw_surface == surface || record->read_surface == surface) ? EGL_TRUE : EGL_FALSE;
}

// Refuses a context that is current somewhere other than in this record, which keeps it bound to
// one thread at a time. The caller must pass the record of the context's own API. A context that
// is already in the record passes, so rebinding it with other surfaces works.
EGLBoolean __egl_make_current_verify_context(egl_context *ctx, __egl_thread_state *state, __egl_thread_state_api *record)
{
    if (NULL != ctx && EGL_TRUE == ctx->is_current && (NULL == record || record->context != ctx)) {
        __egl_set_error(EGL_BAD_ACCESS, state);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

// Both records are tested because one thread may have the same surface current through OpenGL ES
// and OpenVG at once, and that does not count as use elsewhere.
bool __egl_surface_current_elsewhere(egl_surface *surface, __egl_thread_state *state)
{
    return EGL_TRUE == surface->is_current && EGL_TRUE != __egl_surface_bound_to_api(surface, state->api_gles) &&
           EGL_TRUE != __egl_surface_bound_to_api(surface, state->api_vg);
}

// Checks one surface before make-current changes anything; NULL passes, as there is nothing to
// bind. A surface in use elsewhere is reported first, then a config mismatch, then a native window
// that no longer exists.
EGLBoolean __egl_make_current_verify_surface(egl_surface *surface, egl_context *ctx, __egl_thread_state *state)
{
    if (NULL == surface) return EGL_TRUE;
    if (__egl_surface_current_elsewhere(surface, state)) {
        __egl_set_error(EGL_BAD_ACCESS, state);
        return EGL_FALSE;
    }
    if (NULL != ctx && EGL_TRUE != __egl_context_and_surface_compatible(ctx, surface)) {
        __egl_set_error(EGL_BAD_MATCH, state);
        return EGL_FALSE;
    }
    if (VORA_EGL_WINDOW_SURFACE == surface->type &&
        EGL_TRUE != __egl_platform_window_valid(surface->dpy->native_dpy, surface->win)) {
        __egl_set_error(EGL_BAD_NATIVE_WINDOW, state);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

// Takes the context out of the record and drops the reference that the binding held.
// record->context must not be NULL, and record->display must still name the context's display,
// because the handle lookup goes through it.
EGLBoolean __egl_make_current_release_context(__egl_thread_state *state, __egl_thread_state_api *record)
{
    egl_context *ctx = record->context;
    // This has to be cleared before the reference is dropped. If it were still set, the destroy
    // code would put the last reference back and a context destroyed while current would not be
    // freed.
    ctx->is_current = EGL_FALSE;
    ctx->surface = NULL;
    (void)_egl_destroy_context_internal(__egl_get_display_handle(record->display), ctx, EGL_FALSE, state);
    record->context = NULL;
    return EGL_TRUE;
}

// Empties the draw or read slot and drops the reference held by that slot. A surface bound to both
// slots carries two references, so releasing it completely takes one call for each slot.
EGLBoolean __egl_make_current_release_surface(EGLint which, __egl_thread_state *state, __egl_thread_state_api *record)
{
    egl_surface **slot = (EGL_DRAW == which) ? &record->draw_surface : &record->read_surface;
    egl_surface **partner = (EGL_DRAW == which) ? &record->read_surface : &record->draw_surface;
    egl_surface *surface = *slot;
    if (NULL == surface) return EGL_TRUE;
    // The surface stays marked as current if the thread's other API record still uses it. The
    // partner slot of this record is not counted, so when that slot keeps the surface, the binding
    // code in _egl_make_current sets the flag again.
    surface->is_current = __egl_surface_bound_to_api(surface, other_record(state, record));
    // The comparison is made before the reference is dropped, because the surface may be freed by
    // the next call.
    const bool also_partner = (*partner == surface);
    EGLBoolean freed = _egl_destroy_surface_internal(__egl_get_display_handle(record->display), surface, EGL_FALSE, state);
    // If the surface was freed, the partner slot would be left with a dangling pointer. Clearing
    // it also makes the later release of that slot return early.
    if (EGL_TRUE == freed && also_partner) *partner = NULL;
    *slot = NULL;
    return EGL_TRUE;
}

// Decides whether a context may draw to a surface whose config differs from its own. Buffer type
// and alpha size must match for both APIs; depth and stencil matter for OpenGL ES alone. Two RGB
// configs that differ just in depth, 24 against 16, are therefore refused for OpenGL ES but can
// pass for OpenVG.
EGLBoolean __egl_context_and_surface_compatible(egl_context *ctx, egl_surface *surface)
{
    VORA_DEBUG_ASSERT(NULL != ctx, ("ctx is a NULL pointer"));
    VORA_DEBUG_ASSERT(NULL != surface, ("surface is a NULL pointer"));
    const egl_config *cc = ctx->config;
    const egl_config *sc = surface->config;
    if (cc == sc) return EGL_TRUE;
    if (cc->color_buffer_type != sc->color_buffer_type || cc->alpha_size != sc->alpha_size) return EGL_FALSE;
    if (EGL_OPENGL_ES_API == ctx->api) {
        if (cc->depth_size != sc->depth_size || cc->stencil_size != sc->stencil_size) return EGL_FALSE;
        // One of the two bits is enough, so a surface config that supports just OpenGL ES 2 passes
        // here whatever the context's client version.
        if (0 == (sc->renderable_type & (EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT))) return EGL_FALSE;
    } else if (0 == (sc->renderable_type & EGL_OPENVG_BIT)) {
        return EGL_FALSE;
    }
    switch (cc->color_buffer_type) {
    case EGL_RGB_BUFFER:
        return (cc->red_size == sc->red_size && cc->green_size == sc->green_size && cc->blue_size == sc->blue_size)
                   ? EGL_TRUE
                   : EGL_FALSE;
    case EGL_LUMINANCE_BUFFER: return cc->luminance_size == sc->luminance_size ? EGL_TRUE : EGL_FALSE;
    default: _vora_sys_printf("Unknown color_buffer_type in __egl_context_and_surface_compatible\n"); return EGL_TRUE;
    }
}

// Removes the first list entry whose data is this surface. The caller must know that the surface
// is in the list, since a miss trips the debug assertion.
void __egl_context_unbind_bound_surface(egl_context *ctx, egl_surface *surface)
{
    for (vora_linked_list_entry *entry = __vora_linked_list_get_first_entry(&ctx->bound_images); NULL != entry;
         entry = entry->next) {
        if (entry->data == surface) {
            (void)__vora_linked_list_remove_entry(&ctx->bound_images, entry);
            // The walk must end here, because the removed entry can no longer be used to reach the
            // next one.
            return;
        }
    }
    VORA_DEBUG_ASSERT(0, ("Did not find the image we are releasing"));
}

// Works in three stages: validate the arguments, release what the record holds and the new binding
// does not, then bind. The argument checks come before the first release, so a refused call leaves
// the old binding intact.
EGLBoolean _egl_make_current(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx,
                             __egl_thread_state *state)
{
    egl_display *display = __egl_check_display_usable(dpy, false, state);
    if (NULL == display) return EGL_FALSE;
    egl_surface *draw_surface = NULL;
    egl_surface *read_surface = NULL;
    egl_context *context = NULL;
    if (EGL_NO_SURFACE != draw && NULL == (draw_surface = __egl_get_check_surface(draw, dpy, state))) return EGL_FALSE;
    if (EGL_NO_SURFACE != read && NULL == (read_surface = __egl_get_check_surface(read, dpy, state))) return EGL_FALSE;
    if (EGL_NO_CONTEXT != ctx && NULL == (context = __egl_get_check_context(ctx, dpy, state))) return EGL_FALSE;

    const bool any_surface = NULL != draw_surface || NULL != read_surface;
    // A context needs both surfaces, and surfaces need a context. A draw surface without a context
    // fails, while all three left out is the request to release the current binding.
    if ((NULL != context && (NULL == draw_surface || NULL == read_surface)) || (NULL == context && any_surface)) {
        __egl_set_error(EGL_BAD_MATCH, state);
        return EGL_FALSE;
    }
    // A display that is terminating accepts no new binding, but a pure release must get through,
    // since it is what lets the termination finish.
    if (0 != (__egl_display_flags(display) & EGL_DISPLAY_TERMINATING) && (NULL != context || any_surface)) {
        __egl_set_error(EGL_NOT_INITIALIZED, state);
        return EGL_FALSE;
    }

    __egl_thread_state_api *record;
    __egl_thread_state_api **record_slot = NULL;
    if (NULL != context) {
        if (EGL_OPENVG_API == context->api) {
            // An OpenVG context takes one surface for both drawing and reading.
            if (draw_surface != read_surface) {
                __egl_set_error(EGL_BAD_MATCH, state);
                return EGL_FALSE;
            }
            record_slot = &state->api_vg;
        } else {
            record_slot = &state->api_gles;
        }
        if (EGL_TRUE == context->is_lost) {
            __egl_set_error(EGL_CONTEXT_LOST, state);
            return EGL_FALSE;
        }
        // NULL on the thread's first use of this API. record_slot stays set so that the binding
        // stage can store a new record there.
        record = *record_slot;
    } else {
        record = __egl_get_current_thread_state_api(state, NULL);
    }

    if (EGL_TRUE != __egl_make_current_verify_context(context, state, record)) return EGL_FALSE;
    if (EGL_TRUE != __egl_make_current_verify_surface(read_surface, context, state)) return EGL_FALSE;
    if (EGL_TRUE != __egl_make_current_verify_surface(draw_surface, context, state)) return EGL_FALSE;

    // Nothing changes, so the call ends before the reference counts are touched.
    if (NULL != record && record->context == context && record->draw_surface == draw_surface &&
        record->read_surface == read_surface)
        return EGL_TRUE;

    // Slots that keep their object are skipped, so that an object staying bound cannot drop to
    // zero references in between. The context goes first, then the draw surface, then the read
    // surface.
    if (NULL != record && NULL != record->context) {
        /* Posting a pbuffer's frame belongs to the frame-builder bridge; none can be current here. */
        if (record->context != context && EGL_TRUE != __egl_make_current_release_context(state, record)) return EGL_FALSE;
        if (record->draw_surface != draw_surface && EGL_TRUE != __egl_make_current_release_surface(EGL_DRAW, state, record))
            return EGL_FALSE;
        if (record->read_surface != read_surface && EGL_TRUE != __egl_make_current_release_surface(EGL_READ, state, record))
            return EGL_FALSE;
        // The release above may have removed the last object that held up an eglTerminate. If the
        // old display is terminating and its surface and context lists are empty or absent, the
        // termination is completed here.
        egl_display *old_display = record->display;
        if (NULL != old_display && 0 != (__egl_display_flags(old_display) & EGL_DISPLAY_TERMINATING) &&
            (NULL == old_display->surface || 0 == __egl_handle_list_size(old_display->surface)) &&
            (NULL == old_display->context || 0 == __egl_handle_list_size(old_display->context))) {
            /* The image entry points hold only the image lock, so the look at the image list and the
             * release of the display's images hold it too (taken after the main and sync locks).
             * With the display's surface list empty the calling thread holds no surface mutex that
             * a destruction under the image lock could wait for (the back end has one display). */
            const bool take_image_lock = !__egl_image_mutex_held();
            if (take_image_lock) __egl_image_mutex_lock();
            __egl_main_context *egl = __egl_get_main_context();
            // Images hold up the termination too. Passing EGL_FALSE keeps the display structure,
            // so record->display stays a valid pointer afterwards.
            if (NULL != egl && (NULL == egl->egl_images || 0 == __vora_named_list_size(egl->egl_images)))
                __egl_release_display(old_display, EGL_FALSE);
            if (take_image_lock) __egl_image_mutex_unlock();
        }
    }

    // A pure release ends here. Past this line the context and both surfaces are non-NULL, and
    // record_slot has been set.
    if (NULL == draw_surface || NULL == context) return EGL_TRUE;

    VORA_DEBUG_ASSERT(0 != (__egl_display_flags(display) & EGL_DISPLAY_INITIALIZED) &&
                          0 == (__egl_display_flags(display) & EGL_DISPLAY_TERMINATING),
                      ("Tried to bind contexts/surfaces on terminated/terminating display"));
    // A NULL record means that the release stage was skipped, so a failed allocation leaves no
    // half-changed binding behind.
    if (NULL == record) {
        record = static_cast<__egl_thread_state_api *>(_vora_sys_calloc(1, sizeof(__egl_thread_state_api)));
        if (NULL == record) {
            __egl_set_error(EGL_BAD_ALLOC, state);
            return EGL_FALSE;
        }
        *record_slot = record;
    }
    record->display = display;
    // A reference is added only for an object that was not in the record before. Going from
    // surface A to B with the same context leaves the context's count alone and adds one to B for
    // each slot it fills. The comparison has to come before the slot is overwritten.
    if (record->context != context) ++context->references;
    record->context = context;
    context->is_current = EGL_TRUE;
    context->surface = draw_surface;
    if (record->draw_surface != draw_surface) ++draw_surface->references;
    record->draw_surface = draw_surface;
    draw_surface->is_current = EGL_TRUE;
    if (record->read_surface != read_surface) ++read_surface->references;
    record->read_surface = read_surface;
    read_surface->is_current = EGL_TRUE;

    // Each new binding resets the swap interval to 1 with vsync or 0 without, then clamps it to
    // the draw surface's config. With limits of 2 and 10 an initial 1 becomes 2; with limits of 0
    // and 0 it becomes 0.
    EGLint interval = EGL_TRUE == __egl_platform_supports_vsync() ? 1 : 0;
    if (interval < draw_surface->config->min_swap_interval) interval = draw_surface->config->min_swap_interval;
    if (interval > draw_surface->config->max_swap_interval) interval = draw_surface->config->max_swap_interval;
    __egl_surface_set_interval(draw_surface, interval);
    return EGL_TRUE;
}

// Looks up the handle of the context in the thread's current record, or returns EGL_NO_CONTEXT
// when there is no record. A record has its display set right after allocation and keeps it after
// a release, which is what the assertions rely on.
EGLContext _egl_get_current_context(__egl_thread_state *state)
{
    EGLenum api;
    __egl_thread_state_api *record = __egl_get_current_thread_state_api(state, &api);
    if (NULL == record) return EGL_NO_CONTEXT;
    if (EGL_OPENGL_ES_API == api) {
        VORA_DEBUG_ASSERT(NULL != record->display, ("Null pointer tstate->api_gles->display"));
    } else {
        VORA_DEBUG_ASSERT(NULL != record->display, ("Null pointer tstate->api_vg->display"));
    }
    return __egl_get_context_handle(record->context, __egl_get_display_handle(record->display));
}
