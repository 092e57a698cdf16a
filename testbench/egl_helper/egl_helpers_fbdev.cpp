// The framebuffer-window platform layer: native windows are fbdev_window records and native
// pixmaps fbdev_pixmap records over CPU memory, as this system's EGL takes them; the native
// display is the default display. Processes, threads and locks come from the stand-alone layer.
#include <stdint.h>
#include <stdlib.h>

#include "egl_helpers_os.h"
#include "vora_tpi.h"

// There is no window system connection to keep, so the suite is the whole state. The functions
// here take it mainly to share one interface with the other platform layers.
struct egl_helper_windowing_state {
    suite *test_suite;
};

namespace {

// Two distinct marks, all ones and all ones but the lowest bit, so that a deliberately invalid
// display can be released once like a real one while a second release is still recognised.
const EGLNativeDisplayType invalid_display = (EGLNativeDisplayType)(~(uintptr_t)0);
const EGLNativeDisplayType released_display = (EGLNativeDisplayType)(~(uintptr_t)1);

// Both window creators allocate here, and the memory goes back through egl_helper_destroy_window.
fbdev_window *new_window(u32 width, u32 height)
{
    // The record stores 16-bit sizes. Without this test a width of 65536 would be cut to 0 and
    // look like an invalid window.
    if (width > 0xFFFFu || height > 0xFFFFu) return NULL;
    fbdev_window *w = static_cast<fbdev_window *>(malloc(sizeof(fbdev_window)));
    if (NULL == w) return NULL;
    w->width = (u16)width;
    w->height = (u16)height;
    return w;
}

struct channel_sizes {
    display_format format;
    u8 red, green, blue, alpha, luminance;
};

/* Channel sizes of every layout, from the digits of its name. */
constexpr channel_sizes pixmap_layouts[] = {
    {DISPLAY_FORMAT_RGB565, 5, 6, 5, 0, 0},   {DISPLAY_FORMAT_ARGB8888, 8, 8, 8, 8, 0},
    {DISPLAY_FORMAT_ARGB4444, 4, 4, 4, 4, 0}, {DISPLAY_FORMAT_ARGB1555, 5, 5, 5, 1, 0},
    {DISPLAY_FORMAT_ARGB8885, 8, 8, 5, 8, 0}, {DISPLAY_FORMAT_ARGB8880, 8, 8, 0, 8, 0},
    {DISPLAY_FORMAT_ARGB8808, 8, 0, 8, 8, 0}, {DISPLAY_FORMAT_ARGB8088, 0, 8, 8, 8, 0},
    {DISPLAY_FORMAT_ARGB0888, 8, 8, 8, 0, 0}, {DISPLAY_FORMAT_ARGB0000, 0, 0, 0, 0, 0},
    {DISPLAY_FORMAT_RGB560, 5, 6, 0, 0, 0},   {DISPLAY_FORMAT_RGB505, 5, 0, 5, 0, 0},
    {DISPLAY_FORMAT_RGB065, 0, 6, 5, 0, 0},   {DISPLAY_FORMAT_RGB000, 0, 0, 0, 0, 0},
    {DISPLAY_FORMAT_L8, 0, 0, 0, 0, 8},       {DISPLAY_FORMAT_AL88, 0, 0, 0, 8, 8},
    {DISPLAY_FORMAT_A8, 0, 0, 0, 8, 0},
};

// Finds the layout, works out the storage size and fills in a record that owns its pixel buffer.
// Nothing is written to out_pixmap on failure.
EGLBoolean create_pixmap(u32 width, u32 height, display_format format, EGLNativePixmapType *out_pixmap)
{
    const channel_sizes *layout = NULL;
    for (const channel_sizes &c : pixmap_layouts) {
        if (c.format == format) layout = &c;
    }
    if (NULL == layout) return EGL_FALSE;
    u32 bits = (u32)layout->red + layout->green + layout->blue + layout->alpha + layout->luminance;
    // Rounds up to whole bytes: RGB565 has 16 bits and takes 2, RGB065 has 11 and also takes 2,
    // and ARGB8885 has 29 and takes 4.
    u32 bytes_per_pixel = (bits + 7u) / 8u;
    // Widened to 64 bits before multiplying, since 65536 x 65536 would already wrap to 0 in 32
    // bits.
    u64 size = (u64)width * height * bytes_per_pixel;
    // The limit is 1 GiB inclusive: 16384 x 16384 at 4 bytes per pixel just fits.
    if (size > 0x40000000u) return EGL_FALSE;
    fbdev_pixmap *p = static_cast<fbdev_pixmap *>(calloc(1, sizeof(fbdev_pixmap)));
    if (NULL == p) return EGL_FALSE;
    // An empty pixmap, or one whose layout has no bits, still gets one byte, because calloc may
    // return NULL for size 0 and that would look like a lack of memory. The pixels start as zero.
    p->data = static_cast<u16 *>(calloc(1, size > 0 ? (size_t)size : 1u));
    if (NULL == p->data) {
        free(p);
        return EGL_FALSE;
    }
    p->width = width;
    p->height = height;
    p->bytes_per_pixel = bytes_per_pixel;
    // This is the sum of the channel bits before rounding, so ARGB8885 records 29 here beside 4
    // bytes per pixel.
    p->buffer_size = (u8)bits;
    p->red_size = layout->red;
    p->green_size = layout->green;
    p->blue_size = layout->blue;
    p->alpha_size = layout->alpha;
    p->luminance_size = layout->luminance;
    p->flags = FBDEV_PIXMAP_DEFAULT;
    *out_pixmap = p;
    return EGL_TRUE;
}

const fbdev_pixmap *as_pixmap(EGLNativePixmapType pixmap)
{
    return static_cast<const fbdev_pixmap *>(pixmap);
}

} // namespace

