// Tests of the native-pixmap pixel access without a window system: every fixture is a pixmap over
// memory the test owns, fenced by guard zones, in one of 7 layouts and 5 sizes, with or without a
// kept alpha channel. Each operation is driven over generated coordinates and rectangles and the
// whole pixmap is compared with what the operation must have produced.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "base/vora_debug.h"
#include "egl_helper.h"
#include "egl_helpers_pixmap_test_utils.h"
#include "framework_main.h"

namespace {

// One row of the layout table, and the source of the bit masks in these tests: create_fixture
// picks a row, format_of finds it again, and make_pixel_value and generate_pattern apply its
// masks. The former gives the value a read must return, the latter the bytes that must lie in
// memory. The two masks of a row do not overlap and together cover the whole pixel; a mask of 0
// means the layout lacks that part, like the alpha of RGB565 or the colour of A8.
struct pixel_format {
    display_format format;
    u32 bytes_per_pixel;
    u32 colour_mask;
    u32 alpha_mask;
};

// The position in this table is the format_index of a fixture and part of its fixture number, so
// reordering the rows renumbers the fixtures.
constexpr pixel_format pixel_formats[] = {
    {DISPLAY_FORMAT_ARGB8888, 4, 0x00FFFFFFu, 0xFF000000u}, {DISPLAY_FORMAT_RGB565, 2, 0xFFFFu, 0},
    {DISPLAY_FORMAT_ARGB4444, 2, 0x0FFFu, 0xF000u},         {DISPLAY_FORMAT_ARGB1555, 2, 0x7FFFu, 0x8000u},
    {DISPLAY_FORMAT_AL88, 2, 0x00FFu, 0xFF00u},             {DISPLAY_FORMAT_A8, 1, 0, 0xFFu},
    {DISPLAY_FORMAT_L8, 1, 0xFFu, 0},
};
// Must equal the row count of pixel_formats: it bounds the loops over the table and is part of the
// divisor that splits a fixture number.
constexpr int num_formats = 7;

struct dims {
    EGLint width;
    EGLint height;
};

// In the empty first size each coordinate lies outside the pixmap. The largest, 25x31, still fits
// into the 32x32 pattern.
constexpr dims pixmap_dims[] = {{0, 0}, {1, 1}, {13, 7}, {3, 17}, {25, 31}};
// 7 layouts * 2 alpha settings * 5 sizes. It has to follow a change of either table, since it is
// also the length of fixture_names.
constexpr int num_fixtures = 70;

// Masked to a layout it gives the pixel values: for ARGB4444 the low 16 bits 0xBABE split into
// colour 0xABE and alpha 0xB.
constexpr u32 test_seed = 0xABBABABEu;
// What a read must return for a position outside the pixmap or a format other than the pixmap's.
// It exceeds 0xFFFF, so no pixel of 1 or 2 bytes can equal it.
constexpr u32 bad_pixel = 0xDEADC0DEu;
// Not 0, so zeros written beyond the pixmap also show up in the guard zones.
constexpr unsigned char guard_byte = 0xA9;
// Counts the rows above and below the pixmap and, through the pitch, also the pixels to the right
// of each row.
constexpr EGLint guard_rows = 16;
// Has to stay at least as large as each pixmap side: check_rect compares a fill only as far as the
// expected content reaches.
constexpr EGLint pattern_size = 32;

// State of one test variant. buffer is the start of the whole allocation including the guards,
// while ps.pixels points guard_rows rows into it. Both blocks come from the fixture pool, so they
// are not freed one by one.
struct fixture {
    pixmap_spec ps;
    unsigned char *buffer;
    size_t buf_size;
    EGLint format_index;
    char name[65];
};

/* Fixture names outlive the fixture pool: results copy the name after the run. */
char fixture_names[num_fixtures][65];

// What one run feeds to the operation and expects from it: pixel_value or filler is the input, ps
// the content check_rect compares with and, for copies, the source too. If the pixmap drops alpha,
// the input has its alpha bits set while the expected content has them 0.
struct fill_test_context {
    pixmap_fill filler;
    pixmap_spec ps;
    u32 pixel_value;
};

// The suite holds the fixture untyped; the cast is valid because create_fixture is the constructor
// registered with this suite.
fixture *get_fixture(suite *test_suite)
{
    VORA_DEBUG_ASSERT_POINTER(test_suite);
    fixture *fix = static_cast<fixture *>(test_suite->fixture);
    VORA_DEBUG_ASSERT_POINTER(fix);
    return fix;
}

const pixel_format &format_of(const fixture *fix)
{
    VORA_DEBUG_ASSERT(fix->format_index >= 0 && fix->format_index < num_formats,
                      ("Bad format index %d", fix->format_index));
    return pixel_formats[fix->format_index];
}

// Length of a row whatever the sign of the pitch. Widening to 64 bits before the negation keeps
// INT_MIN from overflowing.
size_t row_bytes(const fixture *fix)
{
    return (size_t)(fix->ps.pitch < 0 ? -(int64_t)fix->ps.pitch : fix->ps.pitch);
}

// The value a read must return for v. With kept alpha all pixel bits survive; without it the alpha
// bits read as ones. For ARGB4444, 0xABBABABE gives 0xBABE in the first case and 0xFABE in the
// second.
u32 make_pixel_value(const fixture *fix, u32 v)
{
    const pixel_format &pf = format_of(fix);
    if (EGL_FALSE != fix->ps.alpha) return v & (pf.colour_mask | pf.alpha_mask);
    return (v & pf.colour_mask) | pf.alpha_mask;
}

// Stores in the byte order of the machine; memcpy makes no demand on the alignment of p. Bits of
// value above the pixel size are cut off.
void store_pixel(unsigned char *p, u32 size, u32 value)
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
    case 4:
        memcpy(p, &value, 4);
        break;
    default:
        VORA_DEBUG_ASSERT(0, ("Unrecognised pixel size: %u\n", size));
    }
}

