// Pixel access on pixmaps over test memory: alpha emulation, warnings, clipping and tiling,
// including rectangles at the integer limits; and the generators that drive the pixmap tests.
#include <gtest/gtest.h>

#include <limits.h>

#include <utility>
#include <vector>

#include "egl_helper.h"
#include "egl_helpers_pixmap_test_utils.h"
#include "test_support.h"

namespace {

/* A fresh fixture index per use, so the process-wide warning filter starts afresh. */
void fresh_filter(suite *s)
{
    // Tests that count warnings call this first. Under an index used before, a warning that was
    // already given could be filtered out and the count would fall short.
    static int32_t next = 1000;
    s->fixture_index = next++;
}

// The array's dimensions supply the width, height and pitch, with rows packed tightly: four u16
// pixels give a pitch of 8 bytes. The result points into the caller's array and does not own it,
// so the array must outlive it.
template <typename T, int W, int H>
pixmap_spec spec_over(suite *s, T (&pixels)[H][W], display_format format, EGLBoolean alpha)
{
    pixmap_spec ps = {s, format, pixels, (EGLint)(W * sizeof(T)), W, H, alpha, NULL};
    return ps;
}

TEST(PixelAccess, DroppedAlphaReadsOpaqueAndWarnsOnce)
{
    recording_suite rs;
    fresh_filter(rs.get());
    // With alpha switched off, a read returns 0xFF as alpha whatever is stored. The first pixel
    // has the expected stored alpha of 0; the second holds 1, which causes the warning.
    u32 mem[1][2] = {{0x00FFFFFFu, 0x01123456u}};
    pixmap_spec ps = spec_over(rs.get(), mem, DISPLAY_FORMAT_ARGB8888, EGL_FALSE);
    EXPECT_EQ(0xFFFFFFFFu, egl_helper_nativepixmap_get_pixel(&ps, 0, 0, DISPLAY_FORMAT_ARGB8888));
    EXPECT_TRUE(rs.messages(result_status_warn).empty());
    EXPECT_EQ(0xFF123456u, egl_helper_nativepixmap_get_pixel(&ps, 1, 0, DISPLAY_FORMAT_ARGB8888));
    // The same read again returns the same value, but its warning is filtered, so one message is
    // expected in all.
    EXPECT_EQ(0xFF123456u, egl_helper_nativepixmap_get_pixel(&ps, 1, 0, DISPLAY_FORMAT_ARGB8888));
    std::vector<std::string> warns = rs.messages(result_status_warn);
    ASSERT_EQ(1u, warns.size());
    EXPECT_EQ("Read unexpected alpha value (0x1000000) from pixmap. Test may fail due to incorrect OS alpha support",
              warns[0]);

    // An opaque write is normal without alpha support: the alpha byte is stored as 0 and no
    // warning is added.
    egl_helper_nativepixmap_write_pixel(&ps, 0, 0, 0xFF000000u, DISPLAY_FORMAT_ARGB8888);
    EXPECT_EQ(0u, mem[0][0]);
    EXPECT_EQ(1u, rs.messages(result_status_warn).size());
    // Alpha 0x80 cannot be kept, so only the colour is stored. The warning for writes is separate
    // from the one for reads and is not silenced by it.
    egl_helper_nativepixmap_write_pixel(&ps, 0, 0, 0x80ABCDEFu, DISPLAY_FORMAT_ARGB8888);
    EXPECT_EQ(0x00ABCDEFu, mem[0][0]);
    ASSERT_EQ(2u, rs.messages(result_status_warn).size());
    EXPECT_EQ(0u, rs.messages(result_status_warn)[1].find("Attempted to write alpha value (0x80000000)"));
}

TEST(PixelAccess, FormatMismatchAndBadRectanglesDoNothing)
{
    recording_suite rs;
    fresh_filter(rs.get());
    u16 mem[2][2] = {{1, 2}, {3, 4}};
    pixmap_spec ps = spec_over(rs.get(), mem, DISPLAY_FORMAT_RGB565, EGL_TRUE);
    // Three mismatched reads give one warning, which together with the one for the bad rectangle
    // makes the two expected below.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0xDEADC0DEu, egl_helper_nativepixmap_get_pixel(&ps, 0, 0, DISPLAY_FORMAT_ARGB4444));
    }
    pixmap_rect bad = {0, 0, -1, 1};
    egl_helper_nativepixmap_plain_fill(&ps, &bad, 9, DISPLAY_FORMAT_RGB565);
    EXPECT_EQ(1, mem[0][0]);
    std::vector<std::string> warns = rs.messages(result_status_warn);
    ASSERT_EQ(2u, warns.size());
    EXPECT_EQ("egl_helper_nativepixmap_get_pixel: incompatible pixmap format (3 != 1)", warns[0]);
    EXPECT_EQ("egl_helper_nativepixmap_plain_fill: bad rectangle dimensions -1,1", warns[1]);
    // Coordinates outside the 2 by 2 pixmap give the same marker as a format mismatch. It is wider
    // than 16 bits, so it cannot be confused with a real RGB565 pixel.
    EXPECT_EQ(0xDEADC0DEu, egl_helper_nativepixmap_get_pixel(&ps, 2, 0, DISPLAY_FORMAT_RGB565));
    EXPECT_EQ(0xDEADC0DEu, egl_helper_nativepixmap_get_pixel(&ps, 0, -1, DISPLAY_FORMAT_RGB565));
}

