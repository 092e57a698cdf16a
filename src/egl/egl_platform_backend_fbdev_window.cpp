// The framebuffer back end, window side: the rules for native windows, the platform side of
// surfaces, the buffers and swap of lockable window surfaces (panning between the two halves of a
// double-buffered framebuffer, or a CPU buffer copied to the screen) and their CPU mapping.
#include "egl/egl_config.h"
#include "egl/egl_lock_surface.h"
#include "egl/egl_main.h"
#include "egl/egl_platform.h"
#include "egl/egl_surface.h"
#include "egl/egl_vora_frame_builder.h"
#include "base/vora_settings.h"

namespace {

u32 display_number(EGLNativeDisplayType dpy) { return (u32)(uintptr_t)dpy; }

_fbdev_display *surface_display(const egl_surface *surface)
{
    return __egl_platform_display_find(display_number(surface->dpy->native_dpy));
}

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

/* Bytes of a lockable window's CPU buffer. */
size_t offscreen_size(const egl_surface *surface)
{
    return (size_t)surface->height * (((size_t)surface->width * (u32)surface->config->buffer_size) / 8u);
}

/* Pans the framebuffer to the display record's yoffset, between the vertical-sync hooks. */
EGLBoolean pan(_fbdev_display *display)
{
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
    for (const auto &row : table) {
        if (row.format != config->match_format_khr) continue;
        return var.red.length == row.red_length && var.red.offset == row.red_offset &&
               var.green.length == row.green_length && var.green.offset == row.green_offset &&
               var.blue.length == row.blue_length && var.blue.offset == row.blue_offset;
    }
    return false;
}

EGLBoolean create_lockable_window(egl_surface *surface, _fbdev_display *display)
{
    egl_lock_surface_attributes *lock = surface->lock_surface;
    VORA_DEBUG_ASSERT_POINTER(lock);
    if (NULL == lock || !layout_matches(display, surface->config)) return EGL_FALSE;

    const struct fb_var_screeninfo &var = display->var_info;
    lock->bitmap_pixel_red_offset = (EGLint)var.red.offset;
    lock->bitmap_pixel_green_offset = (EGLint)var.green.offset;
    lock->bitmap_pixel_blue_offset = (EGLint)var.blue.offset;
    lock->bitmap_pixel_alpha_offset = (EGLint)var.transp.offset;
    lock->bitmap_pixel_luminance_offset = 0;
    lock->bitmap_origin = EGL_UPPER_LEFT_KHR;
    lock->bitmap_pixel_size = __vora_pixel_format_get_bpp(surface->config->pixel_format);

    surface->num_buffers = 0;
    egl_surface_platform *platform =
        static_cast<egl_surface_platform *>(_vora_sys_calloc(1, sizeof(egl_surface_platform)));
    if (NULL == platform) return EGL_FALSE;
    surface->platform = platform;
    platform->mapped_fb_memory[0] = reinterpret_cast<unsigned char *>(display->fb);
    platform->display_pitch = var.xres * (var.bits_per_pixel / 8u);

    if (surface->width <= var.xres && surface->height <= var.yres &&
        __egl_platform_display_get_num_buffers(display) >= 2) {
        platform->blit_on_swap = EGL_FALSE;
        platform->offscreen_buffer = NULL;
        platform->visible_buffer = 0 != var.yoffset ? 1u : 0u;
        lock->bitmap_pitch = (EGLint)platform->display_pitch;
        platform->mapped_fb_memory[1] = platform->mapped_fb_memory[0] + (size_t)var.yres * platform->display_pitch;
        surface->swap_func = __egl_platform_swap_buffers_direct_rendering;
        return EGL_TRUE;
    }

    platform->blit_on_swap = EGL_TRUE;
    platform->mapped_fb_memory[1] = NULL;
    lock->bitmap_pitch = (EGLint)((surface->width * (u32)surface->config->buffer_size) / 8u);
    platform->offscreen_buffer = static_cast<unsigned char *>(__egl_platform_alloc_low_memory(offscreen_size(surface)));
    if (NULL == platform->offscreen_buffer) {
        _vora_sys_free(platform);
        surface->platform = NULL;
        return EGL_FALSE;
    }
    surface->swap_func = __egl_platform_locksurface_blit_to_window;
    return EGL_TRUE;
}

/* A colour buffer in the surface's own format, at least 1 x 1. */
vora_surface *alloc_own_format_buffer(const egl_surface *surface, vora_base_ctx_handle base_ctx)
{
    if (surface->width > 0xFFFFu || surface->height > 0xFFFFu) return NULL;
    vora_surface_specifier spec;
    __egl_surface_to_surface_specifier(&spec, surface);
    if (0 == spec.width) spec.width = 1;
    if (0 == spec.height) spec.height = 1;
    return _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 0, base_ctx);
}

/* Puts a frame builder of the given kind over one colour buffer, which becomes buffer 0; the
 * buffer's reference passes to the surface, or is dropped when no frame builder can be made. */
EGLBoolean attach_single_buffer(egl_surface *surface, vora_base_ctx_handle base_ctx, vora_surface *buffer,
                                vora_bool readback_after_flush, vora_frame_builder_type type)
{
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
    return (window->width >= 1 && window->width <= 4096 && window->height >= 1 && window->height <= 4096) ? EGL_TRUE
                                                                                                           : EGL_FALSE;
}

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
    if (NULL != width) *width = window->width;
    if (NULL != height) *height = window->height;
    return EGL_TRUE;
}

