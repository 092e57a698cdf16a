// EGL surfaces: creating window, pbuffer and pixmap surfaces from attribute lists, their platform
// side through the framebuffer back end, destroying, querying and setting attributes, the count of
// GPU jobs that use a surface, and the release of a surface at its last reference.
#include "egl/egl_surface.h"

#include "egl/egl_config.h"
#include "egl/egl_context.h"
#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_lock_surface.h"
#include "egl/egl_main.h"
#include "egl/egl_misc.h"
#include "egl/egl_platform.h"
#include "egl/egl_vora_frame_builder.h"
#include "shared/vora_image.h"

// Turns checked EGL requests into surface records and takes them down again. The creators validate
// display, configuration and native handle, then share one builder that parses attributes, makes
// the locks and asks the platform back end for buffers; a surface gets its handle last. Destroying
// marks the surface invalid and drops a reference; when none is left and the surface is not
// current, the handle goes, GPU jobs are waited for and the record is freed. Jobs are counted
// under a mutex, while a second lock stays held as long as the count is above zero.
s32 drm_fd = -1;

namespace {

__egl_thread_state *tstate(void *thread_state) { return static_cast<__egl_thread_state *>(thread_state); }

// Either bit is enough: the texture attributes and the mipmap level are accepted for a
// configuration that renders with at least one of these two APIs.
constexpr EGLint gles_bits = EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT;
// Largest pbuffer side that an attribute list may ask for: 4096 passes, 4097 is refused with
// EGL_BAD_PARAMETER.
constexpr u32 max_surface_size = 4096;

/* Display and configuration checks of the creators, then the configuration's surface type. */
egl_config *check_creation(EGLDisplay dpy, EGLConfig config, EGLint surface_bit, __egl_thread_state *state)
{
    // The order of these checks decides which failure a caller sees when several things are wrong:
    // display, configuration, termination, then surface type.
    egl_display *display = __egl_check_display_usable(dpy, false, state);
    if (NULL == display) return NULL;
    egl_config *cfg = __egl_get_check_config(config, dpy, state);
    if (NULL == cfg) return NULL;
    if (EGL_FALSE == __egl_check_display_not_terminating(display, state)) return NULL;
    // A valid configuration may still not support this kind of surface: one with just
    // EGL_PBUFFER_BIT gives EGL_BAD_MATCH when a window surface is asked for.
    if (0 == (cfg->surface_type & surface_bit)) {
        __egl_set_error(EGL_BAD_MATCH, state);
        return NULL;
    }
    return cfg;
}

// The counterpart of check_creation for calls on an existing surface: the surface handle is
// checked in place of the configuration, in the same order. Null means that the caller must return
// failure without touching the surface.
egl_surface *check_surface(EGLDisplay dpy, EGLSurface surface, __egl_thread_state *state)
{
    egl_display *display = __egl_check_display_usable(dpy, false, state);
    if (NULL == display) return NULL;
    egl_surface *s = __egl_get_check_surface(surface, dpy, state);
    if (NULL == s) return NULL;
    if (EGL_FALSE == __egl_check_display_not_terminating(display, state)) return NULL;
    return s;
}

// Tests the lock bit alone, whereas __egl_is_lockable_window_surface also wants the window bit in
// the configuration.
bool is_lockable(const egl_surface *surface) { return 0 != (surface->config->surface_type & EGL_LOCK_SURFACE_BIT_KHR); }

/* Adds the handle of a new surface; a surface that gets none is released. */
EGLSurface publish(egl_surface *surface, EGLDisplay dpy, __egl_thread_state *state)
{
    EGLSurface handle = __egl_add_surface_handle(surface, dpy);
    if (EGL_NO_SURFACE == handle) {
        // The builder returns the surface with one reference, and __egl_release_surface does
        // nothing but report the count while it is above zero. Without this reset the record would
        // leak.
        surface->references = 0;
        (void)__egl_release_surface(surface, state);
        // Set after the release, so that the caller sees EGL_BAD_ALLOC whatever error the teardown
        // may have left.
        __egl_set_error(EGL_BAD_ALLOC, state);
    }
    return handle;
}

// Returns false so that a refusal in parse_attribute fits into a single return statement.
bool set_error(EGLint error, __egl_thread_state *state)
{
    __egl_set_error(error, state);
    return false;
}

/* The attributes that surface attribute lists may name. */
bool known_attribute(EGLint attribute)
{
    switch (attribute) {
    case EGL_RENDER_BUFFER: case EGL_VG_COLORSPACE: case EGL_VG_ALPHA_FORMAT: case EGL_WIDTH: case EGL_HEIGHT:
    case EGL_LARGEST_PBUFFER: case EGL_TEXTURE_FORMAT: case EGL_TEXTURE_TARGET: case EGL_MIPMAP_TEXTURE:
    case EGL_SWAP_BEHAVIOR:
        return true;
    default: return false;
    }
}

/* One attribute of a surface attribute list; false (error set) when it is refused. */
bool parse_attribute(__egl_thread_state *state, EGLint attribute, EGLint value, const egl_config *config,
                     egl_surface *surface, u32 *width, u32 *height, vora_egl_surface_type type)
{
    const bool gles = 0 != (config->renderable_type & gles_bits);
    switch (attribute) {
    case EGL_RENDER_BUFFER:
        if (EGL_BACK_BUFFER != value && EGL_SINGLE_BUFFER != value) return set_error(EGL_BAD_ATTRIBUTE, state);
        // The requested value is checked and then dropped: EGL_SINGLE_BUFFER is accepted too, but
        // the surface records EGL_BACK_BUFFER either way.
        surface->render_buffer = EGL_BACK_BUFFER;
        return true;
    case EGL_VG_COLORSPACE:
        if (EGL_COLORSPACE_sRGB != value && EGL_COLORSPACE_LINEAR != value) return set_error(EGL_BAD_ATTRIBUTE, state);
        // The linear colour space needs support from the configuration, while sRGB, the default,
        // does not. The value is checked first, so an unknown one gives EGL_BAD_ATTRIBUTE and a
        // known but unsupported one EGL_BAD_MATCH.
        if (EGL_COLORSPACE_LINEAR == value && 0 == (config->surface_type & EGL_VG_COLORSPACE_LINEAR_BIT))
            return set_error(EGL_BAD_MATCH, state);
        surface->colorspace = (EGLenum)value;
        return true;
    case EGL_VG_ALPHA_FORMAT:
        if (EGL_ALPHA_FORMAT_NONPRE != value && EGL_ALPHA_FORMAT_PRE != value)
            return set_error(EGL_BAD_ATTRIBUTE, state);
        // Same rule as for the colour space: the default, non-premultiplied, needs no
        // configuration bit and the premultiplied format does.
        if (EGL_ALPHA_FORMAT_PRE == value && 0 == (config->surface_type & EGL_VG_ALPHA_FORMAT_PRE_BIT))
            return set_error(EGL_BAD_MATCH, state);
        surface->alpha_format = (EGLenum)value;
        return true;
    case EGL_WIDTH:
    case EGL_HEIGHT:
        // Windows and pixmaps take their size from the native object, so a size in their attribute
        // list is an error.
        if (VORA_EGL_PBUFFER_SURFACE != type) return set_error(EGL_BAD_ATTRIBUTE, state);
        // Zero is let through, so a pbuffer side lies in the range 0 to 4096 from here on.
        if (value < 0 || (u32)value > max_surface_size) return set_error(EGL_BAD_PARAMETER, state);
        if (EGL_WIDTH == attribute) {
            // The size goes into the surface and into the caller's variable as well, because
            // __egl_create_surface later sets the surface's size from its own two variables for
            // all surface types.
            surface->width = (u32)value;
            *width = (u32)value;
        } else {
            surface->height = (u32)value;
            *height = (u32)value;
        }
        return true;
    case EGL_LARGEST_PBUFFER:
        if (0 != value && 1 != value) return set_error(EGL_BAD_ATTRIBUTE, state);
        surface->largest_pbuffer = (EGLBoolean)value;
        return true;
    case EGL_TEXTURE_FORMAT:
        if (!gles) return set_error(EGL_BAD_ATTRIBUTE, state);
        // Nothing to store: __egl_set_surface_defaults has already put EGL_NO_TEXTURE into the
        // field. The same holds for the texture target below.
        if (EGL_NO_TEXTURE == value) return true;
        if (EGL_TEXTURE_RGB == value) {
            // Binding as RGB and as RGBA are separate abilities of a configuration, so each format
            // is tested against its own flag.
            if (EGL_TRUE != config->bind_to_texture_rgb) return set_error(EGL_BAD_MATCH, state);
        } else if (EGL_TEXTURE_RGBA == value) {
            if (EGL_TRUE != config->bind_to_texture_rgba) return set_error(EGL_BAD_MATCH, state);
        } else {
            return set_error(EGL_BAD_ATTRIBUTE, state);
        }
        surface->texture_format = (EGLenum)value;
        return true;
    case EGL_TEXTURE_TARGET:
        if (!gles) return set_error(EGL_BAD_ATTRIBUTE, state);
        if (EGL_NO_TEXTURE == value) return true;
        if (EGL_TEXTURE_2D != value) return set_error(EGL_BAD_ATTRIBUTE, state);
        surface->texture_target = (EGLenum)value;
        return true;
    case EGL_MIPMAP_TEXTURE:
        if (!gles || (0 != value && 1 != value)) return set_error(EGL_BAD_ATTRIBUTE, state);
        surface->mipmap_texture = (EGLBoolean)value;
        return true;
    case EGL_SWAP_BEHAVIOR:
        // Accepted at creation just for configurations with both the window and the lock bit; for
        // others the behaviour is changed later through _egl_surface_attrib.
        if (EGL_TRUE != __egl_is_lockable_window_surface(surface) ||
            (EGL_BUFFER_PRESERVED != value && EGL_BUFFER_DESTROYED != value))
            return set_error(EGL_BAD_ATTRIBUTE, state);
        surface->swap_behavior = (EGLenum)value;
        return true;
    default: return set_error(EGL_BAD_ATTRIBUTE, state);
    }
}

// Accepts a half-built record: the memory comes zeroed from calloc, so a mutex or lock that was
// not created yet is still null and is skipped. The surface pointer is dead after this call.
void destroy_surface_record(egl_surface *surface)
{
    if (NULL != surface->jobs_mutex) _vora_sys_mutex_destroy(surface->jobs_mutex);
    if (NULL != surface->jobs_lock) _vora_sys_lock_destroy(surface->jobs_lock);
    if (NULL != surface->lock) _vora_sys_mutex_destroy(surface->lock);
    __egl_lock_surface_release(surface);
    _vora_sys_free(surface);
}

/* Frees a surface whose creation failed after the window was chosen. */
void discard_surface(egl_surface *surface)
{
    // The platform side is taken down first, while the record that describes it still exists.
    __egl_platform_destroy_surface(surface);
    destroy_surface_record(surface);
}

} // namespace

