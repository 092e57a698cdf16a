// The framebuffer back end, window side: the rules for native windows, the platform side of
// surfaces, the buffers and swap of lockable window surfaces (panning between the two halves of a
// double-buffered framebuffer, or a CPU buffer copied to the screen) and their CPU mapping, and
// the buffers, swap and resize of windows rendered by the GPU (direct rendering into wrapped
// framebuffer buffers, or one buffer blitted to the screen with colour conversion).
#include "egl/egl_config.h"
#include "egl/egl_lock_surface.h"
#include "egl/egl_main.h"
#include "egl/egl_platform.h"
#include "egl/egl_platform_fbdev_os.h"
#include "egl/egl_surface.h"
#include "egl/egl_vora_frame_builder.h"
#include "base/vora_settings.h"

namespace {

// The handle's value is itself the framebuffer number, so a default display of 0 gives number 0.
// Going through uintptr_t first lets a pointer-typed handle be narrowed without an invalid cast.
u32 display_number(EGLNativeDisplayType dpy) { return (u32)(uintptr_t)dpy; }

// Finds the display record from the native display of the surface's EGL display. The result can be
// NULL, so the callers test it before they touch var_info or the framebuffer pointers.
_fbdev_display *surface_display(const egl_surface *surface)
{
    return __egl_platform_display_find(display_number(surface->dpy->native_dpy));
}

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

/* Guards the screen's pan position (var_info.yoffset) and the pans: the display step of a window
 * rendered by the GPU runs on the base driver's notification thread without EGL's locks, while the
 * swaps of lockable windows and the creation of windows run on application threads. */
volatile vora_mutex_handle screen_mutex = NULL;

// Holds the screen mutex for a scope, creating it on first use, so early returns release it too.
// pan() does not take the mutex itself: its callers hold a guard from before they change yoffset
// until the pan is done, otherwise another thread could move the offset between the two steps.
struct screen_guard {
    bool held;
    screen_guard() : held(VORA_ERR_NO_ERROR == _vora_sys_mutex_auto_init(&screen_mutex))
    {
        if (held) _vora_sys_mutex_lock(screen_mutex);
    }
    ~screen_guard()
    {
        // Unlocks only what the constructor locked; when the mutex could not be created, held is
        // false and both ends leave it alone.
        if (held) _vora_sys_mutex_unlock(screen_mutex);
    }
    // A copied guard would unlock the same mutex a second time when it is destroyed.
    screen_guard(const screen_guard &) = delete;
    screen_guard &operator=(const screen_guard &) = delete;
};

/* Screen lines a copy to the framebuffer may write: only the virtual screen is mapped, and a
 * device may report it shorter than the screen. */
u32 mapped_screen_lines(const _fbdev_display *display)
{
    return min_u32(display->var_info.yres, display->var_info.yres_virtual);
}

/* Bytes of a lockable window's CPU buffer. */
size_t offscreen_size(const egl_surface *surface)
{
    // An 800 x 480 window at 16 bits takes 480 x 1600 = 768000 bytes. The row size is worked out
    // as for bitmap_pitch in create_lockable_window, and the same figure is handed to the
    // allocation and to the free, so the three have to change together.
    return (size_t)surface->height * (((size_t)surface->width * (u32)surface->config->buffer_size) / 8u);
}

/* Pans the framebuffer to the display record's yoffset, between the vertical-sync hooks. */
EGLBoolean pan(_fbdev_display *display)
{
    // The caller sets yoffset first and holds a screen_guard. The begin and end events bracket the
    // call even when it fails, and only a result of exactly 1 from the back end counts as success.
    _vora_base_vsync_event_report(VORA_VSYNC_EVENT_BEGIN_WAIT);
    int result = egl_platform_backend_swap(display->framebuffer_device, &display->var_info);
    _vora_base_vsync_event_report(VORA_VSYNC_EVENT_END_WAIT);
    return 1 == result ? EGL_TRUE : EGL_FALSE;
}

/* The exact framebuffer layouts of the lockable formats: red, green, blue as (length, offset). */
bool layout_matches(const _fbdev_display *display, const egl_config *config)
{
    static const struct {
        EGLint format;
        u32 red_length, red_offset, green_length, green_offset, blue_length, blue_offset;
    } table[] = {
        {EGL_FORMAT_RGB_565_EXACT_KHR, 5, 11, 6, 5, 5, 0},
        {EGL_FORMAT_RGB_565_KHR, 5, 10, 5, 5, 5, 0},
        {EGL_FORMAT_RGBA_8888_EXACT_KHR, 8, 8, 8, 16, 8, 24},
        {EGL_FORMAT_RGBA_8888_KHR, 8, 16, 8, 8, 8, 0},
    };
    const struct fb_var_screeninfo &var = display->var_info;
    /* A framebuffer of another depth would make every line copy and the mapping the wrong size. */
    if ((u32)config->buffer_size != var.bits_per_pixel) return false;
    // The row whose format equals the config's decides the answer alone; a format without a row
    // gives false, and the lockable window is then refused. Alpha is not compared, its offset is
    // merely reported through the lock attributes.
    for (const auto &row : table) {
        if (row.format != config->match_format_khr) continue;
        return var.red.length == row.red_length && var.red.offset == row.red_offset &&
               var.green.length == row.green_length && var.green.offset == row.green_offset &&
               var.blue.length == row.blue_length && var.blue.offset == row.blue_offset;
    }
    return false;
}

// Sets up a window that the CPU draws into. If it fits the screen and the framebuffer holds two
// screens, the application writes straight into the hidden half and the swap pans; otherwise it
// writes into a CPU buffer that the swap copies. The layout is checked before anything is
// allocated, because neither route converts pixels.
EGLBoolean create_lockable_window(egl_surface *surface, _fbdev_display *display)
{
    egl_lock_surface_attributes *lock = surface->lock_surface;
    VORA_DEBUG_ASSERT_POINTER(lock);
    if (NULL == lock || !layout_matches(display, surface->config)) return EGL_FALSE;

    const struct fb_var_screeninfo &var = display->var_info;
    // The application writes raw pixels, so it is told the bit positions of the real framebuffer
    // rather than those of the config.
    lock->bitmap_pixel_red_offset = (EGLint)var.red.offset;
    lock->bitmap_pixel_green_offset = (EGLint)var.green.offset;
    lock->bitmap_pixel_blue_offset = (EGLint)var.blue.offset;
    lock->bitmap_pixel_alpha_offset = (EGLint)var.transp.offset;
    lock->bitmap_pixel_luminance_offset = 0;
    lock->bitmap_origin = EGL_UPPER_LEFT_KHR;
    lock->bitmap_pixel_size = __vora_pixel_format_get_bpp(surface->config->pixel_format);

    // No GPU buffer belongs to a lockable window; its memory is reached through the platform
    // record instead. This replaces the count of 1 set by __egl_platform_create_surface.
    surface->num_buffers = 0;
    // Zeroed memory matters here: previous_frame_copied starts as EGL_FALSE, so the first
    // preserving lock copies what is on screen.
    egl_surface_platform *platform =
        static_cast<egl_surface_platform *>(_vora_sys_calloc(1, sizeof(egl_surface_platform)));
    if (NULL == platform) return EGL_FALSE;
    surface->platform = platform;
    platform->mapped_fb_memory[0] = reinterpret_cast<unsigned char *>(display->fb);
    // Bytes from one screen line to the next, for example 1920 x 4 = 7680 for a 32-bit screen 1920
    // pixels wide.
    platform->display_pitch = var.xres * (var.bits_per_pixel / 8u);

    if (surface->width <= var.xres && surface->height <= var.yres &&
        __egl_platform_display_get_num_buffers(display) >= 2) {
        platform->blit_on_swap = EGL_FALSE;
        platform->offscreen_buffer = NULL;
        {
            screen_guard guard;
            // A nonzero pan offset counts as the second half being shown. The lock maps half 1 -
            // visible_buffer, so a wrong value here would let the application draw on the visible
            // half.
            platform->visible_buffer = 0 != var.yoffset ? 1u : 0u;
        }
        // The window is drawn in place, so its rows are a whole screen line apart even when the
        // window is narrower.
        lock->bitmap_pitch = (EGLint)platform->display_pitch;
        // The second half starts one full screen further on: with 1080 lines of 7680 bytes,
        // 8294400 bytes after the first.
        platform->mapped_fb_memory[1] = platform->mapped_fb_memory[0] + (size_t)var.yres * platform->display_pitch;
        surface->swap_func = __egl_platform_swap_buffers_direct_rendering;
        return EGL_TRUE;
    }

    platform->blit_on_swap = EGL_TRUE;
    platform->mapped_fb_memory[1] = NULL;
    // The CPU buffer is packed to the window's own width, unlike the panning case, so the swap has
    // to step source and destination by different pitches.
    lock->bitmap_pitch = (EGLint)((surface->width * (u32)surface->config->buffer_size) / 8u);
    platform->offscreen_buffer = static_cast<unsigned char *>(__egl_platform_alloc_low_memory(offscreen_size(surface)));
    if (NULL == platform->offscreen_buffer) {
        // The surface already points at the record, so the pointer is cleared after the free;
        // __egl_platform_destroy_surface would otherwise free it again.
        _vora_sys_free(platform);
        surface->platform = NULL;
        return EGL_FALSE;
    }
    surface->swap_func = __egl_platform_locksurface_blit_to_window;
    return EGL_TRUE;
}

/* A colour buffer in the surface's own format at the given size, at least 1 x 1. */
vora_surface *alloc_sized_buffer(const egl_surface *surface, u32 width, u32 height, vora_base_ctx_handle base_ctx)
{
    // The specifier holds 16-bit sizes. Without this test the casts below would wrap, and a width
    // of 65537 would quietly become 1.
    if (width > 0xFFFFu || height > 0xFFFFu) return NULL;
    vora_surface_specifier spec;
    __egl_surface_to_surface_specifier(&spec, surface);
    spec.width = (u16)(0 == width ? 1 : width);
    spec.height = (u16)(0 == height ? 1 : height);
    spec.pitch = 0;
    return _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 0, base_ctx);
}

