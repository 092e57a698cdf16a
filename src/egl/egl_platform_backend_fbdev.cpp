// The framebuffer back end, display side: the process-wide list of open framebuffer displays,
// opening, describing and mapping a framebuffer device with the environment settings applied,
// the in-memory display of VORA_NEVERBLIT, the colour-layout match with the GPU's pixel formats,
// the wrapping of framebuffer buffers as GPU memory and surfaces over the wrapped buffers.
#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include "egl/egl_config.h"
#include "egl/egl_main.h"
#include "egl/egl_platform.h"
#include "egl/egl_platform_fbdev_os.h"
#include "egl/egl_surface.h"

namespace {

// Keeps the open framebuffer displays in a list hanging from this pointer and turns each into
// memory that the CPU and GPU can draw to. Opening maps the device, or allocates a small buffer
// when never_blit is set, fills in the record, applies the environment and links it. If the device
// holds more than one buffer, each is also wrapped as GPU memory, over which surfaces are later
// made; if wrapping fails, the display still opens, without direct rendering. The list is walked
// and changed without taking a lock here, so callers must serialise these calls.
_fbdev *fbdev = NULL;

// 153600 bytes. It must agree with the 320x240, 16-bit geometry set in open_memory_display, and
// allocation and release both use it.
constexpr u32 neverblit_buffer_size = 320u * 240u * 2u;

// The handle is a small number in a pointer's clothing, not an address to follow.
u32 display_number(EGLNativeDisplayType dpy) { return (u32)(uintptr_t)dpy; }

u32 bytes_per_pixel(const _fbdev_display *display) { return display->var_info.bits_per_pixel / 8u; }

// Covers all virtual lines, so every buffer is included. The cast comes first to make the whole
// product size_t wide.
size_t mapping_size(const _fbdev_display *display)
{
    return (size_t)display->var_info.xres * display->var_info.yres_virtual * bytes_per_pixel(display);
}

void append_display(_fbdev_display *display)
{
    // Walking the links rather than the nodes lets an empty list and a filled one be handled
    // alike. fbdev must exist, which __egl_platform_init_display checks.
    _fbdev_display **link = &fbdev->display;
    while (NULL != *link) link = &(*link)->next;
    *link = display;
}

void clear_buffers(_fbdev_display *display)
{
    for (u32 i = 0; i < EGL_FBDEV_MAX_BUFFERS; ++i) {
        display->fb_mem[i] = NULL;
        display->fb_mem_ref[i] = NULL;
        display->fb_mem_offset[i] = 0;
    }
}

void apply_environment(_fbdev_display *display)
{
    display->num_dr_buffers_requested = (u32)_vora_sys_config_string_get_s64("VORA_MAX_WINDOW_BUFFERS", 2, 2, 3);

    const char *setting = _vora_sys_config_string_get("VORA_FBDEV");
    if (NULL == setting) return;
    if ('Q' == setting[0]) {
        // Q1 to Q4 become 0 to 3: bit 0 selects the right half and bit 1 the lower half. A lone Q
        // yields a negative number and is ignored.
        int q = setting[1] - '1';
        if (q >= 0 && q <= 3) {
            display->x_ofs = (display->var_info.xres / 2u) * (u32)(q & 1);
            display->y_ofs = (display->var_info.yres / 2u) * (u32)((q >> 1) & 1);
            // A pixel index, rounded up to a multiple of 64. On an 800x480 screen Q2 gives x_ofs
            // 400 and y_ofs 0, so 400 becomes 448.
            u32 offset = display->offset + display->x_ofs + display->var_info.xres * display->y_ofs;
            display->offset = (offset + 63u) & ~63u;
        }
    } else if ('R' == setting[0]) {
        // R0 to R3 are stored as 1 to 4, so R0 equals the default. Other digits leave the
        // orientation alone.
        if (setting[1] >= '0' && setting[1] <= '3') display->orientation = (u32)(setting[1] - '0') + 1u;
    }
    _vora_sys_config_string_release(setting);
}

/* Releases the shared references of buffers 0 to count-1. */
void release_buffer_refs(_fbdev_display *display, u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        if (NULL != display->fb_mem_ref[i]) _vora_shared_mem_ref_owner_deref(display->fb_mem_ref[i]);
        display->fb_mem_ref[i] = NULL;
        display->fb_mem[i] = NULL;
    }
}