void __egl_platform_set_window_size(EGLNativeWindowType win, u32 width, u32 height)
{
    fbdev_window *window = static_cast<fbdev_window *>(win);
    window->width = (u16)width;
    window->height = (u16)height;
}

EGLBoolean __egl_platform_create_surface(egl_surface *surface, vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    if (NULL == surface_display(surface)) return EGL_FALSE;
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
    if (0 != (surface->config->surface_type & EGL_LOCK_SURFACE_BIT_KHR)) return create_lockable_window(surface, display);
    /* Windows rendered by the GPU render through a frame builder over a base context. */
    (void)base_ctx;
    return EGL_FALSE;
}

EGLBoolean __egl_platform_create_surface_pbuffer(egl_surface *surface, vora_base_ctx_handle base_ctx)
{
    if (NULL == base_ctx) return EGL_FALSE;
    vora_surface *buffer = static_cast<vora_surface *>(surface->bound_texture_obj);
    if (NULL != buffer) {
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
    vora_surface *buffer = alloc_own_format_buffer(surface, base_ctx);
    if (NULL == buffer) return EGL_FALSE;
    return attach_single_buffer(surface, base_ctx, buffer, VORA_FALSE, VORA_FRAME_BUILDER_TYPE_EGL_PIXMAP);
}

void __egl_platform_destroy_surface(egl_surface *surface)
{
    VORA_DEBUG_ASSERT_POINTER(surface);
    if (NULL != surface->frame_builder) __egl_vora_destroy_frame_builder(surface);
    if (EGL_TRUE == surface->is_null_window) {
        _vora_sys_free(surface->win);
        surface->win = NULL;
    }
    egl_surface_platform *platform = static_cast<egl_surface_platform *>(surface->platform);
    if (NULL != platform) {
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
    surface->swap_func(base_ctx, native_dpy, surface, target, interval);
}

void __egl_platform_swap_buffers_direct_rendering(vora_base_ctx_handle base_ctx, EGLNativeDisplayType native_dpy,
                                                  egl_surface *surface, struct vora_surface *target, EGLint interval)
{
    (void)base_ctx;
    (void)target;
    (void)interval;
    VORA_DEBUG_ASSERT_POINTER(surface);
    _fbdev_display *display = __egl_platform_display_find(display_number(native_dpy));
    VORA_DEBUG_ASSERT_POINTER(display);
    if (NULL == display) return;
    if (0 != (surface->config->surface_type & EGL_LOCK_SURFACE_BIT_KHR)) {
        egl_surface_platform *platform = static_cast<egl_surface_platform *>(surface->platform);
        VORA_DEBUG_ASSERT_POINTER(platform);
        platform->visible_buffer = 1u - platform->visible_buffer;
        display->var_info.yoffset = display->var_info.yres * platform->visible_buffer;
        platform->previous_frame_copied = EGL_FALSE;
    } else {
        const u32 span = display->var_info.yres * surface->num_buffers;
        if (0 != span) display->var_info.yoffset = (display->var_info.yoffset + display->var_info.yres) % span;
    }
    (void)pan(display);
}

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
    (void)base_ctx;
    (void)target;
    (void)interval;
    VORA_DEBUG_ASSERT_POINTER(surface);
    VORA_DEBUG_ASSERT_POINTER(surface->lock_surface);
    egl_surface_platform *platform = static_cast<egl_surface_platform *>(surface->platform);
    VORA_DEBUG_ASSERT_POINTER(platform);
    _fbdev_display *display = __egl_platform_display_find(display_number(native_dpy));
    if (NULL == display || NULL == display->fb || NULL == platform->offscreen_buffer) return;
    const u32 width = min_u32(surface->width, display->var_info.xres);
    const u32 lines = min_u32(surface->height, display->var_info.yres);
    const u32 line_bytes = (width * (u32)surface->config->buffer_size) / 8u;
    __egl_platform_locksurface_blit(reinterpret_cast<unsigned char *>(display->fb), platform->display_pitch,
                                    platform->offscreen_buffer, (unsigned)surface->lock_surface->bitmap_pitch,
                                    line_bytes, lines);
}

unsigned __egl_platform_get_buffer(egl_surface *surface)
{
    __egl_sync_mutex_lock();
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
    if (VORA_EGL_WINDOW_SURFACE != surface->type) return EGL_TRUE;
    egl_surface_platform *platform = static_cast<egl_surface_platform *>(surface->platform);
    VORA_DEBUG_ASSERT_POINTER(platform);
    if (NULL == platform) return EGL_FALSE;
    if (EGL_TRUE == preserve_contents && EGL_FALSE == platform->previous_frame_copied &&
        EGL_FALSE == platform->blit_on_swap) {
        const unsigned line_bytes = (surface->width * (u32)surface->config->buffer_size) / 8u;
        __egl_platform_locksurface_blit(platform->mapped_fb_memory[1u - platform->visible_buffer],
                                        platform->display_pitch, platform->mapped_fb_memory[platform->visible_buffer],
                                        platform->display_pitch, line_bytes, surface->height);
        platform->previous_frame_copied = EGL_TRUE;
    }
    surface->lock_surface->mapped_pointer = EGL_TRUE == platform->blit_on_swap
                                                ? platform->offscreen_buffer
                                                : platform->mapped_fb_memory[1u - platform->visible_buffer];
    return EGL_TRUE;
}

EGLBoolean __egl_platform_lock_surface_unmap_buffer(EGLNativeDisplayType dpy, egl_surface *surface)
{
    (void)dpy;
    (void)surface;
    return EGL_TRUE;
}

void __egl_platform_begin_new_frame(egl_surface *surface) { (void)surface; }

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
