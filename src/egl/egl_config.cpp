// Frame-buffer configurations: the built-in table, its copy per display, eglGetConfigs,
// eglGetConfigAttrib and eglChooseConfig with its attribute parser, filter and sort order.
#include "egl/egl_config.h"

#include <stddef.h>

#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_lock_surface.h"
#include "egl/egl_misc.h"
#include "egl/egl_platform.h"

namespace {

// Holds the built-in configurations and answers EGL's queries about them. __egl_initialize_configs
// copies the table into a display and registers a handle for each copy, and the queries then work
// through those handles. Choosing runs in stages: defaults fill a request record, the parser
// checks and overwrites its fields, matches filters the configurations, and a sort orders the ones
// left. The comparison function receives no context argument, so it reads the display and a colour
// mask from two file-level variables that must be set before the sort starts.
constexpr EGLint window_lockable = EGL_WINDOW_BIT | EGL_LOCK_SURFACE_BIT_KHR | EGL_SWAP_BEHAVIOR_PRESERVED_BIT;
constexpr EGLint pixmap_lockable = EGL_PIXMAP_BIT | EGL_LOCK_SURFACE_BIT_KHR | EGL_SWAP_BEHAVIOR_PRESERVED_BIT;

constexpr egl_config make_config(EGLint id, EGLint buffer, EGLint r, EGLint g, EGLint b, EGLint a, EGLint alpha_mask,
                                 EGLint bind_tex, EGLint api_bits, EGLint depth, EGLint stencil, EGLint samples,
                                 EGLint surface_type, vora_pixel_format format, EGLint match_format)
{
    // The values go in by position, so this list must follow the field order of egl_config, which
    // differs from the parameter order: samples comes before stencil here. bind_tex fills both
    // texture-binding fields, and api_bits fills both conformant and renderable_type. The pixel
    // limit 16777216 is 4096 * 4096.
    return egl_config{
        buffer, r, g, b, 0, a, alpha_mask, bind_tex, bind_tex, EGL_RGB_BUFFER, EGL_NONE, id, api_bits, depth,
        0,      4096, 4096, 16777216, 10, 0, 1, 0, 0, api_bits, 0, samples, stencil, surface_type, EGL_NONE,
        -1,     -1, -1, format, RENDER_METHOD_DIRECT_RENDERING, match_format, 0, 0, 0};
}

/* Sort context of the running eglChooseConfig (EGL's locks serialise the calls). */
EGLDisplay __egl_config_display = EGL_NO_DISPLAY;
// One bit for each component the request asked for: 1 red, 2 green, 4 blue, 8 alpha, 0x10
// luminance. _egl_choose_config rebuilds it before each sort and colour_sum reads it.
u32 __egl_config_color_components = 0;

bool in_list(EGLint value, const EGLint *allowed, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (allowed[i] == value) return true;
    return false;
}

// Maps an attribute to its field in the given record. The parser writes through the pointer into a
// request, and _egl_get_config_attrib reads through it from a real configuration, so a case added
// here becomes visible to both. NULL means that the attribute has no field.
EGLint *request_field(egl_config *request, EGLint attribute)
{
    switch (attribute) {
    case EGL_BUFFER_SIZE: return &request->buffer_size;
    case EGL_ALPHA_SIZE: return &request->alpha_size;
    case EGL_BLUE_SIZE: return &request->blue_size;
    case EGL_GREEN_SIZE: return &request->green_size;
    case EGL_RED_SIZE: return &request->red_size;
    case EGL_DEPTH_SIZE: return &request->depth_size;
    case EGL_STENCIL_SIZE: return &request->stencil_size;
    case EGL_CONFIG_CAVEAT: return &request->config_caveat;
    case EGL_CONFIG_ID: return &request->config_id;
    case EGL_LEVEL: return &request->level;
    case EGL_MAX_PBUFFER_HEIGHT: return &request->max_pbuffer_height;
    case EGL_MAX_PBUFFER_PIXELS: return &request->max_pbuffer_pixels;
    case EGL_MAX_PBUFFER_WIDTH: return &request->max_pbuffer_width;
    case EGL_NATIVE_RENDERABLE: return &request->native_renderable;
    case EGL_NATIVE_VISUAL_ID: return &request->native_visual_id;
    case EGL_NATIVE_VISUAL_TYPE: return &request->native_visual_type;
    case EGL_SAMPLES: return &request->samples;
    case EGL_SAMPLE_BUFFERS: return &request->sample_buffers;
    case EGL_SURFACE_TYPE: return &request->surface_type;
    // This field is an EGLenum, the unsigned counterpart of EGLint, so C++ allows access to it
    // through an EGLint pointer.
    case EGL_TRANSPARENT_TYPE: return reinterpret_cast<EGLint *>(&request->transparent_type);
    case EGL_TRANSPARENT_BLUE_VALUE: return &request->transparent_blue_value;
    case EGL_TRANSPARENT_GREEN_VALUE: return &request->transparent_green_value;
    case EGL_TRANSPARENT_RED_VALUE: return &request->transparent_red_value;
    case EGL_BIND_TO_TEXTURE_RGB: return &request->bind_to_texture_rgb;
    case EGL_BIND_TO_TEXTURE_RGBA: return &request->bind_to_texture_rgba;
    case EGL_MIN_SWAP_INTERVAL: return &request->min_swap_interval;
    case EGL_MAX_SWAP_INTERVAL: return &request->max_swap_interval;
    case EGL_LUMINANCE_SIZE: return &request->luminance_size;
    case EGL_ALPHA_MASK_SIZE: return &request->alpha_mask_size;
    case EGL_COLOR_BUFFER_TYPE: return reinterpret_cast<EGLint *>(&request->color_buffer_type);
    case EGL_RENDERABLE_TYPE: return &request->renderable_type;
    case EGL_CONFORMANT: return &request->conformant;
    case EGL_MATCH_FORMAT_KHR: return &request->match_format_khr;
    default: return NULL;
    }
}

// How an attribute's value is checked. The difference between the last two matters: an ignored
// attribute is accepted and its value dropped, while a refused one makes the whole list fail.
enum class value_rule { non_negative, listed, boolean, bits, any, ignored, refused };

value_rule rule_of(EGLint attribute)
{
    switch (attribute) {
    case EGL_BUFFER_SIZE: case EGL_ALPHA_SIZE: case EGL_BLUE_SIZE: case EGL_GREEN_SIZE: case EGL_RED_SIZE:
    case EGL_DEPTH_SIZE: case EGL_STENCIL_SIZE: case EGL_SAMPLES: case EGL_TRANSPARENT_RED_VALUE:
    case EGL_TRANSPARENT_GREEN_VALUE: case EGL_TRANSPARENT_BLUE_VALUE: case EGL_MIN_SWAP_INTERVAL:
    case EGL_MAX_SWAP_INTERVAL: case EGL_LUMINANCE_SIZE: case EGL_ALPHA_MASK_SIZE:
        return value_rule::non_negative;
    case EGL_CONFIG_CAVEAT: case EGL_SAMPLE_BUFFERS: case EGL_TRANSPARENT_TYPE: case EGL_COLOR_BUFFER_TYPE:
    case EGL_MATCH_FORMAT_KHR:
        return value_rule::listed;
    case EGL_NATIVE_RENDERABLE: case EGL_BIND_TO_TEXTURE_RGB: case EGL_BIND_TO_TEXTURE_RGBA:
        return value_rule::boolean;
    case EGL_RENDERABLE_TYPE: case EGL_CONFORMANT: case EGL_SURFACE_TYPE:
        return value_rule::bits;
    // EGL_MATCH_NATIVE_PIXMAP shares this rule but has no field in egl_config, so the parser has
    // to handle it before it calls request_field.
    case EGL_CONFIG_ID: case EGL_LEVEL: case EGL_NATIVE_VISUAL_TYPE: case EGL_MATCH_NATIVE_PIXMAP:
        return value_rule::any;
    case EGL_MAX_PBUFFER_HEIGHT: case EGL_MAX_PBUFFER_PIXELS: case EGL_MAX_PBUFFER_WIDTH: case EGL_NATIVE_VISUAL_ID:
        return value_rule::ignored;
    default:
        // Attributes not listed above end here, including unknown numbers that lie inside the
        // parser's accepted range.
        return value_rule::refused;
    }
}

bool listed_value_ok(EGLint attribute, EGLint value)
{
    static const EGLint caveats[] = {EGL_NONE, EGL_SLOW_CONFIG, EGL_NON_CONFORMANT_CONFIG};
    static const EGLint sample_buffers[] = {0, 1};
    static const EGLint transparent[] = {EGL_NONE, EGL_TRANSPARENT_RGB};
    static const EGLint buffer_types[] = {EGL_RGB_BUFFER, EGL_LUMINANCE_BUFFER};
    static const EGLint formats[] = {EGL_NONE, EGL_FORMAT_RGB_565_EXACT_KHR, EGL_FORMAT_RGB_565_KHR,
                                     EGL_FORMAT_RGBA_8888_EXACT_KHR, EGL_FORMAT_RGBA_8888_KHR};
    // The counts are written by hand, so a value added to one of the arrays above is only found if
    // its count here grows too.
    switch (attribute) {
    case EGL_CONFIG_CAVEAT: return in_list(value, caveats, 3);
    case EGL_SAMPLE_BUFFERS: return in_list(value, sample_buffers, 2);
    case EGL_TRANSPARENT_TYPE: return in_list(value, transparent, 2);
    case EGL_COLOR_BUFFER_TYPE: return in_list(value, buffer_types, 2);
    case EGL_MATCH_FORMAT_KHR: return in_list(value, formats, 5);
    default: return false;
    }
}

bool value_ok(EGLint attribute, EGLint value)
{
    /* A refused attribute (EGL_PRESERVED_RESOURCES) has no field to hold even EGL_DONT_CARE. */
    const value_rule rule = rule_of(attribute);
    if (value_rule::refused == rule) return false;
    // EGL_DONT_CARE is -1, so this test has to come before the rules: non_negative, boolean and
    // bits would all reject it.
    if (EGL_DONT_CARE == value) return true;
    switch (rule) {
    case value_rule::non_negative: return value >= 0;
    case value_rule::listed: return listed_value_ok(attribute, value);
    case value_rule::boolean: return 0 == value || 1 == value;
    case value_rule::bits:
        // Bits outside the mask make the value invalid. For example, 0x8 is refused because 0x8 &
        // ~0x7E7 leaves 0x8, while 0x5 leaves 0 and passes.
        if (EGL_SURFACE_TYPE == attribute) return 0 == ((u32)value & ~0x7E7u);
        // Only the low four bits may be set: 0x5 passes and 0x10 is refused.
        return 0 == ((u32)value & ~0xFu);
    case value_rule::any:
    case value_rule::ignored: return true;
    case value_rule::refused: return false;
    }
    return false;
}

/* An attribute that does not care, or a configuration value that satisfies it. */
bool at_least(EGLint requested, EGLint value) { return EGL_DONT_CARE == requested || value >= requested; }
bool exactly(EGLint requested, EGLint value) { return EGL_DONT_CARE == requested || value == requested; }
bool all_bits(EGLint requested, EGLint value)
{
    // The configuration may have more bits than requested but must not lack one. With 0x5 in the
    // configuration, a request for 0x4 passes; with 0x1 it fails. A request of 0 accepts every
    // configuration.
    return EGL_DONT_CARE == requested || ((u32)value & (u32)requested) == (u32)requested;
}

// Decides whether one configuration satisfies the request; the first group that fails ends the
// test. The configuration ID, native visual ID and pbuffer limits are not compared:
// _egl_choose_config handles the ID before it gets here, and the parser drops the others.
bool matches(const egl_config &request, const egl_config &c)
{
    // Sizes and sample counts are minimums. A size the caller did not mention is 0 in the request,
    // which a configuration with no such buffer also meets.
    if (!at_least(request.buffer_size, c.buffer_size) || !at_least(request.red_size, c.red_size) ||
        !at_least(request.green_size, c.green_size) || !at_least(request.blue_size, c.blue_size) ||
        !at_least(request.luminance_size, c.luminance_size) || !at_least(request.alpha_size, c.alpha_size) ||
        !at_least(request.alpha_mask_size, c.alpha_mask_size) || !at_least(request.depth_size, c.depth_size) ||
        !at_least(request.sample_buffers, c.sample_buffers) || !at_least(request.samples, c.samples) ||
        !at_least(request.stencil_size, c.stencil_size))
        return false;
    // These must be equal unless the request does not care. The level has no don't-care default:
    // it starts at 0, so only level 0 matches until the caller asks for another.
    if (!exactly(request.bind_to_texture_rgb, c.bind_to_texture_rgb) ||
        !exactly(request.bind_to_texture_rgba, c.bind_to_texture_rgba) ||
        !exactly((EGLint)request.color_buffer_type, (EGLint)c.color_buffer_type) ||
        !exactly(request.config_caveat, c.config_caveat) || !exactly(request.level, c.level) ||
        !exactly(request.max_swap_interval, c.max_swap_interval) ||
        !exactly(request.min_swap_interval, c.min_swap_interval) ||
        !exactly(request.native_renderable, c.native_renderable) ||
        !exactly(request.native_visual_type, c.native_visual_type) ||
        !exactly(request.match_format_khr, c.match_format_khr) ||
        !exactly((EGLint)request.transparent_type, (EGLint)c.transparent_type) ||
        !exactly(request.transparent_red_value, c.transparent_red_value) ||
        !exactly(request.transparent_green_value, c.transparent_green_value) ||
        !exactly(request.transparent_blue_value, c.transparent_blue_value))
        return false;
    if (!all_bits(request.renderable_type, c.renderable_type) || !all_bits(request.surface_type, c.surface_type))
        return false;
    if (EGL_DONT_CARE != request.conformant && 0 != request.conformant && 0 == (c.conformant & request.conformant))
        return false;
    return true;
}

// Adds up the sizes of only those components the request asked for. If only a red size of 1 was
// requested, the mask is 1: a 5-6-5 configuration counts 5 and an 8-8-8-8 one counts 8, and their
// other channels have no influence.
EGLint colour_sum(const egl_config *c)
{
    const u32 bits = __egl_config_color_components;
    EGLint sum = 0;
    if (EGL_RGB_BUFFER == c->color_buffer_type) {
        if (bits & 1u) sum += c->red_size;
        if (bits & 2u) sum += c->green_size;
        if (bits & 4u) sum += c->blue_size;
        if (bits & 8u) sum += c->alpha_size;
    } else if (EGL_LUMINANCE_BUFFER == c->color_buffer_type) {
        if (bits & 0x10u) sum += c->luminance_size;
        if (bits & 8u) sum += c->alpha_size;
    }
    return sum;
}

// Compares instead of subtracting, because a difference of two EGLint values can overflow.
int compare_values(EGLint a, EGLint b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The sorted array holds handles, so each pointer is the address of an EGLConfig and not of an
// egl_config record.
int qsort_compare(const void *a, const void *b)
{
    return egl_compare_func(static_cast<const EGLConfig *>(a), static_cast<const EGLConfig *>(b));
}

} // namespace

// The initialiser needs EGL_CONFIG_COUNT rows: with fewer, the rest would be zero-filled
// configurations. The first four rows have no client API bits, so as they stand here they fail a
// request for a renderable type other than 0 or EGL_DONT_CARE. The last row has those bits and the
// pixmap surface bit, but not the window bit.
const egl_config __egl_configs_default_display[EGL_CONFIG_COUNT] = {
    make_config(CONFIG_ID_LS_RGB_565, 16, 5, 6, 5, 0, 6, 0, 0, 0, 0, 1, window_lockable, VORA_PIXEL_FORMAT_R5G6B5,
                EGL_FORMAT_RGB_565_EXACT_KHR),
    make_config(CONFIG_ID_LS_ARGB_1555, 16, 5, 5, 5, 1, 6, 0, 0, 0, 0, 1, window_lockable, VORA_PIXEL_FORMAT_A1R5G5B5,
                EGL_FORMAT_RGB_565_KHR),
    make_config(CONFIG_ID_LS_BGRA_8888, 32, 8, 8, 8, 8, 6, 0, 0, 0, 0, 1, window_lockable, VORA_PIXEL_FORMAT_A8R8G8B8,
                EGL_FORMAT_RGBA_8888_EXACT_KHR),
    make_config(CONFIG_ID_LS_ARGB_8888, 32, 8, 8, 8, 8, 6, 0, 0, 0, 0, 1, window_lockable, VORA_PIXEL_FORMAT_A8R8G8B8,
                EGL_FORMAT_RGBA_8888_KHR),
    make_config(CONFIG_ID_LS_GLES_8888, 32, 8, 8, 8, 8, 0, 1, EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT, 24, 8, 0,
                pixmap_lockable, VORA_PIXEL_FORMAT_A8R8G8B8, EGL_FORMAT_RGBA_8888_EXACT_KHR),
};

// Can run again for the same display: the array is kept, its contents are reset from the built-in
// table and the handles are added again. It fails when the handle names no display or the
// allocation fails.
EGLBoolean __egl_initialize_configs(EGLDisplay display_handle)
{
    egl_display *dpy = __egl_get_display_ptr(display_handle);
    if (NULL == dpy) return EGL_FALSE;
    // An existing array is reused, not replaced, because the handles are registered with the
    // addresses of its elements.
    if (NULL == dpy->configs) {
        dpy->configs = static_cast<egl_config *>(_vora_sys_malloc(EGL_CONFIG_COUNT * sizeof(egl_config)));
        if (NULL == dpy->configs) return EGL_FALSE;
    }
    dpy->num_configs = EGL_CONFIG_COUNT;
    // Each display gets its own copy, so a change to one display's configurations touches neither
    // the constant table nor another display.
    _vora_sys_memcpy(dpy->configs, __egl_configs_default_display, EGL_CONFIG_COUNT * sizeof(egl_config));
    for (EGLint i = 0; i < EGL_CONFIG_COUNT; ++i) (void)__egl_add_config_handle(&dpy->configs[i], display_handle);
    // Has to follow the copy, which would overwrite anything this call changes in the display's
    // configurations.
    __egl_lock_surface_initialize_configs(dpy);
    return EGL_TRUE;
}

EGLBoolean _egl_get_configs(EGLDisplay dpy, EGLConfig *configs, EGLint config_size, EGLint *num_config,
                            __egl_thread_state *state)
{
    // The checks run in a fixed order and stop at the first failure, so a call with several
    // mistakes reports only the first. num_config is not written unless they all pass.
    egl_display *display = __egl_check_display_usable(dpy, false, state);
    if (NULL == display) return EGL_FALSE;
    if (EGL_FALSE == __egl_check_null_value(num_config, EGL_BAD_PARAMETER, state)) return EGL_FALSE;
    if (EGL_FALSE == __egl_check_display_not_terminating(display, state)) return EGL_FALSE;

    // A null array asks only for the number of configurations, and config_size is then not looked
    // at. With an array, a size of 0 or less succeeds and reports 0.
    if (NULL == configs) {
        *num_config = display->num_configs;
        return EGL_TRUE;
    }
    *num_config = config_size > 0 ? __egl_get_config_handles(configs, dpy, config_size) : 0;
    return EGL_TRUE;
}

// Sets only the defaults that differ from zero, so the record must be cleared first. Fields left
// out here, such as depth_size, samples and level, depend on that for their default of 0.
void __egl_set_config_defaults(egl_config *config)
{
    config->bind_to_texture_rgb = EGL_DONT_CARE;
    config->bind_to_texture_rgba = EGL_DONT_CARE;
    config->config_caveat = EGL_DONT_CARE;
    config->config_id = EGL_DONT_CARE;
    config->max_swap_interval = EGL_DONT_CARE;
    config->min_swap_interval = EGL_DONT_CARE;
    config->native_renderable = EGL_DONT_CARE;
    config->native_visual_type = EGL_DONT_CARE;
    config->transparent_red_value = EGL_DONT_CARE;
    config->transparent_green_value = EGL_DONT_CARE;
    config->transparent_blue_value = EGL_DONT_CARE;
    config->match_format_khr = EGL_DONT_CARE;
    config->surface_scaling = EGL_DONT_CARE;
    config->color_buffer_type = EGL_RGB_BUFFER;
    // Together with the window bit below, this means that a caller who gives no attributes still
    // asks for OpenGL ES 1 and window support.
    config->renderable_type = EGL_OPENGL_ES_BIT;
    config->surface_type = EGL_WINDOW_BIT;
    config->transparent_type = EGL_NONE;
}

// Reads name and value pairs up to EGL_NONE and writes them into the request, so a repeated
// attribute keeps its last value. A null list leaves the defaults in place. On failure, pairs
// before the bad one have already been stored, so the request must be discarded. The two pixmap
// outputs are written only when a pixmap is named, so the caller has to initialise them.
EGLBoolean __egl_parse_config_attribute_list(__egl_thread_state *state, const EGLint *attrib_list, egl_config *request,
                                             EGLNativePixmapType *match_native_pixmap,
                                             EGLBoolean *match_native_pixmap_specified)
{
    if (NULL == attrib_list) return EGL_TRUE;
    VORA_DEBUG_ASSERT(NULL != request, ("Null pointer config"));
    for (const EGLint *pair = attrib_list; EGL_NONE != pair[0]; pair += 2) {
        const EGLint attribute = pair[0];
        /* An attribute refused by its name is refused before its value is read: the list may end
         * in the caller's last readable word. */
        const bool known = attribute >= EGL_BUFFER_SIZE && attribute <= EGL_MATCH_FORMAT_KHR &&
                           value_rule::refused != rule_of(attribute);
        if (!known || !value_ok(attribute, pair[1])) {
            __egl_set_error(EGL_BAD_ATTRIBUTE, state);
            return EGL_FALSE;
        }
        const EGLint value = pair[1];
        // The default branch dereferences request_field without a check. That holds because each
        // attribute that reaches it has a field; an attribute newly added to rule_of as a stored
        // value needs a case in request_field as well.
        switch (rule_of(attribute)) {
        case value_rule::ignored: break;
        case value_rule::any:
            if (EGL_MATCH_NATIVE_PIXMAP == attribute) {
                /* EGL_NONE (the attribute's default) and EGL_DONT_CARE name no pixmap: they must not
                 * be read as one. */
                if (EGL_NONE == value || EGL_DONT_CARE == value) break;
                if (NULL != match_native_pixmap) *match_native_pixmap = (EGLNativePixmapType)(intptr_t)value;
                if (NULL != match_native_pixmap_specified) *match_native_pixmap_specified = EGL_TRUE;
                break;
            }
            /* fall through */
        default: *request_field(request, attribute) = value; break;
        }
    }
    return EGL_TRUE;
}

// Orders two handles by a list of keys, where the first difference decides. Apart from the colour
// sum, smaller values come first. Both handles are looked up in __egl_config_display, so that
// variable must name their display.
int egl_compare_func(const EGLConfig *a, const EGLConfig *b)
{
    const egl_config *ca = __egl_get_config_ptr(*a, __egl_config_display);
    const egl_config *cb = __egl_get_config_ptr(*b, __egl_config_display);
    // A handle that no longer resolves compares as equal, which avoids reading through a null
    // pointer.
    if (NULL == ca || NULL == cb) return 0;
    int r;
    // Uses the numeric order of the EGL constants: EGL_NONE is below EGL_SLOW_CONFIG, which is
    // below EGL_NON_CONFORMANT_CONFIG, so configurations without a caveat come first.
    if (0 != (r = compare_values(ca->config_caveat, cb->config_caveat))) return r;
    if (0 != (r = compare_values((EGLint)ca->color_buffer_type, (EGLint)cb->color_buffer_type))) return r;
    // The arguments are swapped so that the larger sum comes first. If red, green and blue were
    // all requested, an 8-8-8-8 configuration sums to 24 and a 5-6-5 one to 16, so the deeper one
    // wins although its buffer is larger; buffer size is only compared when the sums are equal.
    if (0 != (r = compare_values(colour_sum(cb), colour_sum(ca)))) return r;
    if (0 != (r = compare_values(ca->buffer_size, cb->buffer_size))) return r;
    if (0 != (r = compare_values(ca->sample_buffers, cb->sample_buffers))) return r;
    if (0 != (r = compare_values(ca->samples, cb->samples))) return r;
    if (0 != (r = compare_values(ca->depth_size, cb->depth_size))) return r;
    if (0 != (r = compare_values(ca->stencil_size, cb->stencil_size))) return r;
    if (0 != (r = compare_values(ca->alpha_mask_size, cb->alpha_mask_size))) return r;
    // The built-in IDs are distinct, so this last key settles every remaining tie. The result then
    // does not depend on how the sort treats equal elements.
    return compare_values(ca->config_id, cb->config_id);
}

// Filters the display's configurations by the attribute list and returns the matching handles,
// best first. Finding no match is a success with a count of 0; errors come only from the display,
// a null num_config, a bad attribute list or an invalid pixmap.
EGLBoolean _egl_choose_config(EGLDisplay dpy, const EGLint *attrib_list, EGLConfig *configs, EGLint config_size,
                              EGLint *num_config, __egl_thread_state *state)
{
    egl_display *display = __egl_check_display_usable(dpy, false, state);
    if (NULL == display) return EGL_FALSE;
    if (EGL_FALSE == __egl_check_null_value(num_config, EGL_BAD_PARAMETER, state)) return EGL_FALSE;
    if (EGL_FALSE == __egl_check_display_not_terminating(display, state)) return EGL_FALSE;

    egl_config request;
    // The clearing must come before the defaults, which fill in only part of the record.
    _vora_sys_memset(&request, 0, sizeof(request));
    __egl_set_config_defaults(&request);
    EGLNativePixmapType pixmap = NULL;
    EGLBoolean pixmap_given = EGL_FALSE;
    // A rejected list returns before num_config is set to 0, so the caller's count keeps its old
    // value in that case.
    if (EGL_FALSE == __egl_parse_config_attribute_list(state, attrib_list, &request, &pixmap, &pixmap_given))
        return EGL_FALSE;
    *num_config = 0;

    // A requested ID decides alone: the other attributes have been checked for validity but do not
    // filter. An ID that names no configuration gives success with a count of 0.
    if (EGL_DONT_CARE != request.config_id) {
        EGLConfig handle = __egl_get_config_handle_by_id(request.config_id, dpy);
        if (config_size > 0 && NULL != handle) {
            *num_config = 1;
            if (NULL != configs) configs[0] = handle;
        }
        return EGL_TRUE;
    }

    // The native visual type only matters for windows, so without the window bit it must not
    // exclude anything. This looks at the surface type the caller asked for, before a pixmap
    // replaces it below.
    if (0 == (request.surface_type & EGL_WINDOW_BIT)) request.native_visual_type = EGL_DONT_CARE;
    // Without transparency the colour values have no meaning, so values the caller passed are
    // dropped and cannot cause a mismatch.
    if (EGL_NONE == request.transparent_type) {
        request.transparent_red_value = EGL_DONT_CARE;
        request.transparent_green_value = EGL_DONT_CARE;
        request.transparent_blue_value = EGL_DONT_CARE;
    }
    if (EGL_TRUE == pixmap_given) {
        if (EGL_TRUE != __egl_platform_pixmap_valid(pixmap)) {
            __egl_set_error(EGL_BAD_NATIVE_PIXMAP, state);
            return EGL_FALSE;
        }
        // Replaces the caller's surface type, so a request that names a pixmap needs just the
        // pixmap bit, whatever EGL_SURFACE_TYPE said.
        request.surface_type = EGL_PIXMAP_BIT;
    }

    EGLConfig found[EGL_CONFIG_COUNT];
    EGLint count = 0;
    EGLConfig handles[EGL_CONFIG_COUNT];
    const EGLint total = __egl_get_config_handles(handles, dpy, EGL_CONFIG_COUNT);
    for (EGLint i = 0; i < total && count < EGL_CONFIG_COUNT; ++i) {
        egl_config *c = __egl_get_config_ptr(handles[i], dpy);
        if (NULL == c || !matches(request, *c)) continue;
        // The platform check comes last, so it runs only for configurations that passed the
        // attribute filter, and only when a pixmap was named.
        if (EGL_TRUE == pixmap_given &&
            EGL_TRUE != __egl_platform_pixmap_config_compatible(display->native_dpy, pixmap, c, EGL_TRUE))
            continue;
        found[count++] = handles[i];
    }

    // For a count query the full number of matches is returned. The order does not matter then, so
    // the sort is skipped.
    if (NULL == configs) {
        *num_config = count;
        return EGL_TRUE;
    }
    if (count > 0 && config_size > 0) {
        // Both sort variables must be set before the sort below, since the comparison reads them
        // on each call.
        __egl_config_display = dpy;
        __egl_config_color_components = 0;
        // Only sizes above 0 count as asked for. An absent size is 0 and EGL_DONT_CARE is -1, so
        // neither sets a bit here or in the next four tests.
        if (request.red_size > 0) __egl_config_color_components |= 1u;
        if (request.green_size > 0) __egl_config_color_components |= 2u;
        if (request.blue_size > 0) __egl_config_color_components |= 4u;
        if (request.alpha_size > 0) __egl_config_color_components |= 8u;
        if (request.luminance_size > 0) __egl_config_color_components |= 0x10u;
        _vora_sys_qsort(found, (u32)count, sizeof(EGLConfig), qsort_compare);
        // The list is cut only after sorting, so a short array receives the best matches. With 4
        // matches and a config_size of 2, the first two in sort order are returned and the count
        // is 2.
        const EGLint n = config_size < count ? config_size : count;
        for (EGLint i = 0; i < n; ++i) configs[i] = found[i];
        *num_config = n;
    }
    return EGL_TRUE;
}

// Reads one attribute of a configuration through the same field map the parser uses. The
// configuration is checked before the value pointer, so when both are bad the error is the one for
// the configuration. value is written only on success.
EGLBoolean _egl_get_config_attrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint *value,
                                  __egl_thread_state *state)
{
    egl_display *display = __egl_check_display_usable(dpy, false, state);
    if (NULL == display) return EGL_FALSE;
    egl_config *c = __egl_get_check_config(config, dpy, state);
    if (NULL == c) return EGL_FALSE;
    if (EGL_FALSE == __egl_check_null_value(value, EGL_BAD_PARAMETER, state)) return EGL_FALSE;
    if (EGL_FALSE == __egl_check_display_not_terminating(display, state)) return EGL_FALSE;

    // These two attributes have no stored value to report, so they end in EGL_BAD_ATTRIBUTE, like
    // a name that request_field does not know.
    EGLint *field = (EGL_PRESERVED_RESOURCES == attribute || EGL_MATCH_NATIVE_PIXMAP == attribute)
                        ? NULL
                        : request_field(c, attribute);
    if (NULL == field) {
        __egl_set_error(EGL_BAD_ATTRIBUTE, state);
        return EGL_FALSE;
    }
    *value = *field;
    return EGL_TRUE;
}

// Walks the display's own array directly instead of going through handles, and stops at the first
// configuration that fits. A display with no configurations gives EGL_FALSE.
EGLBoolean _egl_config_support_pixmap(egl_display *display, EGLNativePixmapType pixmap)
{
    VORA_DEBUG_ASSERT(NULL != display, ("Null pointer display"));
    for (EGLint i = 0; i < display->num_configs; ++i) {
        egl_config *c = &display->configs[i];
        // The surface bit is tested first, so the platform is asked only about configurations that
        // can be used with pixmaps. The last argument is EGL_FALSE here, whereas
        // _egl_choose_config passes EGL_TRUE.
        if (0 != (c->surface_type & EGL_PIXMAP_BIT) &&
            EGL_TRUE == __egl_platform_pixmap_config_compatible(display->native_dpy, pixmap, c, EGL_FALSE))
            return EGL_TRUE;
    }
    return EGL_FALSE;
}
