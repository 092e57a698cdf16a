// Utilities of the pixmap helper tests. Generator arithmetic runs in 64 bits, so boxes next to the
// integer limits never overflow.
#include "egl_helpers_pixmap_test_utils.h"

#include <stdint.h>

#include "base/vora_debug.h"

namespace {

// Carries the first corner of a rectangle from the outer coordinate walk to second_corner, which
// runs in the inner walk and calls the user's callback with the user's context.
struct gen_rects_context {
    const pixmap_rect *bbox;
    EGLint x;
    EGLint y;
    rect_callback *callback;
    void *context;
};

/* Sparse walk over [start, start + length) on one axis: offsets 0, 1, 3, 6, 10, 15, 16, ... */
struct sparse_axis {
    // The end is exclusive, and a step of 0 marks a walk that has not advanced yet.
    int64_t pos;
    int64_t end;
    int64_t step;
};

// Steps run from 1 to 5 and then start again at 1, which keeps large boxes affordable while still
// visiting neighbouring positions. A length of 5 visits offsets 0, 1 and 3.
void advance(sparse_axis *a)
{
    a->step = 0 == a->step ? 1 : a->step + 1;
    if (a->step > 5) a->step = 1;
    a->pos += a->step;
}

/* Sparse walk over a box given in 64 bits; the caller makes sure coordinates fit 32 bits. */
EGLBoolean walk(int64_t x, int64_t y, int64_t width, int64_t height, coord_callback *callback, void *context)
{
    // An axis of zero length yields no coordinates and the walk counts as complete. A callback
    // that returns EGL_FALSE ends the whole walk at once, and that result is passed up through the
    // generators.
    sparse_axis row = {y, y + height, 0};
    for (; row.pos < row.end; advance(&row)) {
        sparse_axis col = {x, x + width, 0};
        for (; col.pos < col.end; advance(&col)) {
            if (NULL != callback && EGL_FALSE == callback(context, (EGLint)col.pos, (EGLint)row.pos)) {
                return EGL_FALSE;
            }
        }
    }
    return EGL_TRUE;
}

/* Walk of the inclusive range [a, b] on both axes. */
EGLBoolean walk_range(int64_t ax, int64_t bx, int64_t ay, int64_t by, coord_callback *callback, void *context)
{
    // Both ends are included, so a range from 1 to 4 has length 4, and an end one below the start
    // gives an empty walk. Lengths are capped at INT32_MAX, since the full integer range would
    // have 2^32 positions.
    int64_t w = bx - ax + 1;
    int64_t h = by - ay + 1;
    if (w > INT32_MAX) w = INT32_MAX;
    if (h > INT32_MAX) h = INT32_MAX;
    return walk(ax, ay, w, h, callback, context);
}

struct frame {
    int64_t left, top, right, bottom;
};

// Gives the width of the border around a box, 16 on each side or less where the box is close to an
// integer limit. With x at INT32_MIN + 3 the left width is 3, so x - left never drops below
// INT32_MIN.
frame frame_widths(const pixmap_rect *b)
{
    frame f;
    f.left = (int64_t)b->x - INT32_MIN < 16 ? (int64_t)b->x - INT32_MIN : 16;
    f.top = (int64_t)b->y - INT32_MIN < 16 ? (int64_t)b->y - INT32_MIN : 16;
    int64_t r = (int64_t)INT32_MAX - ((int64_t)b->x + b->width);
    int64_t d = (int64_t)INT32_MAX - ((int64_t)b->y + b->height);
    f.right = r < 16 ? r : 16;
    f.bottom = d < 16 ? d : 16;
    return f;
}

/* Second corner: the rectangle from the context's first corner, when it is ordered and fits. */
EGLBoolean second_corner(void *context, EGLint x2, EGLint y2)
{
    gen_rects_context *grc = static_cast<gen_rects_context *>(context);
    VORA_DEBUG_ASSERT_POINTER(grc);
    int64_t w = (int64_t)x2 - grc->x;
    int64_t h = (int64_t)y2 - grc->y;
    // The second corner is exclusive, so (2, 3) and (5, 3) give width 3 and height 0, and empty
    // rectangles do reach the callback. An unusable pair returns EGL_TRUE because it is only
    // skipped; EGL_FALSE would stop the generator.
    if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX) return EGL_TRUE;
    if (NULL == grc->callback) return EGL_TRUE;
    pixmap_rect r = {grc->x, grc->y, (EGLint)w, (EGLint)h};
    return grc->callback(grc->context, &r);
}

