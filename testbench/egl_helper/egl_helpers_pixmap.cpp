// Pixel access on native pixmaps through their CPU view. Pixmaps that drop alpha store alpha bits
// as zero and read them back as opaque; surprises about that, format mismatches and bad sizes are
// warned about once per test and fixture.
#include "egl_helpers_pixmap.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "vora_tpi.h"

namespace {

// Bit flags, so that a layout can allow several operations; layout_size succeeds only when all the
// requested bits are present.
enum op_support : u32 {
    OP_GET = 1,
    OP_WRITE = 2,
    OP_COPY = 4,
};

struct layout_info {
    display_format format;
    u32 size;
    u32 ops;
};

// Sizes are in bytes. ARGB0888 lists writing alone, so single writes and plain fills work on it,
// while reads, copies and custom fills end in unsupported() once they have a pixel to touch.
constexpr layout_info layouts[] = {
    {DISPLAY_FORMAT_RGB565, 2, OP_GET | OP_WRITE | OP_COPY},   {DISPLAY_FORMAT_ARGB8888, 4, OP_GET | OP_WRITE | OP_COPY},
    {DISPLAY_FORMAT_ARGB4444, 2, OP_GET | OP_WRITE | OP_COPY}, {DISPLAY_FORMAT_ARGB1555, 2, OP_GET | OP_WRITE | OP_COPY},
    {DISPLAY_FORMAT_ARGB0888, 4, OP_WRITE},                    {DISPLAY_FORMAT_L8, 1, OP_GET | OP_WRITE | OP_COPY},
    {DISPLAY_FORMAT_AL88, 2, OP_GET | OP_WRITE | OP_COPY},     {DISPLAY_FORMAT_A8, 1, OP_GET | OP_WRITE | OP_COPY},
};

struct alpha_entry {
    display_format format;
    u32 mask;
};

// Formats without an entry, such as RGB565 and L8, get mask 0, with which clear_alpha and
// saturate_alpha return the value unchanged and never warn.
constexpr alpha_entry alpha_masks[] = {
    {DISPLAY_FORMAT_ARGB8888, 0xFF000000u}, {DISPLAY_FORMAT_ARGB4444, 0xF000u}, {DISPLAY_FORMAT_ARGB1555, 0x8000u},
    {DISPLAY_FORMAT_AL88, 0xFF00u},         {DISPLAY_FORMAT_A8, 0xFFu},
};

/* Pixel size of a layout that supports the operations `ops`, or 0. */
u32 layout_size(display_format format, u32 ops)
{
    for (const layout_info &l : layouts) {
        // A known format that lacks an operation gives 0 just like an unknown one, so callers have
        // a single failure case to test.
        if (l.format == format) return (l.ops & ops) == ops ? l.size : 0;
    }
    return 0;
}

u32 alpha_mask(display_format format)
{
    for (const alpha_entry &e : alpha_masks) {
        if (e.format == format) return e.mask;
    }
    return 0;
}

// Gives the bits that need special handling: 0x8000 for an ARGB1555 pixmap whose alpha is
// EGL_FALSE, and 0 when alpha is kept or the format has no entry.
u32 dropped_alpha_mask(const pixmap_spec *ps)
{
    return EGL_FALSE == ps->alpha ? alpha_mask(ps->format) : 0;
}

[[noreturn]] void unsupported(const char *text)
{
    vora_tpi_printf("%s\n", text);
    vora_tpi_abort();
}

void require(const void *p, const char *name)
{
    if (NULL == p) {
        vora_tpi_printf("\"%s\" is NULL\n", name);
        vora_tpi_abort();
    }
}

// Enforces the contract of clip_fill on entry and exit, so that bad bounds abort before they turn
// into pixel addresses.
void internal_check(bool ok)
{
    if (!ok) {
        vora_tpi_printf("egl_helpers_pixmap: internal clipping check failed\n");
        vora_tpi_abort();
    }
}

/* Warning filter: remembers the last suite, test and fixture, and which conditions were warned. */
const suite *last_suite = NULL;
const test *last_test = NULL;
int32_t last_fixture = INT32_MIN;
// Indexed by condition and shared by all the functions here: a bad size reported by a copy
// silences the same warning from a later fill in that fixture.
bool warned[CONDITION_LAST];

bool do_warning(suite *s, warn_condition condition)
{
    // Without a suite there is nothing to report to. Returning false also keeps callers from
    // passing the null suite to warn.
    if (NULL == s) return false;
    // A change of suite, test or fixture clears all flags. The null last_suite at startup makes
    // the first real call come through here too.
    if (s != last_suite || s->this_test != last_test || s->fixture_index != last_fixture) {
        for (bool &w : warned) w = false;
        last_suite = s;
        last_test = s->this_test;
        last_fixture = s->fixture_index;
    }
    if (warned[condition]) return false;
    warned[condition] = true;
    return true;
}

/* Value to store: alpha bits cleared, with a warning when they were not fully opaque. */
u32 clear_alpha(suite *s, u32 value, u32 mask)
{
    // The value test has to come first, because do_warning marks the condition as warned. With
    // mask 0xF000, 0xF123 is stored as 0x0123 silently, while 0x8123 is stored the same way but
    // reports 0x8000.
    if ((value & mask) != mask && do_warning(s, CONDITION_WRITE_ALPHA)) {
        warn(s, dsprintf(s, "Attempted to write alpha value (0x%x) to pixmap. Test may fail due to incorrect OS alpha "
                            "support",
                         value & mask));
    }
    return value & ~mask;
}

/* Value read: alpha bits saturated, with a warning when memory held any. */
u32 saturate_alpha(suite *s, u32 value, u32 mask)
{
    // Memory is expected to hold zero alpha here, as clear_alpha leaves it. With mask 0xF000,
    // 0x0123 reads as 0xF123 silently; 0x8123 gives the same result with a warning.
    if (0 != (value & mask) && do_warning(s, CONDITION_READ_ALPHA)) {
        warn(s, dsprintf(s, "Read unexpected alpha value (0x%x) from pixmap. Test may fail due to incorrect OS alpha "
                            "support",
                         value & mask));
    }
    return value | mask;
}

// Both tests run, so one call can report a wrong format and a bad size. The result is false even
// when the warning itself is suppressed. Passing guarantees the positive dimensions that clipping
// relies on.
bool check_pixmap(const pixmap_spec *ps, display_format format, const char *name)
{
    bool usable = true;
    if (ps->format != format) {
        if (do_warning(ps->test_suite, CONDITION_INCOMPATIBLE_FORMAT)) {
            warn(ps->test_suite, dsprintf(ps->test_suite, "%s: incompatible pixmap format (%d != %d)", name,
                                          (int)format, (int)ps->format));
        }
        usable = false;
    }
    if (ps->width <= 0 || ps->height <= 0) {
        if (do_warning(ps->test_suite, CONDITION_PIXMAP_BAD_SIZE)) {
            warn(ps->test_suite,
                 dsprintf(ps->test_suite, "%s: bad pixmap dimensions %d,%d", name, ps->width, ps->height));
        }
        usable = false;
    }
    return usable;
}

/* Clips the span [start, start + length) to [0, limit). The offset is the source position lined up
 * with the first visible pixel when the span is cut on the left, modulo `offset_limit`. */
void clip_fill(EGLint *start, EGLint *length, EGLint limit, EGLint *offset, EGLint offset_limit)
{
    internal_check(*length >= 0 && limit >= 0 && offset_limit > 0);
    const int64_t old_length = *length;
    // Worked in 64 bits because start plus length can exceed 32 bits, for example start 100 with
    // length 2147483647.
    int64_t s = *start;
    int64_t len = *length;
    int64_t off = 0;
    // For start -3, length 10, limit 5 and offset_limit 4, the offset is 3, the left cut leaves
    // start 0 and length 7, and the right cut leaves length 5.
    if (s < 0 && s != INT32_MIN) off = (-s) % offset_limit;
    // A span wholly to the right becomes empty at the limit: start 8 with limit 5 gives start 5,
    // length 0.
    if (s >= limit) {
        s = limit;
        len = 0;
    } else {
        if (s < 0) {
            // s is negative, so this removes the hidden part. A span wholly to the left, such as
            // start -10 with length 4, would reach -6 and is held at 0.
            len += s;
            if (len < 0) len = 0;
            s = 0;
        }
        if (s + len > limit) len = limit - s;
    }
    internal_check(off >= 0 && off < offset_limit && len >= 0 && len <= old_length && s >= 0 && s + len <= limit);
    *start = (EGLint)s;
    *length = (EGLint)len;
    if (NULL != offset) *offset = (EGLint)off;
}

// Turns an optional rectangle into one that lies inside the pixmap, plus the source position for
// its first visible pixel. False means nothing may be drawn; an empty result still returns true,
// and the callers' row loops then do nothing or touch no pixels.
bool clip_rect(pixmap_rect *out, const pixmap_spec *ps, const pixmap_rect *in, EGLint *src_x, EGLint *src_y,
               EGLint limit_x, EGLint limit_y, const char *name)
{
    // A null rectangle means the whole pixmap. No clipping is needed, as callers have already
    // passed the pixmap through check_pixmap.
    if (NULL == in) {
        out->x = 0;
        out->y = 0;
        out->width = ps->width;
        out->height = ps->height;
        *src_x = 0;
        *src_y = 0;
        return true;
    }
    // Rejected here because clip_fill aborts on a negative length, whereas a bad rectangle from a
    // test should only warn.
    if (in->width < 0 || in->height < 0) {
        if (do_warning(ps->test_suite, CONDITION_RECT_BAD_SIZE)) {
            warn(ps->test_suite,
                 dsprintf(ps->test_suite, "%s: bad rectangle dimensions %d,%d", name, in->width, in->height));
        }
        return false;
    }
    *out = *in;
    clip_fill(&out->x, &out->width, ps->width, src_x, limit_x);
    clip_fill(&out->y, &out->height, ps->height, src_y, limit_y);
    return true;
}

// The pitch counts bytes per row: x 3, y 2, pitch 64 and size 2 give offset 134. Coordinates are
// widened before multiplying, and callers must have checked or clipped them.
unsigned char *pixel_address(const pixmap_spec *ps, EGLint x, EGLint y, u32 size)
{
    return static_cast<unsigned char *>(ps->pixels) + (ptrdiff_t)y * ps->pitch + (ptrdiff_t)x * size;
}

// memcpy is used because a pixel address need not be aligned for its type. Values are in host byte
// order, and store mirrors this.
u32 load(const unsigned char *p, u32 size)
{
    switch (size) {
    case 1:
        return *p;
    case 2: {
        u16 v;
        memcpy(&v, p, 2);
        return v;
    }
    default: {
        u32 v;
        memcpy(&v, p, 4);
        return v;
    }
    }
}

void store(unsigned char *p, u32 size, u32 value)
{
    switch (size) {
    case 1:
        *p = (unsigned char)value;
        break;
    case 2: {
        u16 v = (u16)value;
        memcpy(p, &v, 2);
        break;
    }
    // Size 4 is the only other size in the layout table; callers turn size 0 into an abort before
    // they get here.
    default:
        memcpy(p, &value, 4);
        break;
    }
}

bool inside(const pixmap_spec *ps, EGLint x, EGLint y)
{
    return x >= 0 && y >= 0 && x < ps->width && y < ps->height;
}

} // namespace

