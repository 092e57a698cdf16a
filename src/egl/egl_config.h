// Frame-buffer configurations: the built-in table, eglGetConfigs, eglChooseConfig and
// eglGetConfigAttrib.
#ifndef VORA_EGL_CONFIG_H
#define VORA_EGL_CONFIG_H

#include "egl/egl_common.h"
#include "egl/egl_thread.h"

// Defines the configuration record and the calls that list, choose and query configurations. The
// same record type serves two purposes: as a configuration owned by a display, and as the request
// that an attribute list is parsed into. Every call that takes a thread state uses it to report
// errors.
typedef enum egl_render_method {
    RENDER_METHOD_NO_BLIT = -1,
    RENDER_METHOD_BUFFER_BLIT = 0,
    RENDER_METHOD_DIRECT_RENDERING = 1,
    RENDER_METHOD_SINGLE_BUFFERING = 2
} egl_render_method;

// These numbers are visible to applications through EGL_CONFIG_ID and are the last key of the
// sort, so changing one can change the order of otherwise equal configurations.
typedef enum egl_config_id {
    CONFIG_ID_LS_ARGB_8888 = 27,
    CONFIG_ID_LS_RGB_565 = 28,
    CONFIG_ID_LS_BGRA_8888 = 34,
    CONFIG_ID_LS_ARGB_1555 = 35,
    CONFIG_ID_LS_GLES_8888 = 39
} egl_config_id;

// make_config in egl_config.cpp fills this record by position, so fields cannot be moved or
// inserted without changing its list as well.
typedef struct egl_config {
    EGLint buffer_size;
    EGLint red_size;
    EGLint green_size;
    EGLint blue_size;
    EGLint luminance_size;
    EGLint alpha_size;
    EGLint alpha_mask_size;
    EGLint bind_to_texture_rgb;
    EGLint bind_to_texture_rgba;
    EGLenum color_buffer_type;
    EGLint config_caveat;
    EGLint config_id;
    EGLint conformant;
    EGLint depth_size;
    EGLint level;
    EGLint max_pbuffer_width;
    EGLint max_pbuffer_height;
    EGLint max_pbuffer_pixels;
    EGLint max_swap_interval;
    EGLint min_swap_interval;
    EGLint native_renderable;
    EGLint native_visual_id;
    EGLint native_visual_type;
    EGLint renderable_type;
    EGLint sample_buffers;
    EGLint samples;
    EGLint stencil_size;
    EGLint surface_type;
    EGLenum transparent_type;
    EGLint transparent_red_value;
    EGLint transparent_green_value;
    EGLint transparent_blue_value;
    // Not reachable through an EGL attribute, like render_method below: neither can be requested
    // or queried.
    vora_pixel_format pixel_format;
    egl_render_method render_method;
    EGLint match_format_khr;
    EGLint surface_scaling;
    EGLint recordable_android;
    EGLBoolean framebuffer_target_android;
} egl_config;

#define EGL_CONFIG_COUNT 5

extern const egl_config __egl_configs_default_display[EGL_CONFIG_COUNT];

EGLBoolean __egl_initialize_configs(EGLDisplay display_handle);
EGLBoolean _egl_get_configs(EGLDisplay dpy, EGLConfig *configs, EGLint config_size, EGLint *num_config,
                            __egl_thread_state *state);
EGLBoolean _egl_choose_config(EGLDisplay dpy, const EGLint *attrib_list, EGLConfig *configs, EGLint config_size,
                              EGLint *num_config, __egl_thread_state *state);
EGLBoolean _egl_get_config_attrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint *value,
                                  __egl_thread_state *state);
void __egl_set_config_defaults(egl_config *config);
EGLBoolean __egl_parse_config_attribute_list(__egl_thread_state *state, const EGLint *attrib_list, egl_config *request,
                                             EGLNativePixmapType *match_native_pixmap,
                                             EGLBoolean *match_native_pixmap_specified);
// Depends on the sort variables in egl_config.cpp, which _egl_choose_config sets, so the order it
// gives is only meaningful for handles of that display.
int egl_compare_func(const EGLConfig *a, const EGLConfig *b);
EGLBoolean _egl_config_support_pixmap(struct egl_display *display, EGLNativePixmapType pixmap);

#endif