EGLBoolean open_device_display(u32 id, vora_base_ctx_handle base_ctx)
{
    const egl_fbdev_os *os = __egl_platform_fbdev_os();
    char path[129];
    const char *setting = NULL;
    if (0 == id) {
        // The variable replaces the path of display 0 only; other ids always open their numbered
        // device.
        setting = _vora_sys_config_string_get("FRAMEBUFFER");
        _vora_sys_snprintf(path, sizeof(path), "%s", NULL != setting ? setting : "/dev/fb0");
        // Released only after the path has been copied out of it.
        if (NULL != setting) _vora_sys_config_string_release(setting);
    } else {
        _vora_sys_snprintf(path, sizeof(path), "/dev/fb%i", (int)id);
    }

    int fd = os->open(path, O_RDWR);
    if (fd < 0) {
        _vora_sys_printf("EGL : could not open framebuffer device %s\n", path);
        return EGL_FALSE;
    }
    /* One read of each description: the variable one sizes the mapping and is unmapped with it, and
     * without the fixed one the buffers' physical addresses are unknown, so the display is not made. */
    struct fb_var_screeninfo var;
    struct fb_fix_screeninfo fix;
    if (0 != os->ioctl(fd, FBIOGET_VSCREENINFO, &var) || 0 != os->ioctl(fd, FBIOGET_FSCREENINFO, &fix)) {
        _vora_sys_printf("EGL : error getting framebuffer information");
        os->close(fd);
        return EGL_FALSE;
    }
    /* Read and write: the preserving lock copies from the visible half. */
    size_t size = (size_t)var.xres * var.yres_virtual * (var.bits_per_pixel / 8u);
    void *mapping =
        os->mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED | __egl_platform_low_memory_map_flags(), fd, 0);
    // Nothing but the descriptor is held yet, so it alone is closed.
    if (MAP_FAILED == mapping || NULL == mapping) {
        os->close(fd);
        return EGL_FALSE;
    }
    // Until this allocation succeeds the mapping and descriptor belong to this function;
    // afterwards the record owns them and __egl_platform_deinit_display releases them.
    _fbdev_display *display = static_cast<_fbdev_display *>(_vora_sys_calloc(1, sizeof(_fbdev_display)));
    if (NULL == display) {
        os->munmap(mapping, size);
        os->close(fd);
        return EGL_FALSE;
    }
    display->framebuffer_device = fd;
    display->fb = static_cast<u16 *>(mapping);
    display->id = id;
    display->orientation = 1;
    display->offset = display->x_ofs = display->y_ofs = 0;
    display->next = NULL;
    display->num_dr_buffers_requested = 2;
    clear_buffers(display);
    display->var_info = var;
    display->fix_info = fix;
    // Must follow the copy of var_info, since a quadrant is computed from the screen size, and the
    // defaults above, which it may override.
    apply_environment(display);

    u32 n = __egl_platform_display_get_num_buffers(display);
    u32 available = n < EGL_FBDEV_MAX_BUFFERS ? n : EGL_FBDEV_MAX_BUFFERS;
    // With 3 requested and a virtual height of two screens, available is 2, so 2 buffers are used
    // and the warning below is printed.
    display->num_dr_buffers =
        display->num_dr_buffers_requested < available ? display->num_dr_buffers_requested : available;
    // A single buffer offers nothing to flip to, so it is not wrapped and its references stay
    // NULL.
    if (n > 1) {
        if (display->num_dr_buffers != display->num_dr_buffers_requested) {
            _vora_sys_printf("EGL : Warning: %i direct rendering buffers were requested, but only %i are available\n",
                             (int)display->num_dr_buffers_requested, (int)display->num_dr_buffers);
        }
        if (EGL_TRUE != __egl_platform_display_map_framebuffer_memory(display->num_dr_buffers, display, base_ctx)) {
            _vora_sys_printf("Warning: EGL unable to setup direct rendering - fallback to blit\n");
            for (u32 i = 0; i < EGL_FBDEV_MAX_BUFFERS; ++i) {
                display->fb_mem[i] = NULL;
                display->fb_mem_ref[i] = NULL;
            }
        }
    }
    // Linked only when complete, so that a lookup cannot find a display whose opening failed.
    append_display(display);
    return EGL_TRUE;
}

