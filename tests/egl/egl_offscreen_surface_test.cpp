// Pixmap and pbuffer surfaces, which render through a frame builder over EGL's base context: their
// creation through the framebuffer back end and the frame-builder bridge, the pixmap's pixels
// brought into the surface, destruction, and the search for the largest pbuffer.
#include <string.h>

#include "base/vora_base_context.h"
#include "base/os/linux/vora_osu.h"
#include "base/vora_mem.h"
#include "egl/egl_config.h"
#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_main.h"
#include "egl/egl_surface.h"
#include "egl/egl_vora_frame_builder.h"
#include "egl_window_fixture.h"
#include "shared/vora_image.h"

namespace {

using egl_test::config_by_id;
using egl_test::make_pixmap;
using egl_test::open_fake_display;
using egl_test::pixmap_store;
using egl_test::query;
using egl_test::run_in_child;

class base_context_scope {
public:
    base_context_scope()
    {
        ctx_ = _vora_base_context_create();
        EXPECT_NE(nullptr, ctx_);
        __egl_test_set_base_ctx(ctx_);
    }
    ~base_context_scope()
    {
        __egl_test_set_base_ctx(nullptr);
        if (nullptr != ctx_) _vora_base_context_destroy(ctx_);
    }
    vora_base_ctx_handle get() const { return ctx_; }

private:
    vora_base_ctx_handle ctx_ = nullptr;
};

void close_display(EGLDisplay dpy)
{
    EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
    EXPECT_EQ(EGL_TRUE, eglReleaseThread());
}

/* A 32-bit pixmap for configuration 39; line y holds y + 1 in every pixel. */
void make_argb_pixmap(pixmap_store *store, u32 width, u32 height)
{
    make_pixmap(store, width, height, 0);
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) store->pixels[y * width + x] = y + 1u;
}

/* EGL over a base context on the fake screen, configuration 39 and an 8 x 4 pixmap for it. */
struct pixmap_scene {
    base_context_scope base;
    EGLDisplay dpy = open_fake_display(64, 64, 128);
    EGLConfig config = config_by_id(dpy, 39);
    pixmap_store store;

    pixmap_scene() { make_argb_pixmap(&store, 8, 4); }
};

u32 surface_pixel(vora_surface *surface, u32 x, u32 y)
{
    u32 value = 0;
    _vora_mem_read(&value, surface->mem_ref->vora_memory, surface->mem_offset + y * surface->format.pitch + x * 4u, 4);
    return value;
}

TEST(EglPixmapSurface, WithoutBaseContextCreationFailsWithBadAlloc)
{
    run_in_child([] {
        EGLDisplay dpy = open_fake_display(64, 64, 128);
        pixmap_store store;
        make_argb_pixmap(&store, 8, 4);
        EXPECT_EQ(EGL_NO_SURFACE, eglCreatePixmapSurface(dpy, config_by_id(dpy, 39), &store.pixmap, nullptr));
        EXPECT_EQ(EGL_BAD_ALLOC, eglGetError());
        close_display(dpy);
    });
}

TEST(EglPixmapSurface, CreatedOverItsPixmapAndDestroyedThroughTheBridge)
{
    run_in_child([] {
        pixmap_scene scene;

        EGLSurface handle = eglCreatePixmapSurface(scene.dpy, scene.config, &scene.store.pixmap, nullptr);
        ASSERT_NE(EGL_NO_SURFACE, handle);
        EXPECT_EQ(8, query(scene.dpy, handle, EGL_WIDTH));
        EXPECT_EQ(4, query(scene.dpy, handle, EGL_HEIGHT));
        EXPECT_EQ(EGL_SINGLE_BUFFER, query(scene.dpy, handle, EGL_RENDER_BUFFER));

        egl_surface *surface = __egl_get_surface_ptr(handle, scene.dpy);
        ASSERT_NE(nullptr, surface);
        ASSERT_NE(nullptr, surface->frame_builder);
        EXPECT_EQ(1u, surface->num_buffers);
        vora_surface *buffer = surface->buffer[0].render_target;
        ASSERT_NE(nullptr, buffer);
        EXPECT_EQ(surface, surface->buffer[0].surface);
        EXPECT_EQ(8u, buffer->format.width);
        EXPECT_EQ(4u, buffer->format.height);
        EXPECT_EQ(buffer, _vora_frame_builder_get_output(surface->frame_builder, 0, nullptr));
        EXPECT_EQ(nullptr, _vora_frame_builder_get_readback(surface->frame_builder, 0, nullptr));
        EXPECT_EQ((u32)VORA_FRAME_BUILDER_PROPS_ORIGO_LOWER_LEFT, surface->frame_builder->properties);
        EXPECT_NE(nullptr, reinterpret_cast<void *>(surface->copy_func));

        /* The pixmap's pixels stay with the surface as its image. */
        ASSERT_NE(nullptr, surface->pixmap_image);
        vora_surface *pixmap_surface = surface->pixmap_image->pixel_buffer[0][0];
        ASSERT_NE(nullptr, pixmap_surface);
        EXPECT_EQ(1u, surface_pixel(pixmap_surface, 0, 0));
        EXPECT_EQ(4u, surface_pixel(pixmap_surface, 7, 3));

        /* One surface per pixmap; destroying it frees the pixmap for another. */
        EXPECT_EQ(EGL_NO_SURFACE, eglCreatePixmapSurface(scene.dpy, scene.config, &scene.store.pixmap, nullptr));
        EXPECT_EQ(EGL_BAD_ALLOC, eglGetError());
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(scene.dpy, handle));
        EXPECT_EQ(nullptr, __egl_get_surface_ptr(handle, scene.dpy));
        handle = eglCreatePixmapSurface(scene.dpy, scene.config, &scene.store.pixmap, nullptr);
        EXPECT_NE(EGL_NO_SURFACE, handle);
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(scene.dpy, handle));
        close_display(scene.dpy);
    });
}

