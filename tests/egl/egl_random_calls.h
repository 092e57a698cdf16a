// Seeded random sequences of EGL calls on the default display, from one or several threads that
// share the surfaces, images and sync objects they make (and so also use them after another thread
// destroyed them, and the display after another thread terminated it). Each call's result and the
// thread's error afterwards must be one of the outcomes that call can have; at the end everything is
// destroyed, the display terminated and the threads released, and nothing may remain.
#ifndef VORA_TESTS_EGL_RANDOM_CALLS_H
#define VORA_TESTS_EGL_RANDOM_CALLS_H

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/vora_base_context.h"
#include "base/vora_mem.h"
#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_main.h"
#include "egl/vora_egl_image.h"
#include "egl_window_fixture.h"

namespace egl_random {

// Drives EGL with a reproducible stream of calls and checks every checked result against a table
// of allowed errors. The run function sets up a child process and one world, then starts a worker
// per thread, with worker 0 on the calling thread. Each worker owns an rng and a checker and lets
// one_call draw the next call. Handles travel between calls and threads through world: creating
// calls add them, later calls pick them. The final tear_down has to follow the joins, because it
// walks the complete handle lists and expects no thread state to be left.
struct scenario {
    unsigned seed;
    // Counts the calling thread too: 1 starts no std::thread, 4 starts three besides worker 0.
    int threads;
    int calls_per_thread;
    bool base_context;     /* pixmap surfaces and images need one */
    // Last and defaulted, so a four-value initialiser such as {12, 1, 3000, true} leaves it false.
    bool memory_display = false; /* the display in CPU memory instead of the framebuffer device */
};

// Failure reports begin with this text, so it has to carry what is needed to repeat a run. {12, 1,
// 3000, true} prints as "seed 12, 1 threads x 3000 calls, base context".
inline std::ostream &operator<<(std::ostream &os, const scenario &s)
{
    return os << "seed " << s.seed << ", " << s.threads << " threads x " << s.calls_per_thread << " calls"
              << (s.base_context ? ", base context" : "") << (s.memory_display ? ", memory display" : "");
}

/* xorshift32: the same sequence of choices for a seed on every platform. */
class rng {
public:
    // Zero is a fixed point of the shifts and xors below: a zero state would return 0 for ever. It
    // is therefore replaced by a non-zero constant.
    explicit rng(unsigned seed) : x_(0 == seed ? 0x9E3779B9u : seed) {}
    u32 next()
    {
        // The state has to be an unsigned 32-bit value, so that bits shifted out at the top are
        // dropped. Each of the three steps can be undone, so a non-zero state never becomes zero.
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }
    // n must not be 0, since it is the divisor. Each use consumes one number of the stream, so
    // adding or removing a draw changes all later choices for the same seed.
    u32 below(u32 n) { return next() % n; }
    bool one_in(u32 n) { return 0 == below(n); }

private:
    u32 x_;
};

constexpr int native_windows = 12;
constexpr int native_pixmaps = 4;

struct pixmap_store {
    fbdev_pixmap pixmap;
    u32 pixels[8 * 8];
};

inline void make_pixmap(pixmap_store *store)
{
    memset(store, 0, sizeof(*store));
    store->pixmap.width = 8;
    store->pixmap.height = 8;
    store->pixmap.bytes_per_pixel = 4;
    // In bits: the four 8-bit channels add up to 32, which agrees with the 4 bytes per pixel
    // above.
    store->pixmap.buffer_size = 32;
    store->pixmap.red_size = store->pixmap.green_size = store->pixmap.blue_size = store->pixmap.alpha_size = 8;
    // Points into the same store, so a store has to be filled in place and stay there: the data
    // pointer of a copy would still lead to the pixels of the source.
    store->pixmap.data = reinterpret_cast<u16 *>(store->pixels);
}

/* What the threads share: the native objects (which outlive every surface and image made of them)
 * and every handle made so far, live or stale. */
class world {
public:
    explicit world(EGLDisplay display) : dpy(display)
    {
        for (auto &w : windows) w = fbdev_window{16, 8};
        for (auto &p : pixmaps) make_pixmap(&p);
    }