EGLBoolean egl_helper_create_nativepixmap(suite *test_suite, u32 width, u32 height, display_format format,
                                          EGLNativePixmapType *pixmap)
{
    return egl_helper_create_nativepixmap_extended(test_suite, width, height, format,
                                                   EGL_OPENGL_ES_BIT | EGL_OPENVG_BIT | EGL_OPENGL_ES2_BIT, pixmap);
}

EGLBoolean egl_helper_create_nativepixmap_xsm(suite *test_suite, u32 width, u32 height, display_format format,
                                              EGLNativePixmapType *pixmap)
{
    return egl_helper_create_nativepixmap_xsm_extended(test_suite, width, height, format,
                                                       EGL_OPENGL_ES_BIT | EGL_OPENVG_BIT | EGL_OPENGL_ES2_BIT, pixmap);
}

u32 egl_helper_nativepixmap_get_pixel(const pixmap_spec *src, EGLint x, EGLint y, display_format format)
{
    require(src, "src");
    // A mismatched format, a bad size or a position outside the pixmap gives this marker value,
    // before the layout lookup that can abort.
    if (!check_pixmap(src, format, "egl_helper_nativepixmap_get_pixel") || !inside(src, x, y)) return 0xDEADC0DEu;
    u32 size = layout_size(src->format, OP_GET);
    if (0 == size) unsupported("( \"egl_helper_nativepixmap_get_pixel: unsupported display format: %d\", format )");
    return saturate_alpha(src->test_suite, load(pixel_address(src, x, y, size), size), dropped_alpha_mask(src));
}