EGLBoolean egl_helper_get_native_display(suite *test_suite, EGLNativeDisplayType *ret_native_dpy,
                                         egl_helper_dpy_flags flags)
{
    (void)test_suite;
    egl_helper_os::require(ret_native_dpy, "ret_native_dpy");
    *ret_native_dpy = (flags & EGL_HELPER_DPY_FLAG_INVALID_DPY) ? invalid_display : EGL_DEFAULT_DISPLAY;
    return EGL_TRUE;
}

void egl_helper_release_native_display(suite *test_suite, EGLNativeDisplayType *inout_native_dpy)
{
    (void)test_suite;
    egl_helper_os::require(inout_native_dpy, "inout_native_dpy");
    // The handle variable itself carries the released mark, so a second release is noticed when it
    // goes through the same variable; a copy of the old handle would not show it.
    if (released_display == *inout_native_dpy) {
        vora_tpi_printf("(\"egl_helper_release_native_display: Native display was not valid. Already released?\")\n");
        vora_tpi_abort();
    }
    *inout_native_dpy = released_display;
}

// Must run before the window functions, which all require a state. The state belongs to a suite
// pool and is not freed individually.
EGLBoolean egl_helper_windowing_init(egl_helper_windowing_state **state, suite *test_suite)
{
    egl_helper_os::require(state, "state");
    egl_helper_os::require(test_suite, "test_suite");
    egl_helper_windowing_state *s = static_cast<egl_helper_windowing_state *>(
        _test_mempool_alloc(&test_suite->fixture_pool, sizeof(egl_helper_windowing_state)));
    // The parent pool is a fallback for when the fixture pool cannot supply the memory.
    if (NULL == s) {
        s = static_cast<egl_helper_windowing_state *>(
            _test_mempool_alloc(test_suite->parent_pool, sizeof(egl_helper_windowing_state)));
    }
    if (NULL == s) return EGL_FALSE;
    s->test_suite = test_suite;
    *state = s;
    return EGL_TRUE;
}

EGLBoolean egl_helper_windowing_deinit(egl_helper_windowing_state **state)
{
    // Clearing the caller's pointer is the whole tear-down. Windows are not tracked in the state,
    // so destroy them separately.
    egl_helper_os::require(state, "state");
    *state = NULL;
    return EGL_TRUE;
}

EGLBoolean egl_helper_windowing_set_quadrant(egl_helper_windowing_state *state, int quadrant)
{
    (void)state;
    (void)quadrant;
    // The window records have no position, so any quadrant is accepted without effect.
    return EGL_TRUE;
}