// Inverse of store_pixel, extended with zeros to 32 bits.
u32 load_pixel(const unsigned char *p, u32 size)
{
    switch (size) {
    case 1:
        return *p;
    case 2: {
        u16 v;
        memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        u32 v;
        memcpy(&v, p, 4);
        return v;
    }
    default:
        VORA_DEBUG_ASSERT(0, ("Unrecognised pixel size: %u\n", size));
    }
    return 0;
}

/* The memory content a write or fill must leave: alpha bits 0 where alpha is dropped. */
void generate_pattern(const fixture *fix, void *buffer, int n, u32 seed, bool rotate)
{
    VORA_DEBUG_ASSERT_POINTER(buffer);
    const pixel_format &pf = format_of(fix);
    VORA_DEBUG_ASSERT(0 == ((uintptr_t)buffer % pf.bytes_per_pixel), ("Misaligned pixel buffer: %p\n", buffer));
    VORA_DEBUG_ASSERT(n >= 0, ("Bad no. of pixels: %d\n", n));
    // Unlike in make_pixel_value, dropped alpha bits are 0 here: the ARGB4444 value that reads as
    // 0xFABE lies in memory as 0x0ABE.
    const u32 mask = EGL_FALSE != fix->ps.alpha ? (pf.colour_mask | pf.alpha_mask) : pf.colour_mask;
    unsigned char *p = static_cast<unsigned char *>(buffer);
    for (int i = 0; i < n; ++i) {
        store_pixel(p + (size_t)i * pf.bytes_per_pixel, pf.bytes_per_pixel, seed & mask);
        // The unmasked seed turns right by one bit per pixel, so bits outside the mask move into
        // it later: 0xABBABABE is followed by 0x55DD5D5F. Without rotation all n pixels are equal.
        if (rotate) seed = (seed >> 1) | (seed << 31);
    }
}

void *create_fixture(suite *test_suite)
{
    VORA_DEBUG_ASSERT_POINTER(test_suite);
    const int index = test_suite->fixture_index;
    /* A negative index (from the command line) has no size: refused like one past the end. */
    const int size_index = index < 0 ? -1 : index / (2 * num_formats);
    // The number is split into size, alpha and layout. For 38, 38 / 14 = 2 selects 13x7; the
    // remainder 10 is not below 7, so alpha is dropped, and 10 % 7 = 3 selects ARGB1555.
    const int r = index % (2 * num_formats);
    VORA_DEBUG_ASSERT(size_index >= 0 && size_index <= 4, ("Bad pixmap dimensions index %d", size_index));
    fixture *fix = static_cast<fixture *>(_test_mempool_alloc(&test_suite->fixture_pool, sizeof(fixture)));
    if (NULL == fix) return NULL;
    memset(fix, 0, sizeof *fix);
    fix->format_index = r % num_formats;
    const pixel_format &pf = pixel_formats[fix->format_index];
    const dims &d = pixmap_dims[size_index];
    // Each row is 16 pixels longer than the pixmap, and 16 rows are added at both ends. Fixture 38
    // gets a pitch of (13 + 16) * 2 = 58 and a buffer of 58 * (7 + 32) = 2262 bytes.
    const EGLint pitch = (d.width + guard_rows) * (EGLint)pf.bytes_per_pixel;
    fix->buf_size = (size_t)pitch * (size_t)(d.height + 2 * guard_rows);
    fix->buffer = static_cast<unsigned char *>(_test_mempool_alloc(&test_suite->fixture_pool, fix->buf_size));
    if (NULL == fix->buffer) return NULL;
    fix->ps.test_suite = test_suite;
    fix->ps.format = pf.format;
    // Skips the front guard block, 16 * 58 = 928 bytes for fixture 38.
    fix->ps.pixels = fix->buffer + (size_t)guard_rows * (size_t)pitch;
    fix->ps.pitch = pitch;
    fix->ps.width = d.width;
    fix->ps.height = d.height;
    fix->ps.alpha = r < num_formats ? EGL_TRUE : EGL_FALSE;
    fix->ps.attachment = NULL;
    snprintf(fix->name, sizeof fix->name, "%d format:%d width:%d height:%d pitch:%d alpha:%s", index, (int)pf.format,
             d.width, d.height, pitch, EGL_FALSE != fix->ps.alpha ? "yes" : "no");
    // The suite gets this static copy instead of fix->name, which goes away with the fixture pool.
    // Valid numbers run from 0 to 69, so each variant has a slot of its own.
    char *stable = fixture_names[index % num_fixtures];
    memcpy(stable, fix->name, sizeof fix->name);
    set_fixture_name(test_suite, stable);
    return fix;
}