// Stands in for a device with ordinary memory. The buffers are never wrapped, so
// __egl_platform_display_create_vora_surface_from_framebuffer returns NULL for this display.
EGLBoolean open_memory_display(u32 id)
{
    u16 *buffer = static_cast<u16 *>(__egl_platform_alloc_low_memory(neverblit_buffer_size));
    _fbdev_display *display = static_cast<_fbdev_display *>(_vora_sys_calloc(1, sizeof(_fbdev_display)));
    // Either allocation may have failed alone, so the buffer is given back if it was the one that
    // succeeded.
    if (NULL == buffer || NULL == display) {
        if (NULL != buffer) __egl_platform_free_low_memory(buffer, neverblit_buffer_size);
        _vora_sys_free(display);
        return EGL_FALSE;
    }
    // Marks the display as having no device, which makes closing it free the buffer instead of
    // unmapping it.
    display->framebuffer_device = -1;
    display->fb = buffer;
    display->id = id;
    display->orientation = 1;
    clear_buffers(display);
    display->offset = 0;
    display->next = NULL;
    // Red at bit 11, green at 5 and blue at 0 match the R5G6B5 row of the format table.
    display->var_info.red.offset = 11;
    display->var_info.red.length = 5;
    display->var_info.green.offset = 5;
    display->var_info.green.length = 6;
    display->var_info.blue.offset = 0;
    display->var_info.blue.length = 5;
    /* The screen information describes the buffer, a single 320x240 screen of 16-bit pixels, so
     * that lockable windows check their layout against it and show their frames in it. */
    display->var_info.xres = display->var_info.xres_virtual = 320;
    display->var_info.yres = display->var_info.yres_virtual = 240;
    display->var_info.bits_per_pixel = 16;
    append_display(display);
    return EGL_TRUE;
}

} // namespace

#if UINTPTR_MAX > 0xFFFFFFFFu && defined(MAP_32BIT)
// Anonymous mappings start out zeroed, which matches the calloc of the other variant.
void *__egl_platform_alloc_low_memory(size_t size)
{
    void *memory = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    return MAP_FAILED == memory ? NULL : memory;
}

void __egl_platform_free_low_memory(void *memory, size_t size)
{
    if (NULL != memory) (void)munmap(memory, size);
}

int __egl_platform_low_memory_map_flags(void) { return MAP_32BIT; }
#else
void *__egl_platform_alloc_low_memory(size_t size) { return _vora_sys_calloc(1, (u32)size); }

void __egl_platform_free_low_memory(void *memory, size_t size)
{
    (void)size;
    _vora_sys_free(memory);
}

int __egl_platform_low_memory_map_flags(void) { return 0; }
#endif

EGLBoolean __egl_platform_initialize(void)
{
    // Repeated calls keep the existing list; replacing it would lose the displays that are open.
    if (NULL != fbdev) return EGL_TRUE;
    fbdev = static_cast<_fbdev *>(_vora_sys_calloc(1, sizeof(_fbdev)));
    return NULL != fbdev ? EGL_TRUE : EGL_FALSE;
}

void __egl_platform_terminate(void)
{
    _vora_sys_free(fbdev);
    // Cleared so that lookups return NULL and a later initialise starts with an empty list.
    fbdev = NULL;
}

EGLNativeDisplayType __egl_platform_default_display(void) { return (EGLNativeDisplayType)0; }

// Only the default handle is accepted, the one that __egl_platform_default_display returns.
EGLBoolean __egl_platform_display_valid(EGLNativeDisplayType dpy) { return NULL == dpy ? EGL_TRUE : EGL_FALSE; }

_fbdev_display *__egl_platform_display_find(u32 id)
{
    // Covers calls before initialise and after terminate.
    if (NULL == fbdev) return NULL;
    for (_fbdev_display *display = fbdev->display; NULL != display; display = display->next) {
        if (display->id == id) return display;
    }
    return NULL;
}

u32 __egl_platform_display_get_num_buffers(_fbdev_display *display)
{
    /* A device that reports no height holds no buffer. */
    if (0 == display->var_info.yres) return 0;
    // Whole screens only: 480 lines with 960 virtual ones give 2 buffers, and with 1000 still 2.
    return display->var_info.yres_virtual / display->var_info.yres;
}

