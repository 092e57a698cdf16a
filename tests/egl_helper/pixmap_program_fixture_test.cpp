// The pixmap helper test program's fixture factory with fixture indices from the command line.
#include <gtest/gtest.h>

#include <unistd.h>

#define main egl_helpers_pixmap_tests_main
#include "../../testbench/egl/egl_helpers_pixmap_tests.cpp"
#undef main

namespace {

/* "--fixture=-1" and friends give a negative index: it must be refused like one past the end,
 * not used to index the format and name tables. */
TEST(PixmapTestProgramDeathTest, NegativeFixtureIndexIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int index : {-1, -13, -14, -71}) {
        EXPECT_DEATH(
            {
                /* Internal checks print on standard output; death tests read standard error. */
                fflush(stdout);
                dup2(2, 1);
                mempool pool;
                ASSERT_EQ(MEM_OK, _test_mempool_init(&pool, 0));
                suite *s = create_suite(&pool, "egl_helper_nativepixmap", create_fixture, NULL, NULL);
                ASSERT_NE(nullptr, s);
                ASSERT_EQ(MEM_OK, _test_mempool_init(&s->fixture_pool, 0));
                s->fixture_index = index;
                create_fixture(s);
            },
            "Bad pixmap dimensions index")
            << "fixture index " << index;
    }
}

TEST(PixmapTestProgram, FixtureIndicesInRangeBuildTheirPixmaps)
{
    mempool pool;
    ASSERT_EQ(MEM_OK, _test_mempool_init(&pool, 0));
    suite *s = create_suite(&pool, "egl_helper_nativepixmap", create_fixture, NULL, NULL);
    ASSERT_NE(nullptr, s);
    for (int index : {0, 13, 69}) {
        ASSERT_EQ(MEM_OK, _test_mempool_init(&s->fixture_pool, 0));
        s->fixture_index = index;
        fixture *fix = static_cast<fixture *>(create_fixture(s));
        ASSERT_NE(nullptr, fix);
        EXPECT_EQ(pixmap_dims[index / 14].width, fix->ps.width);
        EXPECT_EQ(index % 7, fix->format_index);
        EXPECT_EQ(0, strncmp(s->fixture_name, fix->name, sizeof fix->name));
        _test_mempool_destroy(&s->fixture_pool);
    }
    _test_mempool_destroy(&pool);
}

/* A suite with a result set and its fixture 2 * 14 (13 x 7, ARGB8888, alpha
 * kept), on which the result checks run; released again at the end. */
struct checked_pixmap {
    mempool pool;
    bool pool_open = false, fixture_pool_open = false;
    result_set *results = nullptr;
    suite *s = nullptr;
    fixture *fix = nullptr;

    void open()
    {
        ASSERT_EQ(MEM_OK, _test_mempool_init(&pool, 0));
        pool_open = true;
        results = create_result_set(&pool);
        ASSERT_NE(nullptr, results);
        s = create_suite(&pool, "egl_helper_nativepixmap", create_fixture, NULL, results);
        ASSERT_NE(nullptr, s);
        ASSERT_EQ(MEM_OK, _test_mempool_init(&s->fixture_pool, 0));
        fixture_pool_open = true;
        s->fixture_index = 2 * 14;
        fix = static_cast<fixture *>(create_fixture(s));
        ASSERT_NE(nullptr, fix);
    }
    ~checked_pixmap()
    {
        if (fixture_pool_open) _test_mempool_destroy(&s->fixture_pool);
        if (results != nullptr) remove_result_set(results);
        if (pool_open) _test_mempool_destroy(&pool);
    }
};

/* The result check of the write, fill and copy tests must see a stray pixel also when the
 * rectangle under test is clipped away on both axes: the whole pixmap is then outside it. */
TEST(PixmapTestProgram, ResultCheckSeesStrayPixelsAroundAnEmptyTarget)
{
    checked_pixmap c;
    ASSERT_NO_FATAL_FAILURE(c.open());
    suite *s = c.s;
    fixture *fix = c.fix;
    u32 pattern[4] = {0x11223344u, 0x11223344u, 0x11223344u, 0x11223344u};
    const pixmap_spec expected = {s, fix->ps.format, pattern, 0, 1, INT32_MAX, EGL_TRUE, NULL};
    const EGLint w = fix->ps.width, h = fix->ps.height;
    const pixmap_rect outside[] = {
        {-10, -10, 5, 5},     /* left of and above the pixmap */
        {w + 3, h + 3, 2, 2}, /* right of and below it */
        {0, 0, 0, 0},         /* empty at the origin */
        {-3, 2, 2, -1},       /* negative height */
    };
    const struct {
        EGLint x, y;
    } strays[] = {{0, 0}, {w - 1, h - 1}, {w / 2, h / 2}};
    for (const pixmap_rect &area : outside) {
        clear_pixmap(fix, 0);
        EXPECT_EQ(EGL_TRUE, check_rect(s, fix, &area, 0, &expected)) << "clean pixmap, area x " << area.x;
        for (const auto &stray : strays) {
            clear_pixmap(fix, 0);
            row_start(fix, stray.y)[(size_t)stray.x * 4] = 0x5A;
            EXPECT_EQ(EGL_FALSE, check_rect(s, fix, &area, 0, &expected))
                << "stray byte at " << stray.x << "," << stray.y << ", area " << area.x << "," << area.y << " "
                << area.width << "x" << area.height;
        }
    }
}

/* The copy tests' result check must follow the source's repetition past its first period: a
 * copy that wraps to the wrong source column is wrong, however far right the wrap happens. */
TEST(PixmapTestProgram, CopyResultCheckFollowsTheTiledSource)
{
    checked_pixmap c;
    ASSERT_NO_FATAL_FAILURE(c.open());
    suite *s = c.s;
    fixture *fix = c.fix;
    /* A 4 x 2 source of distinct pixels; the area is cut by 3 columns and 1 row. */
    u32 source[2][4] = {{0x00010101u, 0x00020202u, 0x00030303u, 0x00040404u},
                        {0x00050505u, 0x00060606u, 0x00070707u, 0x00080808u}};
    const pixmap_spec src = {s, fix->ps.format, source, 4 * 4, 4, 2, EGL_TRUE, NULL};
    const pixmap_rect area = {-3, -1, 20, 10};
    const EGLint w = fix->ps.width, h = fix->ps.height;
    const auto fill = [&](EGLint wrap_column) {
        for (EGLint y = 0; y < h; ++y) {
            u32 *row = reinterpret_cast<u32 *>(row_start(fix, y));
            EGLint sx = 3;
            for (EGLint x = 0; x < w; ++x) {
                row[x] = source[(y + 1) % 2][sx];
                if (++sx == 4) sx = wrap_column;
            }
        }
    };
    fill(0);
    EXPECT_EQ(EGL_TRUE, check_copy_result(s, fix, &area, &src));
    fill(1);
    EXPECT_EQ(EGL_FALSE, check_copy_result(s, fix, &area, &src));
}

} // namespace
