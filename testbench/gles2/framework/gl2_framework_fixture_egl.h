// The GLES2 fixture: a native window, an EGL display, window surface and current context of one
// test configuration, optionally rendering into a framebuffer object.
#ifndef GL2_FRAMEWORK_FIXTURE_EGL_H
#define GL2_FRAMEWORK_FIXTURE_EGL_H

#include "egl_helper.h"
#include "suite.h"

typedef struct fixture {
    int width;
    int height;
    int multisample;
    int render_to_fbo;
    int rgba[4];
    EGLDisplay display;
    EGLSurface surface;
    EGLContext context;
    EGLConfig config;
    EGLConfig *configs;
    EGLNativeWindowType fb_win;
    egl_helper_windowing_state *windowing_state;
} fixture;

void *gles2_create_fixture(suite *s);
void *gles1_create_fixture(suite *s);
void gles2_remove_fixture(suite *s);
void gles1_remove_fixture(suite *s);
void *gles_create_fixture(suite *s, int version);
EGLBoolean gles_init_egl(fixture *fix, int version);
void gles_deinit_egl(fixture *fix, suite *s);
void *gles2_create_fixture_with_special_dimensions(suite *s, int width, int height, char *rgba, int multisample);

int gles2_window_width(suite *s);
int gles2_window_height(suite *s);
int gles2_window_multisample(suite *s);
int gles2_configuration_alpha_bits(suite *s);
EGLDisplay gles2_window_get_display(suite *s);
EGLSurface gles2_window_get_surface(suite *s);
EGLContext gles2_window_get_context(suite *s);
EGLConfig gles2_window_get_config(suite *s);
egl_helper_windowing_state *gles2_framework_get_windowing_state(suite *s);

EGLContext gles_share_context_create(suite *s, int version, EGLContext share_list);
void gles_share_context_remove(suite *s, EGLContext context);
void context_make_current(suite *s, EGLContext context);
void swap_buffers(suite *s);

/* Prints how many configurations this process served (made at least one fixture on, and never
 * failed to) and which it did not serve, with the reason. */
void gles2_print_configuration_service(void);

#endif