/* A colour buffer in the surface's own format and size, at least 1 x 1. */
vora_surface *alloc_own_format_buffer(const egl_surface *surface, vora_base_ctx_handle base_ctx)
{
    return alloc_sized_buffer(surface, surface->width, surface->height, base_ctx);
}

bool window_fits(const egl_surface *surface, const _fbdev_display *display)
{
    return surface->width <= display->var_info.xres && surface->height <= display->var_info.yres;
}

/* VORA_SINGLEBUFFER set with a first character other than '0'. */
bool single_buffer_requested()
{
    const char *setting = _vora_sys_config_string_get("VORA_SINGLEBUFFER");
    if (NULL == setting) return false;
    // The decision is taken before the string is released. An unset or empty setting and "0" mean
    // off; "1" means on, and so does a word such as "no", since only the first character counts.
    const bool on = '\0' != setting[0] && '0' != setting[0];
    _vora_sys_config_string_release(setting);
    return on;
}

// Entries may be NULL and are set to NULL once dropped, so the failure paths can pass a partly
// filled array, or the same array twice, without releasing a buffer two times.
void release_buffers(vora_surface **buffers, u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        if (NULL != buffers[i]) _vora_surface_deref(buffers[i]);
        buffers[i] = NULL;
    }
}

/* The platform side of a window rendered by the GPU: framebuffer buffers rendered into directly
 * and panned between, one framebuffer buffer rendered in place, or one buffer of its own that the
 * swap copies to the screen. */