void __egl_platform_matching_vora_format(_fbdev_display *display, vora_pixel_format *format)
{
    static const struct {
        u32 bpp, red, green, blue;
        vora_pixel_format format;
    } table[] = {
        {16, 11, 5, 0, VORA_PIXEL_FORMAT_R5G6B5},
        {16, 8, 4, 0, VORA_PIXEL_FORMAT_A4R4G4B4},
        {16, 10, 5, 0, VORA_PIXEL_FORMAT_A1R5G5B5},
        {32, 16, 8, 0, VORA_PIXEL_FORMAT_A8R8G8B8},
    };
    const struct fb_var_screeninfo &var = display->var_info;
    for (const auto &row : table) {
        // Depth and the three colour offsets must all agree; lengths and alpha are not compared. A
        // 32-bit layout with red at 0 and blue at 16 has no row, so format keeps the caller's
        // value.
        if (var.bits_per_pixel == row.bpp && var.red.offset == row.red && var.green.offset == row.green &&
            var.blue.offset == row.blue) {
            *format = row.format;
            return;
        }
    }
}

EGLBoolean __egl_platform_display_map_framebuffer_memory(u32 num_buffers, _fbdev_display *display,
                                                         vora_base_ctx_handle base_ctx)
{
    if (NULL == base_ctx) return EGL_FALSE;
    // One visible screen in bytes, computed in 64 bits so that large geometries do not overflow.
    const u64 frame_size = (u64)display->var_info.xres * display->var_info.yres * bytes_per_pixel(display);
    const long page_value = __egl_platform_fbdev_os()->page_size();
    // Checked before use because the page size becomes a divisor below.
    if (page_value <= 0 || 0 == frame_size) return EGL_FALSE;
    const u64 page = (u64)page_value;

    vora_pixel_format format = VORA_PIXEL_FORMAT_NONE;
    __egl_platform_matching_vora_format(display, &format);
    if (VORA_PIXEL_FORMAT_NONE == format) {
        _vora_sys_printf("EGL: framebuffer pixel format not compatible with direct rendering\n");
        return EGL_FALSE;
    }

    bool clear = true;
    const char *noclear = _vora_sys_config_string_get("VORA_NOCLEAR");
    if (NULL != noclear) {
        // Any value that is not empty and does not begin with 0 turns clearing off: 1 does, 0 does
        // not.
        if ('\0' != noclear[0] && '0' != noclear[0]) clear = false;
        _vora_sys_config_string_release(noclear);
    }

    const u64 smem_start = display->fix_info.smem_start;
    for (u32 i = 0; i < num_buffers; ++i) {
        u64 start = smem_start + i * frame_size;
        u64 size = frame_size;
        // Widens the range to whole pages. With 4096-byte pages, a page-aligned smem_start and two
        // 320x240 buffers of 16 bits, frame_size is 153600, or 37.5 pages. Buffer 1 begins 2048
        // bytes into a page: one pass makes size 155648 and moves start back by 2048, so the block
        // ends at byte 307200, exactly where the buffer does. The bounds on start and size end the
        // loop for geometries that never align.
        while ((0 != start % page || 0 != size % page) && start >= smem_start && size < num_buffers * frame_size) {
            size += size % page;
            start -= start % page;
        }
        /* A geometry that cannot be cut into whole pages is shown by blitting. */
        if (0 != start % page || 0 != size % page || start < smem_start || start + size > 0xFFFFFFFFull ||
            start - smem_start + size > mapping_size(display)) {
            // Buffers before this one are already wrapped; dropping them keeps the result all or
            // nothing.
            release_buffer_refs(display, i);
            return EGL_FALSE;
        }
        // What the rounding moved start back by: 2048 for buffer 1 in the example above, 0 for
        // buffer 0.
        const u32 offset = (u32)(smem_start + i * frame_size - start);

        if (NULL == display->fb_mem[i]) {
            // The physical start and the CPU pointer are displaced by the same distance, so both
            // name the same bytes. The casts to u32 lose nothing, because ranges beyond 32 bits
            // were refused above.
            display->fb_mem[i] =
                _vora_mem_add_phys_mem(base_ctx, (u32)start, (u32)size,
                                       reinterpret_cast<u8 *>(display->fb) + (start - smem_start),
                                       VORA_PP_WRITE | VORA_CPU_READ | VORA_CPU_WRITE);
            if (NULL == display->fb_mem[i]) {
                release_buffer_refs(display, i);
                return EGL_FALSE;
            }
        }
        display->fb_mem_ref[i] = _vora_shared_mem_ref_alloc_existing_mem(display->fb_mem[i]);
        display->fb_mem_offset[i] = offset;
        // release_buffer_refs stops before buffer i, whose block has no reference to free it, so
        // that block is freed directly.
        if (NULL == display->fb_mem_ref[i]) {
            release_buffer_refs(display, i);
            _vora_mem_free(display->fb_mem[i]);
            display->fb_mem[i] = NULL;
            return EGL_FALSE;
        }
        if (clear) {
            /* The buffer starts at its offset in the block: a block rounded down to a page begins
             * inside the buffer before it. */
            const u64 block = _vora_mem_size_get(display->fb_mem[i]);
            // Limited to what the block holds after the offset; an offset past the end gives 0
            // instead of a wrapped difference. In the example, 155648 - 2048 leaves exactly one
            // frame of 153600.
            const u32 length = (u32)(offset < block ? (frame_size < block - offset ? frame_size : block - offset) : 0);
            void *pixels = _vora_mem_ptr_map_area(display->fb_mem[i], offset, length, 6,
                                                  VORA_MEM_PTR_WRITABLE | VORA_MEM_PTR_NO_PRE_UPDATE);
            // A failed clear is only reported: the buffer is still usable, though it keeps its old
            // contents.
            if (NULL == pixels) {
                _vora_sys_printf("EGL : failed to clear color buffer %d\n", (int)i);
            } else {
                _vora_sys_memset(pixels, 0, length);
                _vora_mem_ptr_unmap_area(display->fb_mem[i]);
            }
        }
    }
    return EGL_TRUE;
}