    // Appending may move the vector's storage, so it has to exclude pick and all in other threads.
    void add(std::vector<void *> &list, void *handle)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        list.push_back(handle);
    }
    /* A handle made earlier (maybe destroyed since), a made-up one of the same kind, or none. */
    void *pick(std::vector<void *> &list, rng &r, u32 tag)
    {
        // Of 16 values one gives no handle, one a made-up handle, and the other 14 one from the
        // list.
        const u32 choice = r.below(16);
        if (0 == choice) return nullptr;
        // The kind sits in the top four bits and the name below them: tag 2 and name 5 give
        // 0x20000005. Callers pass 1 for images, 2 for surfaces and 3 for syncs.
        if (1 == choice) return __egl_handle_from_value((tag << 28) | (1u + r.below(40)));
        std::lock_guard<std::mutex> guard(mutex_);
        if (list.empty()) return nullptr;
        /* Mostly recent ones, which are more likely alive. */
        const size_t n = list.size();
        // Counts back from the newest entry and stays below n, so the index cannot wrap. With 10
        // entries, two draws in three take one of the indices 6 to 9, the third takes any of 0 to
        // 9. With fewer than 4 entries both ways cover the whole list.
        const size_t back = r.one_in(3) ? r.below((u32)n) : r.below(n < 4 ? (u32)n : 4u);
        return list[n - 1 - back];
    }
    // Returns a copy made under the lock, so the caller can loop over it and call EGL without
    // holding the mutex.
    std::vector<void *> all(const std::vector<void *> &list)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return list;
    }

    EGLDisplay dpy;
    fbdev_window windows[native_windows];
    pixmap_store pixmaps[native_pixmaps];
    // Entries of the four lists are never erased, not even after a successful destroy. That is how
    // stale handles come back to later calls, and why tear_down has to accept failures for single
    // handles.
    std::vector<void *> surfaces;
    std::vector<void *> images;     /* eglCreateImageKHR */
    std::vector<void *> raw_images; /* the image access interface */
    std::vector<void *> syncs;

private:
    // Guards the four lists only. It is released before a picked handle reaches EGL, so the calls
    // themselves can overlap between threads.
    std::mutex mutex_;
};

/* Checks one call: a success leaves EGL_SUCCESS, a failure one of the errors listed. */
class checker {
public:
    // Keeps a reference to the scenario, which has to outlive the checker. Each worker has its own
    // checker, so the counters need no lock.
    checker(const scenario &s, int thread) : scenario_(s), thread_(thread) {}

    /* A call whose failures include EGL_BAD_DISPLAY takes the display: given another handle it
     * fails with that error, given the display never. */
    void outcome(const char *call, bool succeeded, std::initializer_list<EGLint> failures)
    {
        // Reading the error also resets it, and it belongs to the calling thread. So outcome has
        // to be called on the thread that made the EGL call, with no other EGL call in between.
        // Callers often make the call inside the argument list, which is evaluated before this
        // line runs.
        const EGLint error = eglGetError();
        bool takes_display = false;
        // The failure list doubles as the description of the call: EGL_BAD_DISPLAY in it means the
        // display rule applies. Leaving it out of a list switches that rule off for the call.
        for (EGLint e : failures) takes_display = takes_display || EGL_BAD_DISPLAY == e;
        bool ok = succeeded ? EGL_SUCCESS == error : false;
        if (!succeeded && takes_display && !display_given) {
            ok = EGL_BAD_DISPLAY == error;
        } else if (!succeeded) {
            // With the right display and the list {D, N}, EGL_NOT_INITIALIZED passes and
            // EGL_BAD_DISPLAY does not. An empty list accepts no failure at all.
            for (EGLint e : failures) ok = ok || (e == error && (EGL_BAD_DISPLAY != e || !takes_display));
        }
        if (succeeded && takes_display && !display_given) ok = false;
        // At most five reports per worker, so one broken rule does not flood the output with
        // thousands of lines.
        if (ok || reported_ >= 5) return;
        ++reported_;
        ADD_FAILURE() << scenario_ << ", thread " << thread_ << ", call " << index << ": " << call
                      << (succeeded ? " succeeded" : " failed") << " with error 0x" << std::hex << error;
    }
    int index = 0;
    // Has to be set for each call before outcome is used, since the value of the previous call
    // would otherwise decide which errors count.
    bool display_given = true;

private:
    const scenario &scenario_;
    int thread_;
    int reported_ = 0;
};

