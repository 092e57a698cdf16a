// Windows rendered by the GPU through the frame-builder bridge, on the device model and the fake
// framebuffer: direct rendering into wrapped framebuffer buffers, the display consumer and its
// deferred release, the blit of a rendered buffer, resizing, preserved contents, and rendering a
// surface into a native pixmap with eglCopyBuffers. No configuration of the table renders windows
// with the GPU and no client API can make a context current, so the tests drive the internal
// operations with copies of table configurations and a thread state that has a current context.
#include <string.h>

#include <future>
#include <thread>

#include "base/os/linux/vora_osu.h"
#include "egl_gpu_window_fixture.h"
#include "shared/vora_image.h"

namespace {

using egl_test::run_in_child;
using namespace egl_gpu_test;

/* Each swap renders the next framebuffer buffer, pans to it once it is written and shows the
 * cleared colour there; with an interval of 1 the record of the shown buffer holds it until the
 * next swap has been shown, with an interval of 0 it lets go at once. */
TEST(EglGpuWindow, DirectRenderingPansThroughTheBuffersInOrder)
{
    for (const char *buffers : {"2", "3"}) {
        run_in_child([buffers] {
            setenv("VORA_MAX_WINDOW_BUFFERS", buffers, 1);
            const unsigned n = (unsigned)atoi(buffers);
            gpu_display gd(64, 64, 64 * n, 32);
            egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
            gpu_window window;
            ASSERT_TRUE(create_window(gd, &config, 64, 32, &window));
            egl_surface *surface = window.surface;
            EXPECT_EQ((u32)SURFACE_CAP_DIRECT_RENDERING, surface->caps);
            ASSERT_EQ(n, surface->num_buffers);
            EXPECT_EQ(nullptr, surface->internal_target);
            EXPECT_EQ(n + 1u, surface->frame_builder->iframe_count);
            /* Buffer 0 is drawn first and is not the one on screen (framebuffer buffer 0). */
            for (unsigned i = 0; i < n; ++i) {
                ASSERT_NE(nullptr, surface->buffer[i].render_target);
                EXPECT_EQ((i + 1) % n, framebuffer_index(surface->buffer[i].render_target)) << i;
                EXPECT_EQ(i, (unsigned)surface->buffer[i].id);
            }
            EXPECT_EQ(surface->buffer[0].render_target, _vora_frame_builder_get_output(surface->frame_builder, 0, nullptr));

            current_state current(gd.display, surface);
            ASSERT_EQ(EGL_TRUE, _egl_swap_interval(gd.dpy, 1, &current.state));
            EXPECT_EQ(1, surface->interval);
            const vora_fbdev_fake *device = vora_fbdev_fake_device();
            const int pans_at_creation = device->num_pans;
            for (unsigned f = 0; f < 2 * n; ++f) {
                const u32 colour = 0x102030u * (f + 1);
                clear_frame(surface->frame_builder, colour);
                egl_buffer *drawn = &surface->buffer[f % n];
                ASSERT_EQ(EGL_TRUE, swap(gd, window, current)) << f;
                const unsigned shown = (f + 1) % n;
                ASSERT_EQ(pans_at_creation + (int)f + 1, device->num_pans);
                EXPECT_EQ(shown * 64, device->pans[device->num_pans - 1]) << f;
                EXPECT_EQ(colour, fb_pixel32(0, shown * 64)) << f;
                EXPECT_EQ(colour, fb_pixel32(63, shown * 64 + 31)) << f;
                EXPECT_EQ((f + 1) % n, surface->current_buffer);
                /* The shown buffer stays held; the one shown before was let go. */
                ASSERT_NE(nullptr, surface->last_swap);
                EXPECT_EQ(drawn, surface->last_swap->buffer);
                EXPECT_TRUE(holds_reads(drawn->render_target)) << f;
                if (f > 0) {
                    EXPECT_FALSE(holds_reads(surface->buffer[(f + n - 1) % n].render_target)) << f;
                }
            }

            ASSERT_EQ(EGL_TRUE, _egl_swap_interval(gd.dpy, 0, &current.state));
            egl_buffer *drawn = &surface->buffer[surface->current_buffer];
            clear_frame(surface->frame_builder, 0xABCDEFu);
            ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
            EXPECT_EQ(nullptr, surface->last_swap);
            for (unsigned i = 0; i < n; ++i) EXPECT_FALSE(holds_reads(surface->buffer[i].render_target)) << i;
            EXPECT_EQ(0xABCDEFu, fb_pixel32(5, framebuffer_index(drawn->render_target) * 64 + 5));

            destroy_window(gd, &window);
            EXPECT_EQ(0u, gd.allocated_since_open());
        });
    }
}

/* Destroying a surface whose record still holds the shown buffer ends that record. */
TEST(EglGpuWindow, DestroyReleasesTheRecordOfTheShownBuffer)
{
    run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
        current_state current(gd.display, window.surface);
        window.surface->interval = 1;
        vora_surface *shown = window.surface->buffer[0].render_target;
        _vora_surface_addref(shown);
        clear_frame(window.surface->frame_builder, 0x123456u);
        ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
        ASSERT_NE(nullptr, window.surface->last_swap);
        EXPECT_TRUE(holds_reads(shown));
        destroy_window(gd, &window);
        EXPECT_FALSE(holds_reads(shown));
        _vora_surface_deref(shown);
    });
}