/* A pixmap that passes the configuration check but cannot be mapped leaves no surface and no
 * handle behind. */
TEST(EglPixmapSurface, PixmapThatCannotBeMappedFailsCleanly)
{
    run_in_child([] {
        pixmap_scene scene;
        scene.store.pixmap.bytes_per_pixel = 2;
        EXPECT_EQ(EGL_NO_SURFACE, eglCreatePixmapSurface(scene.dpy, scene.config, &scene.store.pixmap, nullptr));
        EXPECT_EQ(EGL_BAD_ALLOC, eglGetError());
        make_argb_pixmap(&scene.store, 8, 4);
        EGLSurface handle = eglCreatePixmapSurface(scene.dpy, scene.config, &scene.store.pixmap, nullptr);
        EXPECT_NE(EGL_NO_SURFACE, handle);
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(scene.dpy, handle));
        close_display(scene.dpy);
    });
}

/* A platform side that can be made up to a size limit; it counts its attempts and checks that no
 * earlier attempt is still held. */
struct fake_platform {
    u32 max_width;
    u32 max_height;
    int attempts;
    bool leaked;
};

EGLBoolean fake_create(egl_surface *surface, void *param)
{
    fake_platform *fake = static_cast<fake_platform *>(param);
    ++fake->attempts;
    if (nullptr != surface->platform) fake->leaked = true;
    if (surface->width > fake->max_width || surface->height > fake->max_height) return EGL_FALSE;
    surface->platform = _vora_sys_calloc(1, sizeof(egl_surface_platform));
    return nullptr != surface->platform ? EGL_TRUE : EGL_FALSE;
}

/* The first call of a thread creates a pixmap surface, whose creation flushes a frame: the frame
 * builder then asks for the thread's fence sync handle, which is made on demand. Each of the
 * call's host allocations fails in turn: the call fails or succeeds, and never ends the process. */
TEST(EglPixmapSurface, CreationAsTheThreadsFirstCallSurvivesAnyFailedAllocation)
{
    run_in_child([] {
        pixmap_scene scene;
        u32 n = 1;
        for (; n < 2000; ++n) {
            ASSERT_EQ(EGL_TRUE, eglReleaseThread());
            vora_osu_test::fail_allocation(n);
            EGLSurface handle = eglCreatePixmapSurface(scene.dpy, scene.config, &scene.store.pixmap, nullptr);
            const bool failed_one = 0 == vora_osu_test::allocations_before_failure();
            vora_osu_test::fail_allocation(0);
            if (EGL_NO_SURFACE != handle) {
                EXPECT_EQ(EGL_TRUE, eglDestroySurface(scene.dpy, handle));
            }
            if (!failed_one) {
                EXPECT_NE(EGL_NO_SURFACE, handle);
                break;
            }
        }
        EXPECT_LT(n, 2000u);
        close_display(scene.dpy);
    });
}