// Expects a zeroed record and sets the fields whose starting value is not zero. The attribute list
// is parsed afterwards and overrides some of them, so this must run before the parser.
void __egl_set_surface_defaults(egl_surface *surface, egl_config *config, EGLNativePixmapType *pixmap,
                                vora_egl_surface_type type)
{
    surface->colorspace = EGL_COLORSPACE_sRGB;
    surface->alpha_format = EGL_ALPHA_FORMAT_NONPRE;
    surface->type = type;
    surface->config = config;
    // A pixmap surface draws into one native buffer and so starts as single-buffered; windows and
    // pbuffers start with a back buffer.
    if (VORA_EGL_PIXMAP_SURFACE == type) {
        surface->render_buffer = EGL_SINGLE_BUFFER;
        surface->pixmap = NULL != pixmap ? *pixmap : NULL;
    } else {
        surface->render_buffer = EGL_BACK_BUFFER;
    }
    surface->texture_format = EGL_NO_TEXTURE;
    surface->texture_target = EGL_NO_TEXTURE;
    // The lockable test reads surface->config, so the configuration has to be stored before this
    // point.
    surface->swap_behavior =
        (EGL_TRUE == __egl_is_lockable_window_surface(surface)) ? EGL_BUFFER_PRESERVED : EGL_BUFFER_DESTROYED;
    surface->multisample_resolve = EGL_MULTISAMPLE_RESOLVE_DEFAULT;
    // The count stays at zero while the surface is being built; __egl_create_surface raises it to
    // one as its last step.
    surface->references = 0;
    // Pbuffers and pixmaps keep EGL_UNKNOWN in these three fields; the builder replaces it with 1
    // for windows.
    surface->pixel_aspect_ratio = EGL_UNKNOWN;
    surface->horizontal_resolution = EGL_UNKNOWN;
    surface->vertical_resolution = EGL_UNKNOWN;
    __egl_surface_set_valid(surface, EGL_TRUE);
    // A starting value: the builder sets it back to 0 for lockable surfaces before the platform
    // side is created.
    surface->num_buffers = 1;
    _vora_sys_atomic_initialize(&surface->do_readback, 0);
}