EGLBoolean create_gpu_window(egl_surface *surface, _fbdev_display *display, vora_base_ctx_handle base_ctx)
{
    __egl_main_context *egl = __egl_get_main_context();
    VORA_DEBUG_ASSERT_POINTER(egl);
    if (NULL == egl || NULL == base_ctx) return EGL_FALSE;

    vora_surface *buffers[EGL_SURFACE_MAX_BUFFERS] = {NULL, NULL, NULL};
    vora_surface *own = NULL;
    bool implicit = false;
    u32 n = 0;
    // Has to come before the two support checks: direct rendering demands EGL_BACK_BUFFER and
    // rendering in place demands EGL_SINGLE_BUFFER, so this override steers the choice between
    // them.
    if (single_buffer_requested()) surface->render_buffer = EGL_SINGLE_BUFFER;
    surface->frame_builder = NULL;
    const egl_config *config = surface->config;
    struct fb_var_screeninfo &var = display->var_info;

    // var is a reference, so this rewrites the shared display record and not a local copy. Later
    // pans pass the changed layout to the device, and the size comparison below then sees 8 bits
    // for each colour.
    if (EGL_TRUE == egl->never_blit && 8 == config->red_size) {
        var.red.offset = 0;
        var.green.offset = 8;
        var.blue.offset = 16;
        var.transp.offset = 24;
        var.red.length = var.green.length = var.blue.length = var.transp.length = 8;
    }
    // Compares the colour sizes only, not the offsets. A 5-6-5 config on an 8-8-8 screen differs,
    // so it needs a display format the GPU can write back to; without one, creation stops here,
    // before any buffer exists.
    if ((u32)config->red_size != var.red.length || (u32)config->green_size != var.green.length ||
        (u32)config->blue_size != var.blue.length) {
        vora_pixel_format format = VORA_PIXEL_FORMAT_NONE;
        __egl_platform_matching_vora_format(display, &format);
        if (VORA_PIXEL_FORMAT_NONE == format) {
            _vora_sys_printf("EGL: Direct rendering with writeback conversion not enabled. Could not find a matching "
                             "vora pixel format for display\n");
            return EGL_FALSE;
        }
        surface->caps |= SURFACE_CAP_WRITEBACK_CONVERSION;
    }

    if (EGL_TRUE == __egl_platform_supports_direct_rendering(surface, display)) {
        {
            // The pan to the top fixes which framebuffer buffer is on screen, and the buffer order
            // chosen below depends on it. On failure nothing has been allocated yet, so a plain
            // return is enough.
            screen_guard guard;
            var.yoffset = 0;
            if (EGL_TRUE != pan(display)) return EGL_FALSE;
        }
        n = display->num_dr_buffers;
        /* Buffer 0 is drawn first and is not the one on screen. */
        for (u32 i = 0; i < n; ++i) {
            // With two buffers the window gets framebuffer buffers 1, 0; with three it gets 1, 2,
            // 0. The one on screen after the pan, number 0, therefore comes last.
            buffers[i] = __egl_platform_display_create_vora_surface_from_framebuffer((i + 1u) % n, display, surface,
                                                                                    surface->width, surface->height,
                                                                                    base_ctx);
        }
        surface->swap_func = __egl_platform_swap_buffers_direct_rendering;
        surface->caps |= SURFACE_CAP_DIRECT_RENDERING;
    } else if (EGL_TRUE == __egl_platform_supports_single_buffer_rendering(surface, display, base_ctx)) {
        // The buffer is made before the pan here, so a failed pan has to release it. There is only
        // framebuffer buffer 0, which is why the screen must be showing the top.
        buffers[0] = __egl_platform_display_create_vora_surface_from_framebuffer(0, display, surface, surface->width,
                                                                                surface->height, base_ctx);
        screen_guard guard;
        var.yoffset = 0;
        if (EGL_TRUE != pan(display)) {
            release_buffers(buffers, EGL_SURFACE_MAX_BUFFERS);
            return EGL_FALSE;
        }
        // The GPU draws into the visible memory, so there is nothing left for a swap to do.
        surface->swap_func = __egl_platform_swap_buffers_nop;
        surface->caps |= SURFACE_CAP_DIRECT_RENDERING;
        n = 1;
    } else {
        surface->swap_func = __egl_platform_swap_buffers_buffer_blit;
        // Drops the writeback flag that may have been set above: on this route the swap itself
        // converts the colours, and the frame builder renders plainly into the window's own
        // buffer.
        surface->caps = 0;
        implicit = true;
        n = 1;
    }

    // A buffer of the window's own is needed in three cases: as the source of the blit, as the
    // target when nothing may be shown by copying, and as the target that is converted while being
    // written back.
    if (implicit || EGL_TRUE == egl->never_blit || 0 != (surface->caps & SURFACE_CAP_WRITEBACK_CONVERSION)) {
        own = alloc_own_format_buffer(surface, base_ctx);
        if (NULL == own) {
            release_buffers(buffers, EGL_SURFACE_MAX_BUFFERS);
            return EGL_FALSE;
        }
        // Overrides whichever swap function was picked above, so with never_blit set no swap
        // touches the screen.
        if (EGL_TRUE == egl->never_blit) surface->swap_func = __egl_platform_swap_buffers_nop;
    }
    if (!implicit && (NULL == buffers[0] || (EGL_SINGLE_BUFFER != surface->render_buffer && NULL == buffers[1]))) {
        release_buffers(buffers, EGL_SURFACE_MAX_BUFFERS);
        if (NULL != own) _vora_surface_deref(own);
        return EGL_FALSE;
    }

    // Ownership moves from own to buffers[0]. Clearing own keeps the failure path from dropping
    // the reference twice, and keeps the block at the end from installing it as an internal target
    // as well.
    if (implicit) {
        buffers[0] = own;
        own = NULL;
        surface->frame_builder = __egl_vora_create_frame_builder(base_ctx, surface->config, 2, 1, buffers, VORA_FALSE,
                                                                 VORA_FRAME_BUILDER_TYPE_EGL_WINDOW);
    } else {
        // The same relation as in the blit case, which passes 2 and 1: one more than the number of
        // buffers, then the number itself.
        surface->frame_builder = __egl_vora_create_frame_builder(base_ctx, surface->config, n + 1u, n, buffers,
                                                                 VORA_FALSE, VORA_FRAME_BUILDER_TYPE_EGL_WINDOW);
    }
    if (NULL == surface->frame_builder) {
        release_buffers(buffers, EGL_SURFACE_MAX_BUFFERS);
        if (NULL != own) _vora_surface_deref(own);
        return EGL_FALSE;
    }
    for (u32 i = 0; i < n; ++i) {
        surface->buffer[i].render_target = buffers[i];
        surface->buffer[i].surface = surface;
        surface->buffer[i].id = (int)i;
    }
    surface->num_buffers = n;
    // Drawing starts with buffer 0, which for a window panned between buffers is the hidden one
    // because of the rotated order above.
    surface->current_buffer = 0;
    if (NULL != own) {
        /* The frame builder renders into the internal target and writes back into the framebuffer
         * buffer with conversion. */
        surface->internal_target = own;
        // The usage of output 0 is read and handed back unchanged, so that only the surface behind
        // the output is replaced.
        u32 usage = 0;
        (void)_vora_frame_builder_get_output(surface->frame_builder, 0, &usage);
        _vora_frame_builder_set_output(surface->frame_builder, 0, own, usage);
    }
    return EGL_TRUE;
}