void check_inside(const pixmap_rect *b, EGLint x, EGLint y)
{
    VORA_DEBUG_ASSERT(x >= b->x && (int64_t)x < (int64_t)b->x + b->width, ("Bad x %d", x));
    VORA_DEBUG_ASSERT(y >= b->y && (int64_t)y < (int64_t)b->y + b->height, ("Bad y %d", y));
}

EGLBoolean rects_first_corner(void *context, EGLint x, EGLint y)
{
    gen_rects_context *grc = static_cast<gen_rects_context *>(context);
    VORA_DEBUG_ASSERT_POINTER(grc);
    check_inside(grc->bbox, x, y);
    grc->x = x;
    grc->y = y;
    const pixmap_rect *b = grc->bbox;
    // Second corners run from the first corner up to and including the far edges, so no rectangle
    // leaves the box. In a box at 0 of width 4, the first corner x = 1 gives second corners 1, 2
    // and 4, hence widths 0, 1 and 3.
    return walk_range(x, (int64_t)b->x + b->width, y, (int64_t)b->y + b->height, second_corner, grc);
}

EGLBoolean clipped_first_corner(void *context, EGLint x, EGLint y)
{
    gen_rects_context *grc = static_cast<gen_rects_context *>(context);
    VORA_DEBUG_ASSERT_POINTER(grc);
    check_inside(grc->bbox, x, y);
    grc->x = x;
    grc->y = y;
    const pixmap_rect *b = grc->bbox;
    frame f = frame_widths(b);
    int64_t right = (int64_t)b->x + b->width;
    int64_t bottom = (int64_t)b->y + b->height;
    // First come second corners on or below the bottom edge, then those on or right of the right
    // edge. Both walks start on the edge itself, so rectangles that end exactly there are
    // included, and the two can overlap where y equals bottom.
    if (EGL_FALSE == walk_range(x, right + f.right, bottom, bottom + f.bottom, second_corner, grc)) return EGL_FALSE;
    return walk_range(right, right + f.right, y, bottom, second_corner, grc);
}

/* Phase 2 of the clipped rectangles: first corners around the box, second corners up to the far
 * edges of the box grown by its frame (held in the context's bbox). */
EGLBoolean expanded_first_corner(void *context, EGLint x, EGLint y)
{
    gen_rects_context *grc = static_cast<gen_rects_context *>(context);
    VORA_DEBUG_ASSERT_POINTER(grc);
    grc->x = x;
    grc->y = y;
    const pixmap_rect *b = grc->bbox;
    // There is no check_inside call here, because these first corners lie outside the original box
    // on purpose.
    return walk_range(x, (int64_t)b->x + b->width, y, (int64_t)b->y + b->height, second_corner, grc);
}

// Collects the values next to both edges and both integer limits, and returns how many there are.
// Edges 0 and 15 give 10 values: two at each limit, then -1, 0, 1 and 14, 15, 16. Duplicates are
// kept, so a box of width 1 lists its three values twice.
int cc_values(int64_t lo_edge, int64_t hi_edge, EGLint out[12])
{
    const int64_t values[4] = {INT32_MIN, lo_edge, hi_edge, INT32_MAX};
    int n = 0;
    for (int64_t v : values) {
        // An empty box at INT32_MIN has its high edge one below the limit, so the edge is clamped
        // before its neighbours are formed.
        if (v < INT32_MIN) v = INT32_MIN;
        if (v > INT32_MAX) v = INT32_MAX;
        for (int64_t d = -1; d <= 1; ++d) {
            int64_t c = v + d;
            if (c >= INT32_MIN && c <= INT32_MAX) out[n++] = (EGLint)c;
        }
    }
    return n;
}

struct cc_rects_context {
    gen_rects_context grc;
    pixmap_rect grown;
};