TEST(PixelAccess, PlainFillClipsIncludingIntegerLimits)
{
    u8 mem[3][3] = {};
    pixmap_spec ps = spec_over<u8, 3, 3>(NULL, mem, DISPLAY_FORMAT_L8, EGL_TRUE);
    // The rectangle spans -5 up to but not including 5 on both axes, so clipping leaves the whole
    // pixmap.
    pixmap_rect r = {-5, -5, 10, 10};
    egl_helper_nativepixmap_plain_fill(&ps, &r, 7, DISPLAY_FORMAT_L8);
    for (auto &row : mem) {
        for (u8 v : row) EXPECT_EQ(7, v);
    }
    // Each rectangle misses the pixmap. INT_MIN + INT_MAX is -1 and -INT_MAX + INT_MAX is 0, so
    // those right edges, which are exclusive, stop before column 0. INT_MAX + INT_MAX does not fit
    // an int, so a plain sum for the edge would overflow.
    const pixmap_rect nothing[] = {{3, 0, 1, 1},
                                   {INT_MIN, 0, INT_MAX, 3},
                                   {INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX},
                                   {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
                                   {-INT_MAX, 0, INT_MAX, 3}};
    for (const pixmap_rect &n : nothing) {
        egl_helper_nativepixmap_plain_fill(&ps, &n, 1, DISPLAY_FORMAT_L8);
        EXPECT_EQ(7, mem[0][0]);
        EXPECT_EQ(7, mem[2][2]);
    }
    // The right edge is -INT_MAX + 2 + INT_MAX = 2, so only columns 0 and 1 of the last row are
    // filled.
    pixmap_rect last = {-INT_MAX + 2, 2, INT_MAX, 1};
    egl_helper_nativepixmap_plain_fill(&ps, &last, 1, DISPLAY_FORMAT_L8);
    EXPECT_EQ(1, mem[2][0]);
    EXPECT_EQ(1, mem[2][1]);
    EXPECT_EQ(7, mem[2][2]);
}

TEST(PixelAccess, CopyTilesTheSourceFromTheCutOffset)
{
    u16 src_mem[2][4] = {{10, 11, 12, 13}, {20, 21, 22, 23}};
    pixmap_spec src = spec_over<u16, 4, 2>(NULL, src_mem, DISPLAY_FORMAT_ARGB4444, EGL_TRUE);
    u16 dst_mem[3][5] = {};
    pixmap_spec dst = spec_over<u16, 5, 3>(NULL, dst_mem, DISPLAY_FORMAT_ARGB4444, EGL_TRUE);
    // A null rectangle means the whole destination. The source repeats past its size: column 4
    // takes source column 4 % 4 = 0, and row 2 takes row 0.
    egl_helper_nativepixmap_copy(&dst, NULL, &src);
    const u16 tiled[3][5] = {{10, 11, 12, 13, 10}, {20, 21, 22, 23, 20}, {10, 11, 12, 13, 10}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) EXPECT_EQ(tiled[y][x], dst_mem[y][x]) << x << "," << y;
    }
    // Clipping removes 3 columns and 1 row, but tiling still counts from the unclipped corner.
    // Destination (0,0) is therefore area position (3,1), source value 23; (1,0) wraps to column 0
    // and gives 20; (0,1) wraps to row 0 and gives 13.
    pixmap_rect cut = {-3, -1, 8, 4};
    egl_helper_nativepixmap_copy(&dst, &cut, &src);
    EXPECT_EQ(23, dst_mem[0][0]);
    EXPECT_EQ(20, dst_mem[0][1]);
    EXPECT_EQ(13, dst_mem[1][0]);
}

// This fill callback logs the coordinates it is given through the context pointer; the colour it
// returns plays no part in the check.
u32 record_coordinates(void *context, EGLint x, EGLint y)
{
    auto *seen = static_cast<std::vector<std::pair<EGLint, EGLint>> *>(context);
    seen->push_back({x, y});
    return 0;
}