void egl_helper_nativepixmap_write_pixel(const pixmap_spec *dst, EGLint x, EGLint y, u32 pixel_value,
                                         display_format format)
{
    require(dst, "dst");
    if (!check_pixmap(dst, format, "egl_helper_nativepixmap_write_pixel") || !inside(dst, x, y)) return;
    // Clearing comes before the store so that a pixmap without alpha holds zero in those bits,
    // which saturate_alpha expects when reading back.
    u32 value = clear_alpha(dst->test_suite, pixel_value, dropped_alpha_mask(dst));
    u32 size = layout_size(dst->format, OP_WRITE);
    if (0 == size) {
        unsupported("( \"egl_helper_nativepixmap_write_pixel: unsupported display format: %d\", format )");
    }
    store(pixel_address(dst, x, y, size), size, value);
}

void egl_helper_nativepixmap_plain_fill(const pixmap_spec *dst, const pixmap_rect *area, u32 pixel_value,
                                        display_format format)
{
    static const char name[] = "egl_helper_nativepixmap_plain_fill";
    require(dst, "dst");
    if (!check_pixmap(dst, format, name)) return;
    pixmap_rect r;
    EGLint ox = 0, oy = 0;
    // A plain fill has no source position, so an offset limit of 1 keeps both offsets at 0.
    if (!clip_rect(&r, dst, area, &ox, &oy, 1, 1, name)) return;
    u32 value = clear_alpha(dst->test_suite, pixel_value, dropped_alpha_mask(dst));
    for (EGLint row = 0; row < r.height; ++row) {
        // Looked up inside the loop, so an area clipped to no rows returns without reaching
        // unsupported().
        u32 size = layout_size(dst->format, OP_WRITE);
        if (0 == size) {
            unsupported("( \"egl_helper_nativepixmap_plain_fill: unsupported display format: %d\", format )");
        }
        unsigned char *p = pixel_address(dst, r.x, r.y + row, size);
        // One-byte pixels can be filled by memset, which repeats a single byte value; wider pixels
        // are stored one at a time.
        if (1 == size) {
            memset(p, (int)(value & 0xFFu), (size_t)r.width);
        } else {
            for (EGLint i = 0; i < r.width; ++i) store(p + (size_t)i * size, size, value);
        }
    }
}