EGLBoolean cc_first_corner(void *context, EGLint x, EGLint y)
{
    cc_rects_context *c = static_cast<cc_rects_context *>(context);
    VORA_DEBUG_ASSERT_POINTER(c);
    c->grc.x = x;
    c->grc.y = y;
    // For each first corner all the corner-case values are tried again as second corners, this
    // time around the grown box. second_corner then drops the pairs that are out of order or too
    // large.
    return gen_cc_coords(&c->grown, second_corner, &c->grc);
}

} // namespace

// Counts the bytes that differ from the low 8 bits of value, so -1 compares against 255. A result
// of 0 means that all n bytes match, which also holds when n is 0.
size_t check_bytes(const void *mem, EGLint value, size_t n)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(mem);
    VORA_DEBUG_ASSERT_POINTER(bytes);
    size_t count = 0;
    for (size_t i = n; i > 0; --i) {
        if (bytes[i - 1] != (unsigned char)(value & 0xFF)) ++count;
    }
    return count;
}

size_t compare_bytes(const void *mem1, const void *mem2, size_t n)
{
    const unsigned char *bytes1 = static_cast<const unsigned char *>(mem1);
    const unsigned char *bytes2 = static_cast<const unsigned char *>(mem2);
    VORA_DEBUG_ASSERT_POINTER(bytes1);
    VORA_DEBUG_ASSERT_POINTER(bytes2);
    size_t count = 0;
    for (size_t i = n; i > 0; --i) {
        if (bytes1[i - 1] != bytes2[i - 1]) ++count;
    }
    return count;
}

void assert_rect_valid(const pixmap_rect *area)
{
    VORA_DEBUG_ASSERT_POINTER(area);
    VORA_DEBUG_ASSERT(area->width >= 0, ("Bad width %d", area->width));
    // The sum is formed in 64 bits, since in 32 bits an oversized rectangle could wrap around and
    // pass.
    VORA_DEBUG_ASSERT((int64_t)area->x + area->width <= INT32_MAX, ("Bad x %d", area->x));
    VORA_DEBUG_ASSERT(area->height >= 0, ("Bad height %d", area->height));
    VORA_DEBUG_ASSERT((int64_t)area->y + area->height <= INT32_MAX, ("Bad y %d", area->y));
}

void assert_rect_within_pixmap(const pixmap_rect *area, const pixmap_spec *pixmap)
{
    assert_rect_valid(area);
    VORA_DEBUG_ASSERT_POINTER(pixmap);
    VORA_DEBUG_ASSERT(pixmap->width >= 0, ("Bad pixmap width %d", pixmap->width));
    VORA_DEBUG_ASSERT(pixmap->height >= 0, ("Bad pixmap height %d", pixmap->height));
    // A pixmap of zero width lets any x that is not negative through here, but the next check then
    // leaves only x = 0 with width 0. For other pixmaps x must lie on a real column, even when the
    // area is empty.
    VORA_DEBUG_ASSERT(area->x >= 0 && (0 == pixmap->width || area->x < pixmap->width), ("Bad x %d", area->x));
    VORA_DEBUG_ASSERT((int64_t)area->x + area->width <= pixmap->width, ("Bad width %d", area->width));
    VORA_DEBUG_ASSERT(area->y >= 0 && (0 == pixmap->height || area->y < pixmap->height), ("Bad y %d", area->y));
    VORA_DEBUG_ASSERT((int64_t)area->y + area->height <= pixmap->height, ("Bad height %d", area->height));
}

EGLBoolean gen_coords(const pixmap_rect *bbox, coord_callback *callback, void *context)
{
    assert_rect_valid(bbox);
    return walk(bbox->x, bbox->y, bbox->width, bbox->height, callback, context);
}

EGLBoolean gen_cc_coords(const pixmap_rect *bbox, coord_callback *callback, void *context)
{
    assert_rect_valid(bbox);
    EGLint xs[12];
    EGLint ys[12];
    // The high edge is the last column inside the box, x + width - 1, so its neighbours fall on
    // both sides of the boundary.
    int nx = cc_values(bbox->x, (int64_t)bbox->x + bbox->width - 1, xs);
    int ny = cc_values(bbox->y, (int64_t)bbox->y + bbox->height - 1, ys);
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            if (NULL != callback && EGL_FALSE == callback(context, xs[i], ys[j])) return EGL_FALSE;
        }
    }
    return EGL_TRUE;
}