// Walks attribute and value pairs up to EGL_NONE and stops at the first refusal, with the error
// set. Entries before the refused one have already been written to the surface, so the caller must
// discard it. For a pbuffer, the list EGL_WIDTH, 64, EGL_HEIGHT, 32, EGL_NONE gives 64 by 32, and
// a list without sizes gives 0 by 0. A null list counts as empty.
EGLBoolean __egl_parse_surface_attribute_list(__egl_thread_state *tstate, const EGLint *attrib, egl_config *config,
                                              egl_surface *surface, u32 *width, u32 *height,
                                              vora_egl_surface_type type)
{
    if (VORA_EGL_PBUFFER_SURFACE == type) {
        *width = 0;
        *height = 0;
    }
    if (NULL == attrib) return EGL_TRUE;
    for (const EGLint *a = attrib; EGL_NONE != a[0]; a += 2) {
        /* An unknown attribute is refused before its value is read: the list may end in the
         * caller's last readable word. */
        if (!known_attribute(a[0])) {
            __egl_set_error(EGL_BAD_ATTRIBUTE, tstate);
            return EGL_FALSE;
        }
        if (!parse_attribute(tstate, a[0], a[1], config, surface, width, height, type)) return EGL_FALSE;
    }
    return EGL_TRUE;
}

namespace {

// Adapts the platform creator to the callback type of __egl_surface_allocate_pbuffer, which passes
// its parameter as a plain pointer.
EGLBoolean create_platform_side(egl_surface *surface, void *base_ctx)
{
    return __egl_platform_create_surface(surface, static_cast<vora_base_ctx_handle>(base_ctx));
}

} // namespace

EGLBoolean __egl_surface_allocate(egl_surface *surface, __egl_thread_state *tstate)
{
    (void)tstate;
    __egl_main_context *egl = __egl_get_main_context();
    // Without a main context the back end is called with a null base context instead of the call
    // failing here.
    vora_base_ctx_handle base_ctx = NULL != egl ? egl->base_ctx : NULL;
    // Windows and pixmaps have a size given from outside, so they get a single attempt; the search
    // for a smaller size is for pbuffers.
    if (VORA_EGL_PBUFFER_SURFACE != surface->type) return __egl_platform_create_surface(surface, base_ctx);
    return __egl_surface_allocate_pbuffer(surface, create_platform_side, base_ctx);
}

// Tries the requested size first and returns at once if it works. Otherwise, when the largest
// pbuffer is wanted, it bisects between the last size that worked and the last that failed. Asking
// for 1000 by 1000 where 600 is the limit tries 1000, 500, 750, 625, 562, 593, 609, 601 and 597,
// and keeps 597 because it is within 8 of the failed 601. The size finally reached is left in the
// surface's width and height.
EGLBoolean __egl_surface_allocate_pbuffer(egl_surface *surface, egl_surface_create_func create, void *param)
{
    /* A pbuffer that cannot be made at its size may settle for the largest size that can. */
    u32 max_w = surface->width, max_h = surface->height;
    // The lower bound is the last size that worked; zero means that none has worked yet.
    u32 min_w = 0, min_h = 0;
    const u32 accepted = 8;
    // A pbuffer that will be used as a 2D texture keeps its proportions: it is halved instead of
    // bisected.
    const bool keep_aspect = EGL_TEXTURE_2D == surface->texture_target &&
                             (EGL_TEXTURE_RGB == surface->texture_format || EGL_TEXTURE_RGBA == surface->texture_format);
    for (;;) {
        bool made = EGL_TRUE == create(surface, param);
        if (made) {
            // On the first pass the upper bounds equal the surface's size, so both differences are
            // 0 and a success is final. Later the upper bounds are sizes that failed, and a gap of
            // up to 8 in both directions is close enough. The unsigned subtraction cannot wrap,
            // because the tried size does not exceed the bound.
            if (max_w - surface->width <= accepted && max_h - surface->height <= accepted) return EGL_TRUE;
            // The attempt worked but a larger one may too. Its buffers must go before the same
            // record is given a new size and created again.
            __egl_release_surface_content(surface);
        } else if (EGL_TRUE != surface->largest_pbuffer || (min_w == max_w && min_h == max_h)) {
            return EGL_FALSE;
        }
        // Reached after a failed first attempt, and tried just once: 1024 by 512 becomes 512 by
        // 256, and the outcome of that attempt is the result.
        if (keep_aspect) {
            surface->width /= 2;
            surface->height /= 2;
            if (0 == surface->width || 0 == surface->height) return EGL_FALSE;
            return create(surface, param);
        }
        // Width and height move together: one attempt shifts the same bound for both, even if just
        // one of them was the obstacle.
        if (made) {
            min_w = surface->width;
            min_h = surface->height;
        } else {
            max_w = surface->width;
            max_h = surface->height;
        }
        // The midpoint, rounded down: bounds 593 and 609 give 601.
        surface->width = min_w + (max_w - min_w) / 2;
        surface->height = min_h + (max_h - min_h) / 2;
        // Halving has reached zero in one direction, so there is nothing left to try. A failed
        // 1000 by 1 request ends here, since its next height would be 0.
        if (0 == surface->width || 0 == surface->height) return EGL_FALSE;
        if (made && surface->width == min_w && surface->height == min_h) {
            /* The bisection has closed on the last success: make it again and keep it. */
            return create(surface, param);
        }
    }
}