/* A swap whose display consumer cannot be connected fails with EGL_BAD_ALLOC, but the frame was
 * handed to the GPU, so the surface and the frame builder's target move on to the next buffer. */
TEST(EglGpuWindow, FailedDisplayConnectionStillAdvancesTheBuffer)
{
    run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
        egl_surface *surface = window.surface;
        current_state current(gd.display, surface);

        /* A stand-in colour buffer whose resource is shut down refuses every connection. */
        vora_base_ctx_handle ctx = __egl_get_main_context()->base_ctx;
        vora_ds_resource_handle closed = vora_ds_resource_allocate(ctx, nullptr, nullptr);
        vora_ds_consumer_handle keeper = vora_ds_consumer_allocate(ctx, nullptr, nullptr, nullptr);
        ASSERT_EQ(VORA_ERR_NO_ERROR, vora_ds_connect(keeper, closed, VORA_DS_READ));
        vora_ds_resource_release_connections(closed, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
        vora_surface *stand_in = _vora_surface_alloc_empty(VORA_SURFACE_FLAGS_NONE,
                                                           &surface->buffer[0].render_target->format, ctx);
        ASSERT_NE(nullptr, stand_in);
        vora_ds_resource_handle own = stand_in->ds_resource;
        stand_in->ds_resource = closed;
        vora_surface *real = surface->buffer[0].render_target;
        surface->buffer[0].render_target = stand_in;

        clear_frame(surface->frame_builder, 0x00FF00u);
        EXPECT_EQ(EGL_FALSE, swap(gd, window, current));
        EXPECT_EQ(EGL_BAD_ALLOC, current.state.error);
        EXPECT_EQ(1u, surface->current_buffer);
        EXPECT_EQ(surface->buffer[1].render_target, _vora_frame_builder_get_output(surface->frame_builder, 0, nullptr));
        EXPECT_EQ(nullptr, surface->last_swap);
        EXPECT_EQ(0, surface->jobs);

        surface->buffer[0].render_target = real;
        stand_in->ds_resource = own;
        _vora_surface_deref(stand_in);
        vora_ds_consumer_free(keeper);

        /* The next swap renders buffer 1, over framebuffer buffer 0, and shows it there although
         * the failed swap never panned. */
        const vora_fbdev_fake *device = vora_fbdev_fake_device();
        clear_frame(surface->frame_builder, 0x0000FFu);
        ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
        EXPECT_EQ(0u, surface->current_buffer);
        EXPECT_EQ(0x0000FFu, fb_pixel32(0, 0));
        EXPECT_EQ(0u, device->pans[device->num_pans - 1]);
        clear_frame(surface->frame_builder, 0xFF0000u);
        ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
        EXPECT_EQ(0xFF0000u, fb_pixel32(0, 64));
        EXPECT_EQ(64u, device->pans[device->num_pans - 1]);
        destroy_window(gd, &window);
    });
}

/* Without direct rendering the rendered buffer is copied to the screen: converted when the
 * framebuffer's layout differs, and from a quadrant's first pixel, which was rounded up to a
 * multiple of 64, never past the end of its line. */
TEST(EglGpuWindow, BufferBlitCopiesWithinTheScreen)
{
    run_in_child([] {
        /* Q2 on an 800-pixel screen: x_ofs 400, first pixel 448 of line 0. */
        setenv("VORA_FBDEV", "Q2", 1);
        gpu_display gd(800, 480, 480, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_BUFFER_BLIT);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 400, 480, &window));
        EXPECT_EQ(0u, window.surface->caps);
        EXPECT_EQ(1u, window.surface->num_buffers);
        current_state current(gd.display, window.surface);
        clear_frame(window.surface->frame_builder, 0x4080C0u);
        ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
        EXPECT_EQ(0u, fb_pixel32(447, 0));
        EXPECT_EQ(0x4080C0u, fb_pixel32(448, 0));
        EXPECT_EQ(0x4080C0u, fb_pixel32(799, 0));
        EXPECT_EQ(0u, fb_pixel32(0, 1)) << "the copy ran past the end of the line";
        EXPECT_EQ(0u, fb_pixel32(47, 1));
        EXPECT_EQ(0x4080C0u, fb_pixel32(799, 479));
        destroy_window(gd, &window);
        unsetenv("VORA_FBDEV");
    });
    run_in_child([] {
        /* A 32-bit colour buffer shown on an RGB 565 screen. */
        gpu_display gd(64, 64, 64, 16);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_BUFFER_BLIT);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 32, 16, &window));
        current_state current(gd.display, window.surface);
        clear_frame(window.surface->frame_builder, 0xF88040u);
        ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
        const u16 rgb565 = (u16)((0xF8 >> 3) << 11 | (0x80 >> 2) << 5 | (0x40 >> 3));
        EXPECT_EQ(rgb565, fb_pixel16(0, 0));
        EXPECT_EQ(rgb565, fb_pixel16(31, 15));
        EXPECT_EQ(0u, fb_pixel16(32, 0));
        EXPECT_EQ(0u, fb_pixel16(0, 16));
        destroy_window(gd, &window);
    });
}