/* Clears what the old size of a direct-rendering window covered and the new one does not, in
 * one framebuffer buffer reached through a surface over it (mapped to the end of its block). */
void clear_uncovered(vora_surface *buffer, u32 index, const _fbdev_display *display, u32 old_width, u32 old_height,
                     u32 new_width, u32 new_height)
{
    const struct fb_var_screeninfo &var = display->var_info;
    const u32 bytes = var.bits_per_pixel / 8u;
    const u32 pitch = var.xres * bytes;
    const u32 w = min_u32(old_width, var.xres);
    const u32 h = min_u32(old_height, var.yres);
    _vora_surface_access_lock(buffer);
    unsigned char *pixels =
        static_cast<unsigned char *>(_vora_surface_map(buffer, VORA_MEM_PTR_WRITABLE | VORA_MEM_PTR_NO_PRE_UPDATE));
    // A failed mapping only leaves old pixels behind, so it is reported and the resize goes on.
    // The access lock has already been taken and must be given back here as well.
    if (NULL == pixels) {
        _vora_surface_access_unlock(buffer);
        _vora_sys_printf("EGL : Unable to clear old surface (%i)\n", (int)index);
        return;
    }
    const u64 size = buffer->datasize;
    // Clears pixels first up to, but not including, last on one line. Offsets are 64-bit so that
    // line times pitch cannot wrap, and a span that would end beyond the buffer's data is skipped
    // whole.
    auto clear = [&](u32 line, u32 first, u32 last) {
        const u64 start = (u64)line * pitch + (u64)first * bytes;
        const u64 end = (u64)line * pitch + (u64)last * bytes;
        if (end <= size) _vora_sys_memset(pixels + start, 0, (u32)(end - start));
    };
    if (new_width < w) {
        for (u32 y = 0; y < h; ++y) clear(y, new_width, w);
    }
    if (new_height < h) {
        for (u32 y = new_height; y < h; ++y) clear(y, 0, min_u32(new_width, w));
    }
    _vora_surface_unmap(buffer);
    _vora_surface_access_unlock(buffer);
}

/* Loads a grey colour map, entry i = i x 256 in each of red, green and blue. */
void load_grey_colour_map(const _fbdev_display *display)
{
    u16 grey[256];
    // Colour map entries are 16 bits wide, so the 8-bit index goes into the high byte: entry 128
    // becomes 32768 and entry 255 becomes 65280. One array can serve the three colours because
    // they are equal.
    for (u32 i = 0; i < 256; ++i) grey[i] = (u16)(i * 256u);
    struct fb_cmap map;
    map.start = 0;
    map.len = 256;
    map.red = grey;
    map.green = grey;
    map.blue = grey;
    map.transp = NULL;
    (void)__egl_platform_fbdev_os()->ioctl(display->framebuffer_device, FBIOPUTCMAP, &map);
}

/* Puts a frame builder of the given kind over one colour buffer, which becomes buffer 0; the
 * buffer's reference passes to the surface, or is dropped when no frame builder can be made. */
EGLBoolean attach_single_buffer(egl_surface *surface, vora_base_ctx_handle base_ctx, vora_surface *buffer,
                                vora_bool readback_after_flush, vora_frame_builder_type type)
{
    // The address of the parameter serves as an array of one buffer. num_buffers is not set here;
    // it keeps the 1 that __egl_platform_create_surface stored before calling the pbuffer or
    // pixmap code.
    surface->frame_builder =
        __egl_vora_create_frame_builder(base_ctx, surface->config, 2, 1, &buffer, readback_after_flush, type);
    if (NULL == surface->frame_builder) {
        _vora_surface_deref(buffer);
        return EGL_FALSE;
    }
    surface->buffer[0].render_target = buffer;
    surface->buffer[0].surface = surface;
    surface->buffer[0].id = 0;
    return EGL_TRUE;
}

} // namespace

EGLBoolean __egl_platform_window_valid(EGLNativeDisplayType dpy, EGLNativeWindowType win)
{
    (void)dpy;
    if (NULL == win) return EGL_FALSE;
    const fbdev_window *window = static_cast<const fbdev_window *>(win);
    // Both sizes must lie in 1 to 4096, ends included, so 0 and 4097 are refused. The values are
    // read through the application's pointer, which has to point at a live fbdev_window.
    return (window->width >= 1 && window->width <= 4096 && window->height >= 1 && window->height <= 4096) ? EGL_TRUE
                                                                                                           : EGL_FALSE;
}

// Accepts every pairing. Whether the config suits the screen is settled at creation, where
// lockable windows need an exact layout and GPU windows can fall back to conversion.
EGLBoolean __egl_platform_window_compatible(EGLNativeDisplayType dpy, EGLNativeWindowType win, egl_config *config)
{
    (void)dpy;
    (void)win;
    (void)config;
    return EGL_TRUE;
}

EGLNativeWindowType __egl_platform_create_null_window(EGLNativeDisplayType dpy)
{
    if (NULL == __egl_platform_display_find(display_number(dpy))) return NULL;
    fbdev_window *window = static_cast<fbdev_window *>(_vora_sys_malloc(sizeof(fbdev_window)));
    if (NULL == window) return NULL;
    window->width = 320;
    window->height = 240;
    return window;
}

EGLBoolean __egl_platform_get_window_size(EGLNativeWindowType win, void *platform, u32 *width, u32 *height)
{
    (void)platform;
    const fbdev_window *window = static_cast<const fbdev_window *>(win);
    // Either output may be NULL when the caller wants one size only. The window itself is not
    // tested, so it must be valid, and the sizes come from the application's structure as it
    // stands now.
    if (NULL != width) *width = window->width;
    if (NULL != height) *height = window->height;
    return EGL_TRUE;
}

void __egl_platform_set_window_size(EGLNativeWindowType win, u32 width, u32 height)
{
    fbdev_window *window = static_cast<fbdev_window *>(win);
    // The window structure stores 16-bit sizes, so the caller must pass values up to 65535.
    window->width = (u16)width;
    window->height = (u16)height;
}