// The offset is computed in pointer width and with sign. y is not checked here; callers keep it
// inside the pixmap.
unsigned char *row_start(const fixture *fix, EGLint y)
{
    return static_cast<unsigned char *>(fix->ps.pixels) + (ptrdiff_t)y * fix->ps.pitch;
}

// The visible part of a row; the rest of row_bytes is the guard at its right end.
size_t pixmap_row_bytes(const fixture *fix)
{
    return (size_t)fix->ps.width * format_of(fix).bytes_per_pixel;
}

// Marks the memory around the pixmap and leaves the pixels alone. It has to run before the first
// operation of a test; later clears touch only visible pixels, so the marks stay valid. For an
// empty pixmap the front and back blocks cover the entire buffer.
void mark_guard_zones(fixture *fix)
{
    const size_t rb = row_bytes(fix);
    memset(fix->buffer, guard_byte, (size_t)guard_rows * rb);
    for (EGLint y = 0; y < fix->ps.height; ++y) {
        memset(row_start(fix, y) + pixmap_row_bytes(fix), guard_byte, rb - pixmap_row_bytes(fix));
    }
    // Offset of the first byte behind the front guard and the pixmap rows. For fixture 38 it is 23
    // * 58 = 1334, which leaves 928 bytes for the back guard.
    const size_t below = (size_t)(fix->ps.height + guard_rows) * rb;
    memset(fix->buffer + below, guard_byte, fix->buf_size - below);
}

// Counterpart of mark_guard_zones, run after the last operation of a test, so a message names the
// damaged zone but not the call that did it. The zones are tested one after the other, and damage
// in one does not hide damage in the next.
void check_guard_zones(suite *test_suite, fixture *fix)
{
    const size_t rb = row_bytes(fix);
    size_t n = check_bytes(fix->buffer, guard_byte, (size_t)guard_rows * rb);
    if (0 != n) fail(test_suite, dsprintf(test_suite, "%lu bytes of memory before pixmap are corrupted", (unsigned long)n));
    for (EGLint y = 0; y < fix->ps.height; ++y) {
        n = check_bytes(row_start(fix, y) + pixmap_row_bytes(fix), guard_byte, rb - pixmap_row_bytes(fix));
        if (0 != n) {
            fail(test_suite, dsprintf(test_suite, "%lu bytes of memory at end of row %d of pixmap are corrupted",
                                      (unsigned long)n, y));
            break;
        }
    }
    const size_t below = (size_t)(fix->ps.height + guard_rows) * rb;
    n = check_bytes(fix->buffer + below, guard_byte, fix->buf_size - below);
    if (0 != n) fail(test_suite, dsprintf(test_suite, "%lu bytes of memory after pixmap are corrupted", (unsigned long)n));
}

// Resets the pixels between operations but not the guard bytes to their right, so a stray write
// stays visible until the final guard check.
void clear_pixmap(fixture *fix, unsigned char value)
{
    for (EGLint y = 0; y < fix->ps.height; ++y) memset(row_start(fix, y), value, pixmap_row_bytes(fix));
}

// Stops at the first wrong row, which limits a bad rectangle to one message. The area must lie
// within the pixmap, so callers clip it beforehand.
EGLBoolean check_rect_plain(suite *test_suite, fixture *fix, const pixmap_rect *area, unsigned char value)
{
    VORA_DEBUG_ASSERT_POINTER(area);
    assert_rect_within_pixmap(area, &fix->ps);
    const u32 bpp = format_of(fix).bytes_per_pixel;
    for (EGLint r = 0; r < area->height; ++r) {
        size_t n = check_bytes(row_start(fix, area->y + r) + (size_t)area->x * bpp, value, (size_t)area->width * bpp);
        if (0 != n) {
            fail(test_suite,
                 dsprintf(test_suite, "%lu bytes of memory in row %d are wrong", (unsigned long)n, area->y + r));
            return EGL_FALSE;
        }
    }
    return EGL_TRUE;
}

// expected must already point at the pixel that belongs to the top left corner of area. With an
// exp_pitch of 0 each row is compared with the same expected row; the single-colour content is
// described that way.
EGLBoolean check_rect_pattern(suite *test_suite, fixture *fix, const pixmap_rect *area, const unsigned char *expected,
                              EGLint exp_pitch)
{
    VORA_DEBUG_ASSERT_POINTER(area);
    VORA_DEBUG_ASSERT_POINTER(expected);
    assert_rect_within_pixmap(area, &fix->ps);
    const u32 bpp = format_of(fix).bytes_per_pixel;
    for (EGLint r = 0; r < area->height; ++r) {
        size_t n = compare_bytes(row_start(fix, area->y + r) + (size_t)area->x * bpp,
                                 expected + (ptrdiff_t)r * exp_pitch, (size_t)area->width * bpp);
        if (0 != n) {
            fail(test_suite, dsprintf(test_suite, "%u bytes of memory in row %d are wrong", (unsigned)n, area->y + r));
            return EGL_FALSE;
        }
    }
    return EGL_TRUE;
}

/* Like check_rect_pattern, for a target filled by repeating the expected content in both directions
 * from (ex, ey) of it on: the expected rows and columns wrap to 0 at its width and height. */