/* The display argument: mostly the display, sometimes no display or another object's handle. */
inline EGLDisplay pick_display(world &w, rng &r)
{
    // Three of 24 draws give a wrong handle, so one call in eight tests the display check.
    switch (r.below(24)) {
    case 0: return EGL_NO_DISPLAY;
    case 1: return __egl_handle_from_value(2);
    case 2: return __egl_handle_from_value(0x20000001u);
    default: return w.dpy;
    }
}

inline EGLConfig pick_config(EGLDisplay dpy, rng &r)
{
    EGLConfig configs[8];
    EGLint count = 0;
    // A wrong or terminated display makes the lookup fail, and then a made-up configuration is
    // returned instead. The lookup's error is read away first, so it cannot be taken for that of
    // the call under test.
    if (!r.one_in(12) && EGL_TRUE == eglGetConfigs(dpy, configs, 8, &count) && count > 0)
        return configs[r.below((u32)count)];
    (void)eglGetError();
    return __egl_handle_from_value(0x60000000u | (1u + r.below(8)));
}

// Short names for the failure tables below. D also tells the checker that the call takes a
// display; N stands in the lists of calls that need an initialised one.
constexpr EGLint D = EGL_BAD_DISPLAY;
constexpr EGLint N = EGL_NOT_INITIALIZED;