TEST(PixelAccess, CustomFillSeesCoordinatesFromTheAreaCorner)
{
    u8 mem[2][2] = {};
    pixmap_spec ps = spec_over<u8, 2, 2>(NULL, mem, DISPLAY_FORMAT_A8, EGL_TRUE);
    std::vector<std::pair<EGLint, EGLint>> seen;
    pixmap_fill filler = {DISPLAY_FORMAT_A8, record_coordinates, &seen};
    // Columns 0 and 1 of the pixmap are columns 3 and 4 of the area, and rows 0 and 1 are its rows
    // 1 and 2. The callback sees area coordinates, row by row, for visible pixels only.
    pixmap_rect r = {-3, -1, 5, 3};
    egl_helper_nativepixmap_custom_fill(&ps, &r, &filler);
    const std::vector<std::pair<EGLint, EGLint>> wanted = {{3, 1}, {4, 1}, {3, 2}, {4, 2}};
    EXPECT_EQ(wanted, seen);
    seen.clear();
    pixmap_rect far = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    egl_helper_nativepixmap_custom_fill(&ps, &far, &filler);
    EXPECT_TRUE(seen.empty());
}

// One record serves both callbacks below, so coordinate and rectangle generators can be checked
// alike. The default stop_after is so large that a walk is not cut short.
struct collected {
    std::vector<std::pair<EGLint, EGLint>> coords;
    std::vector<pixmap_rect> rects;
    size_t stop_after = SIZE_MAX;
};

EGLBoolean collect_coord(void *context, EGLint x, EGLint y)
{
    collected *c = static_cast<collected *>(context);
    c->coords.push_back({x, y});
    // The item is stored before the limit is tested, so a limit of 1 keeps one entry and then asks
    // the generator to stop.
    return c->coords.size() >= c->stop_after ? EGL_FALSE : EGL_TRUE;
}

EGLBoolean collect_rect(void *context, const pixmap_rect *area)
{
    collected *c = static_cast<collected *>(context);
    c->rects.push_back(*area);
    return c->rects.size() >= c->stop_after ? EGL_FALSE : EGL_TRUE;
}

TEST(Generators, SparseWalk)
{
    collected c;
    const pixmap_rect box = {0, 0, 25, 31};
    EXPECT_EQ(EGL_TRUE, gen_coords(&box, collect_coord, &c));
    // Nine columns times eleven rows make 99 points.
    EXPECT_EQ(99u, c.coords.size());
    std::vector<EGLint> columns, rows;
    for (auto &p : c.coords) {
        if (p.second == 0) columns.push_back(p.first);
        if (p.first == 0) rows.push_back(p.second);
    }
    // The steps grow 1, 2, 3, 4, 5 and then start again at 1. After 21 the next column would be
    // 25, outside the width; the rows go on to 25 and 30, as the height is 31.
    EXPECT_EQ((std::vector<EGLint>{0, 1, 3, 6, 10, 15, 16, 18, 21}), columns);
    EXPECT_EQ((std::vector<EGLint>{0, 1, 3, 6, 10, 15, 16, 18, 21, 25, 30}), rows);
    collected empty;
    const pixmap_rect flat = {0, 0, 0, 5};
    // An empty box counts as a completed walk, whereas a callback that stops the walk makes the
    // generator return EGL_FALSE.
    EXPECT_EQ(EGL_TRUE, gen_coords(&flat, collect_coord, &empty));
    EXPECT_TRUE(empty.coords.empty());
    collected first;
    first.stop_after = 1;
    EXPECT_EQ(EGL_FALSE, gen_coords(&box, collect_coord, &first));
    EXPECT_EQ(1u, first.coords.size());
    /* A walk that ends at the largest integer never steps past it. */
    collected edge;
    // The exclusive end is INT_MAX. The walk visits INT_MAX - 3 and INT_MAX - 2, and the next step
    // of 2 would land on the end itself.
    const pixmap_rect top = {INT_MAX - 3, 0, 3, 1};
    EXPECT_EQ(EGL_TRUE, gen_coords(&top, collect_coord, &edge));
    EXPECT_EQ(2u, edge.coords.size());
}