EGLBoolean check_rect_tiled(suite *test_suite, fixture *fix, const pixmap_rect *area, const pixmap_spec *expected,
                            int64_t ex, int64_t ey)
{
    VORA_DEBUG_ASSERT_POINTER(area);
    // Both sizes are divisors in the wrap below.
    VORA_DEBUG_ASSERT(expected->width > 0, ("Bad expected width %d", expected->width));
    VORA_DEBUG_ASSERT(expected->height > 0, ("Bad expected height %d", expected->height));
    assert_rect_within_pixmap(area, &fix->ps);
    const u32 bpp = format_of(fix).bytes_per_pixel;
    const int64_t ew = expected->width, eh = expected->height;
    for (EGLint r = 0; r < area->height; ++r) {
        // With 32 expected rows and ey = 30, the target rows 0, 1 and 2 are compared with the
        // expected rows 30, 31 and 0.
        const unsigned char *erow =
            static_cast<const unsigned char *>(expected->pixels) + ((ey + r) % eh) * expected->pitch;
        const unsigned char *row = row_start(fix, area->y + r) + (size_t)area->x * bpp;
        size_t n = 0;
        // Splits the row wherever the source wraps. With ew = 32, ex = 40 and a width of 25 the
        // first span is 24 pixels from column 8 and the second 1 pixel from column 0. The loop
        // step resets col, so only the first span can start inside the source.
        for (int64_t done = 0, col = ex % ew; done < area->width; col = 0) {
            const int64_t span = ew - col < area->width - done ? ew - col : area->width - done;
            n += compare_bytes(row + (size_t)done * bpp, erow + (size_t)col * bpp, (size_t)span * bpp);
            done += span;
        }
        if (0 != n) {
            fail(test_suite, dsprintf(test_suite, "%u bytes of memory in row %d are wrong", (unsigned)n, area->y + r));
            return EGL_FALSE;
        }
    }
    return EGL_TRUE;
}

/* Clips one axis of the target like the pixel access does and moves the expected start along. */
void clip_target(int64_t *start, int64_t *length, int64_t *exp_start, int64_t *exp_length, int64_t limit)
{
    // What is cut off before 0 is skipped in the expected content too: start -3 with length 10
    // becomes start 0 with length 7, compared from expected position 3 on. In 64 bits the negation
    // of INT_MIN fits as well.
    if (*start < 0) {
        const int64_t cut = -*start;
        *exp_start += cut;
        *length = *length > cut ? *length - cut : 0;
        *exp_length = *exp_length > cut ? *exp_length - cut : 0;
        *start = 0;
    }
    // A target at or past the far edge becomes empty at the edge itself, so the parts that
    // check_rect derives from it still add up to the whole pixmap.
    if (*start >= limit) {
        *start = limit;
        *length = 0;
    } else if (*start + *length > limit) {
        *length = limit - *start;
    }
}

/* The oracle of the write, fill and copy tests: `out` outside the target, the expected content
 * (as far as it reaches) inside; with `tiled`, the expected content repeated over the whole
 * target, as a copy repeats its source. */
EGLBoolean check_rect(suite *test_suite, fixture *fix, const pixmap_rect *area, unsigned char out,
                      const pixmap_spec *expected, bool tiled = false)
{
    VORA_DEBUG_ASSERT_POINTER(expected);
    VORA_DEBUG_ASSERT(expected->width >= 0, ("Bad expected width %d", expected->width));
    VORA_DEBUG_ASSERT(expected->height >= 0, ("Bad expected height %d", expected->height));
    const int64_t pw = fix->ps.width, ph = fix->ps.height;
    // Without pixels there is nothing to compare; stray writes are left to the guard check.
    if (0 == pw || 0 == ph) return EGL_TRUE;
    // Held in 64 bits, since sums such as x + width can exceed EGLint. A NULL area keeps these
    // values and thus means the whole pixmap.
    int64_t tx = 0, ty = 0, tw = pw, th = ph, ex = 0, ey = 0, ew = expected->width, eh = expected->height;
    if (NULL != area) {
        tx = area->x;
        ty = area->y;
        // A negative size counts as empty, so the operation must then leave the pixmap untouched.
        tw = area->width < 0 ? 0 : area->width;
        th = area->height < 0 ? 0 : area->height;
        clip_target(&tx, &tw, &ex, &ew, pw);
        clip_target(&ty, &th, &ey, &eh, ph);
    }
    EGLBoolean ok = EGL_TRUE;
    /* Everything outside the target must hold `out`, also when the target is empty: a rectangle
     * clipped away entirely must leave the whole pixmap untouched. Empty parts are skipped: a
     * rectangle may not start on the far edge of the pixmap. */
    const int64_t parts[4][4] = {{0, 0, pw, ty}, {0, ty + th, pw, ph - ty - th}, {0, ty, tx, th},
                                 {tx + tw, ty, pw - tx - tw, th}};
    // The parts lie above, below, left and right of the target and do not overlap. For a 5x3
    // target at (2,1) in a 13x7 pixmap they hold 13, 39, 6 and 18 pixels, which with the 15 of the
    // target make up all 91.
    for (int i = 0; i < 4; ++i) {
        if (parts[i][2] <= 0 || parts[i][3] <= 0) continue;
        pixmap_rect part = {(EGLint)parts[i][0], (EGLint)parts[i][1], (EGLint)parts[i][2], (EGLint)parts[i][3]};
        if (!check_rect_plain(test_suite, fix, &part, out)) ok = EGL_FALSE;
    }
    // Repeated content has no end, so ew and eh play no part here: check_rect_tiled wraps at the
    // full size of the source.
    if (tiled) {
        if (tw > 0 && th > 0) {
            pixmap_rect target = {(EGLint)tx, (EGLint)ty, (EGLint)tw, (EGLint)th};
            if (!check_rect_tiled(test_suite, fix, &target, expected, ex, ey)) ok = EGL_FALSE;
        }
        return ok;
    }
    // Without tiling the comparison ends with the clipped target or the remaining expected
    // content, whichever is smaller. A target starting at x = -3 leaves 32 - 3 = 29 expected
    // columns, still more than the 25 of the widest pixmap.
    const int64_t cw = tw < ew ? tw : ew;
    const int64_t ch = th < eh ? th : eh;
    if (cw > 0 && ch > 0) {
        pixmap_rect compared = {(EGLint)tx, (EGLint)ty, (EGLint)cw, (EGLint)ch};
        // Skips the rows and columns that clipping cut off at the top and left. With a pitch of 0
        // the row term vanishes, so ey cannot lead out of the single expected row.
        const unsigned char *exp_pixels = static_cast<const unsigned char *>(expected->pixels) +
                                          ey * expected->pitch + ex * (int64_t)format_of(fix).bytes_per_pixel;
        if (!check_rect_pattern(test_suite, fix, &compared, exp_pixels, expected->pitch)) ok = EGL_FALSE;
    }
    return ok;
}