/* One random call. */
inline void one_call(world &w, rng &r, checker &c, const scenario &s, pixmap_store *own_pixmap)
{
    const EGLDisplay dpy = pick_display(w, r);
    c.display_given = dpy == w.dpy;
    // Repeated case labels are weights: eglInitialize has three of the 34 numbers, eglTerminate
    // one. The default label stands for 33 alone, so a new case needs a larger bound here.
    switch (r.below(34)) {
    case 0: {
        const bool other = r.one_in(4);
        EGLDisplay got = eglGetDisplay(other ? __egl_handle_from_value(1 + r.below(3)) : EGL_DEFAULT_DISPLAY);
        // Passed as a success even when no display comes back: an unknown native display is
        // answered with EGL_NO_DISPLAY and no error.
        c.outcome("eglGetDisplay", true, {});
        EXPECT_EQ(other ? EGL_NO_DISPLAY : w.dpy, got);
        break;
    }
    case 1:
    case 2:
    case 3: {
        EGLint major = 0, minor = 0;
        const EGLBoolean ok = eglInitialize(dpy, &major, &minor);
        c.outcome("eglInitialize", EGL_TRUE == ok, {D});
        if (EGL_TRUE == ok) {
            EXPECT_TRUE(1 == major && 4 == minor);
        }
        break;
    }
    case 4:
        // The extra draw makes this 1 call in 204, against 18 in 204 for eglInitialize, so the
        // display is open for most of a run. N is not listed because terminating a closed display
        // succeeds.
        if (r.one_in(6)) c.outcome("eglTerminate", EGL_TRUE == eglTerminate(dpy), {D});
        break;
    case 5: {
        EGLConfig configs[8];
        // A success that left the count unwritten would keep -1 and fail the range check below.
        EGLint count = -1;
        const EGLint size = (EGLint)r.below(9);
        const EGLBoolean ok = eglGetConfigs(dpy, r.one_in(4) ? nullptr : configs, size, &count);
        c.outcome("eglGetConfigs", EGL_TRUE == ok, {D, N});
        if (EGL_TRUE == ok) {
            EXPECT_TRUE(count >= 0 && count <= 8);
        }
        break;
    }
    case 6: {
        // Rows have room for two pairs and EGL_NONE, the longest list here. Shorter rows are
        // filled up with zeros behind their EGL_NONE.
        static const EGLint lists[][5] = {{EGL_NONE},
                                          {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_NONE},
                                          {EGL_SURFACE_TYPE, EGL_PIXMAP_BIT, EGL_NONE},
                                          {EGL_RED_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE},
                                          {0x7FFF, 1, EGL_NONE}};
        EGLConfig configs[8];
        EGLint count = -1;
        const EGLBoolean ok = eglChooseConfig(dpy, lists[r.below(5)], configs, 8, &count);
        c.outcome("eglChooseConfig", EGL_TRUE == ok, {D, N, EGL_BAD_ATTRIBUTE});
        break;
    }
    case 7: {
        EGLint value = 0;
        static const EGLint attributes[] = {EGL_CONFIG_ID, EGL_SURFACE_TYPE, EGL_BUFFER_SIZE, 0x7FFF};
        const EGLBoolean ok = eglGetConfigAttrib(dpy, pick_config(dpy, r), attributes[r.below(4)], &value);
        c.outcome("eglGetConfigAttrib", EGL_TRUE == ok, {D, N, EGL_BAD_CONFIG, EGL_BAD_ATTRIBUTE});
        break;
    }
    case 8:
    case 9: {
        // All threads draw from the same windows, so the chosen one may already carry a live
        // surface. The failure list has to allow for that.
        fbdev_window *win = &w.windows[r.below(native_windows)];
        static const EGLint preserved[] = {EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED, EGL_NONE};
        EGLSurface surface = eglCreateWindowSurface(dpy, pick_config(dpy, r), win, r.one_in(3) ? preserved : nullptr);
        c.outcome("eglCreateWindowSurface", EGL_NO_SURFACE != surface,
                  {D, N, EGL_BAD_CONFIG, EGL_BAD_MATCH, EGL_BAD_ALLOC, EGL_BAD_NATIVE_WINDOW});
        if (EGL_NO_SURFACE != surface) w.add(w.surfaces, surface);
        break;
    }
    case 10: {
        pixmap_store *pixmap = &w.pixmaps[r.below(native_pixmaps)];
        EGLSurface surface = eglCreatePixmapSurface(dpy, pick_config(dpy, r), &pixmap->pixmap, nullptr);
        c.outcome("eglCreatePixmapSurface", EGL_NO_SURFACE != surface,
                  {D, N, EGL_BAD_CONFIG, EGL_BAD_MATCH, EGL_BAD_ALLOC, EGL_BAD_NATIVE_PIXMAP});
        if (EGL_NO_SURFACE != surface) w.add(w.surfaces, surface);
        // The checker accepts success or failure, so the rule that pixmap surfaces need a base
        // context is checked separately.
        if (!s.base_context) {
            EXPECT_EQ(EGL_NO_SURFACE, surface);
        }
        break;
    }
    case 11: {
        static const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
        EGLSurface surface = eglCreatePbufferSurface(dpy, pick_config(dpy, r), size);
        /* No configuration offers pbuffers. */
        c.outcome("eglCreatePbufferSurface", EGL_NO_SURFACE != surface, {D, N, EGL_BAD_CONFIG, EGL_BAD_MATCH});
        EXPECT_EQ(EGL_NO_SURFACE, surface);
        break;
    }
    case 12:
    case 13: {
        EGLSurface surface = w.pick(w.surfaces, r, 2);
        c.outcome("eglDestroySurface", EGL_TRUE == eglDestroySurface(dpy, surface),
                  {D, N, EGL_BAD_SURFACE, EGL_BAD_ACCESS});
        break;
    }
    case 14: {
        EGLContext context = eglCreateContext(dpy, pick_config(dpy, r), EGL_NO_CONTEXT, nullptr);
        c.outcome("eglCreateContext", EGL_NO_CONTEXT != context, {D, N, EGL_BAD_CONFIG, EGL_BAD_MATCH});
        EXPECT_EQ(EGL_NO_CONTEXT, context);
        // No context is ever created, so a made-up handle with tag 4 is used. The three calls
        // share one display argument, and each outcome clears the error before the next call.
        const EGLContext bogus = __egl_handle_from_value(0x40000001u);
        c.outcome("eglDestroyContext", EGL_TRUE == eglDestroyContext(dpy, bogus), {D, N, EGL_BAD_CONTEXT});
        EGLint value = 0;
        c.outcome("eglQueryContext", EGL_TRUE == eglQueryContext(dpy, bogus, EGL_CONFIG_ID, &value),
                  {D, N, EGL_BAD_CONTEXT});
        break;
    }
    case 15:
    case 16: {
        // Releasing needs no surfaces and no context. These odds alone give that in 5 of 24 draws
        // (1/2 * 1/2 * 5/6), so the success path is reached regularly.
        EGLSurface draw = r.one_in(2) ? EGL_NO_SURFACE : w.pick(w.surfaces, r, 2);
        EGLSurface read = r.one_in(2) ? draw : w.pick(w.surfaces, r, 2);
        EGLContext ctx = r.one_in(6) ? __egl_handle_from_value(0x40000001u) : EGL_NO_CONTEXT;
        const EGLBoolean ok = eglMakeCurrent(dpy, draw, read, ctx);
        c.outcome("eglMakeCurrent", EGL_TRUE == ok, {D, N, EGL_BAD_SURFACE, EGL_BAD_CONTEXT, EGL_BAD_MATCH});
        /* Only the release can succeed: no context exists. */
        if (EGL_TRUE == ok) {
            EXPECT_TRUE(EGL_NO_SURFACE == draw && EGL_NO_SURFACE == read && EGL_NO_CONTEXT == ctx);
        }
        break;
    }
    case 17:
    case 18: {
        EGLSurface surface = w.pick(w.surfaces, r, 2);
        c.outcome("eglSwapBuffers", EGL_TRUE == eglSwapBuffers(dpy, surface),
                  {D, N, EGL_BAD_SURFACE, EGL_BAD_ACCESS, EGL_BAD_CONTEXT});
        break;
    }
    case 19: {
        // Nine entries, matching the bound of the draw below; a new attribute needs both changed.
        static const EGLint attributes[] = {EGL_WIDTH,           EGL_HEIGHT,         EGL_CONFIG_ID,
                                            EGL_SWAP_BEHAVIOR,   EGL_RENDER_BUFFER,  EGL_BITMAP_PITCH_KHR,
                                            EGL_BITMAP_POINTER_KHR, EGL_BITMAP_ORIGIN_KHR, 0x7FFF};
        EGLint value = 0;
        const EGLBoolean ok = eglQuerySurface(dpy, w.pick(w.surfaces, r, 2), attributes[r.below(9)], &value);
        c.outcome("eglQuerySurface", EGL_TRUE == ok, {D, N, EGL_BAD_SURFACE, EGL_BAD_ATTRIBUTE, EGL_BAD_ACCESS});
        break;
    }
    case 20: {
        const EGLint value = r.one_in(2) ? EGL_BUFFER_PRESERVED : EGL_BUFFER_DESTROYED;
        const EGLBoolean ok = eglSurfaceAttrib(dpy, w.pick(w.surfaces, r, 2),
                                               r.one_in(5) ? EGL_MULTISAMPLE_RESOLVE : EGL_SWAP_BEHAVIOR, value);
        c.outcome("eglSurfaceAttrib", EGL_TRUE == ok,
                  {D, N, EGL_BAD_SURFACE, EGL_BAD_MATCH, EGL_BAD_PARAMETER, EGL_BAD_ACCESS, EGL_BAD_ATTRIBUTE});
        break;
    }
    case 21:
    case 22: {
        static const EGLint preserve[] = {EGL_MAP_PRESERVE_PIXELS_KHR, EGL_TRUE, EGL_NONE};
        static const EGLint wrong[] = {EGL_LOCK_USAGE_HINT_KHR, 99, EGL_NONE};
        const u32 choice = r.below(8);
        // Of eight draws one takes the wrong hint, two ask to preserve pixels and five pass no
        // list.
        const EGLint *list = 0 == choice ? wrong : (choice < 3 ? preserve : nullptr);
        EGLSurface surface = w.pick(w.surfaces, r, 2);
        c.outcome("eglLockSurfaceKHR", EGL_TRUE == eglLockSurfaceKHR(dpy, surface, list),
                  {D, N, EGL_BAD_SURFACE, EGL_BAD_ACCESS, EGL_BAD_ATTRIBUTE});
        // Asks for the pointer of the surface just used for locking. The lock may have failed, or
        // another thread may have unlocked or destroyed the surface since, so failures remain
        // allowed.
        if (r.one_in(2)) {
            EGLint value = 0;
            c.outcome("eglQuerySurface(pointer)",
                      EGL_TRUE == eglQuerySurface(dpy, surface, EGL_BITMAP_POINTER_KHR, &value),
                      {D, N, EGL_BAD_SURFACE, EGL_BAD_ATTRIBUTE, EGL_BAD_ACCESS});
        }
        break;
    }
    case 23:
        c.outcome("eglUnlockSurfaceKHR", EGL_TRUE == eglUnlockSurfaceKHR(dpy, w.pick(w.surfaces, r, 2)),
                  {D, N, EGL_BAD_SURFACE, EGL_BAD_ACCESS});
        break;
    case 24: {
        pixmap_store *pixmap = &w.pixmaps[r.below(native_pixmaps)];
        EGLImageKHR image = eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &pixmap->pixmap, nullptr);
        // N is absent: image creation is not expected to fail because the display is
        // uninitialised.
        c.outcome("eglCreateImageKHR", EGL_NO_IMAGE_KHR != image,
                  {D, EGL_BAD_PARAMETER, EGL_BAD_ACCESS, EGL_BAD_ALLOC});
        if (EGL_NO_IMAGE_KHR != image) w.add(w.images, image);
        if (!s.base_context) {
            EXPECT_EQ(EGL_NO_IMAGE_KHR, image);
        }
        break;
    }
    case 25: {
        // One pick in three hands an image of the other interface to this destroy call; case 26
        // does the reverse. Both draw from handles with tag 1.
        EGLImageKHR image = w.pick(r.one_in(3) ? w.raw_images : w.images, r, 1);
        c.outcome("eglDestroyImageKHR", EGL_TRUE == eglDestroyImageKHR(dpy, image),
                  {D, EGL_BAD_PARAMETER, EGL_BAD_MATCH});
        break;
    }
    case 26: {
        EGLint size[] = {VORA_EGL_IMAGE_WIDTH, 4, VORA_EGL_IMAGE_HEIGHT, 4, EGL_NONE};
        const u32 choice = r.below(4);
        if (0 == choice) {
            EGLImageKHR image = vora_egl_image_create(dpy, size);
            if (EGL_NO_IMAGE_KHR != image) w.add(w.raw_images, image);
            if (!s.base_context) {
                EXPECT_EQ(EGL_NO_IMAGE_KHR, image);
            }
        } else {
            EGLImageKHR image = w.pick(r.one_in(4) ? w.images : w.raw_images, r, 1);
            // The results of the image access calls are not checked, as the handle may be stale or
            // of the other kind. What they leave behind shows in tear_down.
            if (1 == choice) (void)vora_egl_image_lock_ptr(image);
            if (2 == choice) (void)vora_egl_image_unlock_ptr(image);
            if (3 == choice) (void)vora_egl_image_destroy(image);
        }
        break;
    }
    case 27: {
        const EGLenum type = r.one_in(4) ? EGL_SYNC_FENCE_KHR : EGL_SYNC_REUSABLE_KHR;
        EGLSyncKHR sync = eglCreateSyncKHR(dpy, type, nullptr);
        c.outcome("eglCreateSyncKHR", EGL_NO_SYNC_KHR != sync, {D, N, EGL_BAD_MATCH});
        if (EGL_NO_SYNC_KHR != sync) w.add(w.syncs, sync);
        // A fence sync needs a client API context and none can exist here, so this type must be
        // refused.
        if (EGL_SYNC_FENCE_KHR == type) {
            EXPECT_EQ(EGL_NO_SYNC_KHR, sync);
        }
        break;
    }
    case 28: {
        EGLSyncKHR sync = w.pick(w.syncs, r, 3);
        const u32 choice = r.below(4);
        if (0 == choice) {
            c.outcome("eglDestroySyncKHR", EGL_TRUE == eglDestroySyncKHR(dpy, sync), {D, N, EGL_BAD_PARAMETER});
        } else if (1 == choice) {
            const EGLenum mode = r.one_in(2) ? EGL_SIGNALED_KHR : EGL_UNSIGNALED_KHR;
            c.outcome("eglSignalSyncKHR", EGL_TRUE == eglSignalSyncKHR(dpy, sync, mode),
                      {D, N, EGL_BAD_PARAMETER, EGL_BAD_MATCH});
        } else if (2 == choice) {
            EGLint value = 0;
            c.outcome("eglGetSyncAttribKHR", EGL_TRUE == eglGetSyncAttribKHR(dpy, sync, EGL_SYNC_STATUS_KHR, &value),
                      {D, N, EGL_BAD_PARAMETER, EGL_BAD_ATTRIBUTE});
        } else {
            /* Short waits only: nothing guarantees a signal. */
            const EGLTimeKHR timeout = r.one_in(2) ? 0 : 20000;
            const EGLint result = eglClientWaitSyncKHR(dpy, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, timeout);
            c.outcome("eglClientWaitSyncKHR", EGL_FALSE != result, {D, N, EGL_BAD_PARAMETER});
            if (EGL_FALSE != result) {
                EXPECT_TRUE(EGL_CONDITION_SATISFIED_KHR == result || EGL_TIMEOUT_EXPIRED_KHR == result) << result;
            }
        }
        break;
    }
    case 29:
        // Drops the thread's state in the middle of the sequence, so the next call has to build it
        // again.
        if (r.one_in(2)) {
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        }
        break;
    case 30: {
        const u32 choice = r.below(3);
        const EGLBoolean ok =
            0 == choice ? eglWaitClient() : (1 == choice ? eglWaitGL() : eglWaitNative(EGL_CORE_NATIVE_ENGINE));
        // The empty list means that these waits have to succeed, whatever state the display is in.
        c.outcome("eglWait*", EGL_TRUE == ok, {});
        break;
    }
    case 31: {
        static const EGLint names[] = {EGL_VENDOR, EGL_VERSION, EGL_EXTENSIONS, EGL_CLIENT_APIS, 0x7FFF};
        const char *text = eglQueryString(dpy, names[r.below(5)]);
        c.outcome("eglQueryString", nullptr != text, {D, N, EGL_BAD_PARAMETER});
        break;
    }
    case 32: {
        const u32 choice = r.below(6);
        if (0 == choice) {
            // The expectation makes the call itself, so outcome is told of the failure and only
            // checks the error.
            EXPECT_EQ(EGL_FALSE, eglBindAPI(EGL_OPENGL_ES_API));
            c.outcome("eglBindAPI", false, {EGL_BAD_PARAMETER});
        } else if (1 == choice) {
            EXPECT_EQ((EGLenum)EGL_NONE, eglQueryAPI());
        } else if (2 == choice) {
            EXPECT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext());
            EXPECT_EQ(EGL_NO_SURFACE, eglGetCurrentSurface(EGL_DRAW));
            EXPECT_EQ(EGL_NO_DISPLAY, eglGetCurrentDisplay());
        } else if (3 == choice) {
            EXPECT_NE(nullptr, eglGetProcAddress("eglLockSurfaceKHR"));
        } else if (4 == choice) {
            c.outcome("eglSwapInterval", EGL_TRUE == eglSwapInterval(dpy, 1), {D, N, EGL_BAD_CONTEXT});
        } else {
            // The copy's target belongs to this worker alone, so no two threads write the same
            // pixels.
            c.outcome("eglCopyBuffers", EGL_TRUE == eglCopyBuffers(dpy, w.pick(w.surfaces, r, 2), &own_pixmap->pixmap),
                      {D, N, EGL_BAD_SURFACE, EGL_BAD_CONTEXT, EGL_BAD_NATIVE_PIXMAP});
        }
        (void)eglGetError();
        break;
    }
    default:
        c.outcome("eglBindTexImage", EGL_TRUE == eglBindTexImage(dpy, w.pick(w.surfaces, r, 2), EGL_BACK_BUFFER),
                  {D, N, EGL_BAD_SURFACE, EGL_BAD_ACCESS});
        break;
    }
}