EGLBoolean __egl_platform_create_surface(egl_surface *surface, vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    if (NULL == surface_display(surface)) return EGL_FALSE;
    // Defaults for the type-specific code below: lockable windows change both, GPU windows set
    // their own count, and pbuffers and pixmaps keep them. A NULL platform also tells the destroy
    // code that there is no record to free.
    surface->num_buffers = 1;
    surface->platform = NULL;
    EGLBoolean made = EGL_FALSE;
    switch (surface->type) {
    case VORA_EGL_WINDOW_SURFACE: made = __egl_platform_create_surface_window(surface, base_ctx); break;
    case VORA_EGL_PBUFFER_SURFACE: made = __egl_platform_create_surface_pbuffer(surface, base_ctx); break;
    case VORA_EGL_PIXMAP_SURFACE: made = __egl_platform_create_surface_pixmap(surface, base_ctx); break;
    default: break;
    }
    surface->copy_func = __egl_platform_copy_buffers_blit;
    return made;
}

EGLBoolean __egl_platform_create_surface_window(egl_surface *surface, vora_base_ctx_handle base_ctx)
{
    _fbdev_display *display = surface_display(surface);
    if (NULL == display) return EGL_FALSE;
    // The config's lock bit alone picks the route. The lockable route never uses base_ctx, whereas
    // create_gpu_window fails when it is NULL.
    if (0 != (surface->config->surface_type & EGL_LOCK_SURFACE_BIT_KHR)) return create_lockable_window(surface, display);
    return create_gpu_window(surface, display, base_ctx);
}

// Each condition guards something the panning route relies on: a back buffer to hide drawing, a
// framebuffer of at least two screens, a window no larger than one screen, and GPU memory behind
// each buffer. A refusal is no error, since create_gpu_window goes on to the other routes.
EGLBoolean __egl_platform_supports_direct_rendering(egl_surface *surface, _fbdev_display *display)
{
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL == egl || EGL_TRUE == egl->never_blit) return EGL_FALSE;
    if (RENDER_METHOD_DIRECT_RENDERING != surface->config->render_method) return EGL_FALSE;
    if (EGL_BACK_BUFFER != surface->render_buffer) return EGL_FALSE;
    if (__egl_platform_display_get_num_buffers(display) < 2 || !window_fits(surface, display)) return EGL_FALSE;
    // Besides requiring two buffers to pan between, this keeps the loop below inside fb_mem_ref.
    if (display->num_dr_buffers < 2 || display->num_dr_buffers > EGL_FBDEV_MAX_BUFFERS) return EGL_FALSE;
    for (u32 i = 0; i < display->num_dr_buffers; ++i) {
        if (NULL == display->fb_mem_ref[i]) return EGL_FALSE;
    }
    return EGL_TRUE;
}

EGLBoolean __egl_platform_supports_single_buffer_rendering(egl_surface *surface, _fbdev_display *display,
                                                           vora_base_ctx_handle base_ctx)
{
    if (EGL_SINGLE_BUFFER != surface->render_buffer) return EGL_FALSE;
    // The total depth must agree as well as the size of the window, so a 16-bit config on a 32-bit
    // screen is refused here and gets the blit route.
    if ((u32)surface->config->buffer_size != display->var_info.bits_per_pixel) return EGL_FALSE;
    if (!window_fits(surface, display)) return EGL_FALSE;
    if (NULL != display->fb_mem_ref[0]) return EGL_TRUE;
    // Asking the question can change the display: if framebuffer buffer 0 has no GPU memory yet,
    // it is mapped now, and later windows find it through the test above.
    if (EGL_TRUE == __egl_platform_display_map_framebuffer_memory(1, display, base_ctx)) return EGL_TRUE;
    _vora_sys_printf("EGL: Failed to setup single buffered direct rendering\n");
    return EGL_FALSE;
}

// Works in two stages: all new buffers are made first, and only then are the old ones dropped, so
// a failure leaves the surface with its old buffers. width and height are also outputs, cut to the
// screen for direct rendering. surface->width and surface->height are not updated here and must
// still hold the old size on entry, since the clearing needs it.
EGLBoolean __egl_platform_resize_surface(egl_surface *surface, u32 *width, u32 *height, vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    VORA_DEBUG_ASSERT_POINTER(width);
    VORA_DEBUG_ASSERT_POINTER(height);
    const u32 n = surface->num_buffers < EGL_SURFACE_MAX_BUFFERS ? surface->num_buffers : EGL_SURFACE_MAX_BUFFERS;
    vora_surface *fresh[EGL_SURFACE_MAX_BUFFERS] = {NULL, NULL, NULL};
    if (0 != (surface->caps & SURFACE_CAP_DIRECT_RENDERING)) {
        _fbdev_display *display = surface_display(surface);
        if (NULL == display) return EGL_FALSE;
        if (*width > display->var_info.xres) *width = display->var_info.xres;
        if (*height > display->var_info.yres) *height = display->var_info.yres;
        /* The buffers follow the one on screen, which becomes the last: buffer 0, drawn next, is
         * not the one shown, and buffer 1 of a double-buffered window is the one on screen. */
        u32 shown = 0;
        {
            screen_guard guard;
            // The pan offset counts lines, so 1080 on a 1080-line screen means buffer 1 is shown.
            // The test avoids dividing by a height of zero.
            if (0 != display->var_info.yres) shown = display->var_info.yoffset / display->var_info.yres;
        }
        if (shown >= n) shown = 0;
        u32 index[EGL_SURFACE_MAX_BUFFERS] = {};
        for (u32 i = 0; i < n; ++i) {
            // With two buffers and number 1 on screen the order is 0, 1; with three and number 1
            // on screen it is 2, 0, 1. A single buffer always gives 0.
            index[i] = (shown + 1u + i) % n;
            fresh[i] = __egl_platform_display_create_vora_surface_from_framebuffer(index[i], display, surface, *width,
                                                                                  *height, base_ctx);
            if (NULL == fresh[i]) {
                // Entry i is the one that failed, so exactly the i buffers made before it are
                // released.
                release_buffers(fresh, i);
                return EGL_FALSE;
            }
        }
        if (*width < surface->width || *height < surface->height) {
            /* Each new surface maps the rest of its framebuffer buffer, old size included. */
            for (u32 i = 0; i < n; ++i)
                clear_uncovered(fresh[i], index[i], display, surface->width, surface->height, *width, *height);
        }
    } else {
        VORA_DEBUG_ASSERT(__egl_platform_swap_buffers_buffer_blit == surface->swap_func ||
                              __egl_platform_swap_buffers_nop == surface->swap_func,
                          ("Non-direct rendering expects buffer blit or nop swap function!"));
        for (u32 i = 0; i < n; ++i) {
            fresh[i] = alloc_sized_buffer(surface, *width, *height, base_ctx);
            if (NULL == fresh[i]) {
                release_buffers(fresh, i);
                return EGL_FALSE;
            }
        }
    }
    for (u32 i = 0; i < n; ++i) {
        if (NULL != surface->buffer[i].render_target) _vora_surface_deref(surface->buffer[i].render_target);
        surface->buffer[i].render_target = fresh[i];
    }
    // Goes with the order chosen above: drawing restarts at buffer 0, which is not the one on
    // screen when there are several framebuffer buffers.
    surface->current_buffer = 0;
    return EGL_TRUE;
}