TEST(EglGpuWindow, CreationChoosesBuffersAndSwap)
{
    run_in_child([] {
        /* A 32-bit configuration on a double-buffered RGB 565 screen renders into an internal
         * target that is written back into the framebuffer buffers with conversion. */
        gpu_display gd(64, 64, 128, 16);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        config.samples = 16;
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
        egl_surface *surface = window.surface;
        EXPECT_EQ((u32)(SURFACE_CAP_DIRECT_RENDERING | SURFACE_CAP_WRITEBACK_CONVERSION), surface->caps);
        EXPECT_EQ(2u, surface->num_buffers);
        ASSERT_NE(nullptr, surface->internal_target);
        EXPECT_EQ(VORA_PIXEL_FORMAT_A8R8G8B8, surface->internal_target->format.pixel_format);
        EXPECT_EQ(VORA_PIXEL_FORMAT_R5G6B5, surface->buffer[0].render_target->format.pixel_format);
        u32 usage = 0;
        EXPECT_EQ(surface->internal_target, _vora_frame_builder_get_output(surface->frame_builder, 0, &usage));
        EXPECT_EQ(0x121u, usage);
        destroy_window(gd, &window);

        /* No colour layout of the GPU matches the screen: no conversion, no window. */
        _fbdev_display *fb = __egl_platform_display_find(0);
        const u32 red_offset = fb->var_info.red.offset;
        fb->var_info.red.offset = 3;
        egl_test::stdout_capture capture;
        __egl_thread_state state = {};
        EXPECT_EQ(nullptr, __egl_create_surface(&state, gd.display, VORA_EGL_WINDOW_SURFACE, &config, &window.native,
                                                nullptr, nullptr, nullptr));
        EXPECT_EQ(EGL_BAD_ALLOC, state.error);
        EXPECT_EQ("EGL: Direct rendering with writeback conversion not enabled. Could not find a matching vora pixel "
                  "format for display\n",
                  capture.finish());
        fb->var_info.red.offset = red_offset;

        /* A refused pan fails the creation; so does a missing base context. */
        egl_config same = gd.window_config(CONFIG_ID_LS_RGB_565, RENDER_METHOD_DIRECT_RENDERING);
        vora_fbdev_fake_device()->fail_pan = 1;
        EXPECT_EQ(nullptr, __egl_create_surface(&state, gd.display, VORA_EGL_WINDOW_SURFACE, &same, &window.native,
                                                nullptr, nullptr, nullptr));
        vora_fbdev_fake_device()->fail_pan = 0;
        vora_base_ctx_handle ctx = __egl_get_main_context()->base_ctx;
        __egl_get_main_context()->base_ctx = nullptr;
        EXPECT_EQ(nullptr, __egl_create_surface(&state, gd.display, VORA_EGL_WINDOW_SURFACE, &same, &window.native,
                                                nullptr, nullptr, nullptr));
        __egl_get_main_context()->base_ctx = ctx;
        EXPECT_EQ(0u, gd.allocated_since_open());
    });
    run_in_child([] {
        /* VORA_SINGLEBUFFER on a single screen: buffer 0 is wrapped now and rendered in place. */
        setenv("VORA_SINGLEBUFFER", "1", 1);
        gpu_display gd(64, 64, 64, 32);
        EXPECT_EQ(nullptr, __egl_platform_display_find(0)->fb_mem_ref[0]);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_BUFFER_BLIT);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 32, 32, &window));
        egl_surface *surface = window.surface;
        EXPECT_EQ((EGLenum)EGL_SINGLE_BUFFER, surface->render_buffer);
        EXPECT_EQ((u32)SURFACE_CAP_DIRECT_RENDERING, surface->caps);
        EXPECT_EQ(1u, surface->num_buffers);
        EXPECT_EQ(0u, framebuffer_index(surface->buffer[0].render_target));
        EXPECT_EQ(__egl_platform_swap_buffers_nop, surface->swap_func);
        /* A single-buffered surface has nothing to post. */
        current_state current(gd.display, surface);
        clear_frame(surface->frame_builder, 0x112233u);
        ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
        EXPECT_EQ(0, surface->jobs);
        EXPECT_EQ(nullptr, surface->last_swap);
        destroy_window(gd, &window);
        unsetenv("VORA_SINGLEBUFFER");
    });
    run_in_child([] {
        /* VORA_NEVERBLIT: an 8-bit configuration takes the in-memory display's colour fields for
         * its own layout, and the frames are never shown. */
        gpu_display gd(64, 64, 64, 32, true);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 32, 16, &window));
        const struct fb_var_screeninfo &var = __egl_platform_display_find(0)->var_info;
        EXPECT_EQ(0u, var.red.offset);
        EXPECT_EQ(8u, var.green.offset);
        EXPECT_EQ(16u, var.blue.offset);
        EXPECT_EQ(24u, var.transp.offset);
        EXPECT_EQ(8u, var.red.length);
        EXPECT_EQ(0u, window.surface->caps);
        EXPECT_EQ(__egl_platform_swap_buffers_nop, window.surface->swap_func);
        current_state current(gd.display, window.surface);
        clear_frame(window.surface->frame_builder, 0x445566u);
        EXPECT_EQ(EGL_TRUE, swap(gd, window, current));
        destroy_window(gd, &window);
    });
}

