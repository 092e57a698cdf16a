// Random attribute lists through every EGL entry point that takes one: each call ends in an object
// or in EGL_FALSE / a null handle with an error recorded, never in a crash (the sanitizer builds
// check the memory accesses). Native handles inside lists (EGL_MATCH_NATIVE_PIXMAP) are left out:
// they are pointers that the caller must make valid.
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <vector>

#include "base/vora_base_context.h"
#include "egl/egl_common.h"
#include "egl/egl_main.h"
#include "egl/vora_egl_image.h"
#include "egl_test_support.h"

namespace {

// Throws attribute lists at EGL and at the vora_egl_image calls and checks that each call ends in
// an object or a recorded error. The first test draws its lists and most other arguments from one
// seeded generator, destroys what gets created and counts failures that left no error. The second
// sets up valid objects first, then passes one unknown word placed directly before an unreadable
// page to a table of calls, each with its expected error. Both bodies run as lambdas through
// run_in_child and end by terminating the display and releasing the thread.
TEST(EglAttributeLists, RandomListsEndInAnObjectOrAnError)
{
    egl_test::run_in_child([] {
        setenv("VORA_NEVERBLIT", "1", 1);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        EGLConfig configs[8] = {};
        EGLint n = 0;
        ASSERT_EQ(EGL_TRUE, eglGetConfigs(dpy, configs, 8, &n));
        // n is the divisor when a configuration is drawn below, so an empty listing has to stop
        // the test here.
        ASSERT_GT(n, 0);

        // The fixed seed repeats the same sequence on each run. The draws share this one generator
        // and a successful creation draws more numbers for its queries, so adding a draw, or
        // changing which calls succeed, shifts all later input.
        std::mt19937 rng(20261214u);
        /* Attribute names around the EGL ranges, a few extension names, and anything at all. */
        const auto attribute = [&rng]() -> EGLint {
            static const EGLint extension[] = {0x30C0, 0x30C1, 0x30C2, 0x30D2, 0x30D3, 0x30B2, 0x30BA,
                                               0x30C4, 0x30F6, 0x31B3, 0x3100, 0x30B0, 0x30B1};
            EGLint a = 0;
            switch (rng() % 4) {
            // Gives 0x3020 to 0x308F; the next case gives 0x3080 to 0x30DF, so the two ranges
            // overlap in their last and first sixteen values.
            case 0: a = (EGLint)(0x3020 + rng() % 0x70); break;
            case 1: a = (EGLint)(0x3080 + rng() % 0x60); break;
            // The divisor is the element count taken from the array itself, so a name added to the
            // table is drawn without another edit.
            case 2: a = extension[rng() % (sizeof extension / sizeof *extension)]; break;
            default: a = (EGLint)rng(); break;
            }
            // The swap comes after the switch, so it covers all four sources, the unrestricted one
            // included. Replacing the name instead of dropping it keeps the list in name and value
            // pairs.
            return EGL_MATCH_NATIVE_PIXMAP == a ? EGL_LEVEL : a;
        };
        const auto value = [&rng]() -> EGLint {
            switch (rng() % 6) {
            case 0: return (EGLint)(rng() % 8);
            case 1: return EGL_DONT_CARE;
            // Subtracting from the maximum and, in the next case, adding to the minimum reaches
            // the two values at each end of the range without signed overflow.
            case 2: return INT32_MAX - (EGLint)(rng() % 2);
            case 3: return INT32_MIN + (EGLint)(rng() % 2);
            case 4: return (EGLint)(0x3020 + rng() % 0x100);
            default: return (EGLint)rng();
            }
        };

        int without_error = 0;
        for (int it = 0; it < 20000; ++it) {
            std::vector<EGLint> list;
            // The initialiser draws the pair count once, from 0 to 5, so a list holds 1 to 11
            // words including its terminator.
            for (unsigned p = rng() % 6; p > 0; --p) {
                // EGL_NONE is 0x3038 and lies in the first range of attribute(), so a drawn name
                // can end the list early and leave the remaining pairs unread.
                list.push_back(attribute());
                list.push_back(value());
            }
            // Whatever was drawn before it, this terminator keeps a reader of the list inside the
            // vector.
            list.push_back(EGL_NONE);
            // The pointer is taken after the last push_back, because growth can move the vector's
            // storage. About one call in eight gets a null list instead.
            const EGLint *attribs = rng() % 8 == 0 ? nullptr : list.data();
            EGLConfig config = configs[rng() % (unsigned)n];
            // About one configuration in sixteen is replaced by an arbitrary 32-bit handle, to
            // reach the handle check as well as the list parser.
            if (rng() % 16 == 0) config = reinterpret_cast<EGLConfig>((uintptr_t)rng());
            (void)eglGetError();
            // The eglGetError call just above resets the recorded error, so the check after the
            // switch sees only what this iteration's call recorded, not a leftover from an earlier
            // query.
            bool failed = false;
            EGLint queried = 0;
            switch (rng() % 7) {
            case 0: {
                EGLConfig chosen[5];
                EGLint count = 0;
                // The size drawn is 0 to 5 and so never exceeds the five slots of chosen. A list
                // that matches nothing still returns EGL_TRUE and does not count as a failure.
                failed = EGL_TRUE != eglChooseConfig(dpy, attribs, rng() % 2 ? chosen : nullptr, (EGLint)(rng() % 6), &count);
                break;
            }
            case 1: {
                EGLSurface s = eglCreatePbufferSurface(dpy, config, attribs);
                failed = EGL_NO_SURFACE == s;
                // The query and the attribute change may succeed or fail, so their results are
                // dropped; what must hold is that the surface can still be destroyed afterwards.
                if (!failed) {
                    (void)eglQuerySurface(dpy, s, attribute(), &queried);
                    (void)eglSurfaceAttrib(dpy, s, attribute(), value());
                    EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, s));
                }
                break;
            }
            case 2: {
                EGLContext c = eglCreateContext(dpy, config, EGL_NO_CONTEXT, attribs);
                failed = EGL_NO_CONTEXT == c;
                if (!failed) {
                    (void)eglQueryContext(dpy, c, attribute(), &queried);
                    EXPECT_EQ(EGL_TRUE, eglDestroyContext(dpy, c));
                }
                break;
            }
            case 3: {
                // Half of the calls use a valid sync type so that the list itself gets parsed; the
                // others put a random name in the type's place.
                EGLSyncKHR s = eglCreateSyncKHR(dpy, rng() % 2 ? EGL_SYNC_REUSABLE_KHR : (EGLenum)attribute(), attribs);
                failed = EGL_NO_SYNC_KHR == s;
                if (!failed) {
                    (void)eglGetSyncAttribKHR(dpy, s, attribute(), &queried);
                    (void)eglSignalSyncKHR(dpy, s, (EGLenum)value());
                    EXPECT_EQ(EGL_TRUE, eglDestroySyncKHR(dpy, s));
                }
                break;
            }
            case 4: {
                EGLImageKHR image = eglCreateImageKHR(dpy, EGL_NO_CONTEXT, (EGLenum)attribute(), nullptr, attribs);
                failed = EGL_NO_IMAGE_KHR == image;
                if (!failed) {
                    EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, image));
                }
                break;
            }
            case 5: {
                u32 pixels[16 * 16] = {};
                fbdev_pixmap pixmap = {};
                // Width and height stay within 1 to 16, so at four bytes per pixel the largest
                // pixmap takes 16 * 16 * 4 = 1024 bytes, exactly the size of pixels. The surface
                // is destroyed before that local array goes out of scope.
                pixmap.width = 1 + rng() % 16;
                pixmap.height = 1 + rng() % 16;
                pixmap.bytes_per_pixel = 4;
                pixmap.buffer_size = 32;
                pixmap.red_size = pixmap.green_size = pixmap.blue_size = pixmap.alpha_size = 8;
                pixmap.data = reinterpret_cast<u16 *>(pixels);
                EGLSurface s = eglCreatePixmapSurface(dpy, config, &pixmap, attribs);
                failed = EGL_NO_SURFACE == s;
                if (!failed) {
                    EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, s));
                }
                break;
            }
            default: {
                EGLSurface s = eglCreateWindowSurface(dpy, config, (EGLNativeWindowType)0, attribs);
                failed = EGL_NO_SURFACE == s;
                if (!failed) {
                    (void)eglQuerySurface(dpy, s, attribute(), &queried);
                    EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, s));
                }
                break;
            }
            }
            // The error is read only for a failed call. Errors left by the queries on a created
            // object are cleared at the start of the next iteration.
            if (failed && EGL_SUCCESS == eglGetError()) ++without_error;
        }
        EXPECT_EQ(0, without_error) << "calls that failed without recording an error";
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
    });
}