EGLBoolean gen_border_coords(const pixmap_rect *bbox, coord_callback *callback, void *context)
{
    assert_rect_valid(bbox);
    frame f = frame_widths(bbox);
    const int64_t x = bbox->x, y = bbox->y, w = bbox->width, h = bbox->height;
    // The bands above and below span the full width including the corners, while the side bands
    // have only the height of the box, so none overlap. A 16 by 16 box at the origin gets a top
    // band from (-16, -16), 48 wide and 16 high. The first band that is stopped ends the rest.
    return (walk(x - f.left, y - f.top, f.left + w + f.right, f.top, callback, context) &&
            walk(x - f.left, y + h, f.left + w + f.right, f.bottom, callback, context) &&
            walk(x - f.left, y, f.left, h, callback, context) && walk(x + w, y, f.right, h, callback, context))
               ? EGL_TRUE
               : EGL_FALSE;
}

EGLBoolean gen_rects(const pixmap_rect *bbox, rect_callback *callback, void *context)
{
    assert_rect_valid(bbox);
    if (0 == bbox->width || 0 == bbox->height) return EGL_TRUE;
    gen_rects_context grc = {bbox, 0, 0, callback, context};
    return gen_coords(bbox, rects_first_corner, &grc);
}

// Works in two phases: first corners inside the box whose rectangles reach its far edges or go
// past them, then first corners in the surrounding border. Some rectangles of the second phase may
// miss the box altogether.
EGLBoolean gen_clipped_rects(const pixmap_rect *bbox, rect_callback *callback, void *context)
{
    assert_rect_valid(bbox);
    gen_rects_context grc = {bbox, 0, 0, callback, context};
    if (EGL_FALSE == gen_coords(bbox, clipped_first_corner, &grc)) return EGL_FALSE;
    frame f = frame_widths(bbox);
    pixmap_rect expanded = {(EGLint)(bbox->x - f.left), (EGLint)(bbox->y - f.top),
                            (EGLint)(f.left + bbox->width + f.right), (EGLint)(f.top + bbox->height + f.bottom)};
    gen_rects_context outer = {&expanded, 0, 0, callback, context};
    return gen_border_coords(bbox, expanded_first_corner, &outer);
}

EGLBoolean gen_cc_rects(const pixmap_rect *bbox, rect_callback *callback, void *context)
{
    assert_rect_valid(bbox);
    cc_rects_context c;
    c.grc = {bbox, 0, 0, callback, context};
    // Second corners are exclusive, so the box is widened by one to move its high edge from the
    // last column to the far edge. For x = 0 and width 16 that edge goes from 15 to 16, which
    // makes the rectangle filling the whole box a central case.
    c.grown = *bbox;
    /* One more column and row, unless the box already reaches the largest integer on that axis. */
    if (INT32_MAX != c.grown.width && (int64_t)c.grown.x + c.grown.width < INT32_MAX) c.grown.width += 1;
    if (INT32_MAX != c.grown.height && (int64_t)c.grown.y + c.grown.height < INT32_MAX) c.grown.height += 1;
    return gen_cc_coords(bbox, cc_first_corner, &c);
}

EGLBoolean gen_crazy_rects(const pixmap_rect *bbox, rect_callback *callback, void *context)
{
    (void)bbox;
    // Every combination of the three values for x, y, width and height gives 81 rectangles,
    // including negative sizes and sums that do not fit an integer. They are passed on unchecked
    // and do not depend on the box.
    static constexpr EGLint values[3] = {INT32_MIN, 0, INT32_MAX};
    for (EGLint y : values) {
        for (EGLint x : values) {
            for (EGLint h : values) {
                for (EGLint w : values) {
                    pixmap_rect r = {x, y, w, h};
                    if (NULL != callback && EGL_FALSE == callback(context, &r)) return EGL_FALSE;
                }
            }
        }
    }
    return EGL_TRUE;
}