EGLBoolean __egl_platform_init_display(EGLNativeDisplayType dpy, vora_base_ctx_handle base_ctx)
{
    __egl_main_context *egl = __egl_get_main_context();
    VORA_DEBUG_ASSERT_POINTER(egl);
    if (NULL == fbdev) return EGL_FALSE;
    u32 id = display_number(dpy);
    // Asked before opening, so that one id never has two records in the list.
    if (NULL != __egl_platform_display_find(id)) return EGL_TRUE;
    if (EGL_TRUE == egl->never_blit) return open_memory_display(id);
    return open_device_display(id, base_ctx);
}

void __egl_platform_deinit_display(EGLNativeDisplayType dpy)
{
    __egl_main_context *egl = __egl_get_main_context();
    VORA_DEBUG_ASSERT_POINTER(egl);
    if (NULL == fbdev) return;
    _fbdev_display *display = __egl_platform_display_find(display_number(dpy));
    if (NULL == display) return;

    const egl_fbdev_os *os = __egl_platform_fbdev_os();
    // The two kinds of display get their memory differently and must give it back the same way.
    if (display->framebuffer_device < 0) {
        if (NULL != display->fb) __egl_platform_free_low_memory(display->fb, neverblit_buffer_size);
    } else if (NULL != display->fb) {
        os->munmap(display->fb, mapping_size(display));
    }
    display->fb = NULL;
    for (u32 i = 0; i < EGL_FBDEV_MAX_BUFFERS; ++i) {
        // Empty slots are normal: they belong to displays that were not wrapped or have fewer than
        // three buffers.
        if (NULL == display->fb_mem_ref[i]) continue;
        _vora_shared_mem_ref_owner_deref(display->fb_mem_ref[i]);
        display->fb_mem[i] = NULL;
        display->fb_mem_ref[i] = NULL;
    }
    if (display->framebuffer_device >= 0) os->close(display->framebuffer_device);
    display->framebuffer_device = -1;

    // No end test is needed, because the lookup above found the display in this same list.
    _fbdev_display **link = &fbdev->display;
    while (*link != display) link = &(*link)->next;
    *link = display->next;
    _vora_sys_free(display);
}

void __egl_platform_display_get_format(EGLNativeDisplayType dpy, egl_display_native_format *format)
{
    if (NULL == format) return;
    _fbdev_display *display = __egl_platform_display_find(display_number(dpy));
    if (NULL == display) return;
    format->red_size = display->var_info.red.length;
    format->green_size = display->var_info.green.length;
    format->blue_size = display->var_info.blue.length;
    format->red_offset = display->var_info.red.offset;
    format->green_offset = display->var_info.green.offset;
    format->blue_offset = display->var_info.blue.offset;
}

void __egl_platform_set_display_orientation(EGLNativeDisplayType dpy, EGLint orientation)
{
    _fbdev_display *display = __egl_platform_display_find(display_number(dpy));
    // The value is stored without a range check.
    if (NULL != display) display->orientation = (u32)orientation;
}

