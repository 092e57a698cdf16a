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

} // namespace