pixmap_rect whole(const fixture *fix)
{
    pixmap_rect r = {0, 0, fix->ps.width, fix->ps.height};
    return r;
}

/* ---- format tests ---- */

enum class op { get, write, plain_fill, copy, custom_fill };

u32 fixed_value(void *context, EGLint x, EGLint y)
{
    (void)x;
    (void)y;
    return *static_cast<const u32 *>(context);
}

// Runs one operation with each of the six layouts that are not the pixmap's own. All of them must
// be refused, also those with the same pixel size: a read returns bad_pixel, and the other
// operations leave the cleared pixels at 0.
void format_test(suite *test_suite, op operation)
{
    fixture *fix = get_fixture(test_suite);
    mark_guard_zones(fix);
    const pixmap_rect area = whole(fix);
    for (int f = 0; f < num_formats; ++f) {
        if (f == fix->format_index) continue;
        VORA_DEBUG_ASSERT(f < num_formats, ("bad format index %d", f));
        const pixel_format &pf = pixel_formats[f];
        clear_pixmap(fix, 0);
        // Not 0 in any layout, through the alpha bits or the colour bits of the seed, so it
        // differs from the cleared pixels.
        const u32 value = pf.alpha_mask | (pf.colour_mask & test_seed);
        switch (operation) {
        case op::get: {
            u32 v = egl_helper_nativepixmap_get_pixel(&fix->ps, 0, 0, pf.format);
            if (bad_pixel != v) {
                fatal(test_suite, dsprintf(test_suite, "Read pixel value 0x%x for format %d, expected 0x%x", v, f,
                                           bad_pixel));
                return;
            }
            // Leaves the switch and this pass of the loop: a read is judged by its return value
            // alone.
            continue;
        }
        case op::write:
            egl_helper_nativepixmap_write_pixel(&fix->ps, 0, 0, value, pf.format);
            break;
        case op::plain_fill:
            egl_helper_nativepixmap_plain_fill(&fix->ps, &area, value, pf.format);
            break;
        case op::copy: {
            u32 pixel = value;
            // A source of one pixel with pitch 0. As a copy repeats its source, an accepted format
            // would reach the whole area.
            pixmap_spec src = {test_suite, pf.format, &pixel, 0, 1, 1, EGL_TRUE, NULL};
            egl_helper_nativepixmap_copy(&fix->ps, &area, &src);
            break;
        }
        case op::custom_fill: {
            u32 fill_value = pf.colour_mask & test_seed;
            pixmap_fill filler = {pf.format, fixed_value, &fill_value};
            egl_helper_nativepixmap_custom_fill(&fix->ps, &area, &filler);
            break;
        }
        }
        // This break leaves the loop, not the switch: the first format that changes a pixel ends
        // the test, and the guard check still runs.
        if (!check_rect_plain(test_suite, fix, &area, 0)) break;
    }
    check_guard_zones(test_suite, fix);
}

void test_format_get_pixel(suite *s) { format_test(s, op::get); }
void test_format_write_pixel(suite *s) { format_test(s, op::write); }
void test_format_plain_fill(suite *s) { format_test(s, op::plain_fill); }
void test_format_copy(suite *s) { format_test(s, op::copy); }
void test_format_custom_fill(suite *s) { format_test(s, op::custom_fill); }