EGLint __egl_platform_get_display_orientation(EGLNativeDisplayType dpy)
{
    _fbdev_display *display = __egl_platform_display_find(display_number(dpy));
    return NULL != display ? (EGLint)display->orientation : 0;
}

void __egl_platform_power_event(void *event_data) { __egl_main_power_event((u32)(uintptr_t)event_data); }

// The engine is not examined here, since _egl_wait_native has already refused anything but the
// core native engine.
EGLBoolean __egl_platform_wait_native(EGLint engine)
{
    (void)engine;
    return EGL_TRUE;
}

EGLBoolean __egl_platform_supports_vsync(void) { return EGL_FALSE; }

vora_surface *__egl_platform_display_create_vora_surface_from_framebuffer(u32 buffer_index, _fbdev_display *display,
                                                                         const egl_surface *fb_surface, u32 width,
                                                                         u32 height, vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT_POINTER(display);
    VORA_DEBUG_ASSERT_POINTER(fb_surface);
    VORA_DEBUG_ASSERT(buffer_index < EGL_FBDEV_MAX_BUFFERS, ("EGL only supports max %i buffers\n", 3));
    // The specifier takes 16-bit sizes: without this test a width of 65536 would be cut to 0.
    if (buffer_index >= EGL_FBDEV_MAX_BUFFERS || width > 0xFFFFu || height > 0xFFFFu) return NULL;

    vora_pixel_format format = VORA_PIXEL_FORMAT_NONE;
    __egl_platform_matching_vora_format(display, &format);
    if (VORA_PIXEL_FORMAT_NONE == format) return NULL;
    vora_surface_specifier spec;
    _vora_surface_specifier_ex(
        &spec, (u16)width, (u16)height, 0, format, _vora_pixel_to_texel_format(format), VORA_PIXEL_LAYOUT_LINEAR,
        _vora_pixel_layout_to_texel_layout(VORA_PIXEL_LAYOUT_LINEAR), VORA_FALSE, VORA_FALSE,
        EGL_COLORSPACE_sRGB == fb_surface->colorspace ? VORA_SURFACE_COLORSPACE_sRGB : VORA_SURFACE_COLORSPACE_lRGB,
        EGL_ALPHA_FORMAT_PRE == fb_surface->alpha_format ? VORA_SURFACE_ALPHAFORMAT_PRE
                                                         : VORA_SURFACE_ALPHAFORMAT_NONPRE,
        0 == fb_surface->config->alpha_size ? VORA_TRUE : VORA_FALSE);
    vora_shared_mem_ref *mem_ref = display->fb_mem_ref[buffer_index];
    // The case of a display that opened without direct rendering.
    if (NULL == mem_ref) return NULL;
    const u32 bytes = __vora_pixel_format_get_bpp(format) / 8u;
    // Lines are a full screen apart in memory even when the window is narrower, so each step skips
    // the rest of the screen line.
    spec.pitch = display->var_info.xres * bytes;

    /* The window's lines must lie inside the wrapped block, also from a quadrant's offset. */
    const u64 offset = (u64)display->fb_mem_offset[buffer_index] + (u64)display->offset * bytes;
    const u64 block = _vora_mem_size_get(mem_ref->vora_memory);
    // The last line counts only its own width. For a 320x240 window on a 640x480, 16-bit screen
    // this is 239 * 1280 + 640 = 306560. At the lower right quadrant the offset is 307840, and a
    // 614400-byte block has exactly 306560 bytes left, so it fits. Zero height is handled apart
    // because height - 1 would wrap.
    const u64 needed = 0 == height ? 0 : (u64)(height - 1u) * spec.pitch + (u64)width * bytes;
    // The offset is compared first so that the subtraction cannot wrap below zero.
    if (offset > block || needed > block - offset) return NULL;

    vora_surface *surface = _vora_surface_alloc_empty(VORA_SURFACE_FLAG_DONT_MOVE, &spec, base_ctx);
    if (NULL == surface) return NULL;
    surface->mem_ref = mem_ref;
    surface->mem_offset = (u32)offset;
    // Everything from the window's first pixel to the end of the block, which can be more than the
    // window's lines need.
    surface->datasize = (u32)(block - offset);
    // The surface holds its own reference beside the display's. It is taken only after the
    // allocation has succeeded, so no failing path has to give it back.
    _vora_shared_mem_ref_owner_addref(mem_ref);
    return surface;
}