inline void worker(world &w, const scenario &s, int index)
{
    // Unsigned arithmetic wraps, and the odd factor gives each thread index a different start.
    // With seed 0, thread 0 starts from 1 and thread 1 from 0x85EBCA6C.
    rng r(s.seed * 0x9E3779B1u + (unsigned)index * 0x85EBCA6Bu + 1u);
    checker c(s, index);
    pixmap_store own_pixmap;
    make_pixmap(&own_pixmap);
    // The checker's own index is the loop counter, so a report names the call at which it
    // happened.
    for (c.index = 0; c.index < s.calls_per_thread; ++c.index) one_call(w, r, c, s, &own_pixmap);
    /* Threads other than the first may also end without releasing: their state goes with them. */
    if (0 == index || r.one_in(2)) {
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
    }
}

/* Destroys what the threads left, terminates the display and releases the calling thread; then
 * nothing of EGL may remain but the display's record. */
inline void tear_down(world &w)
{
    EGLDisplay dpy = w.dpy;
    // A random eglTerminate may have closed the display, and the destroy calls for syncs and
    // surfaces need it open.
    EXPECT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
    // Locks left by the random calls are undone before anything is destroyed. Both lists are
    // walked because the calls mixed the two kinds of image; stale handles simply fail.
    for (void *image : w.all(w.raw_images)) (void)vora_egl_image_unlock_ptr(image);
    for (void *image : w.all(w.images)) (void)vora_egl_image_unlock_ptr(image);
    for (void *image : w.all(w.raw_images)) (void)vora_egl_image_destroy(image);
    for (void *image : w.all(w.images)) (void)eglDestroyImageKHR(dpy, image);
    for (void *sync : w.all(w.syncs)) (void)eglDestroySyncKHR(dpy, sync);
    for (void *surface : w.all(w.surfaces)) {
        (void)eglUnlockSurfaceKHR(dpy, surface);
        (void)eglDestroySurface(dpy, surface);
    }
    EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
    // The display handle is still known after termination, so the error is EGL_NOT_INITIALIZED and
    // not EGL_BAD_DISPLAY.
    EXPECT_EQ(nullptr, eglQueryString(dpy, EGL_VENDOR));
    EXPECT_EQ(EGL_NOT_INITIALIZED, eglGetError());
    // Has to come before the check of the thread list, which would otherwise still hold the state
    // that the calls above made for this thread.
    EXPECT_EQ(EGL_TRUE, eglReleaseThread());

    __egl_main_context *egl = __egl_get_main_context();
    ASSERT_NE(nullptr, egl);
    EXPECT_EQ(0u, egl->displays_open);
    // Only this bit is tested, because other bits of the state may stay set while the main context
    // exists.
    EXPECT_EQ(0u, egl->state & EGL_MAIN_STATE_VORA_OPEN);
    EXPECT_EQ(0u, __vora_named_list_size(egl->egl_images));
    // Holds only once all workers have ended, including those that skipped eglReleaseThread.
    EXPECT_EQ(0u, __vora_named_list_size(egl->thread));
    egl_display *display = __egl_get_display_ptr(dpy);
    ASSERT_NE(nullptr, display);
    EXPECT_EQ(0u, __egl_display_flags(display));
    EXPECT_EQ(nullptr, display->surface);
    EXPECT_EQ(0, vora_fbdev_fake_device()->open_descriptors);
}