// Tiles src over the area: source coordinates wrap at the source width and height, so a small
// source repeats across a larger area.
void egl_helper_nativepixmap_copy(const pixmap_spec *dst, const pixmap_rect *area, const pixmap_spec *src)
{
    static const char name[] = "egl_helper_nativepixmap_copy";
    require(dst, "dst");
    require(src, "src");
    // The formats are passed crosswise so that each pixmap is compared with the other and has its
    // own size checked. A positive source size is also needed as the offset limit in clip_fill.
    if (!check_pixmap(dst, src->format, name) || !check_pixmap(src, dst->format, name)) return;
    pixmap_rect r;
    EGLint src_x = 0, src_y = 0;
    if (!clip_rect(&r, dst, area, &src_x, &src_y, src->width, src->height, name)) return;
    const u32 src_mask = dropped_alpha_mask(src);
    const u32 dst_mask = dropped_alpha_mask(dst);
    EGLint sy = src_y;
    for (EGLint row = 0; row < r.height; ++row) {
        u32 size = layout_size(dst->format, OP_COPY);
        if (0 == size) unsupported("( \"egl_helper_nativepixmap_copy: unsupported display format: %d\", dst->format )");
        unsigned char *d = pixel_address(dst, r.x, r.y + row, size);
        EGLint sx = src_x;
        // With no alpha to adjust on either side, pixels can be copied as raw bytes in runs.
        if (0 == src_mask && 0 == dst_mask) {
            EGLint left = r.width;
            while (left > 0) {
                // Each run stops at the source's right edge. With source width 4, sx 3 and 6
                // pixels to copy, the runs are 1, 4 and 1 pixels.
                EGLint n = src->width - sx < left ? src->width - sx : left;
                memcpy(d, pixel_address(src, sx, sy, size), (size_t)n * size);
                d += (size_t)n * size;
                left -= n;
                sx = 0;
            }
        } else {
            for (EGLint i = 0; i < r.width; ++i) {
                // Alpha is made opaque for a source that drops it, then cleared for a destination
                // that drops it. From a source without alpha to a destination with it, pixels
                // therefore arrive opaque.
                u32 v = saturate_alpha(dst->test_suite, load(pixel_address(src, sx, sy, size), size), src_mask);
                store(d + (size_t)i * size, size, clear_alpha(dst->test_suite, v, dst_mask));
                if (++sx == src->width) sx = 0;
            }
        }
        // sy advances once per row and wraps, so the starting row found by clipping carries
        // through the vertical repeat.
        if (++sy == src->height) sy = 0;
    }
}