TEST(Generators, CornerCasesAndFrame)
{
    collected c;
    const pixmap_rect zero = {0, 0, 0, 0};
    EXPECT_EQ(EGL_TRUE, gen_cc_coords(&zero, collect_coord, &c));
    ASSERT_EQ(100u, c.coords.size());
    // Ten x values are combined with ten y values, x changing fastest. For a zero-width box the
    // values around the near edge are -1, 0, 1 and those around the last column are -2, -1, 0; the
    // repeats are kept, which is why 100 points come out.
    const std::vector<EGLint> xs = {INT_MIN, INT_MIN + 1, -1, 0, 1, -2, -1, 0, INT_MAX - 1, INT_MAX};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(xs[i], c.coords[i].first);

    collected f;
    const pixmap_rect one = {0, 0, 1, 1};
    EXPECT_EQ(EGL_TRUE, gen_border_coords(&one, collect_coord, &f));
    ASSERT_FALSE(f.coords.empty());
    EXPECT_EQ(std::make_pair(-16, -16), f.coords.front());
    bool bottom_start = false;
    for (auto &p : f.coords) {
        // The frame reaches 16 pixels out from the single box pixel on each side, and the box
        // itself is left out.
        EXPECT_TRUE(p.first >= -16 && p.first <= 16 && p.second >= -16 && p.second <= 16);
        EXPECT_FALSE(p.first == 0 && p.second == 0);
        // This point is the left end of the first row under the box, so finding it shows that the
        // lower part of the frame starts at the outer left edge.
        if (p == std::make_pair(-16, 1)) bottom_start = true;
    }
    EXPECT_TRUE(bottom_start);

    /* Frames next to the integer limits shrink instead of overflowing. */
    collected lim;
    // Only two columns remain to the left of this box, so going the usual 16 out would pass
    // INT_MIN.
    const pixmap_rect corner = {INT_MIN + 2, INT_MAX - 3, 1, 1};
    EXPECT_EQ(EGL_TRUE, gen_border_coords(&corner, collect_coord, &lim));
    for (auto &p : lim.coords) EXPECT_GE(p.first, INT_MIN);
}

TEST(Generators, Rectangles)
{
    collected c;
    const pixmap_rect one = {0, 0, 1, 1};
    EXPECT_EQ(EGL_TRUE, gen_rects(&one, collect_rect, &c));
    ASSERT_EQ(4u, c.rects.size());
    // Widths 0 and 1 combine with heights 0 and 1, width changing fastest, so empty rectangles are
    // part of the sequence. Only the last two numbers of each row are compared.
    const EGLint wanted[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(wanted[i][2], c.rects[i].width);
        EXPECT_EQ(wanted[i][3], c.rects[i].height);
    }
    collected crazy;
    EXPECT_EQ(EGL_TRUE, gen_crazy_rects(NULL, collect_rect, &crazy));
    EXPECT_EQ(81u, crazy.rects.size());
    collected cc;
    const pixmap_rect box = {0, 0, 3, 2};
    EXPECT_EQ(EGL_TRUE, gen_cc_rects(&box, collect_rect, &cc));
    // Both generators append to the same record, so the size check below covers their combined
    // output.
    EXPECT_EQ(EGL_TRUE, gen_clipped_rects(&box, collect_rect, &cc));
    for (const pixmap_rect &r : cc.rects) {
        EXPECT_GE(r.width, 0);
        EXPECT_GE(r.height, 0);
    }
    collected stop;
    stop.stop_after = 1;
    EXPECT_EQ(EGL_FALSE, gen_clipped_rects(&box, collect_rect, &stop));
    EXPECT_EQ(1u, stop.rects.size());
}

TEST(ByteChecks, CountDifferences)
{
    const unsigned char a[4] = {1, 2, 3, 4};
    const unsigned char b[4] = {1, 0, 3, 0};
    EXPECT_EQ(2u, compare_bytes(a, b, 4));
    // The expected value is cut to one byte, so 0x101 compares as 1; only the first of the four
    // bytes matches and three differ.
    EXPECT_EQ(3u, check_bytes(a, 0x101, 4));
    EXPECT_EQ(0u, check_bytes(a, 0, 0));
}

/* Boxes whose far edges sit at the largest integer, or whose size is the largest integer, are valid;
 * their corner-case rectangles must come out without the generator tripping its own rectangle check. */
TEST(Generators, CornerCaseRectanglesOfBoxesAtTheIntegerLimits)
{
    // The first box ends exactly at INT_MAX on both axes, and the second has the largest size but
    // starts at -5, so it ends at INT_MAX - 5.
    const pixmap_rect boxes[] = {{INT_MAX - 1, INT_MAX - 1, 1, 1}, {-5, -5, INT_MAX, INT_MAX}};
    for (const pixmap_rect &box : boxes) {
        collected c;
        EXPECT_EQ(EGL_TRUE, gen_cc_rects(&box, collect_rect, &c));
        bool from_corner = false;
        for (const pixmap_rect &r : c.rects) {
            // The sum is made in a wider type so that the check itself cannot overflow.
            EXPECT_LE((long long)r.x + r.width, (long long)INT_MAX);
            EXPECT_LE((long long)r.y + r.height, (long long)INT_MAX);
            // At least one non-empty rectangle must start at the box's own corner; without this, a
            // generator that produced nothing would pass.
            if (r.x == box.x && r.y == box.y && r.width >= 1 && r.height >= 1) from_corner = true;
        }
        EXPECT_TRUE(from_corner) << box.x;
    }
}

} // namespace