// Round trip in the pixmap's own format, each read following directly on its write. The values
// come from x + y, at most 24 + 30 = 54; make_pixel_value adds the alpha bits that a read must
// report when alpha is dropped.
void test_write_get_pixel(suite *test_suite)
{
    fixture *fix = get_fixture(test_suite);
    mark_guard_zones(fix);
    clear_pixmap(fix, 0);
    for (EGLint y = 0; y < fix->ps.height; ++y) {
        for (EGLint x = 0; x < fix->ps.width; ++x) {
            const u32 v = make_pixel_value(fix, (u32)(x + y));
            egl_helper_nativepixmap_write_pixel(&fix->ps, x, y, v, fix->ps.format);
            const u32 read = egl_helper_nativepixmap_get_pixel(&fix->ps, x, y, fix->ps.format);
            if (read != v) {
                fatal(test_suite, dsprintf(test_suite, "Read back pixel value 0x%x at [%d,%d], expected 0x%x", read, x,
                                           y, v));
                return;
            }
        }
    }
    check_guard_zones(test_suite, fix);
}

/* ---- generator-driven tests ---- */

struct op_context {
    suite *test_suite;
    fixture *fix;
    fill_test_context *ftc;
};

// Puts the pixel into memory directly instead of through write_pixel, so reading is tested on its
// own. If alpha is dropped, generate_pattern stores the alpha bits as 0 and the read has to return
// them as ones. Outside the pixmap nothing is stored and bad_pixel is expected.
EGLBoolean get_callback(void *context, EGLint x, EGLint y)
{
    op_context *c = static_cast<op_context *>(context);
    VORA_DEBUG_ASSERT_POINTER(c);
    fixture *fix = c->fix;
    clear_pixmap(fix, 0);
    u32 expected = bad_pixel;
    if (x >= 0 && y >= 0 && x < fix->ps.width && y < fix->ps.height) {
        expected = make_pixel_value(fix, test_seed);
        generate_pattern(fix, row_start(fix, y) + (size_t)x * format_of(fix).bytes_per_pixel, 1, expected, false);
    }
    const u32 read = egl_helper_nativepixmap_get_pixel(&fix->ps, x, y, fix->ps.format);
    if (read != expected) {
        fail(c->test_suite, dsprintf(c->test_suite, "Read pixel value 0x%x at [%d,%d], expected 0x%x", read, x, y,
                                     expected));
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

// Treats the write as a 1x1 fill, which covers both cases: a position inside may change just that
// pixel, and one outside is clipped to an empty target, so the whole pixmap must stay 0.
EGLBoolean write_callback(void *context, EGLint x, EGLint y)
{
    op_context *c = static_cast<op_context *>(context);
    VORA_DEBUG_ASSERT_POINTER(c);
    VORA_DEBUG_ASSERT_POINTER(c->ftc);
    clear_pixmap(c->fix, 0);
    egl_helper_nativepixmap_write_pixel(&c->fix->ps, x, y, c->ftc->pixel_value, c->fix->ps.format);
    const pixmap_rect area = {x, y, 1, 1};
    return check_rect(c->test_suite, c->fix, &area, 0, &c->ftc->ps);
}

// Clears first, because one pixmap serves all rectangles of a run. area is NULL in the null tests,
// which the check takes as the whole pixmap.
EGLBoolean plain_fill_callback(void *context, const pixmap_rect *area)
{
    op_context *c = static_cast<op_context *>(context);
    VORA_DEBUG_ASSERT_POINTER(c);
    VORA_DEBUG_ASSERT_POINTER(c->ftc);
    clear_pixmap(c->fix, 0);
    egl_helper_nativepixmap_plain_fill(&c->fix->ps, area, c->ftc->pixel_value, c->fix->ps.format);
    return check_rect(c->test_suite, c->fix, area, 0, &c->ftc->ps);
}

/* The result check of the copy tests: the source repeats over the whole target. */
EGLBoolean check_copy_result(suite *test_suite, fixture *fix, const pixmap_rect *area, const pixmap_spec *source)
{
    return check_rect(test_suite, fix, area, 0, source, true);
}

// The same description is the source of the copy and the expected content. It has the format and
// alpha setting of the pixmap, so the bytes can be compared directly.
EGLBoolean copy_callback(void *context, const pixmap_rect *area)
{
    op_context *c = static_cast<op_context *>(context);
    VORA_DEBUG_ASSERT_POINTER(c);
    VORA_DEBUG_ASSERT_POINTER(c->ftc);
    clear_pixmap(c->fix, 0);
    egl_helper_nativepixmap_copy(&c->fix->ps, area, &c->ftc->ps);
    return check_copy_result(c->test_suite, c->fix, area, &c->ftc->ps);
}

EGLBoolean custom_fill_callback(void *context, const pixmap_rect *area)
{
    op_context *c = static_cast<op_context *>(context);
    VORA_DEBUG_ASSERT_POINTER(c);
    VORA_DEBUG_ASSERT_POINTER(c->ftc);
    clear_pixmap(c->fix, 0);
    egl_helper_nativepixmap_custom_fill(&c->fix->ps, area, &c->ftc->filler);
    return check_rect(c->test_suite, c->fix, area, 0, &c->ftc->ps);
}

struct copy_filler_context {
    suite *test_suite;
    fixture *fix;
    const pixmap_spec *pattern;
};

// Coordinates must be relative to the unclipped rectangle, not to the pixmap: if it starts at x =
// -3, the first visible pixel has to be asked for as x = 3, which matches the shift made by
// clip_target. Negative coordinates are therefore reported as failures.
u32 copy_filler(void *context, EGLint x, EGLint y)
{
    copy_filler_context *c = static_cast<copy_filler_context *>(context);
    VORA_DEBUG_ASSERT_POINTER(c);
    if (x < 0) fail(c->test_suite, dsprintf(c->test_suite, "Bad x coordinate %d", x));
    if (y < 0) fail(c->test_suite, dsprintf(c->test_suite, "Bad y coordinate %d", y));
    const pixel_format &pf = format_of(c->fix);
    u32 value;
    if (x >= 0 && y >= 0 && x < pattern_size && y < pattern_size) {
        value = load_pixel(static_cast<const unsigned char *>(c->pattern->pixels) + (size_t)y * c->pattern->pitch +
                               (size_t)x * pf.bytes_per_pixel,
                           pf.bytes_per_pixel);
    } else {
        // A rectangle may reach beyond the pattern, where a load would run past the buffer, so a
        // fixed value is returned.
        value = (pf.colour_mask | pf.alpha_mask) & test_seed;
    }
    // The pattern holds these bits as 0. Setting them in the returned value leaves it to the fill
    // to drop them again, as the check expects 0 in memory.
    if (EGL_FALSE == c->fix->ps.alpha) value |= pf.alpha_mask;
    return value;
}

// Room for the largest pixel size, 32 * 32 * 4 = 4096 bytes. The words member gives the alignment
// that generate_pattern asserts.
union pattern_buffer {
    u32 words[pattern_size * pattern_size];
    unsigned char bytes[pattern_size * pattern_size * 4];
};

// Shared body of the coordinate tests. The generator gets the pixmap bounds and reports positions
// to callback; it has to be done with the context when it returns, since that lives in this stack
// frame. Only write tests need the expected content, so for reads ftc stays zeroed.
void run_coords(suite *test_suite, coord_generator *gen, coord_callback *callback, bool writes)
{
    fixture *fix = get_fixture(test_suite);
    mark_guard_zones(fix);
    u32 pixel = 0;
    fill_test_context ftc;
    memset(&ftc, 0, sizeof ftc);
    if (writes) {
        generate_pattern(fix, &pixel, 1, test_seed, false);
        // Pitch 0 lets the one stored pixel stand for all rows. The height of INT_MAX keeps the
        // expected content at least as tall as any target, also after clip_target has shortened
        // both.
        ftc.ps = {test_suite, fix->ps.format, &pixel, 0, 1, INT_MAX, fix->ps.alpha, NULL};
        ftc.pixel_value = make_pixel_value(fix, test_seed);
    }
    op_context c = {test_suite, fix, &ftc};
    const pixmap_rect box = whole(fix);
    gen(&box, callback, &c);
    check_guard_zones(test_suite, fix);
}

enum class fill_kind { plain, copy, custom };

// Shared body of the fill and copy tests. Without a generator the operation runs once with a NULL
// rectangle.
void run_rects(suite *test_suite, rect_generator *gen, fill_kind kind)
{
    fixture *fix = get_fixture(test_suite);
    mark_guard_zones(fix);
    const pixel_format &pf = format_of(fix);
    pattern_buffer pattern;
    fill_test_context ftc;
    memset(&ftc, 0, sizeof ftc);
    // Takes just the address of ftc.ps, which is filled in below, before the first callback runs.
    copy_filler_context cfc = {test_suite, fix, &ftc.ps};
    rect_callback *callback;
    if (fill_kind::plain == kind) {
        // One row of equal pixels; with pitch 0 it describes a single-colour area 32 pixels wide.
        generate_pattern(fix, pattern.words, pattern_size, test_seed, false);
        ftc.ps = {test_suite, fix->ps.format, pattern.words, 0, pattern_size, INT_MAX, fix->ps.alpha, NULL};
        ftc.pixel_value = make_pixel_value(fix, test_seed);
        callback = plain_fill_callback;
    } else {
        generate_pattern(fix, pattern.words, pattern_size * pattern_size, test_seed, true);
        // The rows are packed without padding, so the pitch is 128, 64 or 32 bytes depending on
        // the pixel size.
        ftc.ps = {test_suite,    fix->ps.format, pattern.words, (EGLint)(pattern_size * pf.bytes_per_pixel),
                  pattern_size, pattern_size,   fix->ps.alpha, NULL};
        ftc.filler = {fix->ps.format, copy_filler, &cfc};
        callback = fill_kind::copy == kind ? copy_callback : custom_fill_callback;
    }
    op_context c = {test_suite, fix, &ftc};
    if (NULL == gen) {
        callback(&c, NULL);
    } else {
        const pixmap_rect box = whole(fix);
        gen(&box, callback, &c);
    }
    check_guard_zones(test_suite, fix);
}

void test_simple_get_pixel(suite *s) { run_coords(s, gen_coords, get_callback, false); }
void test_simple_write_pixel(suite *s) { run_coords(s, gen_coords, write_callback, true); }
void test_simple_plain_fill(suite *s) { run_rects(s, gen_rects, fill_kind::plain); }
void test_simple_copy(suite *s) { run_rects(s, gen_rects, fill_kind::copy); }
void test_simple_custom_fill(suite *s) { run_rects(s, gen_rects, fill_kind::custom); }
void test_clipped_get_pixel(suite *s) { run_coords(s, gen_border_coords, get_callback, false); }
void test_clipped_write_pixel(suite *s) { run_coords(s, gen_border_coords, write_callback, true); }
void test_clipped_plain_fill(suite *s) { run_rects(s, gen_clipped_rects, fill_kind::plain); }
void test_clipped_copy(suite *s) { run_rects(s, gen_clipped_rects, fill_kind::copy); }
void test_clipped_custom_fill(suite *s) { run_rects(s, gen_clipped_rects, fill_kind::custom); }
void test_corner_get_pixel(suite *s) { run_coords(s, gen_cc_coords, get_callback, false); }
void test_corner_write_pixel(suite *s) { run_coords(s, gen_cc_coords, write_callback, true); }
void test_corner_plain_fill(suite *s) { run_rects(s, gen_cc_rects, fill_kind::plain); }
void test_corner_copy(suite *s) { run_rects(s, gen_cc_rects, fill_kind::copy); }
void test_corner_custom_fill(suite *s) { run_rects(s, gen_cc_rects, fill_kind::custom); }
void test_limits_plain_fill(suite *s) { run_rects(s, gen_crazy_rects, fill_kind::plain); }
void test_limits_copy(suite *s) { run_rects(s, gen_crazy_rects, fill_kind::copy); }
void test_limits_custom_fill(suite *s) { run_rects(s, gen_crazy_rects, fill_kind::custom); }
void test_null_plain_fill(suite *s) { run_rects(s, NULL, fill_kind::plain); }
void test_null_copy(suite *s) { run_rects(s, NULL, fill_kind::copy); }
void test_null_custom_fill(suite *s) { run_rects(s, NULL, fill_kind::custom); }

struct test_entry {
    const char *name;
    test_function body;
};

constexpr test_entry tests[] = {
    {"format_get_pixel", test_format_get_pixel},
    {"format_write_pixel", test_format_write_pixel},
    {"format_plain_fill", test_format_plain_fill},
    {"format_copy", test_format_copy},
    {"format_custom_fill", test_format_custom_fill},
    {"write_get_pixel", test_write_get_pixel},
    {"simple_get_pixel", test_simple_get_pixel},
    {"simple_write_pixel", test_simple_write_pixel},
    {"simple_plain_fill", test_simple_plain_fill},
    {"simple_copy", test_simple_copy},
    {"simple_custom_fill", test_simple_custom_fill},
    {"clipped_get_pixel", test_clipped_get_pixel},
    {"clipped_write_pixel", test_clipped_write_pixel},
    {"clipped_plain_fill", test_clipped_plain_fill},
    {"clipped_copy", test_clipped_copy},
    {"clipped_custom_fill", test_clipped_custom_fill},
    {"corner_get_pixel", test_corner_get_pixel},
    {"corner_write_pixel", test_corner_write_pixel},
    {"corner_plain_fill", test_corner_plain_fill},
    {"corner_copy", test_corner_copy},
    {"corner_custom_fill", test_corner_custom_fill},
    {"limits_plain_fill", test_limits_plain_fill},
    {"limits_copy", test_limits_copy},
    {"limits_custom_fill", test_limits_custom_fill},
    {"null_plain_fill", test_null_plain_fill},
    {"null_copy", test_null_copy},
    {"null_custom_fill", test_null_custom_fill},
};

// Returns 5 when the setup fails, otherwise the value of print_results. Each failure path releases
// what was created up to then, in reverse order.
int run_ehp_suite(int mask, test_specifier *test_spec)
{
    mempool pool;
    if (MEM_OK != _test_mempool_init(&pool, 0)) {
        _vora_sys_printf("Fatal error initializing memory pool\n");
        return 5;
    }
    result_set *results = create_result_set(&pool);
    if (NULL == results) {
        _vora_sys_printf("Fatal error creating result set\n");
        _test_mempool_destroy(&pool);
        return 5;
    }
    suite *s = create_suite(&pool, "egl_helper_nativepixmap", create_fixture, NULL, results);
    if (NULL == s) {
        _vora_sys_printf("Fatal error creating test suite\n");
        remove_result_set(results);
        _test_mempool_destroy(&pool);
        return 5;
    }
    set_fixture_variants(s, num_fixtures);
    for (const test_entry &t : tests) add_test(s, t.name, t.body);
    switch (test_spec->mode) {
    case MODE_EXECUTE:
        execute(s, test_spec);
        break;
    case MODE_LIST_SUITES:
    case MODE_LIST_TESTS:
    case MODE_LIST_FIXTURES:
        list(s, test_spec);
        break;
    default:
        _vora_sys_printf("Unrecognised test specifier mode %d\n", (int)test_spec->mode);
        break;
    }
    // The suite can go first, but results is still read by print_results, and the pool both were
    // created from has to be destroyed last.
    remove_suite(s);
    int worst = print_results(results, mask);
    remove_result_set(results);
    _test_mempool_destroy(&pool);
    return worst;
}

} // namespace

int main(int argc, char **argv)
{
    return test_main(run_ehp_suite, NULL, argc, argv);
}