void egl_helper_nativepixmap_custom_fill(const pixmap_spec *dst, const pixmap_rect *area, const pixmap_fill *filler)
{
    static const char name[] = "egl_helper_nativepixmap_custom_fill";
    require(dst, "dst");
    require(filler, "filler");
    if (!check_pixmap(dst, filler->format, name)) return;
    pixmap_rect r;
    EGLint src_x = 0, src_y = 0;
    // INT32_MAX as the offset limit leaves ordinary offsets unwrapped, since the filler is a
    // function of position and not a tile of fixed size.
    if (!clip_rect(&r, dst, area, &src_x, &src_y, INT32_MAX, INT32_MAX, name)) return;
    const u32 dst_mask = dropped_alpha_mask(dst);
    for (EGLint fy = 0; fy < r.height; ++fy) {
        u32 size = layout_size(filler->format, OP_COPY);
        if (0 == size) {
            unsupported("( \"egl_helper_nativepixmap_custom_fill: unsupported display format: %d\", filler->format )");
        }
        unsigned char *d = pixel_address(dst, r.x, r.y + fy, size);
        for (EGLint fx = 0; fx < r.width; ++fx) {
            // Coordinates are relative to the area before clipping: with area x -3 the first
            // visible column asks for x 3, and with area x 5 it asks for 0. Cutting an area
            // therefore does not shift its pattern.
            u32 v = filler->get_pixel(filler->context, src_x + fx, src_y + fy);
            if (0 != dst_mask) v = clear_alpha(dst->test_suite, v, dst_mask);
            store(d + (size_t)fx * size, size, v);
        }
    }
}