// Builds a complete surface with one reference but no handle; the caller publishes it. On failure
// it returns null with the error set and with what it had made so far released, so the caller has
// nothing to free. Display, configuration and state must not be null.
egl_surface *__egl_create_surface(void *thread_state, egl_display *display, vora_egl_surface_type type,
                                  egl_config *config, EGLNativeWindowType window, EGLNativePixmapType pixmap,
                                  const EGLint *attrib, struct vora_surface *color_buffer_dst)
{
    __egl_thread_state *state = tstate(thread_state);
    VORA_DEBUG_ASSERT_POINTER(state);
    VORA_DEBUG_ASSERT_POINTER(display);
    VORA_DEBUG_ASSERT_POINTER(config);

    // Zeroed memory matters: the teardown helpers tell by null pointers which parts were made.
    egl_surface *surface = static_cast<egl_surface *>(_vora_sys_calloc(1, sizeof(egl_surface)));
    if (NULL == surface) {
        __egl_set_error(EGL_BAD_ALLOC, state);
        return NULL;
    }
    __egl_set_surface_defaults(surface, config, &pixmap, type);
    surface->dpy = display;
    // Lockable configurations need their lock attributes before the rest. When that fails nothing
    // else hangs on the record, so a plain free is enough.
    if (0 != (config->surface_type & EGL_LOCK_SURFACE_BIT_KHR) && EGL_TRUE != __egl_lock_surface_initialize(surface)) {
        _vora_sys_free(surface);
        __egl_set_error(EGL_BAD_ALLOC, state);
        return NULL;
    }

    if (VORA_EGL_WINDOW_SURFACE == type) {
        if (NULL != window) {
            if (EGL_TRUE != __egl_platform_window_valid(display->native_dpy, window)) {
                // The surface has no window yet and so no platform side to destroy; freeing the
                // record is enough here and in the two failures below.
                destroy_surface_record(surface);
                __egl_set_error(EGL_BAD_NATIVE_WINDOW, state);
                return NULL;
            }
            // A native window can carry one surface at a time; a second one is refused with
            // EGL_BAD_ALLOC.
            if (EGL_TRUE == __egl_native_window_handle_exists(window)) {
                destroy_surface_record(surface);
                __egl_set_error(EGL_BAD_ALLOC, state);
                return NULL;
            }
        } else {
            window = __egl_platform_create_null_window(display->native_dpy);
            if (NULL == window) {
                destroy_surface_record(surface);
                __egl_set_error(EGL_BAD_ALLOC, state);
                return NULL;
            }
            // Marks a window that was made here, as opposed to one that the application passed in.
            surface->is_null_window = EGL_TRUE;
        }
        // With the window stored, later failures go through discard_surface, which also takes down
        // the platform side.
        surface->win = window;
    }

    u32 width = 0, height = 0;
    // The parser has already set the precise error, so none is set here that would overwrite it.
    if (EGL_TRUE != __egl_parse_surface_attribute_list(state, attrib, config, surface, &width, &height, type)) {
        discard_surface(surface);
        return NULL;
    }

    surface->jobs = 0;
    surface->jobs_mutex = _vora_sys_mutex_create();
    // The lock is not attempted without the mutex, so the single test below covers both failures.
    // If just the lock failed, discard_surface still destroys the mutex.
    surface->jobs_lock = NULL != surface->jobs_mutex ? _vora_sys_lock_create() : NULL;
    if (NULL == surface->jobs_lock) {
        discard_surface(surface);
        __egl_set_error(EGL_BAD_ALLOC, state);
        return NULL;
    }

    if (VORA_EGL_WINDOW_SURFACE == type) {
        surface->pixel_aspect_ratio = 1;
        surface->horizontal_resolution = 1;
        surface->vertical_resolution = 1;
        // A window whose size cannot be read starts at 1 by 1, and a zero side is raised to 1, so
        // 0 by 480 becomes 1 by 480. The surface of a window is thus never empty at this point.
        if (EGL_TRUE != __egl_platform_get_window_size(surface->win, NULL, &width, &height)) width = height = 1;
        if (0 == width) width = 1;
        if (0 == height) height = 1;
    } else if (VORA_EGL_PIXMAP_SURFACE == type) {
        // The pixmap is read without a check, so the caller must have validated it, as
        // _egl_create_pixmap_surface does.
        const fbdev_pixmap *native = static_cast<const fbdev_pixmap *>(pixmap);
        width = native->width;
        height = native->height;
    } else {
        const bool format_set = EGL_NO_TEXTURE != surface->texture_format;
        const bool target_set = EGL_NO_TEXTURE != surface->texture_target;
        // Texture format and target must be both set or both absent: EGL_TEXTURE_RGB without a
        // target is a mismatch. A supplied colour buffer also rules out the search for the largest
        // size, which would change the surface's dimensions.
        if (format_set != target_set || (EGL_TRUE == surface->largest_pbuffer && NULL != color_buffer_dst)) {
            discard_surface(surface);
            __egl_set_error(EGL_BAD_MATCH, state);
            return NULL;
        }
        // Lent to the platform side for the allocation below and cleared again once that has
        // succeeded.
        surface->bound_texture_obj = color_buffer_dst;
    }

    // The size must be in place before the allocation, which for a pbuffer starts from it and may
    // reduce it.
    surface->width = width;
    surface->height = height;
    surface->lock = _vora_sys_mutex_create();
    if (NULL == surface->lock) {
        discard_surface(surface);
        __egl_set_error(EGL_BAD_ALLOC, state);
        return NULL;
    }
    surface->lock_list = NULL;
    // A lockable surface starts with no buffers counted. Its slots are emptied and numbered 0, -1,
    // -2 and so on before the platform side is created.
    if (is_lockable(surface)) {
        for (int i = 0; i < EGL_SURFACE_MAX_BUFFERS; ++i) {
            surface->buffer[i].render_target = NULL;
            surface->buffer[i].surface = NULL;
            surface->buffer[i].id = -i;
        }
        surface->num_buffers = 0;
    }
    if (EGL_TRUE != __egl_surface_allocate(surface, state)) {
        discard_surface(surface);
        __egl_set_error(EGL_BAD_ALLOC, state);
        return NULL;
    }
    if (VORA_EGL_PBUFFER_SURFACE == type) surface->bound_texture_obj = NULL;
    // This one reference is what _egl_destroy_surface later drops. It is set last, so a surface
    // that failed earlier never had one.
    surface->references = 1;
    return surface;
}

EGLSurface _egl_create_window_surface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win,
                                      const EGLint *attrib_list, void *thread_state)
{
    __egl_thread_state *state = tstate(thread_state);
    egl_config *cfg = check_creation(dpy, config, EGL_WINDOW_BIT, state);
    if (NULL == cfg) return EGL_NO_SURFACE;
    egl_display *display = __egl_get_display_ptr(dpy);
    // Validity comes before compatibility, so a bad handle gives EGL_BAD_NATIVE_WINDOW and a good
    // window with an unsuitable configuration gives EGL_BAD_MATCH.
    if (EGL_TRUE != __egl_platform_window_valid(display->native_dpy, win)) {
        __egl_set_error(EGL_BAD_NATIVE_WINDOW, state);
        return EGL_NO_SURFACE;
    }
    if (EGL_TRUE != __egl_platform_window_compatible(display->native_dpy, win, cfg)) {
        __egl_set_error(EGL_BAD_MATCH, state);
        return EGL_NO_SURFACE;
    }
    egl_surface *surface =
        __egl_create_surface(state, display, VORA_EGL_WINDOW_SURFACE, cfg, win, NULL, attrib_list, NULL);
    if (NULL == surface) return EGL_NO_SURFACE;
    return publish(surface, dpy, state);
}

// With no native object to check, this goes from the configuration straight to the builder. Size,
// texture and mismatch errors come from there.
EGLSurface _egl_create_pbuffer_surface(EGLDisplay dpy, EGLConfig config, const EGLint *attrib_list, void *thread_state)
{
    __egl_thread_state *state = tstate(thread_state);
    egl_config *cfg = check_creation(dpy, config, EGL_PBUFFER_BIT, state);
    if (NULL == cfg) return EGL_NO_SURFACE;
    egl_surface *surface = __egl_create_surface(state, __egl_get_display_ptr(dpy), VORA_EGL_PBUFFER_SURFACE, cfg, NULL,
                                                NULL, attrib_list, NULL);
    if (NULL == surface) return EGL_NO_SURFACE;
    return publish(surface, dpy, state);
}