/* A list whose last readable word is an attribute that no entry point knows: the attribute alone
 * decides the error, so its value, past the caller's memory, is never read. */
TEST(EglAttributeLists, AnUnknownAttributeInTheLastReadableWordIsRefusedWithoutReadingOn)
{
    egl_test::run_in_child([] {
        setenv("VORA_NEVERBLIT", "1", 1);
        vora_base_ctx_handle ctx = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx);
        // The context is handed over before the display is initialised and withdrawn at the end,
        // after eglTerminate and eglReleaseThread and before it is destroyed. Keep that order.
        __egl_test_set_base_ctx(ctx);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));

        /* The word just before an inaccessible page. */
        const long page = sysconf(_SC_PAGESIZE);
        void *pages = mmap(nullptr, 2 * (size_t)page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(MAP_FAILED, pages);
        ASSERT_EQ(0, mprotect(static_cast<char *>(pages) + page, (size_t)page, PROT_NONE));
        // With 4096-byte pages the word sits at offset 4092 and its value would start at offset
        // 4096, in the protected page, so reading unknown[1] faults. No EGL_NONE follows the word.
        EGLint *unknown = reinterpret_cast<EGLint *>(static_cast<char *>(pages) + page) - 1;
        *unknown = 0x1234;

        EGLConfig window_config = nullptr, pixmap_config = nullptr;
        const EGLint window_id[] = {EGL_CONFIG_ID, 28, EGL_NONE}, pixmap_id[] = {EGL_CONFIG_ID, 39, EGL_NONE};
        EGLint n = 0;
        ASSERT_EQ(EGL_TRUE, eglChooseConfig(dpy, window_id, &window_config, 1, &n));
        ASSERT_EQ(EGL_TRUE, eglChooseConfig(dpy, pixmap_id, &pixmap_config, 1, &n));
        // Two windows are needed because a native window can carry only one EGL surface:
        // locked_window belongs to the surface made below, and window stays free for the creation
        // call that must be refused.
        fbdev_window window = {16, 8}, locked_window = {16, 8};
        u32 pixels[4 * 4] = {};
        fbdev_pixmap pixmap = {};
        pixmap.width = pixmap.height = 4;
        pixmap.bytes_per_pixel = 4;
        pixmap.buffer_size = 32;
        pixmap.red_size = pixmap.green_size = pixmap.blue_size = pixmap.alpha_size = 8;
        pixmap.data = reinterpret_cast<u16 *>(pixels);
        EGLSurface lockable = eglCreateWindowSurface(dpy, window_config, &locked_window, nullptr);
        ASSERT_NE(EGL_NO_SURFACE, lockable);
        EGLint size[] = {VORA_EGL_IMAGE_WIDTH, 4, VORA_EGL_IMAGE_HEIGHT, 4, EGL_NONE};
        EGLImageKHR image = vora_egl_image_create(dpy, size);
        ASSERT_NE(EGL_NO_IMAGE_KHR, image);
        // The map call in the table takes this pointer rather than the image handle. The lock is
        // held through the whole loop and released before the image is destroyed.
        vora_egl_image *locked = vora_egl_image_lock_ptr(image);
        ASSERT_NE(nullptr, locked);

        struct call {
            const char *name;
            // Returns true when the call gave its failure value. The lambdas capture by reference
            // and run later in the loop, so the locals they use must outlive the table.
            std::function<bool()> fails;
            EGLint error;
        };
        EGLConfig chosen[5];
        // Apart from the list, the arguments are meant to be valid, so that the unknown attribute
        // is the only reason to refuse. The expected error differs by call: eglCreateImageKHR and
        // vora_egl_image_map_buffer report a bad parameter, the others a bad attribute.
        const call calls[] = {
            {"eglChooseConfig", [&] { return EGL_FALSE == eglChooseConfig(dpy, unknown, chosen, 5, &n); },
             EGL_BAD_ATTRIBUTE},
            {"eglCreateWindowSurface",
             [&] { return EGL_NO_SURFACE == eglCreateWindowSurface(dpy, window_config, &window, unknown); },
             EGL_BAD_ATTRIBUTE},
            {"eglCreatePixmapSurface",
             [&] { return EGL_NO_SURFACE == eglCreatePixmapSurface(dpy, pixmap_config, &pixmap, unknown); },
             EGL_BAD_ATTRIBUTE},
            {"eglCreateContext",
             [&] { return EGL_NO_CONTEXT == eglCreateContext(dpy, window_config, EGL_NO_CONTEXT, unknown); },
             EGL_BAD_ATTRIBUTE},
            {"eglLockSurfaceKHR", [&] { return EGL_FALSE == eglLockSurfaceKHR(dpy, lockable, unknown); },
             EGL_BAD_ATTRIBUTE},
            {"eglCreateSyncKHR",
             [&] { return EGL_NO_SYNC_KHR == eglCreateSyncKHR(dpy, EGL_SYNC_REUSABLE_KHR, unknown); },
             EGL_BAD_ATTRIBUTE},
            {"eglCreateImageKHR",
             [&] {
                 return EGL_NO_IMAGE_KHR == eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &pixmap, unknown);
             },
             EGL_BAD_PARAMETER},
            {"vora_egl_image_create", [&] { return EGL_NO_IMAGE_KHR == vora_egl_image_create(dpy, unknown); },
             VORA_EGL_IMAGE_BAD_ATTRIBUTE},
            {"vora_egl_image_map_buffer", [&] { return nullptr == vora_egl_image_map_buffer(locked, unknown); },
             VORA_EGL_IMAGE_BAD_PARAMETER},
        };
        for (const call &c : calls) {
            SCOPED_TRACE(c.name);
            EXPECT_TRUE(c.fails());
            // The two interfaces keep separate errors, and the name's prefix selects which one to
            // read: "vora_egl_image_create" goes to vora_egl_image_get_error, "eglChooseConfig" to
            // eglGetError. A new row therefore needs its real function name.
            const bool access_interface = 0 == strncmp(c.name, "vora_", 5);
            EXPECT_EQ(c.error, access_interface ? vora_egl_image_get_error() : eglGetError());
        }

        EXPECT_EQ(EGL_TRUE, vora_egl_image_unlock_ptr(image));
        EXPECT_EQ(EGL_TRUE, vora_egl_image_destroy(image));
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        __egl_test_set_base_ctx(nullptr);
        _vora_base_context_destroy(ctx);
        munmap(pages, 2 * (size_t)page);
    });
}

}  // namespace