/* A window whose size changed is resized at the end of the next swap; a zero size is not taken.
 * A direct-rendering window is lowered to the screen, and the part the old size covered is
 * cleared in every framebuffer buffer. */
TEST(EglGpuWindow, ResizeFollowsTheWindow)
{
    run_in_child([] {
        gpu_display gd(64, 64, 64, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_BUFFER_BLIT);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 32, 16, &window));
        egl_surface *surface = window.surface;
        current_state current(gd.display, surface);
        vora_surface *first = surface->buffer[0].render_target;
        clear_frame(surface->frame_builder, 0x010203u);
        ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
        EXPECT_EQ(first, surface->buffer[0].render_target);

        window.native.width = 16;
        window.native.height = 8;
        clear_frame(surface->frame_builder, 0x040506u);
        ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
        EXPECT_EQ(16u, surface->width);
        EXPECT_EQ(8u, surface->height);
        vora_surface *resized = surface->buffer[0].render_target;
        ASSERT_NE(nullptr, resized);
        EXPECT_EQ(16u, resized->format.width);
        EXPECT_EQ(8u, resized->format.height);
        EXPECT_EQ(resized, _vora_frame_builder_get_output(surface->frame_builder, 0, nullptr));

        window.native.width = 0;
        clear_frame(surface->frame_builder, 0x070809u);
        ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
        EXPECT_EQ(16u, surface->width);
        EXPECT_EQ(resized, surface->buffer[0].render_target);

        /* Without a current client API nothing is resized. */
        __egl_thread_state none = {};
        EXPECT_EQ(EGL_FALSE, __egl_vora_resize_surface(surface, 8, 8, &none));
        destroy_window(gd, &window);
        EXPECT_EQ(0u, gd.allocated_since_open());
    });
    run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
        egl_surface *surface = window.surface;
        current_state current(gd.display, surface);
        surface->interval = 1;
        vora_fbdev_fake *device = vora_fbdev_fake_device();
        memset(device->memory, 0xA5, device->memory_size);

        window.native.width = 32;
        window.native.height = 40;
        ASSERT_EQ(EGL_TRUE, __egl_vora_resize_surface(surface, 32, 40, &current.state));
        EXPECT_EQ(32u, surface->width);
        EXPECT_EQ(40u, surface->height);
        EXPECT_EQ(0u, surface->current_buffer);
        EXPECT_EQ(nullptr, surface->internal_target);
        /* Framebuffer buffer 0, on screen, becomes buffer 1. */
        for (unsigned i = 0; i < 2; ++i) {
            EXPECT_EQ((i + 1) % 2, framebuffer_index(surface->buffer[i].render_target)) << i;
            EXPECT_EQ(32u, surface->buffer[i].render_target->format.width) << i;
            EXPECT_EQ(0xA5A5A5u, fb_pixel32(31, i * 64 + 39)) << i;
            EXPECT_EQ(0u, fb_pixel32(32, i * 64)) << i;
            EXPECT_EQ(0u, fb_pixel32(63, i * 64 + 63)) << i;
            EXPECT_EQ(0u, fb_pixel32(0, i * 64 + 40)) << i;
        }
        /* Buffer 1 is taken to be on screen until the next swap is shown. */
        ASSERT_NE(nullptr, surface->last_swap);
        EXPECT_EQ(&surface->buffer[1], surface->last_swap->buffer);
        EXPECT_TRUE(holds_reads(surface->buffer[1].render_target));

        /* The next frame goes to buffer 0, over framebuffer buffer 1, and is shown there. */
        clear_frame(surface->frame_builder, 0x0A0B0Cu);
        ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
        EXPECT_EQ(0x0A0B0Cu, fb_pixel32(0, 64));
        EXPECT_EQ(64u, device->pans[device->num_pans - 1]);
        EXPECT_FALSE(holds_reads(surface->buffer[1].render_target));

        /* Larger than the screen: the buffers stop at the screen, an internal target takes the
         * requested size. */
        ASSERT_EQ(EGL_TRUE, __egl_vora_resize_surface(surface, 100, 40, &current.state));
        EXPECT_EQ(100u, surface->width);
        EXPECT_EQ(64u, surface->buffer[0].render_target->format.width);
        ASSERT_NE(nullptr, surface->internal_target);
        EXPECT_EQ(100u, surface->internal_target->format.width);
        EXPECT_EQ(surface->internal_target, _vora_frame_builder_get_output(surface->frame_builder, 0, nullptr));
        destroy_window(gd, &window);
        EXPECT_EQ(0u, gd.allocated_since_open());
    });
}