// Display and configuration are still checked, and a failure of either returns before the general
// refusal at the end.
EGLSurface _egl_create_pbuffer_from_client_buffer(EGLDisplay dpy, EGLenum buftype, EGLClientBuffer buffer,
                                                  EGLConfig config, const EGLint *attrib_list, void *thread_state)
{
    (void)buftype;
    (void)buffer;
    (void)attrib_list;
    __egl_thread_state *state = tstate(thread_state);
    egl_display *display = __egl_check_display_usable(dpy, true, state);
    if (NULL == display) return EGL_NO_SURFACE;
    if (NULL == __egl_get_check_config(config, dpy, state)) return EGL_NO_SURFACE;
    /* No client API can supply a colour buffer, so every buffer is refused with an error, a
     * plausible one included, rather than failing without one. */
    __egl_set_error(EGL_BAD_PARAMETER, state);
    return EGL_NO_SURFACE;
}

EGLSurface _egl_create_pixmap_surface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                      const EGLint *attrib_list, void *thread_state)
{
    __egl_thread_state *state = tstate(thread_state);
    egl_config *cfg = check_creation(dpy, config, EGL_PIXMAP_BIT, state);
    if (NULL == cfg) return EGL_NO_SURFACE;
    egl_display *display = __egl_get_display_ptr(dpy);
    if (EGL_TRUE != __egl_platform_pixmap_valid(pixmap)) {
        __egl_set_error(EGL_BAD_NATIVE_PIXMAP, state);
        return EGL_NO_SURFACE;
    }
    // The builder looks for an existing surface on a window but not on a pixmap, so the pixmap is
    // checked here. A second surface for the same pixmap gets EGL_BAD_ALLOC.
    if (EGL_TRUE == __egl_native_pixmap_handle_exists(pixmap)) {
        __egl_set_error(EGL_BAD_ALLOC, state);
        return EGL_NO_SURFACE;
    }
    if (EGL_TRUE != __egl_platform_pixmap_config_compatible(display->native_dpy, pixmap, cfg, EGL_TRUE)) {
        __egl_set_error(EGL_BAD_MATCH, state);
        return EGL_NO_SURFACE;
    }
    egl_surface *surface =
        __egl_create_surface(state, display, VORA_EGL_PIXMAP_SURFACE, cfg, NULL, pixmap, attrib_list, NULL);
    if (NULL == surface) return EGL_NO_SURFACE;
    // This runs before the surface has a handle, so a failure can be undone by releasing the
    // surface without the application having seen it.
    if (EGL_TRUE != __egl_vora_render_pixmap_to_surface(surface)) {
        // As in publish, the builder's reference must be cleared or the release would return
        // early.
        surface->references = 0;
        (void)__egl_release_surface(surface, state);
        __egl_set_error(EGL_BAD_ALLOC, state);
        return EGL_NO_SURFACE;
    }
    return publish(surface, dpy, state);
}

EGLBoolean _egl_destroy_surface(EGLDisplay dpy, EGLSurface surface, void *thread_state)
{
    __egl_thread_state *state = tstate(thread_state);
    egl_surface *s;
    // With a thread state the handle goes through the usual checks. Without one there is nowhere
    // to record an error, so the surface is just looked up and a missing one gives EGL_FALSE.
    if (NULL != state) {
        s = check_surface(dpy, surface, state);
        if (NULL == s) return EGL_FALSE;
        // A locked surface has to be unlocked first, since destroying it would take the lock
        // attributes and their mapping away from under the application.
        if (EGL_TRUE == __egl_lock_surface_is_locked(s)) {
            __egl_set_error(EGL_BAD_ACCESS, state);
            return EGL_FALSE;
        }
    } else {
        s = __egl_get_surface_ptr(surface, dpy);
        VORA_DEBUG_ASSERT_POINTER(s);
        if (NULL == s) return EGL_FALSE;
    }
    (void)_egl_destroy_surface_internal(dpy, s, EGL_TRUE, state);
    return EGL_TRUE;
}

// Drops one reference and, if none is left, removes the handle and releases the surface. EGL_FALSE
// is also the answer when the surface lives on, so it does not by itself mean an error;
// _egl_destroy_surface ignores it.
EGLBoolean _egl_destroy_surface_internal(EGLDisplay dpy, egl_surface *surface, EGLBoolean tag_invalid,
                                         void *thread_state)
{
    // Done before counting, so that a surface which stays alive because it is current is already
    // marked invalid.
    if (EGL_TRUE == tag_invalid) __egl_surface_set_valid(surface, EGL_FALSE);
    if (surface->references > 0) --surface->references;
    // A current surface keeps a last reference: with a count of 1 it drops to 0, goes back to 1,
    // and the record survives. A later call, made when the surface is no longer current, brings
    // the count to 0 and frees it.
    if (0 == surface->references && EGL_TRUE == surface->is_current) surface->references = 1;
    if (surface->references > 0) return EGL_FALSE;
    _vora_sys_mutex_lock(surface->lock);
    EGLBoolean removed = __egl_remove_surface_handle(surface, dpy);
    // The mutex must be given up before the release, which locks it once more and then destroys
    // it.
    _vora_sys_mutex_unlock(surface->lock);
    (void)__egl_release_surface(surface, thread_state);
    return removed;
}