/* Runs a scenario in a process of its own; a run that does not end within the guard's minutes is
 * taken for a deadlock and ends the process. */
inline void run(const scenario &given)
{
    /* EGL_RANDOM_SEED replaces the seed, for trying further sequences by hand. */
    scenario s = given;
    // Base 0 accepts decimal and 0x notation: "0x2A" gives seed 42.
    if (NULL != getenv("EGL_RANDOM_SEED")) s.seed = (unsigned)strtoul(getenv("EGL_RANDOM_SEED"), NULL, 0);
    egl_test::run_in_child([&] {
        // The signal's default action ends the process after 300 seconds; the call with 0 at the
        // end cancels it.
        alarm(300);
        vora_base_ctx_handle ctx = nullptr;
        if (s.base_context) {
            ctx = _vora_base_context_create();
            ASSERT_NE(nullptr, ctx);
            __egl_test_set_base_ctx(ctx);
        }
        // Taken after the base context exists and compared before it is destroyed, so the
        // context's own memory does not count as a leak.
        const u32 gpu_memory = _vora_base_common_mem_get_total_allocated_size();
        {
            world w(s.memory_display ? egl_test::memory_display() : egl_test::open_fake_display(32, 16, 32));
            std::vector<std::thread> threads;
            // The index is captured by value because the loop changes it while the threads start.
            // The world and the scenario are captured by reference and outlive the threads, which
            // are joined below.
            for (int t = 1; t < s.threads; ++t) threads.emplace_back([&w, &s, t] { worker(w, s, t); });
            worker(w, s, 0);
            for (auto &t : threads) t.join();
            tear_down(w);
        }
        EXPECT_EQ(gpu_memory, _vora_base_common_mem_get_total_allocated_size());
        if (s.base_context) {
            // EGL is made to forget the context before it is destroyed, so it does not keep a
            // dangling handle.
            __egl_test_set_base_ctx(nullptr);
            _vora_base_context_destroy(ctx);
        }
        alarm(0);
    });
}

} // namespace egl_random

#endif