EGLBoolean __egl_platform_create_surface_pbuffer(egl_surface *surface, vora_base_ctx_handle base_ctx)
{
    if (NULL == base_ctx) return EGL_FALSE;
    vora_surface *buffer = static_cast<vora_surface *>(surface->bound_texture_obj);
    if (NULL != buffer) {
        // attach_single_buffer takes over one reference, or drops it on failure. The texture keeps
        // its own, so an extra one is added; a newly allocated buffer already comes with the
        // reference to pass on.
        _vora_surface_addref(buffer);
    } else {
        buffer = alloc_own_format_buffer(surface, base_ctx);
        if (NULL == buffer) return EGL_FALSE;
    }
    /* The pbuffer's contents survive a flush: each new frame starts from the buffer. */
    return attach_single_buffer(surface, base_ctx, buffer, VORA_TRUE, VORA_FRAME_BUILDER_TYPE_EGL_PBUFFER);
}

EGLBoolean __egl_platform_create_surface_pixmap(egl_surface *surface, vora_base_ctx_handle base_ctx)
{
    if (NULL == base_ctx) return EGL_FALSE;
    // The surface renders into a buffer of its own and not into the native pixmap's memory. In
    // contrast to a pbuffer, it passes VORA_FALSE for reading the buffer back after a flush.
    vora_surface *buffer = alloc_own_format_buffer(surface, base_ctx);
    if (NULL == buffer) return EGL_FALSE;
    return attach_single_buffer(surface, base_ctx, buffer, VORA_FALSE, VORA_FRAME_BUILDER_TYPE_EGL_PIXMAP);
}

void __egl_platform_destroy_surface(egl_surface *surface)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    if (NULL != surface->frame_builder) __egl_vora_destroy_frame_builder(surface);
    // Only a window made by __egl_platform_create_null_window is freed; one supplied by the
    // application stays the application's.
    if (EGL_TRUE == surface->is_null_window) {
        _vora_sys_free(surface->win);
        surface->win = NULL;
    }
    egl_surface_platform *platform = static_cast<egl_surface_platform *>(surface->platform);
    if (NULL != platform) {
        // The CPU buffer goes before the record that holds its pointer. Panning windows have none,
        // because their memory is the framebuffer itself.
        if (NULL != platform->offscreen_buffer)
            __egl_platform_free_low_memory(platform->offscreen_buffer, offscreen_size(surface));
        _vora_sys_free(platform);
        surface->platform = NULL;
    }
}

void __egl_platform_swap_buffers(vora_base_ctx_handle base_ctx, EGLNativeDisplayType native_dpy, egl_surface *surface,
                                 struct vora_surface *target, EGLint interval)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    VORA_DEBUG_ASSERT_POINTER(surface->swap_func);
    // The function was picked when the surface was created: pan, blit from the GPU buffer, copy
    // from the CPU buffer, or nothing. Calling through the pointer keeps the callers unaware of
    // which kind of window they have.
    surface->swap_func(base_ctx, native_dpy, surface, target, interval);
}

void __egl_platform_swap_buffers_direct_rendering(vora_base_ctx_handle base_ctx, EGLNativeDisplayType native_dpy,
                                                  egl_surface *surface, struct vora_surface *target, EGLint interval)
{
    screen_guard guard;
    (void)base_ctx;
    (void)interval;
    VORA_DEBUG_ASSERT_POINTER(surface);
    _fbdev_display *display = __egl_platform_display_find(display_number(native_dpy));
    VORA_DEBUG_ASSERT_POINTER(display);
    if (NULL == display) return;
    if (0 != (surface->config->surface_type & EGL_LOCK_SURFACE_BIT_KHR)) {
        egl_surface_platform *platform = static_cast<egl_surface_platform *>(surface->platform);
        VORA_DEBUG_ASSERT_POINTER(platform);
        // Turns 0 into 1 and 1 into 0, so the half just drawn becomes the visible one. On a
        // 1080-line screen the offset alternates between 0 and 1080.
        platform->visible_buffer = 1u - platform->visible_buffer;
        display->var_info.yoffset = display->var_info.yres * platform->visible_buffer;
        // The half that is now hidden holds an older frame, so the next preserving lock has to
        // copy the visible half into it again.
        platform->previous_frame_copied = EGL_FALSE;
    } else {
        /* Pan to the framebuffer buffer the target was rendered into: after a swap that was never
         * shown, or a resize that put the buffers back in framebuffer order, stepping on from the
         * last pan would show a stale buffer. Without a known target the pan steps on. */
        u32 index = EGL_FBDEV_MAX_BUFFERS;
        // Buffers are recognised by the identity of their memory reference. With a NULL target the
        // loop does not run, and index keeps a value outside the valid range that means "not
        // found".
        for (u32 i = 0; NULL != target && NULL != target->mem_ref && i < EGL_FBDEV_MAX_BUFFERS; ++i) {
            if (display->fb_mem_ref[i] == target->mem_ref) index = i;
        }
        const u32 span = display->var_info.yres * surface->num_buffers;
        if (index < EGL_FBDEV_MAX_BUFFERS) {
            display->var_info.yoffset = display->var_info.yres * index;
        } else if (0 != span) {
            // With two buffers on a 1080-line screen the span is 2160, so the offset goes 0, 1080,
            // 0; with three it goes 0, 1080, 2160, 0. The test for a zero span protects the
            // remainder.
            display->var_info.yoffset = (display->var_info.yoffset + display->var_info.yres) % span;
        }
    }
    (void)pan(display);
}