// Does not drop a reference itself: with a count above zero it returns that count and changes
// nothing. At zero it frees the surface and returns 0, after which the pointer must not be used.
EGLint __egl_release_surface(egl_surface *surface, void *thread_state)
{
    (void)thread_state;
    VORA_DEBUG_ASSERT(surface->references >= 0, ("Wrong reference count for surface 0X%x reference = %d\n",
                                                  (unsigned)(uintptr_t)surface, surface->references));
    if (surface->references > 0) return surface->references;
    // GPU jobs and the last swap have to end first, because the steps below give up buffers that
    // they may still use.
    _egl_surface_release_all_dependencies(surface);
    if (NULL != surface->pixmap_image) {
        vora_image_deref_surfaces(surface->pixmap_image);
        (void)vora_image_deref(surface->pixmap_image);
        surface->pixmap_image = NULL;
    }
    // A pending readback is carried out now, while the frame builder and the platform side still
    // exist; after the platform teardown below there would be nowhere to copy to. The flag is
    // cleared before the copy starts.
    if (0 != _vora_sys_atomic_get(&surface->do_readback)) {
        _vora_sys_atomic_set(&surface->do_readback, 0);
        VORA_DEBUG_ASSERT(NULL != surface->internal_target, ("There must be an internal_target at this point"));
        if (NULL != surface->internal_target && NULL != surface->frame_builder) {
            if (VORA_ERR_NO_ERROR == _vora_frame_builder_write_lock(surface->frame_builder, 15))
                _vora_frame_builder_write_unlock(surface->frame_builder);
            u32 usage = 0;
            (void)_vora_frame_builder_get_output(surface->frame_builder, 0, &usage);
            // The extra reference keeps the target alive for the length of the readback, even if
            // that call lets go of it.
            _vora_surface_addref(surface->internal_target);
            (void)__egl_vora_readback_surface(surface, surface->internal_target, usage, (u16)surface->width,
                                              (u16)surface->height);
            _vora_surface_deref(surface->internal_target);
            surface->internal_target = NULL;
        }
    }
    __egl_platform_destroy_surface(surface);
    __egl_lock_surface_release(surface);
    // Taking and releasing each lock waits until its last holder has left, since destroying a held
    // one is not allowed. The order counts: _egl_surface_job_decref releases jobs_lock while it
    // still holds jobs_mutex, so passing the first lock does not prove that the job has left the
    // function, and passing the mutex does.
    _vora_sys_lock_lock(surface->jobs_lock);
    _vora_sys_lock_unlock(surface->jobs_lock);
    _vora_sys_mutex_lock(surface->jobs_mutex);
    _vora_sys_mutex_unlock(surface->jobs_mutex);
    _vora_sys_mutex_lock(surface->lock);
    _vora_sys_mutex_unlock(surface->lock);
    destroy_surface_record(surface);
    return 0;
}

// Gives up buffers and lock attributes but keeps the record with its configuration, size and
// mutexes, so that a pbuffer can be created again at another size.
void __egl_release_surface_content(egl_surface *surface)
{
    VORA_DEBUG_ASSERT(surface->references >= 0, ("Negative reference count\n"));
    __egl_platform_destroy_surface(surface);
    __egl_lock_surface_release(surface);
}

EGLBoolean _egl_query_surface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint *value, void *thread_state)
{
    __egl_thread_state *state = tstate(thread_state);
    egl_display *display = __egl_get_check_display(dpy, state);
    if (NULL == display || EGL_FALSE == __egl_check_display_initialized(display, state)) return EGL_FALSE;
    egl_surface *s = __egl_get_check_surface(surface, dpy, state);
    if (NULL == s) return EGL_FALSE;
    // Checked before the switch, since almost every case below writes through the pointer.
    if (EGL_FALSE == __egl_check_null_value(value, EGL_BAD_PARAMETER, state)) return EGL_FALSE;
    if (EGL_FALSE == __egl_check_display_not_terminating(display, state)) return EGL_FALSE;

    /* The client API may follow the window's size here, on the thread that draws into it: on any
     * other thread the frame builder is in use by that thread's drawing and swaps. Jobs completing
     * meanwhile may need the sync lock. */
    if ((EGL_WIDTH == attribute || EGL_HEIGHT == attribute) && VORA_EGL_WINDOW_SURFACE == s->type &&
        EGL_TRUE == s->is_current && NULL != s->frame_builder &&
        EGL_TRUE == __egl_surface_bound_to_api(s, __egl_get_current_thread_state_api(state, NULL))) {
        // The sync mutex must be held on entry. It is released just for the wait on the output, so
        // that jobs which need it can finish, and is held again before the surface is read.
        __egl_sync_mutex_unlock();
        _vora_frame_builder_acquire_output(s->frame_builder);
        __egl_sync_mutex_lock();
    }
    const bool pbuffer = VORA_EGL_PBUFFER_SURFACE == s->type;
    switch (attribute) {
    case EGL_CONFIG_ID: *value = s->config->config_id; return EGL_TRUE;
    // Read after the output was acquired above, so a drawing thread that asks sees the size after
    // that step.
    case EGL_WIDTH: *value = (EGLint)__egl_surface_width(s); return EGL_TRUE;
    case EGL_HEIGHT: *value = (EGLint)__egl_surface_height(s); return EGL_TRUE;
    case EGL_LARGEST_PBUFFER:
        // For windows and pixmaps the query succeeds but leaves the caller's variable as it was.
        // The other pbuffer attributes below behave the same way.
        if (pbuffer) *value = s->largest_pbuffer;
        return EGL_TRUE;
    case EGL_MIPMAP_TEXTURE:
        if (pbuffer) *value = s->mipmap_texture;
        return EGL_TRUE;
    case EGL_MIPMAP_LEVEL:
        if (pbuffer) *value = s->mipmap_level;
        return EGL_TRUE;
    case EGL_TEXTURE_FORMAT:
        if (pbuffer) *value = (EGLint)s->texture_format;
        return EGL_TRUE;
    case EGL_TEXTURE_TARGET:
        if (pbuffer) *value = (EGLint)s->texture_target;
        return EGL_TRUE;
    case EGL_RENDER_BUFFER: *value = (EGLint)s->render_buffer; return EGL_TRUE;
    case EGL_VG_COLORSPACE: *value = (EGLint)s->colorspace; return EGL_TRUE;
    case EGL_VG_ALPHA_FORMAT: *value = (EGLint)s->alpha_format; return EGL_TRUE;
    case EGL_HORIZONTAL_RESOLUTION: *value = s->horizontal_resolution; return EGL_TRUE;
    case EGL_VERTICAL_RESOLUTION: *value = s->vertical_resolution; return EGL_TRUE;
    case EGL_PIXEL_ASPECT_RATIO: *value = s->pixel_aspect_ratio; return EGL_TRUE;
    case EGL_SWAP_BEHAVIOR: *value = (EGLint)__atomic_load_n(&s->swap_behavior, __ATOMIC_RELAXED); return EGL_TRUE;
    case EGL_MULTISAMPLE_RESOLVE:
        *value = (EGLint)__atomic_load_n(&s->multisample_resolve, __ATOMIC_RELAXED);
        return EGL_TRUE;
    default: break;
    }

    // The five channel offsets, red to luminance, have consecutive values and are covered by the
    // range test. The pixel size lies outside that range and is tested on its own.
    const bool bitmap_attribute = EGL_BITMAP_POINTER_KHR == attribute || EGL_BITMAP_PITCH_KHR == attribute ||
                                  EGL_BITMAP_ORIGIN_KHR == attribute ||
                                  (attribute >= EGL_BITMAP_PIXEL_RED_OFFSET_KHR &&
                                   attribute <= EGL_BITMAP_PIXEL_LUMINANCE_OFFSET_KHR) ||
                                  EGL_BITMAP_PIXEL_SIZE_KHR == attribute;
    if (!bitmap_attribute || !is_lockable(s) || NULL == s->lock_surface) {
        __egl_set_error(EGL_BAD_ATTRIBUTE, state);
        return EGL_FALSE;
    }
    egl_lock_surface_attributes *lock = s->lock_surface;
    switch (attribute) {
    case EGL_BITMAP_POINTER_KHR:
    case EGL_BITMAP_PITCH_KHR:
        // Pointer and pitch are available once the buffer is mapped, so the first query for either
        // maps it and later ones reuse the mapping. When mapping fails, the variable is left
        // untouched.
        if (NULL == lock->mapped_pointer && EGL_TRUE != __egl_lock_surface_map_buffer(s, state)) return EGL_FALSE;
        if (EGL_BITMAP_PITCH_KHR == attribute) {
            *value = lock->bitmap_pitch;
            return EGL_TRUE;
        }
        /* The pointer travels in an EGLint: one that would be cut short is refused. */
        if (sizeof(void *) > 4 && (uintptr_t)lock->mapped_pointer > (uintptr_t)0x7FFFFFFFu) {
            __egl_set_error(EGL_BAD_ACCESS, state);
            return EGL_FALSE;
        }
        *value = (EGLint)(u32)(uintptr_t)lock->mapped_pointer;
        return EGL_TRUE;
    case EGL_BITMAP_ORIGIN_KHR: *value = lock->bitmap_origin; return EGL_TRUE;
    case EGL_BITMAP_PIXEL_RED_OFFSET_KHR: *value = lock->bitmap_pixel_red_offset; return EGL_TRUE;
    case EGL_BITMAP_PIXEL_GREEN_OFFSET_KHR: *value = lock->bitmap_pixel_green_offset; return EGL_TRUE;
    case EGL_BITMAP_PIXEL_BLUE_OFFSET_KHR: *value = lock->bitmap_pixel_blue_offset; return EGL_TRUE;
    case EGL_BITMAP_PIXEL_ALPHA_OFFSET_KHR: *value = lock->bitmap_pixel_alpha_offset; return EGL_TRUE;
    case EGL_BITMAP_PIXEL_LUMINANCE_OFFSET_KHR: *value = lock->bitmap_pixel_luminance_offset; return EGL_TRUE;
    // Just the pixel size can arrive here: other unlisted attributes were turned away by the
    // bitmap_attribute test.
    default: *value = lock->bitmap_pixel_size; return EGL_TRUE;
    }
}