/* After a resize the buffers follow the framebuffer buffer on screen, which becomes the last one:
 * the next frame is never drawn into the buffer being shown, and a double-buffered window's hold
 * until the next swap is shown is on the shown buffer. */
TEST(EglGpuWindow, ResizeDrawsTheNextFrameOffScreen)
{
    for (const char *buffers : {"2", "3"}) {
        run_in_child([buffers] {
            setenv("VORA_MAX_WINDOW_BUFFERS", buffers, 1);
            const unsigned n = (unsigned)atoi(buffers);
            gpu_display gd(64, 64, 64 * n, 32);
            egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
            gpu_window window;
            ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
            egl_surface *surface = window.surface;
            current_state current(gd.display, surface);
            surface->interval = 1;
            const vora_fbdev_fake *device = vora_fbdev_fake_device();
            for (unsigned step = 0; step < n; ++step) {
                const unsigned shown = device->var.yoffset / 64;
                ASSERT_TRUE(resize_window(window, current, (u16)(32 + 8 * (step % 2)), 40)) << step;
                EXPECT_EQ(0u, surface->current_buffer);
                for (unsigned i = 0; i < n; ++i) {
                    EXPECT_EQ((shown + 1 + i) % n, framebuffer_index(surface->buffer[i].render_target))
                        << step << " " << i;
                }
                if (2 == n) {
                    ASSERT_NE(nullptr, surface->last_swap);
                    EXPECT_EQ(shown, framebuffer_index(surface->last_swap->buffer->render_target)) << step;
                }
                const u32 colour = 0x203040u * (step + 1);
                clear_frame(surface->frame_builder, colour);
                ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
                const unsigned now = device->pans[device->num_pans - 1] / 64;
                EXPECT_NE(shown, now) << step;
                EXPECT_EQ(colour, fb_pixel32(0, now * 64)) << step;
            }
            destroy_window(gd, &window);
            EXPECT_EQ(0u, gd.allocated_since_open());
        });
    }
}

/* With EGL_BUFFER_PRESERVED the swap writes the frame to an internal target as well and reads it
 * back into the next frame, whose memory reference keeps the target in use until it completes. */
TEST(EglGpuWindow, PreservedSwapReadsTheFrameBackIntoTheNext)
{
    run_in_child([] {
        gpu_display gd(64, 64, 64, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_BUFFER_BLIT);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 32, 16, &window));
        egl_surface *surface = window.surface;
        surface->swap_behavior = EGL_BUFFER_PRESERVED;
        current_state current(gd.display, surface);
        clear_frame(surface->frame_builder, 0x336699u);
        ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
        EXPECT_EQ(0x336699u, fb_pixel32(0, 0));
        vora_surface *preserve = surface->internal_target;
        ASSERT_NE(nullptr, preserve);
        EXPECT_EQ(0, (int)_vora_sys_atomic_get(&surface->do_readback));
        EXPECT_EQ(preserve, _vora_frame_builder_get_output(surface->frame_builder, 0, nullptr));
        EXPECT_EQ(nullptr, _vora_frame_builder_get_output(surface->frame_builder, 2, nullptr));
        EXPECT_LE(1, (int)_vora_sys_atomic_get(&preserve->mem_ref->usage));

        /* The next frame draws nothing new: the window shows the preserved picture again. */
        _vora_frame_builder_set_clear_value(surface->frame_builder, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R, 0xFF00);
        ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
        _vora_frame_builder_wait_all(surface->frame_builder);
        EXPECT_EQ(0x336699u, fb_pixel32(31, 15));

        /* A read-back still pending when the surface goes is finished and its target let go. */
        _vora_sys_atomic_set(&surface->do_readback, 1);
        destroy_window(gd, &window);
        EXPECT_EQ(0u, gd.allocated_since_open());
    });
}

/* A window configuration in direct rendering that may preserve its buffer. */
egl_config preserving_config(const gpu_display &gd)
{
    egl_config config = gd.preserving_window_config();
    return config;
}

/* A 64 x 64 window of that configuration, set to EGL_BUFFER_PRESERVED, with a current state drawing
 * to it; made tells whether the window was made. */