void __egl_platform_swap_buffers_buffer_blit(vora_base_ctx_handle base_ctx, EGLNativeDisplayType native_dpy,
                                             egl_surface *surface, struct vora_surface *target, EGLint interval)
{
    screen_guard guard;
    (void)base_ctx;
    (void)interval;
    VORA_DEBUG_ASSERT_POINTER(surface);
    _fbdev_display *display = __egl_platform_display_find(display_number(native_dpy));
    if (NULL == display) return;
    VORA_DEBUG_ASSERT(NULL != display->fb, ("framebuffer is NULL"));
    VORA_DEBUG_ASSERT(NULL != target, ("Null pointer target"));
    VORA_DEBUG_ASSERT(NULL != target->mem_ref, ("Invalid handlevora_framebuffer"));
    if (NULL == display->fb || NULL == target || NULL == target->mem_ref || NULL == target->mem_ref->vora_memory)
        return;
    struct fb_var_screeninfo &var = display->var_info;
    // The copy below is written relative to the start of the framebuffer, so that part must be the
    // one shown. The pan is skipped when the screen is already there.
    if (0 != var.yoffset) {
        var.yoffset = 0;
        (void)pan(display);
    }
    const u32 src_bytes = __vora_pixel_format_get_bpp(target->format.pixel_format) / 8u;
    const u32 fb_bytes = var.bits_per_pixel / 8u;
    if (0 == var.xres || 0 == src_bytes || 0 == fb_bytes) return;

    /* The quadrant's first pixel was rounded up to a multiple of 64: copy from there, clamped to
     * its line, the screen and the rendered buffer. */
    const u32 first_line = display->offset / var.xres;
    const u32 first_column = display->offset % var.xres;
    const u32 screen_lines = mapped_screen_lines(display);
    if (first_line >= screen_lines) return;
    // The comparison comes first because the values are unsigned and a start beyond the screen
    // would wrap to a huge width. On an 800-wide screen with x_ofs 400, a first pixel rounded up
    // to 448 leaves 400 at first, and the next line cuts that to 352 so that no row runs into the
    // following screen line.
    u32 width = min_u32(var.xres > display->x_ofs ? var.xres - display->x_ofs : 0, surface->width);
    width = min_u32(min_u32(width, var.xres - first_column), target->format.width);
    u32 height = min_u32(var.yres > display->y_ofs ? var.yres - display->y_ofs : 0, surface->height);
    // screen_lines - first_line cannot wrap, since a first line at or below the mapped area has
    // already returned.
    height = min_u32(min_u32(height, screen_lines - first_line), target->format.height);
    if (0 == width || 0 == height) return;

    const u32 src_pitch = target->format.pitch;
    const u32 fb_pitch = var.xres * fb_bytes;
    unsigned char *dst = reinterpret_cast<unsigned char *>(display->fb) + (size_t)display->offset * fb_bytes;

    vora_pixel_format display_format = VORA_PIXEL_FORMAT_NONE;
    __egl_platform_matching_vora_format(display, &display_format);
    // Equal formats need no conversion, so the bytes are read straight from GPU memory into the
    // framebuffer without mapping the buffer. If no format matches the display, display_format
    // stays NONE and the converting path is taken.
    if (surface->config->pixel_format == display_format) {
        const u32 line = width * src_bytes;
        vora_mem_handle src = target->mem_ref->vora_memory;
        // When rows are packed on both sides, such as 1920 pixels x 4 bytes = 7680 for line and
        // both pitches, one read covers the whole image. Otherwise a single read would copy
        // padding or shift the rows, so the loop goes line by line.
        if (src_pitch == line && fb_pitch == line) {
            _vora_mem_read(dst, src, target->mem_offset, line * height);
            return;
        }
        for (u32 y = 0; y < height; ++y)
            _vora_mem_read(dst + (size_t)y * fb_pitch, src, target->mem_offset + y * src_pitch, line);
        return;
    }

    int shifts[4] = {(int)var.red.offset, (int)var.green.offset, (int)var.blue.offset, 0};
    int sizes[4] = {(int)var.red.length, (int)var.green.length, (int)var.blue.length, 0};
    // Access is locked before the mapping and released after the unmapping, also when the mapping
    // fails; a missing unlock would leave the buffer locked after the swap.
    _vora_surface_access_lock(target);
    const void *src = _vora_surface_map(target, VORA_MEM_PTR_READABLE);
    VORA_DEBUG_ASSERT(NULL != src, ("Unable to map framebuffer"));
    if (NULL == src) {
        _vora_surface_access_unlock(target);
        return;
    }
    if (1 == fb_bytes) load_grey_colour_map(display);
    const vora_pixel_format format = surface->config->pixel_format;
    // The converter is picked by bytes per pixel, source first: a 16-bit buffer on a 32-bit screen
    // takes this branch. Pitches are passed in bytes, while width counts pixels.
    if (2 == src_bytes && 4 == fb_bytes) {
        _egl_convert_16bit_to_32bit(reinterpret_cast<u32 *>(dst), static_cast<const u16 *>(src), (int)width,
                                    (int)height, (int)fb_pitch, (int)src_pitch, format, shifts, sizes);
    } else if (2 == src_bytes && 2 == fb_bytes) {
        _egl_convert_16bit_to_16bit(reinterpret_cast<u16 *>(dst), static_cast<const u16 *>(src), (int)width,
                                    (int)height, (int)fb_pitch, (int)src_pitch, format, shifts, sizes);
    } else if (4 == src_bytes && 4 == fb_bytes) {
        _egl_convert_32bit_to_32bit(reinterpret_cast<u32 *>(dst), static_cast<const u32 *>(src), (int)width,
                                    (int)height, (int)fb_pitch, (int)src_pitch, format, shifts, sizes);
    } else if (4 == src_bytes && 2 == fb_bytes) {
        _egl_convert_32bit_to_16bit(reinterpret_cast<u16 *>(dst), static_cast<const u32 *>(src), (int)width,
                                    (int)height, (int)fb_pitch, (int)src_pitch, format, shifts, sizes);
    }
    _vora_surface_unmap(target);
    _vora_surface_access_unlock(target);
}