EGLBoolean egl_helper_create_window(egl_helper_windowing_state *state, u32 width, u32 height,
                                   EGLNativeWindowType *win)
{
    egl_helper_os::require(state, "state");
    fbdev_window *w = new_window(width, height);
    if (NULL == w) return EGL_FALSE;
    *win = w;
    return EGL_TRUE;
}

EGLBoolean egl_helper_create_window_advanced(egl_helper_windowing_state *state, u32 width, u32 height,
                                            EGLNativeWindowType *win)
{
    return egl_helper_create_window(state, width, height, win);
}

EGLBoolean egl_helper_destroy_window(egl_helper_windowing_state *state, EGLNativeWindowType win)
{
    egl_helper_os::require(state, "state");
    // free ignores NULL, so destroying a NULL window succeeds.
    free(win);
    return EGL_TRUE;
}

// The window is invalid by its 0 x 0 size, not by a bad pointer. It is a real allocation and still
// has to be destroyed.
EGLBoolean egl_helper_create_invalid_window(egl_helper_windowing_state *state, EGLNativeWindowType *win)
{
    egl_helper_os::require(state, "state");
    fbdev_window *w = new_window(0, 0);
    if (NULL == w) return EGL_FALSE;
    *win = w;
    return EGL_TRUE;
}

// Gives an existing window the same 0 x 0 size while keeping its memory, so the handle can still
// be queried, resized or destroyed.
EGLBoolean egl_helper_invalidate_window(egl_helper_windowing_state *state, EGLNativeWindowType win)
{
    egl_helper_os::require(state, "state");
    if (NULL == win) return EGL_FALSE;
    fbdev_window *w = static_cast<fbdev_window *>(win);
    w->width = 0;
    w->height = 0;
    return EGL_TRUE;
}

u32 egl_helper_get_window_width(egl_helper_windowing_state *state, EGLNativeWindowType win)
{
    egl_helper_os::require(state, "state");
    return NULL == win ? 0u : static_cast<const fbdev_window *>(win)->width;
}

u32 egl_helper_get_window_height(egl_helper_windowing_state *state, EGLNativeWindowType win)
{
    egl_helper_os::require(state, "state");
    return NULL == win ? 0u : static_cast<const fbdev_window *>(win)->height;
}

// Changes the record in place, so the handle stays the same. A refused size leaves the old one
// untouched.
EGLBoolean egl_helper_resize_window(egl_helper_windowing_state *state, u32 width, u32 height,
                                   EGLNativeWindowType win)
{
    egl_helper_os::require(state, "state");
    if (NULL == win || width > 0xFFFFu || height > 0xFFFFu) return EGL_FALSE;
    fbdev_window *w = static_cast<fbdev_window *>(win);
    w->width = (u16)width;
    w->height = (u16)height;
    return EGL_TRUE;
}

// A narrower set than create_pixmap can build: layouts with a colour channel removed, such as
// ARGB8808, can be created but are reported as unsupported here.
EGLBoolean egl_helper_nativepixmap_supported(display_format format)
{
    switch (format) {
    case DISPLAY_FORMAT_RGB565:
    case DISPLAY_FORMAT_ARGB8888:
    case DISPLAY_FORMAT_ARGB4444:
    case DISPLAY_FORMAT_ARGB1555:
    case DISPLAY_FORMAT_L8:
    case DISPLAY_FORMAT_AL88:
    case DISPLAY_FORMAT_A8:
        return EGL_TRUE;
    default:
        return EGL_FALSE;
    }
}

EGLBoolean egl_helper_create_nativepixmap_extended(suite *test_suite, u32 width, u32 height, display_format format,
                                                   EGLint renderable_type, EGLNativePixmapType *out_pixmap)
{
    (void)test_suite;
    (void)renderable_type;
    // The renderable type does not influence the pixmap; the same CPU memory serves every API.
    return create_pixmap(width, height, format, out_pixmap);
}

EGLBoolean egl_helper_create_nativepixmap_xsm_extended(suite *test_suite, u32 width, u32 height,
                                                       display_format format, EGLint renderable_type,
                                                       EGLNativePixmapType *out_pixmap)
{
    (void)test_suite;
    (void)renderable_type;
    return create_pixmap(width, height, format, out_pixmap);
}