struct preserving_window {
    gpu_display gd{64, 64, 128, 32};
    egl_config config = preserving_config(gd);
    gpu_window window;
    bool made = create_window(gd, &config, 64, 64, &window) &&
                EGL_TRUE == eglSurfaceAttrib(gd.dpy, window.handle, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);
    egl_surface *surface = window.surface;
    current_state current{gd.display, surface};
};

/* Turning EGL_BUFFER_PRESERVED off keeps the preserve target until the next swap, which still sends
 * its frame (the one that reads the preserved picture back) to the window and then drops the
 * target; the frames after it render straight into the window's buffers. */
TEST(EglGpuWindow, PreserveTurnedOffDropsTheTargetAtTheNextSwap)
{
    run_in_child([] {
        preserving_window w;
        ASSERT_TRUE(w.made);
        vora_fbdev_fake *device = vora_fbdev_fake_device();
        memset(device->memory, 0xA5, device->memory_size);

        clear_frame(w.surface->frame_builder, 0x112233u);
        ASSERT_EQ(EGL_TRUE, swap(w.gd, w.window, w.current));
        EXPECT_EQ(0x112233u, fb_pixel32(0, device->pans[device->num_pans - 1]));
        vora_surface *preserve = w.surface->internal_target;
        ASSERT_NE(nullptr, preserve);

        ASSERT_EQ(EGL_TRUE, eglSurfaceAttrib(w.gd.dpy, w.window.handle, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED));
        EXPECT_EQ(preserve, w.surface->internal_target);
        const int pans = device->num_pans;
        ASSERT_EQ(EGL_TRUE, swap(w.gd, w.window, w.current));
        ASSERT_EQ(pans + 1, device->num_pans);
        EXPECT_EQ(0x112233u, fb_pixel32(0, device->pans[device->num_pans - 1]));
        EXPECT_EQ(0x112233u, fb_pixel32(63, device->pans[device->num_pans - 1] + 63));
        EXPECT_EQ(nullptr, w.surface->internal_target);
        EXPECT_EQ(w.surface->buffer[w.surface->current_buffer].render_target,
                  _vora_frame_builder_get_output(w.surface->frame_builder, 0, nullptr));

        for (u32 colour : {0x445566u, 0x778899u}) {
            clear_frame(w.surface->frame_builder, colour);
            ASSERT_EQ(EGL_TRUE, swap(w.gd, w.window, w.current));
            EXPECT_EQ(colour, fb_pixel32(0, device->pans[device->num_pans - 1]));
        }
        destroy_window(w.gd, &w.window);
        EXPECT_EQ(0u, w.gd.allocated_since_open());
    });
}

/* A preserving swap that fails (one of its allocations refused) lets the preserve target's
 * read-back go with its reference: once preserving is turned off, the target is still dropped at
 * the next swap rather than held for the surface's life. */
TEST(EglGpuWindow, FailedPreservingSwapStillLetsTheTargetGoWhenPreservingEnds)
{
    run_in_child([] {
        preserving_window w;
        ASSERT_TRUE(w.made);
        clear_frame(w.surface->frame_builder, 0x112233u);
        ASSERT_EQ(EGL_TRUE, swap(w.gd, w.window, w.current));
        ASSERT_NE(nullptr, w.surface->internal_target);

        bool failed = false;
        for (u32 n = 1; n < 1000 && !failed; ++n) {
            vora_osu_test::fail_allocation(n);
            const EGLBoolean result = swap(w.gd, w.window, w.current);
            const bool refused = 0 == vora_osu_test::allocations_before_failure();
            vora_osu_test::fail_allocation(0);
            ASSERT_TRUE(refused) << "no swap failed";
            failed = EGL_FALSE == result;
        }
        ASSERT_TRUE(failed);
        EXPECT_EQ(0, (int)_vora_sys_atomic_get(&w.surface->do_readback));

        ASSERT_EQ(EGL_TRUE, eglSurfaceAttrib(w.gd.dpy, w.window.handle, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED));
        clear_frame(w.surface->frame_builder, 0x445566u);
        ASSERT_EQ(EGL_TRUE, swap(w.gd, w.window, w.current));
        EXPECT_EQ(nullptr, w.surface->internal_target);
        destroy_window(w.gd, &w.window);
        EXPECT_EQ(0u, w.gd.allocated_since_open());
    });
}

/* eglCopyBuffers renders the current pixmap surface and copies its colour buffer into another
 * pixmap of the same configuration and size. */