// Used where the picture is already in visible memory, or where never_blit forbids showing it.
void __egl_platform_swap_buffers_nop(vora_base_ctx_handle base_ctx, EGLNativeDisplayType native_dpy,
                                     egl_surface *surface, struct vora_surface *target, EGLint interval)
{
    (void)base_ctx;
    (void)native_dpy;
    (void)surface;
    (void)target;
    (void)interval;
}

void __egl_platform_locksurface_blit(unsigned char *dst, unsigned dst_pitch, const unsigned char *src,
                                     unsigned src_pitch, unsigned line_bytes, unsigned lines)
{
    // Pitches and line_bytes are in bytes. Only when both sides are packed can the lines be copied
    // as one block; otherwise the bytes between the end of a line and the next pitch step must
    // stay untouched. Source and destination must not overlap, as the copy is a memcpy.
    if (dst_pitch == line_bytes && src_pitch == line_bytes) {
        _vora_sys_memcpy(dst, src, line_bytes * lines);
        return;
    }
    for (unsigned y = 0; y < lines; ++y) {
        _vora_sys_memcpy(dst, src, line_bytes);
        dst += dst_pitch;
        src += src_pitch;
    }
}

void __egl_platform_locksurface_blit_to_window(vora_base_ctx_handle base_ctx, EGLNativeDisplayType native_dpy,
                                               egl_surface *surface, struct vora_surface *target, EGLint interval)
{
    screen_guard guard;
    (void)base_ctx;
    (void)target;
    (void)interval;
    VORA_DEBUG_ASSERT_POINTER(surface);
    VORA_DEBUG_ASSERT_POINTER(surface->lock_surface);
    egl_surface_platform *platform = static_cast<egl_surface_platform *>(surface->platform);
    VORA_DEBUG_ASSERT_POINTER(platform);
    _fbdev_display *display = __egl_platform_display_find(display_number(native_dpy));
    if (NULL == display || NULL == display->fb || NULL == platform->offscreen_buffer) return;
    /* The copy goes to the top of the framebuffer: show that part if the screen was panned away
     * (by an earlier double-buffered window, say), as the blit of a GPU-rendered window does. */
    if (0 != display->var_info.yoffset) {
        display->var_info.yoffset = 0;
        (void)pan(display);
    }
    // The window may be larger than the screen, so the copy is cropped while the source still
    // advances by the full bitmap_pitch. A 32-bit window 2000 wide on a 1920-wide screen copies
    // 7680 bytes per line and steps 8000 in the CPU buffer.
    const u32 width = min_u32(surface->width, display->var_info.xres);
    const u32 lines = min_u32(surface->height, mapped_screen_lines(display));
    const u32 line_bytes = (width * (u32)surface->config->buffer_size) / 8u;
    __egl_platform_locksurface_blit(reinterpret_cast<unsigned char *>(display->fb), platform->display_pitch,
                                    platform->offscreen_buffer, (unsigned)surface->lock_surface->bitmap_pitch,
                                    line_bytes, lines);
}

unsigned __egl_platform_get_buffer(egl_surface *surface)
{
    __egl_sync_mutex_lock();
    // Only works out the index after the current one and does not store it. It wraps to 0 past the
    // last buffer, so a surface with one buffer, or a lockable window with a count of 0, gets 0.
    unsigned next = surface->current_buffer + 1u;
    if (next >= surface->num_buffers) next = 0;
    __egl_sync_mutex_unlock();
    return next;
}

EGLBoolean __egl_platform_lock_surface_map_buffer(EGLNativeDisplayType dpy, egl_surface *surface,
                                                  EGLBoolean preserve_contents)
{
    (void)dpy;
    VORA_DEBUG_ASSERT_POINTER(surface);
    // Other surface types are accepted without a pointer being set here, as they have no platform
    // record for this mapping.
    if (VORA_EGL_WINDOW_SURFACE != surface->type) return EGL_TRUE;
    egl_surface_platform *platform = static_cast<egl_surface_platform *>(surface->platform);
    VORA_DEBUG_ASSERT_POINTER(platform);
    if (NULL == platform) return EGL_FALSE;
    // The copy is needed only when panning: the hidden half is one swap behind the screen, whereas
    // the CPU buffer of the blit case keeps its contents across swaps. It is done at most once per
    // frame, since the flag set below stays set until the next swap.
    if (EGL_TRUE == preserve_contents && EGL_FALSE == platform->previous_frame_copied &&
        EGL_FALSE == platform->blit_on_swap) {
        const unsigned line_bytes = (surface->width * (u32)surface->config->buffer_size) / 8u;
        __egl_platform_locksurface_blit(platform->mapped_fb_memory[1u - platform->visible_buffer],
                                        platform->display_pitch, platform->mapped_fb_memory[platform->visible_buffer],
                                        platform->display_pitch, line_bytes, surface->height);
    }
    /* Once mapped, the hidden half holds what the application draws for this frame: a later
     * preserving lock before the swap must keep it, not copy the front half over it. */
    if (EGL_FALSE == platform->blit_on_swap) platform->previous_frame_copied = EGL_TRUE;
    surface->lock_surface->mapped_pointer = EGL_TRUE == platform->blit_on_swap
                                                ? platform->offscreen_buffer
                                                : platform->mapped_fb_memory[1u - platform->visible_buffer];
    return EGL_TRUE;
}

// Nothing to undo: the memory stays mapped for the life of the window, and the drawing reaches the
// screen at the swap, not at the unlock.
EGLBoolean __egl_platform_lock_surface_unmap_buffer(EGLNativeDisplayType dpy, egl_surface *surface)
{
    (void)dpy;
    (void)surface;
    return EGL_TRUE;
}

void __egl_platform_begin_new_frame(egl_surface *surface) { (void)surface; }

// The rectangles are ignored, and the swap functions above show the whole window whatever region
// was asked for.
void __egl_platform_set_swap_region(egl_surface *surface, EGLint numrects, const EGLint *rects)
{
    (void)surface;
    (void)numrects;
    (void)rects;
}

void __egl_platform_update_image(struct vora_surface *surface, void *data)
{
    (void)surface;
    (void)data;
}
