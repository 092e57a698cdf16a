// What the EGL API test suites share: the fixture with its windowing state, the pixel-format
// parameters that steer window configuration choice, the configuration helpers, the check forms
// and a few image helpers.
#ifndef EGL_FRAMEWORK_H
#define EGL_FRAMEWORK_H

#include "egl_helper.h"
#include "mem.h"
#include "suite.h"

typedef struct egl_framework_fixture {
    egl_helper_windowing_state *windowing_state;
} egl_framework_fixture;

typedef struct egl_window_pixel_format {
    u32 red_size;
    u32 green_size;
    u32 blue_size;
    u32 alpha_size;
} egl_window_pixel_format;

typedef struct egl_test_parameters {
    egl_window_pixel_format window_pixel_format;
} egl_test_parameters;

/* Fixture of every EGL suite. */
void *egl_create_fixture(suite *test_suite);
void egl_remove_fixture(suite *test_suite);

/* Parameters. */
egl_test_parameters *create_egl_test_parameters(mempool *pool);
void egl_test_set_window_pixel_format(suite *s, EGLint red, EGLint green, EGLint blue, EGLint alpha);
void egl_test_get_requested_window_pixel_format(suite *s, EGLint *red, EGLint *green, EGLint *blue, EGLint *alpha);
EGLBoolean egl_test_verify_config_matches_requested_window_pixel_format(suite *s, EGLDisplay display,
                                                                       EGLConfig config);
EGLBoolean egl_test_get_window_config_with_attributes(suite *s, EGLDisplay display, EGLint *attributes,
                                                      EGLConfig *out_config);
EGLBoolean egl_test_get_window_config(suite *s, EGLDisplay dpy, EGLint renderable_type, EGLConfig *out_config);

/* Runs `probe(arg)` in a child process and tells whether the probe brought it down: gives 0 when
 * the probe returned, the number of the signal that ended the child, or -1 when the child ended
 * otherwise (a sanitizer's report, for one). For calls that hand the EGL under test deliberately
 * invalid input: the child must set up its own display (EGL_DEFAULT_DISPLAY), as it shares the
 * parent's connections, and the parent must have no display initialised while it probes. */
int egl_test_crash_in_child(void (*probe)(void *arg), void *arg);

/* Image helpers. */
const char *egl_error_string(EGLint errcode);
int ppm_save(const char *name, u8 *buffer, int w, int h);
void pixmap_save(suite *s, const char *filename, EGLNativePixmapType pixmap);
void egl_pixmap_fill_grid(suite *s, EGLNativePixmapType pixmap, const u32 *colors, EGLint ncolumns, EGLint nrows,
                          display_format format);

/* Check forms: each failed check is recorded on the suite and the test goes on. */
#define EGL_CHECK_PLAIN(s, cond, message)                                                 \
    do {                                                                                  \
        if (!(cond)) fail((s), dsprintf((s), "%s (%s:%d)", (message), __FILE__, __LINE__)); \
    } while (0)

#define EGL_CHECK_ERROR(s, expected, message)                                                                      \
    do {                                                                                                           \
        EGLint egl_check_err_ = eglGetError();                                                                     \
        if (egl_check_err_ != (EGLint)(expected)) {                                                                \
            fail((s), dsprintf((s), "%s : %s is %s (0x%X), expected %s (0x%X) (%s:%d)", (message), "eglGetError()", \
                               get_eglenum_name((EGLenum)egl_check_err_), (unsigned)egl_check_err_,                \
                               get_eglenum_name((EGLenum)(expected)), (unsigned)(expected), __FILE__, __LINE__));  \
        }                                                                                                          \
    } while (0)

#define EGL_CHECK_ASSERT(s, cond)                                                                      \
    do {                                                                                               \
        if (!(cond)) fail((s), dsprintf((s), "assertation \"%s\" failed (%s:%d)", #cond, __FILE__, __LINE__)); \
    } while (0)

#define EGL_CHECK_NULL(s, ptr, name)                                                                \
    do {                                                                                            \
        if (NULL == (ptr)) fail((s), dsprintf((s), "pointer %s is NULL (%s:%d)", (name), __FILE__, __LINE__)); \
    } while (0)

#endif