TEST(EglCopyBuffers, RendersTheSurfaceIntoTheTargetPixmap)
{
    run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        pixmap_store source;
        make_pixmap(&source, 8, 4, 0x01010101u);
        egl_surface *surface = nullptr;
        const EGLSurface handle = top_down_pixmap_surface(gd, &source, &surface);
        ASSERT_NE(EGL_NO_SURFACE, handle);
        current_state current(gd.display, surface);

        pixmap_store target;
        make_pixmap(&target, 8, 4, 0);
        clear_frame(surface->frame_builder, 0x5A6B7Cu);
        ASSERT_EQ(EGL_TRUE, _egl_copy_buffers(gd.dpy, handle, &target.pixmap, &current.state));
        for (u32 i = 0; i < 8 * 4; ++i) ASSERT_EQ(0x5A6B7Cu, target.pixels[i] & 0xFFFFFFu) << i;

        /* Waiting for the client API brings the surface's own pixmap up to date. */
        clear_frame(surface->frame_builder, 0x0F1E2Du);
        ASSERT_EQ(EGL_TRUE, _egl_wait_client(&current.state));
        for (u32 i = 0; i < 8 * 4; ++i) ASSERT_EQ(0x0F1E2Du, source.pixels[i] & 0xFFFFFFu) << i;

        pixmap_store other;
        make_pixmap(&other, 8, 4, 0);
        struct copy_case {
            const char *what;
            u32 width, bytes_per_pixel;
            bool null_data, with_context;
            EGLint error;
        };
        const copy_case cases[] = {
            {"no pixels", 8, 4, true, true, EGL_BAD_NATIVE_PIXMAP},
            {"no context", 8, 4, false, false, EGL_BAD_CONTEXT},
            {"other size", 4, 4, false, true, EGL_BAD_MATCH},
            /* Lines of 8 x 8 bytes would be read from a colour buffer of 8 x 4 bytes per line. */
            {"bytes per pixel against the depth", 8, 8, false, true, EGL_BAD_MATCH},
        };
        __egl_thread_state no_context = {};
        for (const copy_case &c : cases) {
            make_pixmap(&other, 8, 4, 0);
            other.pixmap.width = c.width;
            other.pixmap.bytes_per_pixel = c.bytes_per_pixel;
            if (c.null_data) other.pixmap.data = nullptr;
            __egl_thread_state *state = c.with_context ? &current.state : &no_context;
            state->error = EGL_SUCCESS;
            EXPECT_EQ(EGL_FALSE, _egl_copy_buffers(gd.dpy, handle, &other.pixmap, state)) << c.what;
            EXPECT_EQ(c.error, state->error) << c.what;
        }
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(gd.dpy, handle));
    });
}

/* A lockable pixmap surface may be copied from any thread with a current context, but not while
 * it is current to another thread, whose drawing uses its frame builder meanwhile: the copy is
 * refused and leaves that thread's frame alone. Once released there, it is copied again. */
TEST(EglCopyBuffers, SurfaceCurrentToAnotherThreadIsRefused)
{
    run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        pixmap_store drawn, own, target;
        make_pixmap(&drawn, 8, 4, 0x01010101u);
        make_pixmap(&own, 8, 4, 0x02020202u);
        make_pixmap(&target, 8, 4, 0);
        egl_surface *surface = nullptr, *own_surface = nullptr;
        const EGLSurface drawn_handle = top_down_pixmap_surface(gd, &drawn, &surface);
        const EGLSurface own_handle = top_down_pixmap_surface(gd, &own, &own_surface);
        ASSERT_NE(EGL_NO_SURFACE, drawn_handle);
        ASSERT_NE(EGL_NO_SURFACE, own_handle);

        std::promise<void> drawing, copied;
        std::thread drawer([&] {
            const EGLContext ctx = surface_context(gd, surface);
            EXPECT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, drawn_handle, drawn_handle, ctx));
            clear_frame(surface->frame_builder, 0x5A6B7Cu);
            drawing.set_value();
            copied.get_future().wait();
            EXPECT_EQ(VORA_TRUE, _vora_frame_builder_is_modified(surface->frame_builder));
            EXPECT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
            EXPECT_EQ(EGL_TRUE, eglDestroyContext(gd.dpy, ctx));
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        });
        const EGLContext ctx = surface_context(gd, own_surface);
        EXPECT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, own_handle, own_handle, ctx));
        drawing.get_future().wait();
        EXPECT_EQ(EGL_FALSE, eglCopyBuffers(gd.dpy, drawn_handle, &target.pixmap));
        EXPECT_EQ(EGL_BAD_ACCESS, eglGetError());
        for (u32 i = 0; i < 8 * 4; ++i) EXPECT_EQ(0u, target.pixels[i]) << i;
        copied.set_value();
        drawer.join();

        EXPECT_EQ(EGL_TRUE, eglCopyBuffers(gd.dpy, drawn_handle, &target.pixmap));
        EXPECT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        EXPECT_EQ(EGL_TRUE, eglDestroyContext(gd.dpy, ctx));
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(gd.dpy, drawn_handle));
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(gd.dpy, own_handle));
    });
}

/* The copy into a pixmap takes the colour buffer's lines in order, or last line first with
 * VORA_FLIP_PIXMAP. */