// Tests for NULL alone, so a handle that has already been freed still counts as valid.
EGLBoolean egl_helper_valid_nativepixmap(EGLNativePixmapType pixmap)
{
    return NULL != pixmap ? EGL_TRUE : EGL_FALSE;
}

// Frees the pixels before the record that points to them. Pointers from the map and prepare
// functions are dead afterwards.
int egl_helper_free_nativepixmap(EGLNativePixmapType pixmap)
{
    if (NULL != pixmap) {
        fbdev_pixmap *p = static_cast<fbdev_pixmap *>(pixmap);
        free(p->data);
        free(p);
    }
    return 0;
}

u32 egl_helper_get_nativepixmap_width(EGLNativePixmapType pixmap)
{
    return NULL == pixmap ? 0u : as_pixmap(pixmap)->width;
}

u32 egl_helper_get_nativepixmap_height(EGLNativePixmapType pixmap)
{
    return NULL == pixmap ? 0u : as_pixmap(pixmap)->height;
}

u32 egl_helper_get_nativepixmap_bits_per_pixel(EGLNativePixmapType pixmap)
{
    // Gives the storage size per pixel and not the sum of the channels: ARGB8885 yields 32, not
    // 29.
    return NULL == pixmap ? 0u : as_pixmap(pixmap)->bytes_per_pixel * 8u;
}

u32 egl_helper_get_nativepixmap_bytes_per_pixel(EGLNativePixmapType pixmap)
{
    return NULL == pixmap ? 0u : as_pixmap(pixmap)->bytes_per_pixel;
}

u32 egl_helper_get_nativepixmap_pitch(EGLNativePixmapType pixmap)
{
    // Rows are packed without padding, so 10 pixels of RGB565 take 20 bytes. A NULL pixmap gives
    // 0, as both factors are 0.
    return egl_helper_get_nativepixmap_bytes_per_pixel(pixmap) * egl_helper_get_nativepixmap_width(pixmap);
}

pixmap_spec *egl_helper_nativepixmap_prepare_data(suite *test_suite, EGLNativePixmapType pixmap)
{
    egl_helper_os::require(test_suite, "test_suite");
    egl_helper_os::require(pixmap, "(void*)xpixmap");
    const fbdev_pixmap *p = as_pixmap(pixmap);
    // The layout is worked out again from the channel sizes, as the record does not store the
    // format. A pixmap such as ARGB8880 can be created but has no entry there, and so ends in
    // NULL.
    display_format format =
        egl_helper_get_display_format(p->red_size, p->green_size, p->blue_size, p->alpha_size, p->luminance_size);
    if (DISPLAY_FORMAT_INVALID == format) return NULL;
    // Pool memory, which is why egl_helper_nativepixmap_release_data has nothing to free.
    pixmap_spec *ps = static_cast<pixmap_spec *>(_test_mempool_alloc(&test_suite->fixture_pool, sizeof(pixmap_spec)));
    if (NULL == ps) return NULL;
    ps->test_suite = test_suite;
    ps->format = format;
    ps->pixels = p->data;
    ps->pitch = (EGLint)(p->width * p->bytes_per_pixel);
    ps->width = (EGLint)p->width;
    ps->height = (EGLint)p->height;
    ps->alpha = EGL_TRUE;
    ps->attachment = pixmap;
    return ps;
}

void egl_helper_nativepixmap_release_data(pixmap_spec *ps)
{
    (void)ps;
}

u16 *egl_helper_nativepixmap_map_data(EGLNativePixmapType pixmap)
{
    // The pointer steps by 16 bits whatever the layout: at 4 bytes per pixel, pixel x starts at
    // element 2 * x. No lock is taken, so unmapping needs no work.
    return NULL == pixmap ? NULL : as_pixmap(pixmap)->data;
}

void egl_helper_nativepixmap_unmap_data(EGLNativePixmapType pixmap)
{
    (void)pixmap;
}

EGLBoolean egl_helper_nativepixmap_directly_renderable(void)
{
    return EGL_TRUE;
}