TEST(EglPbuffer, LargestPbufferSearchEndsWithinEightPixelsOfTheLimit)
{
    struct search_case {
        u32 width, height;
        EGLBoolean largest;
        bool keep_aspect;
        u32 max_width, max_height;
        EGLBoolean made;
        u32 low_width, high_width, low_height, high_height;
        int max_attempts;
    };
    const search_case cases[] = {
        {1000, 1000, EGL_TRUE, false, 300, 300, EGL_TRUE, 292, 300, 292, 300, 20},
        {1000, 1000, EGL_FALSE, false, 300, 300, EGL_FALSE, 1000, 1000, 1000, 1000, 1},
        {200, 100, EGL_TRUE, false, 300, 300, EGL_TRUE, 200, 200, 100, 100, 1},
        {4096, 4096, EGL_TRUE, false, 1, 1, EGL_TRUE, 1, 1, 1, 1, 20},
        {1000, 1000, EGL_TRUE, false, 0, 0, EGL_FALSE, 0, 1000, 0, 1000, 20},
        /* Texture pbuffers keep their aspect ratio: one halving, then success or failure. */
        {1000, 600, EGL_TRUE, true, 600, 600, EGL_TRUE, 500, 500, 300, 300, 2},
        {1000, 1000, EGL_TRUE, true, 300, 300, EGL_FALSE, 500, 500, 500, 500, 2},
    };
    run_in_child([&] {
        egl_config config = {};
        for (const search_case &c : cases) {
            egl_surface surface = {};
            surface.config = &config;
            surface.type = VORA_EGL_PBUFFER_SURFACE;
            surface.width = c.width;
            surface.height = c.height;
            surface.largest_pbuffer = c.largest;
            surface.texture_target = c.keep_aspect ? EGL_TEXTURE_2D : EGL_NO_TEXTURE;
            surface.texture_format = c.keep_aspect ? EGL_TEXTURE_RGBA : EGL_NO_TEXTURE;
            fake_platform fake = {c.max_width, c.max_height, 0, false};
            EXPECT_EQ(c.made, __egl_surface_allocate_pbuffer(&surface, fake_create, &fake)) << c.width;
            EXPECT_GE(surface.width, c.low_width);
            EXPECT_LE(surface.width, c.high_width);
            EXPECT_GE(surface.height, c.low_height);
            EXPECT_LE(surface.height, c.high_height);
            EXPECT_LE(fake.attempts, c.max_attempts);
            EXPECT_FALSE(fake.leaked);
            EXPECT_EQ(EGL_TRUE == c.made, nullptr != surface.platform);
            _vora_sys_free(surface.platform);
        }
    });
}

/* No table configuration renders pbuffers, so a copy of configuration 39 with the pbuffer bit
 * drives the common creation. */
TEST(EglPbuffer, PbufferFrameBuilderReadsItsBufferBackAfterEachFlush)
{
    run_in_child([] {
        base_context_scope base;
        EGLDisplay dpy = open_fake_display(64, 64, 128);
        egl_config config = *static_cast<egl_config *>(__egl_get_config_ptr(config_by_id(dpy, 39), dpy));
        config.surface_type |= EGL_PBUFFER_BIT;
        egl_display *display = __egl_get_display_ptr(dpy);
        __egl_thread_state state = {};

        struct size_case {
            EGLint width, height;
            u32 buffer_width, buffer_height;
        };
        const size_case sizes[] = {{16, 8, 16, 8}, {0, 0, 1, 1}};
        for (const size_case &c : sizes) {
            const EGLint attribs[] = {EGL_WIDTH, c.width, EGL_HEIGHT, c.height, EGL_NONE};
            egl_surface *surface = __egl_create_surface(&state, display, VORA_EGL_PBUFFER_SURFACE, &config, nullptr,
                                                        nullptr, attribs, nullptr);
            ASSERT_NE(nullptr, surface);
            EXPECT_EQ((u32)c.width, surface->width);
            ASSERT_NE(nullptr, surface->frame_builder);
            vora_surface *buffer = surface->buffer[0].render_target;
            ASSERT_NE(nullptr, buffer);
            EXPECT_EQ(c.buffer_width, buffer->format.width);
            EXPECT_EQ(c.buffer_height, buffer->format.height);
            EXPECT_EQ((u32)VORA_FRAME_BUILDER_PROPS_ROTATE_ON_FLUSH, surface->frame_builder->properties);
            u32 usage = 0;
            EXPECT_EQ(buffer, _vora_frame_builder_get_readback(surface->frame_builder, 0, &usage));
            EXPECT_EQ((u32)VORA_OUTPUT_COLOR, usage);
            EXPECT_EQ(nullptr, surface->bound_texture_obj);
            surface->references = 0;
            EXPECT_EQ(0, __egl_release_surface(surface, &state));
        }

        /* A client colour buffer is rendered into, with a reference of the surface's own. */
        vora_surface_specifier spec;
        egl_surface shape = {};
        shape.config = &config;
        shape.width = 8;
        shape.height = 8;
        __egl_surface_to_surface_specifier(&spec, &shape);
        vora_surface *client = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 0, base.get());
        ASSERT_NE(nullptr, client);
        egl_surface *surface = __egl_create_surface(&state, display, VORA_EGL_PBUFFER_SURFACE, &config, nullptr,
                                                    nullptr, nullptr, client);
        ASSERT_NE(nullptr, surface);
        EXPECT_EQ(client, surface->buffer[0].render_target);
        EXPECT_LT(1, _vora_sys_atomic_get(&client->ref_count));
        surface->references = 0;
        EXPECT_EQ(0, __egl_release_surface(surface, &state));
        EXPECT_EQ(1, _vora_sys_atomic_get(&client->ref_count));

        /* The largest pbuffer may not be combined with a client colour buffer. */
        const EGLint largest[] = {EGL_LARGEST_PBUFFER, EGL_TRUE, EGL_NONE};
        EXPECT_EQ(nullptr, __egl_create_surface(&state, display, VORA_EGL_PBUFFER_SURFACE, &config, nullptr, nullptr,
                                                largest, client));
        EXPECT_EQ(EGL_BAD_MATCH, state.error);
        _vora_surface_deref(client);
        close_display(dpy);
    });
}

} // namespace
