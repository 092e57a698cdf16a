// Configurations of an initialised display: listing, choosing with the attribute parser, filter and
// sort order, and attribute queries.
#include <stdint.h>

#include <vector>

#include "egl/egl_common.h"
#include "egl_test_support.h"

namespace {

using egl_test::memory_display;
using egl_test::run_in_child;

// Checks the display's five configurations through listing, choosing and attribute queries, on
// success and on refusal. Handles are turned into EGL_CONFIG_ID values by this helper, and choose
// builds on it to give the ordered ids for an attribute list, so that expected results can be
// written as plain id lists. Each test runs its body through run_in_child and takes its display
// from memory_display, except that the listing test first tries a display that is not yet
// initialised. The choosing and query tests are mostly tables walked by a loop.
EGLint config_id(EGLDisplay dpy, EGLConfig config)
{
    EGLint id = -1;
    EXPECT_EQ(EGL_TRUE, eglGetConfigAttrib(dpy, config, EGL_CONFIG_ID, &id));
    return id;
}

/* The ids eglChooseConfig returns for a list, in order; -1 alone when it fails (error in *error). */
std::vector<EGLint> choose(EGLDisplay dpy, const std::vector<EGLint> &list, EGLint *error, EGLint size = 5)
{
    // Five slots match the default size; a caller passing a larger size would let EGL write past
    // the array.
    EGLConfig configs[5] = {};
    EGLint count = -1;
    // An empty vector becomes a null list, which is a different input from a list holding only
    // EGL_NONE; the table tests both.
    EGLBoolean ok = eglChooseConfig(dpy, list.empty() ? nullptr : list.data(), configs, size, &count);
    *error = eglGetError();
    // The error has already been saved above, before config_id makes further EGL calls that would
    // replace it. An empty result thus means success without a match, while {-1} means a refused
    // call.
    if (EGL_TRUE != ok) return {-1};
    std::vector<EGLint> ids;
    for (EGLint i = 0; i < count; ++i) ids.push_back(config_id(dpy, configs[i]));
    return ids;
}

TEST(EglConfig, ListingConfigurations)
{
    run_in_child([] {
        setenv("VORA_NEVERBLIT", "1", 1);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EGLint count = -1;
        // The display handle is valid but eglInitialize has not run, so even a plain count is
        // refused.
        EXPECT_EQ(EGL_FALSE, eglGetConfigs(dpy, nullptr, 0, &count));
        EXPECT_EQ(EGL_NOT_INITIALIZED, eglGetError());

        dpy = memory_display();
        // With a null array the size is ignored and the full number of configurations comes back.
        EXPECT_EQ(EGL_TRUE, eglGetConfigs(dpy, nullptr, 0, &count));
        EXPECT_EQ(5, count);
        EGLConfig configs[5] = {};
        // With an array, the count is the number of handles written: room for 3 of the 5 gives 3.
        EXPECT_EQ(EGL_TRUE, eglGetConfigs(dpy, configs, 3, &count));
        ASSERT_EQ(3, count);
        const EGLint ids[] = {28, 35, 34};
        for (int i = 0; i < 3; ++i) {
            // Handles run upwards from 0x60000001 in listing order, while the ids follow no such
            // order: the second handle, 0x60000002, has id 35.
            EXPECT_EQ(reinterpret_cast<EGLConfig>(0x60000001u + i), configs[i]);
            EXPECT_EQ(ids[i], config_id(dpy, configs[i]));
        }
        // A size of 0 with a real array yields 0, unlike the null array above, which yields 5.
        EXPECT_EQ(EGL_TRUE, eglGetConfigs(dpy, configs, 0, &count));
        EXPECT_EQ(0, count);
        EXPECT_EQ(EGL_FALSE, eglGetConfigs(dpy, configs, 5, nullptr));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
    });
}

TEST(EglConfig, ChoosingConfigurations)
{
    run_in_child([] {
        EGLDisplay dpy = memory_display();
        fbdev_pixmap pixmap = {};
        pixmap.width = pixmap.height = 4;
        // The order of ids matters. Asking for red, green and blue of at least 1 sorts deeper
        // colours first and gives 27, 34, 28, 35. With red set to EGL_DONT_CARE, and green and
        // blue left at their defaults, colour depth no longer ranks, smaller buffers come first,
        // and the result is 28, 35, 27, 34.
        const struct {
            std::vector<EGLint> list;
            std::vector<EGLint> ids;
            EGLint error;
        } cases[] = {
            /* Defaults ask for a window that OpenGL ES renders: no window configuration is renderable. */
            {{}, {}, EGL_SUCCESS},
            {{EGL_NONE}, {}, EGL_SUCCESS},
            {{EGL_RENDERABLE_TYPE, 0, EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RED_SIZE, 1, EGL_GREEN_SIZE, 1,
              EGL_BLUE_SIZE, 1, EGL_NONE},
             {27, 34, 28, 35},
             EGL_SUCCESS},
            {{EGL_RENDERABLE_TYPE, 0, EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RED_SIZE, EGL_DONT_CARE, EGL_NONE},
             {28, 35, 27, 34},
             EGL_SUCCESS},
            {{EGL_RENDERABLE_TYPE, 0, EGL_ALPHA_SIZE, 1, EGL_NONE}, {27, 34, 35}, EGL_SUCCESS},
            {{EGL_RENDERABLE_TYPE, 0, EGL_MATCH_FORMAT_KHR, EGL_FORMAT_RGB_565_EXACT_KHR, EGL_NONE}, {28}, EGL_SUCCESS},
            /* The id decides alone. */
            {{EGL_CONFIG_ID, 39, EGL_RED_SIZE, 100, EGL_NONE}, {39}, EGL_SUCCESS},
            {{EGL_CONFIG_ID, 40, EGL_NONE}, {}, EGL_SUCCESS},
            {{EGL_SURFACE_TYPE, EGL_PIXMAP_BIT, EGL_CONFORMANT, 4, EGL_NONE}, {39}, EGL_SUCCESS},
            {{EGL_SURFACE_TYPE, EGL_PIXMAP_BIT, EGL_CONFORMANT, 6, EGL_NONE}, {39}, EGL_SUCCESS},
            {{EGL_SURFACE_TYPE, EGL_PIXMAP_BIT, EGL_CONFORMANT, 2, EGL_NONE}, {}, EGL_SUCCESS},
            {{EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, 0, EGL_NONE}, {}, EGL_SUCCESS},
            {{EGL_RED_SIZE, -1, EGL_RENDERABLE_TYPE, 0, EGL_NONE}, {28, 35, 27, 34}, EGL_SUCCESS},
            {{EGL_MAX_PBUFFER_WIDTH, -7, EGL_NATIVE_VISUAL_ID, 99, EGL_RENDERABLE_TYPE, 0, EGL_NONE},
             {28, 35, 27, 34},
             EGL_SUCCESS},
            /* Extreme values are compared, not refused; later pairs overwrite earlier ones. */
            {{EGL_RED_SIZE, INT32_MAX, EGL_RENDERABLE_TYPE, 0, EGL_NONE}, {}, EGL_SUCCESS},
            {{EGL_LEVEL, INT32_MIN, EGL_RENDERABLE_TYPE, 0, EGL_NONE}, {}, EGL_SUCCESS},
            {{EGL_CONFIG_ID, INT32_MIN, EGL_NONE}, {}, EGL_SUCCESS},
            {{EGL_RED_SIZE, 8, EGL_RENDERABLE_TYPE, 0, EGL_RED_SIZE, 0, EGL_NONE}, {28, 35, 27, 34}, EGL_SUCCESS},
            /* Refused attributes and values. */
            {{EGL_SURFACE_TYPE, 0x8, EGL_NONE}, {-1}, EGL_BAD_ATTRIBUTE},
            {{EGL_SAMPLE_BUFFERS, 2, EGL_NONE}, {-1}, EGL_BAD_ATTRIBUTE},
            {{EGL_NATIVE_RENDERABLE, 2, EGL_NONE}, {-1}, EGL_BAD_ATTRIBUTE},
            {{EGL_RED_SIZE, -2, EGL_NONE}, {-1}, EGL_BAD_ATTRIBUTE},
            {{EGL_RENDERABLE_TYPE, 0x10, EGL_NONE}, {-1}, EGL_BAD_ATTRIBUTE},
            {{EGL_CONFIG_CAVEAT, 0x3052, EGL_NONE}, {-1}, EGL_BAD_ATTRIBUTE},
            {{EGL_MATCH_FORMAT_KHR, 0x30C4, EGL_NONE}, {-1}, EGL_BAD_ATTRIBUTE},
            {{EGL_PRESERVED_RESOURCES, EGL_TRUE, EGL_NONE}, {-1}, EGL_BAD_ATTRIBUTE},
            {{EGL_PRESERVED_RESOURCES, EGL_DONT_CARE, EGL_NONE}, {-1}, EGL_BAD_ATTRIBUTE},
            {{EGL_WIDTH, 10, EGL_NONE}, {-1}, EGL_BAD_ATTRIBUTE},
            {{0x7FFFFFFF, 0, EGL_NONE}, {-1}, EGL_BAD_ATTRIBUTE},
            /* A native pixmap must be valid. */
            {{EGL_MATCH_NATIVE_PIXMAP, 0, EGL_NONE}, {-1}, EGL_BAD_NATIVE_PIXMAP},
        };
        for (const auto &c : cases) {
            EGLint error = 0;
            std::vector<EGLint> ids = choose(dpy, c.list, &error);
            // The rows have no names, so a failure is identified by the list's length and first
            // word; the empty list is tested first because it has no element 0.
            EXPECT_EQ(c.ids, ids) << "case with " << c.list.size() << " words, first " << (c.list.empty() ? 0 : c.list[0]);
            // Compared for successful rows too, which must leave EGL_SUCCESS behind.
            EXPECT_EQ(c.error, error);
        }

        /* The id of a configuration only comes back when there is room for it. */
        EGLint error = 0;
        // The same id is found in the table above with room for five. Here the result is empty and
        // not {-1}, so a lack of room is still a successful call.
        EXPECT_EQ(std::vector<EGLint>{}, choose(dpy, {EGL_CONFIG_ID, 39, EGL_NONE}, &error, 0));
        /* With no array the matches are counted. */
        EGLint count = -1;
        // The surface type is left at its default, a window, so the pixmap configuration 39 drops
        // out and four of the five remain: 28, 35, 27 and 34.
        const EGLint window[] = {EGL_RENDERABLE_TYPE, 0, EGL_NONE};
        EXPECT_EQ(EGL_TRUE, eglChooseConfig(dpy, window, nullptr, 0, &count));
        EXPECT_EQ(4, count);
        // The count pointer is required even when no array is given.
        EXPECT_EQ(EGL_FALSE, eglChooseConfig(dpy, window, nullptr, 0, nullptr));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
    });
}

TEST(EglConfig, ConfigurationAttributes)
{
    run_in_child([] {
        EGLDisplay dpy = memory_display();
        // These handles are positions in the listing: 0x60000001 is the first entry, with id 28,
        // 0x60000003 the third, with id 34, and 0x60000005 the fifth and last. Reordering the
        // configurations would change what these constants refer to.
        const EGLConfig rgb565 = reinterpret_cast<EGLConfig>(0x60000001u);
        const EGLConfig bgra8888 = reinterpret_cast<EGLConfig>(0x60000003u);
        const EGLConfig gles8888 = reinterpret_cast<EGLConfig>(0x60000005u);
        const struct {
            EGLConfig config;
            EGLint attribute, value;
        } values[] = {
            /* The display is RGB 565: its lockable configuration is the optimal one. */
            {rgb565, EGL_SURFACE_TYPE, 0x584},
            {bgra8888, EGL_SURFACE_TYPE, 0x484},
            {gles8888, EGL_SURFACE_TYPE, 0x482},
            {rgb565, EGL_BUFFER_SIZE, 16},
            {rgb565, EGL_ALPHA_MASK_SIZE, 6},
            {rgb565, EGL_MAX_PBUFFER_PIXELS, 16777216},
            {rgb565, EGL_MATCH_FORMAT_KHR, EGL_FORMAT_RGB_565_EXACT_KHR},
            {gles8888, EGL_DEPTH_SIZE, 24},
            {gles8888, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT},
            {gles8888, EGL_SAMPLES, 0},
            {bgra8888, EGL_TRANSPARENT_RED_VALUE, -1},
        };
        for (const auto &v : values) {
            EGLint value = 0;
            EXPECT_EQ(EGL_TRUE, eglGetConfigAttrib(dpy, v.config, v.attribute, &value)) << v.attribute;
            EXPECT_EQ(v.value, value) << v.attribute;
        }
        // The null value pointers pin down the order of the checks. A bad configuration is
        // reported even though the pointer is null as well, so the handle is checked first. With a
        // valid handle the null pointer is reported before the attribute, since
        // EGL_PRESERVED_RESOURCES gives EGL_BAD_PARAMETER here but EGL_BAD_ATTRIBUTE in the next
        // list. Cut to 32 bits, 0x160000001 would become the valid 0x60000001, so the lookup has
        // to use the whole pointer.
        const struct {
            EGLConfig config;
            EGLint attribute;
            EGLint *value;
            EGLint error;
        } refused[] = {
            {rgb565, EGL_PRESERVED_RESOURCES, nullptr, EGL_BAD_PARAMETER},
            {reinterpret_cast<EGLConfig>(0x60000006u), EGL_RED_SIZE, nullptr, EGL_BAD_CONFIG},
            {reinterpret_cast<EGLConfig>(0x20000001u), EGL_RED_SIZE, nullptr, EGL_BAD_CONFIG},
            /* A valid configuration with a bit above 32 bits; with 32-bit pointers, one past the last. */
            {reinterpret_cast<EGLConfig>(UINTPTR_MAX > 0xFFFFFFFFu ? (uintptr_t)0x160000001ull : 0x60000006u),
             EGL_RED_SIZE, nullptr, EGL_BAD_CONFIG},
        };
        for (const auto &r : refused) {
            EXPECT_EQ(EGL_FALSE, eglGetConfigAttrib(dpy, r.config, r.attribute, r.value));
            EXPECT_EQ(r.error, eglGetError()) << r.attribute;
        }
        // Handle and pointer are valid here, so only the attribute can be refused. EGL_NONE and
        // EGL_MATCH_NATIVE_PIXMAP have a meaning in a list given to eglChooseConfig but are not
        // properties that can be queried.
        const EGLint bad_attributes[] = {EGL_PRESERVED_RESOURCES, EGL_NONE, EGL_MATCH_NATIVE_PIXMAP, 0x301F, 0x3044};
        for (EGLint attribute : bad_attributes) {
            EGLint value = 0;
            EXPECT_EQ(EGL_FALSE, eglGetConfigAttrib(dpy, rgb565, attribute, &value));
            EXPECT_EQ(EGL_BAD_ATTRIBUTE, eglGetError()) << attribute;
        }
        /* A configuration handle is looked up only with a plain display handle. */
        EGLint value = 0;
        // The configuration, attribute and pointer are the ones accepted elsewhere, which leaves
        // the display handle as the only cause of the error.
        EXPECT_EQ(EGL_FALSE, eglGetConfigAttrib(reinterpret_cast<EGLDisplay>(0x20000001u), rgb565, EGL_RED_SIZE, &value));
        EXPECT_EQ(EGL_BAD_DISPLAY, eglGetError());
    });
}

} // namespace