TEST(EglCopyBuffers, FlipPixmapWritesTheLastLineFirst)
{
    for (bool flip : {false, true}) {
        run_in_child([flip] {
            if (flip) setenv("VORA_FLIP_PIXMAP", "1", 1);
            gpu_display gd(64, 64, 64, 32);
            vora_surface_specifier spec;
            _vora_surface_specifier_ex(&spec, 4, 3, 0, VORA_PIXEL_FORMAT_A8R8G8B8, VK3_TEXEL_FORMAT_ARGB_8888,
                                       VORA_PIXEL_LAYOUT_LINEAR,
                                       _vora_pixel_layout_to_texel_layout(VORA_PIXEL_LAYOUT_LINEAR), VORA_FALSE,
                                       VORA_FALSE, VORA_SURFACE_COLORSPACE_lRGB, VORA_SURFACE_ALPHAFORMAT_NONPRE,
                                       VORA_FALSE);
            vora_surface *colour = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &spec, 0,
                                                       __egl_get_main_context()->base_ctx);
            ASSERT_NE(nullptr, colour);
            for (u32 y = 0; y < 3; ++y) {
                const u32 line[4] = {y + 1, y + 1, y + 1, y + 1};
                _vora_mem_write(colour->mem_ref->vora_memory, colour->mem_offset + y * colour->format.pitch, line,
                                sizeof(line));
            }
            egl_surface surface = {};
            surface.width = 4;
            surface.height = 3;
            pixmap_store target;
            make_pixmap(&target, 4, 3, 0);
            __egl_platform_copy_buffers_blit(nullptr, gd.display->native_dpy, &surface, colour, &target.pixmap);
            for (u32 y = 0; y < 3; ++y) EXPECT_EQ(flip ? 3 - y : y + 1, target.pixels[y * 4 + 3]) << y;
            _vora_surface_deref(colour);
        });
    }
}

/* A direct-rendering window larger than the screen renders into an internal target of its own
 * size; a frame that was flushed into it before the swap (a client flush, or the flush of a
 * preserving swap) must not be written back at that size into the screen-sized framebuffer
 * buffer. */
TEST(EglGpuWindow, LoweredWindowSwapsAFlushedFrameWithinTheBuffer)
{
    for (bool preserving : {false, true}) {
        run_in_child([preserving] {
            gpu_display gd(64, 64, 128, 32);
            egl_config config = gd.preserving_window_config();
            gpu_window window;
            ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
            egl_surface *surface = window.surface;
            current_state current(gd.display, surface);
            ASSERT_TRUE(resize_window(window, current, 100, 90));
            ASSERT_NE(nullptr, surface->internal_target);
            if (preserving) surface->swap_behavior = EGL_BUFFER_PRESERVED;
            const vora_fbdev_fake *device = vora_fbdev_fake_device();
            clear_frame(surface->frame_builder, 0x0A0B0Cu);
            for (int f = 0; f < 2; ++f) {
                /* The second frame draws nothing new: it shows the preserved picture, or a new frame. */
                ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(surface->frame_builder));
                ASSERT_EQ(EGL_TRUE, swap(gd, window, current));
                _vora_frame_builder_wait_all(surface->frame_builder);
                EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS,
                          _vora_frame_builder_get_framebuilder_completion_status(surface->frame_builder))
                    << "preserving " << preserving << ", frame " << f;
                if (0 == f || preserving) {
                    const unsigned shown = device->pans[device->num_pans - 1];
                    EXPECT_EQ(0x0A0B0Cu, fb_pixel32(0, shown)) << f;
                    EXPECT_EQ(0x0A0B0Cu, fb_pixel32(63, shown + 63)) << f;
                }
            }
            destroy_window(gd, &window);
            EXPECT_EQ(0u, gd.allocated_since_open());
        });
    }
}

/* A size query of a current window acquires the frame builder's output for the client API on the
 * thread the window is current to, and not on another thread, where the frame builder is in use by
 * that thread's drawing and swaps. */
TEST(EglGpuWindow, SizeQueryAcquiresTheOutputOnlyOnTheThreadTheWindowIsCurrentTo)
{
    run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
        const EGLContext ctx = window_context(gd, window);
        ASSERT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, window.handle, window.handle, ctx));
        static int acquired;
        acquired = 0;
        _vora_frame_builder_set_acquire_output_callback(window.surface->frame_builder,
                                                        [](vora_frame_cb_param) { ++acquired; }, 0);
        EGLint value = 0;
        EXPECT_EQ(EGL_TRUE, eglQuerySurface(gd.dpy, window.handle, EGL_HEIGHT, &value));
        EXPECT_EQ(64, value);
        EXPECT_EQ(1, acquired);
        std::thread other([&] {
            EGLint width = 0;
            EXPECT_EQ(EGL_TRUE, eglQuerySurface(gd.dpy, window.handle, EGL_WIDTH, &width));
            EXPECT_EQ(64, width);
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        });
        other.join();
        EXPECT_EQ(1, acquired);
        EXPECT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        EXPECT_EQ(EGL_TRUE, eglDestroyContext(gd.dpy, ctx));
        destroy_window(gd, &window);
    });
}

} // namespace