EGLBoolean _egl_surface_attrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value, void *thread_state)
{
    __egl_thread_state *state = tstate(thread_state);
    egl_surface *s = check_surface(dpy, surface, state);
    if (NULL == s) return EGL_FALSE;
    EGLBoolean result = EGL_FALSE;
    // The lock-surface code gets the first look. EGL_TRUE says that it dealt with the attribute,
    // and result then holds the answer for the application, which may be a failure.
    if (EGL_TRUE == __egl_lock_surface_attrib(s, attribute, value, &result, state)) return result;

    switch (attribute) {
    case EGL_SWAP_BEHAVIOR:
        if (EGL_BUFFER_PRESERVED == value) {
            // Preserving needs support from the configuration; EGL_BUFFER_DESTROYED is accepted
            // for all of them.
            if (0 == (s->config->surface_type & EGL_SWAP_BEHAVIOR_PRESERVED_BIT)) {
                __egl_set_error(EGL_BAD_MATCH, state);
                return EGL_FALSE;
            }
        } else if (EGL_BUFFER_DESTROYED != value) {
            __egl_set_error(EGL_BAD_PARAMETER, state);
            return EGL_FALSE;
        }
        {
            /* eglSurfaceAttrib holds only the surface's mutex: queries and swaps read the behaviour
             * under the main or sync lock, atomically. A swap on the rendering thread uses the
             * preserve target without this mutex, so the target is not dropped here: the next swap
             * drops it if the behaviour is still EGL_BUFFER_DESTROYED then. */
            const bool was_preserved = EGL_BUFFER_PRESERVED == __atomic_load_n(&s->swap_behavior, __ATOMIC_RELAXED);
            __atomic_store_n(&s->swap_behavior, (EGLenum)value, __ATOMIC_RELAXED);
            // Asked for just on the change from preserved to destroyed, and not when the surface
            // has the writeback conversion capability. The release store comes after the new
            // behaviour is written, so a thread that reads the flag with acquire order also sees
            // that behaviour.
            if (was_preserved && EGL_BUFFER_DESTROYED == value && 0 == (s->caps & SURFACE_CAP_WRITEBACK_CONVERSION))
                __atomic_store_n(&s->drop_internal_target, (EGLBoolean)EGL_TRUE, __ATOMIC_RELEASE);
        }
        return EGL_TRUE;
    case EGL_MULTISAMPLE_RESOLVE:
        if (EGL_MULTISAMPLE_RESOLVE_BOX == value) {
            if (0 == (s->config->surface_type & EGL_MULTISAMPLE_RESOLVE_BOX_BIT)) {
                __egl_set_error(EGL_BAD_MATCH, state);
                return EGL_FALSE;
            }
        } else if (EGL_MULTISAMPLE_RESOLVE_DEFAULT != value) {
            __egl_set_error(EGL_BAD_PARAMETER, state);
            return EGL_FALSE;
        }
        __atomic_store_n(&s->multisample_resolve, (EGLenum)value, __ATOMIC_RELAXED);
        return EGL_TRUE;
    case EGL_MIPMAP_LEVEL:
        // The level has a meaning for GLES textures alone, so other configurations are refused.
        if (0 == (s->config->renderable_type & gles_bits)) {
            __egl_set_error(EGL_BAD_PARAMETER, state);
            return EGL_FALSE;
        }
        // Stored just for a pbuffer that has both a texture format and a target. For other
        // surfaces the call succeeds without effect.
        if (VORA_EGL_PBUFFER_SURFACE == s->type && EGL_NO_TEXTURE != s->texture_format &&
            EGL_NO_TEXTURE != s->texture_target)
            s->mipmap_level = value;
        return EGL_TRUE;
    default: __egl_set_error(EGL_BAD_ATTRIBUTE, state); return EGL_FALSE;
    }
}

EGLSurface _egl_get_current_surface(EGLint readdraw, void *thread_state)
{
    __egl_thread_state *state = tstate(thread_state);
    __egl_thread_state_api *record = __egl_get_current_thread_state_api(state, NULL);
    // Having no current context is not an error. This test comes first, so even a bad readdraw
    // value sets no error in that case.
    if (NULL == record || NULL == record->context) return EGL_NO_SURFACE;
    if (EGL_READ != readdraw && EGL_DRAW != readdraw) {
        __egl_set_error(EGL_BAD_PARAMETER, state);
        return EGL_NO_SURFACE;
    }
    egl_surface *surface = EGL_READ == readdraw ? record->read_surface : record->draw_surface;
    // The record holds a plain pointer, so the application's handle is looked up again through the
    // display the context was made current with.
    return __egl_get_surface_handle(surface, __egl_get_display_handle(record->display));
}

