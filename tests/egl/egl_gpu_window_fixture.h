// Shared set-up of the tests of windows rendered by the GPU: the fake framebuffer with its memory
// known to the device model as physical memory, a base context in EGL's global state, the model's
// PP and PLBU running the jobs, window surfaces made from copies of table configurations, and a
// thread state with a current context (no client API can make one current in this build).
#ifndef VORA_TESTS_EGL_GPU_WINDOW_FIXTURE_H
#define VORA_TESTS_EGL_GPU_WINDOW_FIXTURE_H

#include <string.h>

#include "base/vora_base_context.h"
#include "base/vora_mem.h"
#include "egl/egl_config.h"
#include "egl/egl_context.h"
#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_main.h"
#include "egl/egl_misc.h"
#include "egl/egl_surface.h"
#include "egl/egl_vora_frame_builder.h"
#include "egl_window_fixture.h"
#include "sim/plbu/plbu.h"
#include "sim/pp/pp_job.h"
#include "tests/support/vora_test_support.h"

namespace egl_gpu_test {

/* A framebuffer whose memory the model knows as physical memory, a base context in EGL's global
 * state, the PP and PLBU models running the jobs, and the default display open on it. */
class gpu_display {
public:
    gpu_display(unsigned xres, unsigned yres, unsigned yres_virtual, unsigned bpp, bool never_blit = false)
    {
        if (never_blit) {
            setenv("VORA_NEVERBLIT", "1", 1);
        } else {
            unsetenv("VORA_NEVERBLIT");
        }
        unsetenv("FRAMEBUFFER");
        _vora_uku_set_device_table(vora_sim::kernel_device_table());
        vora_test::model().reset();
        vora_sim::pp::install_pp_model();
        vora_sim::plbu::install_plbu_model();
        vora_fbdev_fake_reset(xres, yres, yres_virtual, bpp);
        vora_fbdev_fake *device = vora_fbdev_fake_device();
        vora_test::model().add_physical_memory(0x40000000u, device->memory, device->memory_size);
        __egl_platform_fbdev_set_os(vora_fbdev_fake_os());
        ctx_ = _vora_base_context_create();
        EXPECT_NE(nullptr, ctx_);
        __egl_test_set_base_ctx(ctx_);
        dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EXPECT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        display = __egl_get_display_ptr(dpy);
        allocated_ = _vora_base_common_mem_get_total_allocated_size();
    }
    ~gpu_display()
    {
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        __egl_test_set_base_ctx(nullptr);
        if (nullptr != ctx_) _vora_base_context_destroy(ctx_);
    }
    /* A table configuration turned into one for windows rendered by the GPU. */
    egl_config window_config(EGLint id, egl_render_method method) const
    {
        egl_config config = *static_cast<egl_config *>(__egl_get_config_ptr(egl_test::config_by_id(dpy, id), dpy));
        config.surface_type = EGL_WINDOW_BIT;
        config.render_method = method;
        return config;
    }
    /* A direct-rendering 8888 window configuration that allows preserving swaps. */
    egl_config preserving_window_config() const
    {
        egl_config config = window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        config.surface_type |= EGL_SWAP_BEHAVIOR_PRESERVED_BIT;
        return config;
    }
    /* GPU memory allocated since the display was opened. */
    u32 allocated_since_open() const { return _vora_base_common_mem_get_total_allocated_size() - allocated_; }

    EGLDisplay dpy = EGL_NO_DISPLAY;
    egl_display *display = nullptr;

private:
    vora_base_ctx_handle ctx_ = nullptr;
    u32 allocated_ = 0;
};

/* A thread state whose current context draws to one surface. */
struct current_state {
    egl_context context = {};
    __egl_thread_state_api api = {};
    __egl_thread_state state = {};