// Judges by the configuration and not by the surface's type: a pbuffer made from a configuration
// with both bits also gets EGL_TRUE. A surface without a configuration gets EGL_FALSE.
EGLBoolean __egl_is_lockable_window_surface(const egl_surface *surface)
{
    const EGLint bits = EGL_WINDOW_BIT | EGL_LOCK_SURFACE_BIT_KHR;
    return (NULL != surface->config && bits == (surface->config->surface_type & bits)) ? EGL_TRUE : EGL_FALSE;
}

// Describes a linear buffer with the surface's size, colour space and alpha format. The size is
// cut to 16 bits, which a pbuffer side of at most 4096 always fits.
void __egl_surface_to_surface_specifier(vora_surface_specifier *spec, const egl_surface *surface)
{
    VORA_DEBUG_ASSERT_POINTER(spec);
    VORA_DEBUG_ASSERT_POINTER(surface);
    // Pixel and texel format are both derived from this one value, so drawing and sampling agree
    // on the layout of a pixel.
    const vora_pixel_format format = surface->config->pixel_format;
    _vora_surface_specifier_ex(
        spec, (u16)surface->width, (u16)surface->height, 0, format, _vora_pixel_to_texel_format(format),
        VORA_PIXEL_LAYOUT_LINEAR, _vora_pixel_layout_to_texel_layout(VORA_PIXEL_LAYOUT_LINEAR), VORA_FALSE,
        VORA_FALSE,
        EGL_COLORSPACE_sRGB == surface->colorspace ? VORA_SURFACE_COLORSPACE_sRGB : VORA_SURFACE_COLORSPACE_lRGB,
        EGL_ALPHA_FORMAT_PRE == surface->alpha_format ? VORA_SURFACE_ALPHAFORMAT_PRE : VORA_SURFACE_ALPHAFORMAT_NONPRE,
        0 == surface->config->alpha_size ? VORA_TRUE : VORA_FALSE);
}

// Must be paired with _egl_surface_job_decref. With two overlapping jobs the count goes 0, 1, 2,
// 1, 0: the first step takes jobs_lock, the last gives it back, and the steps between leave it
// alone.
void _egl_surface_job_incref(egl_surface *surface)
{
    _vora_sys_mutex_lock(surface->jobs_mutex);
    // Taken while jobs_mutex is held, so the count and the state of the lock change together.
    // _egl_surface_wait_for_jobs holds this lock without wanting the mutex, so the two cannot
    // block each other.
    if (0 == surface->jobs) _vora_sys_lock_lock(surface->jobs_lock);
    ++surface->jobs;
    _vora_sys_mutex_unlock(surface->jobs_mutex);
}

// The job that brings the count to zero releases the lock, whichever job took it. The unlock may
// therefore come from a different thread than the lock did.
void _egl_surface_job_decref(egl_surface *surface)
{
    _vora_sys_mutex_lock(surface->jobs_mutex);
    --surface->jobs;
    if (0 == surface->jobs) _vora_sys_lock_unlock(surface->jobs_lock);
    VORA_DEBUG_ASSERT(surface->jobs >= 0, ("Ref-Count below zero"));
    _vora_sys_mutex_unlock(surface->jobs_mutex);
}

// Gets through once the count has reached zero, and at once if no job is running. It does not stop
// new jobs from starting afterwards, so the caller must see to that.
void _egl_surface_wait_for_jobs(egl_surface *surface)
{
    _vora_sys_lock_lock(surface->jobs_lock);
    _vora_sys_lock_unlock(surface->jobs_lock);
}

void _egl_surface_release_all_dependencies(egl_surface *surface)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    // A surface without a frame builder skips both waits. Otherwise the counted jobs are waited
    // for first and then the frames of the builder.
    if (NULL != surface->frame_builder) {
        _egl_surface_wait_for_jobs(surface);
        _vora_frame_builder_wait_all(surface->frame_builder);
    }
    if (NULL != surface->last_swap) {
        /* Ends the record that holds the on-screen buffer, through its release callback. */
        egl_frame_swap_parameters *last_swap = surface->last_swap;
        // Cleared before the connections are released, so that the release callback finds no last
        // swap on the surface and the record cannot be ended twice.
        surface->last_swap = NULL;
        vora_ds_consumer_release_all_connections(last_swap->display_consumer);
    }
}

namespace {

// Shared by the three access callbacks. It finds the handle behind the memory and asks for its
// name on drm_fd; the name itself is not kept. Memory without a handle is skipped.
void note_memory_name(void *mem_ref)
{
    VORA_DEBUG_ASSERT(NULL != mem_ref, ("Null pointer mem_ref"));
    if (NULL == mem_ref) return;
    egl_memory_handle handle =
        _egl_memory_get_handle_from_vora_memory(static_cast<vora_shared_mem_ref *>(mem_ref)->vora_memory);
    if (NULL != handle) (void)_egl_memory_get_name_from_handle(drm_fd, handle);
}

} // namespace

// The CPU access, GPU write and GPU read callbacks have the signature of a surface event and use
// nothing but the memory reference, which must not be null.
void _egl_surface_cpu_access_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref, void *data)
{
    (void)surface;
    (void)event;
    (void)data;
    note_memory_name(mem_ref);
}

void _egl_surface_gpu_write_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref, void *data)
{
    (void)surface;
    (void)event;
    (void)data;
    note_memory_name(mem_ref);
}

void _egl_surface_gpu_read_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref, void *data)
{
    (void)surface;
    (void)event;
    (void)data;
    note_memory_name(mem_ref);
}

// This callback and the two for finished GPU writes and reads do nothing: looking up a name leaves
// no state here that would have to be undone.
void _egl_surface_cpu_access_done_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref,
                                           void *data)
{
    (void)surface;
    (void)event;
    (void)mem_ref;
    (void)data;
}

void _egl_surface_gpu_write_done_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref,
                                          void *data)
{
    (void)surface;
    (void)event;
    (void)mem_ref;
    (void)data;
}

void _egl_surface_gpu_read_done_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref,
                                         void *data)
{
    (void)surface;
    (void)event;
    (void)mem_ref;
    (void)data;
}

// Passes on the surface and the data pointer registered with the callback; the memory reference is
// not needed here.
void _egl_surface_update_texture_callback(struct vora_surface *surface, vora_surface_event event, void *mem_ref,
                                          void *data)
{
    (void)event;
    (void)mem_ref;
    __egl_platform_update_image(surface, data);
}