    current_state(egl_display *display, egl_surface *surface)
    {
        context.api_context = &context;
        context.is_valid = EGL_TRUE;
        api.display = display;
        api.draw_surface = surface;
        api.read_surface = surface;
        api.context = &context;
        state.api_gles = &api;
        state.api_current = EGL_OPENGL_ES_API;
    }
};

struct gpu_window {
    fbdev_window native = {};
    egl_surface *surface = nullptr;
    EGLSurface handle = EGL_NO_SURFACE;
};

/* Creates a window surface for the configuration and gives it a handle. */
inline bool create_window(gpu_display &gd, egl_config *config, u16 width, u16 height, gpu_window *window)
{
    window->native.width = width;
    window->native.height = height;
    __egl_thread_state state = {};
    window->surface = __egl_create_surface(&state, gd.display, VORA_EGL_WINDOW_SURFACE, config, &window->native,
                                           nullptr, nullptr, nullptr);
    if (nullptr == window->surface) return false;
    /* The model's pixel processor renders no lower-left origin; a cleared frame is the same
     * either way up. */
    window->surface->frame_builder->properties &= ~(u32)VORA_FRAME_BUILDER_PROPS_ORIGO_LOWER_LEFT;
    window->handle = __egl_add_surface_handle(window->surface, gd.dpy);
    return EGL_NO_SURFACE != window->handle;
}

/* Gives the window a new native size and resizes its surface to it, as its next swap would. */
inline bool resize_window(gpu_window &window, current_state &current, u16 width, u16 height)
{
    window.native.width = width;
    window.native.height = height;
    return EGL_TRUE == __egl_vora_resize_surface(window.surface, width, height, &current.state);
}

/* A context of the surface's own configuration, as a client API would make one (no client API can
 * in this build); the calling thread's current API becomes OpenGL ES, as binding it would. */
inline EGLContext surface_context(gpu_display &gd, egl_surface *surface)
{
    __egl_get_current_thread_state_no_mutex()->api_current = EGL_OPENGL_ES_API;
    egl_context *context = __egl_allocate_context(surface->config, 2);
    if (nullptr == context) return EGL_NO_CONTEXT;
    context->api = EGL_OPENGL_ES_API;
    context->references = 1;
    __egl_all_mutexes_lock();
    const EGLContext handle = __egl_add_context_handle(context, gd.dpy);
    __egl_all_mutexes_unlock();
    return handle;
}

inline EGLContext window_context(gpu_display &gd, gpu_window &window) { return surface_context(gd, window.surface); }

inline void destroy_window(gpu_display &gd, gpu_window *window)
{
    __egl_thread_state state = {};
    EXPECT_EQ(EGL_TRUE, _egl_destroy_surface(gd.dpy, window->handle, &state));
}

/* Starts a frame that clears the colour buffer to an RGB colour. */
inline void clear_frame(vora_frame_builder *frame_builder, u32 rgb)
{
    _vora_frame_builder_set_clear_value(frame_builder, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R, ((rgb >> 16) & 0xFF) << 8);
    _vora_frame_builder_set_clear_value(frame_builder, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_G, ((rgb >> 8) & 0xFF) << 8);
    _vora_frame_builder_set_clear_value(frame_builder, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_B, (rgb & 0xFF) << 8);
    _vora_frame_builder_set_clearstate(frame_builder, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(frame_builder));
}

/* eglSwapBuffers as the entry point runs it (the sync lock held), then waits for the display step. */
inline EGLBoolean swap(gpu_display &gd, gpu_window &window, current_state &current)
{
    __egl_sync_mutex_lock();
    const EGLBoolean result = _egl_swap_buffers(gd.dpy, window.handle, 0, nullptr, &current.state);
    __egl_sync_mutex_unlock();
    _egl_surface_wait_for_jobs(window.surface);
    return result;
}

inline u32 fb_pixel32(unsigned x, unsigned y)
{
    const vora_fbdev_fake *device = vora_fbdev_fake_device();
    u32 value = 0;
    memcpy(&value, device->memory + ((size_t)y * device->var.xres + x) * 4u, 4);
    return value & 0xFFFFFFu;
}

inline u16 fb_pixel16(unsigned x, unsigned y)
{
    const vora_fbdev_fake *device = vora_fbdev_fake_device();
    u16 value = 0;
    memcpy(&value, device->memory + ((size_t)y * device->var.xres + x) * 2u, 2);
    return value;
}

inline bool holds_reads(vora_surface *buffer)
{
    return VORA_TRUE == vora_common_ds_resource_has_dependencies(buffer->ds_resource);
}

/* The framebuffer buffer a surface over a wrapped buffer uses. */
inline unsigned framebuffer_index(vora_surface *buffer)
{
    const _fbdev_display *fb = __egl_platform_display_find(0);
    for (unsigned i = 0; i < EGL_FBDEV_MAX_BUFFERS; ++i) {
        if (nullptr != fb->fb_mem_ref[i] && fb->fb_mem_ref[i] == buffer->mem_ref) return i;
    }
    return 99;
}

using egl_test::make_pixmap;
using egl_test::pixmap_store;

/* A pixmap surface of the lockable 8888 configuration over the store's pixmap, its frame builder
 * drawing the top row first as the pixmap holds it; *surface is its record (null when the surface
 * cannot be made). */
inline EGLSurface top_down_pixmap_surface(gpu_display &gd, pixmap_store *store, egl_surface **surface)
{
    const EGLSurface handle =
        eglCreatePixmapSurface(gd.dpy, egl_test::config_by_id(gd.dpy, CONFIG_ID_LS_GLES_8888), &store->pixmap, nullptr);
    *surface = EGL_NO_SURFACE != handle ? __egl_get_surface_ptr(handle, gd.dpy) : nullptr;
    if (nullptr != *surface) (*surface)->frame_builder->properties &= ~(u32)VORA_FRAME_BUILDER_PROPS_ORIGO_LOWER_LEFT;
    return handle;
}

} // namespace egl_gpu_test

#endif
