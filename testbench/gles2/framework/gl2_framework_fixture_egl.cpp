// The GLES2 fixture: window, EGL display, surface and context of one configuration.
#include "gl2_framework_fixture_egl.h"

#include <GLES2/gl2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gl2_framework.h"

// Builds and tears down what a GLES test draws on: a window, an EGL display, configuration,
// surface and current context, and for some configurations a bound framebuffer object.
// gles_create_fixture looks up the suite's configuration, opens the window and lets gles_init_egl
// do the EGL steps; the remove functions release the EGL objects before the windowing state. The
// accessors read the fixture through the suite. The last failure reason and the counts per
// configuration are process-wide and updated without locking.
#define GLES_TEST_SOURCE "testbench/api_tests/opengles2/gl2_framework_fixture_egl"

namespace {

// Accessors such as gles2_window_width use the result without a test, so they need a suite that
// has a fixture. Removal and swap_buffers accept a null one.
fixture *fixture_of(suite *s)
{
    return (fixture *)s->fixture;
}

const unsigned config_count = 8;

/* How each configuration fared in this process: fixtures made on it and fixtures that could not
 * be made (filtered runs count as neither), with the reason of the last failure. */
struct config_service {
    int made;
    int not_made;
    const char *reason;
};
// Static storage starts zeroed, so a configuration that was not tried has both counts at 0, which
// the report relies on.
config_service service[config_count];

/* Why the last gles_init_egl failed. */
const char *init_failure = "";

// Returns EGL_FALSE so that a failing step can record its reason and return in one statement. Only
// the pointer is kept, so the text must outlive the call; string literals do.
EGLBoolean init_failed(const char *reason)
{
    init_failure = reason;
    return EGL_FALSE;
}

void note_service(suite *s, bool made, const char *reason)
{
    // The conversion to unsigned turns a negative index into a large number, so this one test
    // rejects both ends of the range.
    if ((unsigned)s->fixture_index >= config_count) return;
    config_service &c = service[s->fixture_index];
    if (made) {
        c.made++;
    } else {
        c.not_made++;
        c.reason = reason;
    }
}

// A null extension string counts as not listed. This is a substring search, so a name that begins
// a longer extension name would match that one too.
bool extension_listed(const char *name)
{
    const char *extensions = (const char *)glGetString(GL_EXTENSIONS);
    return extensions != NULL && strstr(extensions, name) != NULL;
}

/* The off-screen framebuffer object with colour, depth and stencil renderbuffers. */
EGLBoolean create_framebuffer_object(fixture *fix)
{
    // The fixture does not store these names. They belong to the context and go when it is
    // destroyed, both after a test and when a later step here fails and the caller runs
    // gles_deinit_egl.
    GLuint fbo = 0, color = 0, depth = 0, stencil = 0;
    glGenFramebuffers(1, &fbo);
    if (fbo == 0) return init_failed("glGenFramebuffers gave no framebuffer");
    glGenRenderbuffers(1, &color);
    if (color == 0) return init_failed("glGenRenderbuffers gave no renderbuffer");
    // The framebuffer stays bound on return, so the test's drawing and its queries of channel
    // depths refer to this object and not to the window.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    const int *c = fix->rgba;
    GLenum format = 0;
    // The three 16-bit layouts are renderbuffer formats in core GLES2; the 8-bit ones are used
    // only when the extension is listed. Any other combination of sizes, such as 8, 8, 8, 1, is
    // refused.
    if (c[0] == 5 && c[1] == 6 && c[2] == 5 && c[3] == 0) {
        format = GL_RGB565;
    } else if (c[0] == 5 && c[1] == 5 && c[2] == 5 && c[3] == 1) {
        format = GL_RGB5_A1;
    } else if (c[0] == 4 && c[1] == 4 && c[2] == 4 && c[3] == 4) {
        format = GL_RGBA4;
    } else if (extension_listed("GL_OES_rgb8_rgba8") && c[0] == 8 && c[1] == 8 && c[2] == 8 && c[3] == 0) {
        format = GL_RGB;
    } else if (extension_listed("GL_OES_rgb8_rgba8") && c[0] == 8 && c[1] == 8 && c[2] == 8 && c[3] == 8) {
        format = GL_RGBA;
    } else {
        fprintf(stderr, "Unable to create a FBO colorbuffer of the specified colordepth\n");
        return init_failed("Unable to create a FBO colorbuffer of the specified colordepth");
    }
    glRenderbufferStorage(GL_RENDERBUFFER, format, fix->width, fix->height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);

    glGenRenderbuffers(1, &depth);
    if (depth == 0) return init_failed("glGenRenderbuffers gave no renderbuffer");
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    // GLES2 calls a framebuffer complete only when its attachments have the same size, so depth
    // and stencil use the same width and height as the colour buffer.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, fix->width, fix->height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);

    glGenRenderbuffers(1, &stencil);
    if (stencil == 0) return init_failed("glGenRenderbuffers gave no renderbuffer");
    glBindRenderbuffer(GL_RENDERBUFFER, stencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, fix->width, fix->height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil);

    // A driver may refuse a combination of formats that are each valid, so completeness can only
    // be asked once everything is attached.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        fprintf(stderr, "Created framebuffer is not framebuffer complete\n");
        return init_failed("Created framebuffer is not framebuffer complete");
    }
    if (glGetError() != GL_NO_ERROR) {
        fprintf(stderr, "Errors occurred while creating framebuffer\n");
        return init_failed("Errors occurred while creating framebuffer");
    }
    // New renderbuffer storage has undefined contents; clearing gives the test a known start.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    return EGL_TRUE;
}

/* Reads one configuration attribute; a failed read counts as a mismatch. */
bool config_attrib_equals(EGLDisplay dpy, EGLConfig config, EGLint attribute, int wanted)
{
    EGLint value = -1;
    return eglGetConfigAttrib(dpy, config, attribute, &value) == EGL_TRUE && value == wanted;
}

// The EGL side must go first, because gles_deinit_egl still needs the windowing state to destroy
// the window. The fixture's own memory came from the suite's fixture pool and is not freed here.
void common_remove_fixture(suite *s)
{
    s->fixture_name = NULL;
    fixture *fix = fixture_of(s);
    if (fix == NULL) return;
    gles_deinit_egl(fix, s);
    if (fix->windowing_state != NULL) {
        if (egl_helper_windowing_deinit(&fix->windowing_state) != EGL_TRUE) {
            gles_assert_plain(s, "egl_helper_windowing_deinit failed");
        }
    }
}

} // namespace

void *gles2_create_fixture(suite *s)
{
    return gles_create_fixture(s, 2);
}

void *gles1_create_fixture(suite *s)
{
    return gles_create_fixture(s, 1);
}

void gles2_remove_fixture(suite *s)
{
    common_remove_fixture(s);
}

void gles1_remove_fixture(suite *s)
{
    common_remove_fixture(s);
}

// Returns NULL both for a filtered configuration and for a failure, but only failures reach
// note_service. The result is not stored in the suite here, although the accessors read it from
// there.
void *gles_create_fixture(suite *s, int version)
{
    fixture *fix = (fixture *)_test_mempool_alloc(&s->fixture_pool, sizeof(fixture));
    if (fix == NULL) return NULL;
    // Null window and windowing pointers let the release code tell what was never created.
    memset(fix, 0, sizeof(*fix));
    const char *name = NULL;
    unsigned flags = 0;
    // An index without a configuration ends the whole process with status 1 instead of failing one
    // test.
    if (gl2_get_config_information((unsigned)s->fixture_index, &name, &fix->width, &fix->height, fix->rgba,
                                   &fix->multisample, &flags) != 0) {
        printf("warning: fixture %i does not exist\n", (int)s->fixture_index);
        fflush(stdout);
        exit(1);
    }
    // One shared bit is enough to skip: a filter mask of 6 skips a configuration with flags 2, but
    // not one with flags 1.
    if (s->api_specific_fixture_filters & flags) {
        printf("Skipping test %s.%s on config %s due to filtering\n", s->name, s->this_test ? s->this_test->name : "",
               name);
        fflush(stdout);
        return NULL;
    }
    s->fixture_name = name;
    // Keeps the masked bit as it is, so the field is zero or nonzero, not necessarily 1.
    fix->render_to_fbo = (int)(flags & CONFIG_FLAG_RENDER_TO_FBO);
    if (egl_helper_windowing_init(&fix->windowing_state, s) != EGL_TRUE) {
        fprintf(stderr, "Window init failed on test %s\n", s->name);
        note_service(s, false, "Window init failed");
        return NULL;
    }
    // The window has to exist before gles_init_egl, which creates the EGL surface on it.
    if (egl_helper_create_window(fix->windowing_state, (u32)fix->width, (u32)fix->height, &fix->fb_win) != EGL_TRUE) {
        fprintf(stderr, "egl_helper_create_window failed on test %s\n", s->name);
        note_service(s, false, "egl_helper_create_window failed");
        return NULL;
    }
    if (gles_init_egl(fix, version) != EGL_TRUE) {
        fprintf(stderr, "EGL init failed on test %s\n", s->name);
        // Each failing path of gles_init_egl goes through init_failed, so the text belongs to the
        // failure just seen.
        note_service(s, false, init_failure);
        gles_deinit_egl(fix, s);
        /* Without a display the release above leaves the window; it is not needed any more. */
        if (fix->fb_win != NULL) egl_helper_destroy_window(fix->windowing_state, fix->fb_win);
        return NULL;
    }
    // Dithering is on by default in GL and may shift stored colours by a step, which would disturb
    // pixel comparisons. The call needs the context that gles_init_egl made current.
    glDisable(GL_DITHER);
    note_service(s, true, NULL);
    return fix;
}

// Needs the sizes, channel depths, sample count, render_to_fbo and window already set in the
// fixture. On failure it leaves what it has made so far in place, and the caller must release it
// with gles_deinit_egl.
EGLBoolean gles_init_egl(fixture *fix, int version)
{
    // Setting the handles to their empty values first lets gles_deinit_egl work after a failure at
    // any later step.
    fix->display = EGL_NO_DISPLAY;
    fix->surface = EGL_NO_SURFACE;
    fix->context = EGL_NO_CONTEXT;
    fix->config = NULL;
    fix->configs = NULL;

    fix->display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (fix->display == EGL_NO_DISPLAY || eglInitialize(fix->display, &major, &minor) != EGL_TRUE) {
        return init_failed("no EGL display could be initialised");
    }
    EGLint max = 0;
    // With a null array EGL reports only the number of configurations, which is the most that
    // eglChooseConfig can return below.
    if (eglGetConfigs(fix->display, NULL, 0, &max) != EGL_TRUE || max <= 0) {
        return init_failed("eglGetConfigs gave no configuration");
    }
    fix->configs = (EGLConfig *)malloc(sizeof(EGLConfig) * (size_t)max);
    if (fix->configs == NULL) return init_failed("out of memory");

    // At most 17 entries are filled: eight attribute pairs and the terminator.
    EGLint attribs[32];
    int n = 0;
    attribs[n++] = EGL_RENDERABLE_TYPE;
    attribs[n++] = version == 2 ? EGL_OPENGL_ES2_BIT : EGL_OPENGL_ES_BIT;
    // Without this pair EGL uses its default minimum of 0 samples; the exact count is checked in
    // the loop below.
    if (fix->multisample > 1) {
        attribs[n++] = EGL_SAMPLES;
        attribs[n++] = fix->multisample;
    }
    attribs[n++] = EGL_RED_SIZE;
    attribs[n++] = fix->rgba[0];
    attribs[n++] = EGL_GREEN_SIZE;
    attribs[n++] = fix->rgba[1];
    attribs[n++] = EGL_BLUE_SIZE;
    attribs[n++] = fix->rgba[2];
    attribs[n++] = EGL_ALPHA_SIZE;
    attribs[n++] = fix->rgba[3];
    // Depth and stencil sizes are minimums and are not checked again, so a configuration with more
    // bits is accepted.
    attribs[n++] = EGL_DEPTH_SIZE;
    attribs[n++] = 24;
    attribs[n++] = EGL_STENCIL_SIZE;
    attribs[n++] = 8;
    attribs[n++] = EGL_NONE;
    // Any version but 1 gives a version 2 context here, while the renderable type above is GLES2
    // only for version 2. The two agree only for 1 and 2.
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, version == 1 ? 1 : 2, EGL_NONE};

    EGLint count = 0;
    // Finding no match is not an error for EGL, so the count has to be tested as well.
    if (eglChooseConfig(fix->display, attribs, fix->configs, max, &count) != EGL_TRUE || count == 0) {
        return init_failed("eglChooseConfig found no configuration");
    }
    // eglChooseConfig treats colour sizes as minimums and sorts deeper colours first, so a request
    // for 5, 6, 5, 0 may list an 8-bit configuration ahead of the exact one. The loop takes the
    // first entry whose colour sizes and sample count are equal to those wanted. A configuration
    // without multisampling reports 0 samples.
    for (EGLint i = 0; i < count && i < max; i++) {
        EGLConfig c = fix->configs[i];
        if (config_attrib_equals(fix->display, c, EGL_RED_SIZE, fix->rgba[0]) &&
            config_attrib_equals(fix->display, c, EGL_GREEN_SIZE, fix->rgba[1]) &&
            config_attrib_equals(fix->display, c, EGL_BLUE_SIZE, fix->rgba[2]) &&
            config_attrib_equals(fix->display, c, EGL_ALPHA_SIZE, fix->rgba[3]) &&
            config_attrib_equals(fix->display, c, EGL_SAMPLES, fix->multisample)) {
            fix->config = c;
            break;
        }
    }
    if (fix->config == NULL) {
        fprintf(stderr, "WARNING: unable to find suitable EGL config\n");
        return init_failed("unable to find suitable EGL config");
    }
    fix->surface = eglCreateWindowSurface(fix->display, fix->config, fix->fb_win, NULL);
    if (fix->surface == EGL_NO_SURFACE) {
        fprintf(stderr, "WARNING: unable to create a window surface\n");
        return init_failed("unable to create a window surface");
    }
    fix->context = eglCreateContext(fix->display, fix->config, EGL_NO_CONTEXT, context_attribs);
    if (fix->context == EGL_NO_CONTEXT) {
        fprintf(stderr, "WARNING: unable to create a context\n");
        return init_failed("unable to create a context");
    }
    // GL calls work only from here on, including those that create the framebuffer object.
    if (eglMakeCurrent(fix->display, fix->surface, fix->surface, fix->context) != EGL_TRUE) {
        fprintf(stderr, "WARNING: unable to make the created context current\n");
        return init_failed("unable to make the created context current");
    }
    // The window surface is made for off-screen configurations too, since the context is made
    // current on it.
    if (!fix->render_to_fbo) return EGL_TRUE;
    return create_framebuffer_object(fix);
}

// Accepts a partly built fixture, because each handle is tested before it is released. After a
// full run the handles are empty, so a second call finds nothing to release.
void gles_deinit_egl(fixture *fix, suite *s)
{
    if (fix->display != EGL_NO_DISPLAY) {
        // EGL delays the destruction of a context or surface that is still current, so both are
        // unbound first. If that fails, the function returns with the fixture unchanged.
        if (eglGetCurrentDisplay() != EGL_NO_DISPLAY &&
            eglMakeCurrent(fix->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) != EGL_TRUE) {
            return;
        }
        if (fix->context != EGL_NO_CONTEXT) eglDestroyContext(fix->display, fix->context);
        if (fix->surface != EGL_NO_SURFACE) eglDestroySurface(fix->display, fix->surface);
        // The window goes after the surface that was created on it.
        if (fix->fb_win != NULL) {
            if (egl_helper_destroy_window(fix->windowing_state, fix->fb_win) != EGL_TRUE) {
                gles_assert_plain(s, "egl_helper_destroy_window failed");
            }
        }
        eglTerminate(fix->display);
    }
    fix->display = EGL_NO_DISPLAY;
    fix->surface = EGL_NO_SURFACE;
    fix->context = EGL_NO_CONTEXT;
    fix->config = NULL;
    fix->fb_win = NULL;
    // Frees only the array of handles; the configurations themselves belong to EGL. A null pointer
    // is fine here.
    free(fix->configs);
    fix->configs = NULL;
}

// Makes a GLES2 fixture without the configuration table, so there is no filtering, no fixture name
// and no entry in the service counts. rgba holds four channel depths as small numbers, not as
// digits in text.
void *gles2_create_fixture_with_special_dimensions(suite *s, int width, int height, char *rgba, int multisample)
{
    fixture *fix = (fixture *)_test_mempool_alloc(&s->fixture_pool, sizeof(fixture));
    if (fix == NULL) return NULL;
    memset(fix, 0, sizeof(*fix));
    fix->width = width;
    fix->height = height;
    // Plain char is unsigned on some platforms; the cast keeps a value such as -1 the same on all
    // of them.
    for (int i = 0; i < 4; i++) fix->rgba[i] = (signed char)rgba[i];
    fix->multisample = multisample;
    fix->render_to_fbo = 0;
    if (egl_helper_windowing_init(&fix->windowing_state, s) != EGL_TRUE) return NULL;
    if (egl_helper_create_window(fix->windowing_state, (u32)width, (u32)height, &fix->fb_win) != EGL_TRUE) return NULL;
    if (gles_init_egl(fix, 2) != EGL_TRUE) {
        gles_deinit_egl(fix, s);
        return NULL;
    }
    glDisable(GL_DITHER);
    return fix;
}

int gles2_window_width(suite *s)
{
    return fixture_of(s)->width;
}

int gles2_window_height(suite *s)
{
    return fixture_of(s)->height;
}

int gles2_window_multisample(suite *s)
{
    return fixture_of(s)->multisample;
}

// This is the depth the fixture was asked for, not a query of the surface. gles_init_egl accepts
// only a configuration with exactly this alpha size.
int gles2_configuration_alpha_bits(suite *s)
{
    return fixture_of(s)->rgba[3];
}

EGLDisplay gles2_window_get_display(suite *s)
{
    return fixture_of(s)->display;
}

EGLSurface gles2_window_get_surface(suite *s)
{
    return fixture_of(s)->surface;
}

EGLContext gles2_window_get_context(suite *s)
{
    return fixture_of(s)->context;
}

// gles_share_context_create replaces this value, so it may differ from the configuration the
// surface was made with.
EGLConfig gles2_window_get_config(suite *s)
{
    return fixture_of(s)->config;
}

egl_helper_windowing_state *gles2_framework_get_windowing_state(suite *s)
{
    return fixture_of(s)->windowing_state;
}

// On success the new context is already current on the fixture's surface and belongs to the
// caller, who releases it with gles_share_context_remove. The fixture's own context is kept but is
// no longer current. Passing EGL_NO_CONTEXT as share_list gives a context that shares nothing.
EGLContext gles_share_context_create(suite *s, int version, EGLContext share_list)
{
    fixture *fix = fixture_of(s);
    EGLint max = 0;
    if (eglGetConfigs(fix->display, NULL, 0, &max) != EGL_TRUE || max <= 0) return EGL_NO_CONTEXT;
    EGLConfig *configs = (EGLConfig *)malloc(sizeof(EGLConfig) * (size_t)max);
    if (configs == NULL) return EGL_NO_CONTEXT;
    // The old array is freed only once the new one exists, so running out of memory leaves the
    // fixture as it was.
    free(fix->configs);
    fix->configs = configs;
    const EGLint attribs[] = {EGL_RENDERABLE_TYPE, version == 1 ? EGL_OPENGL_ES_BIT : EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLint count = 0;
    if (eglChooseConfig(fix->display, attribs, configs, max, &count) != EGL_TRUE || count == 0) return EGL_NO_CONTEXT;
    // Only the renderable type was requested, so this is simply the first entry in EGL's order,
    // with no check of colour sizes.
    fix->config = configs[0];
    if (fix->config == NULL) {
        fprintf(stderr, "WARNING: unable to find suitable EGL config\n");
        return EGL_NO_CONTEXT;
    }
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, version == 1 ? 1 : 2, EGL_NONE};
    EGLContext context = eglCreateContext(fix->display, fix->config, share_list, context_attribs);
    if (context == EGL_NO_CONTEXT) return EGL_NO_CONTEXT;
    // EGL refuses a context whose configuration does not suit the surface; the new context is then
    // destroyed so that it does not leak.
    if (eglMakeCurrent(fix->display, fix->surface, fix->surface, context) != EGL_TRUE) {
        eglDestroyContext(fix->display, context);
        return EGL_NO_CONTEXT;
    }
    return context;
}

// EGL keeps a context that is still current until it is replaced, so switch back with
// context_make_current for the removal to take effect at once.
void gles_share_context_remove(suite *s, EGLContext context)
{
    fixture *fix = fixture_of(s);
    if (fix->display != EGL_NO_DISPLAY && context != EGL_NO_CONTEXT) eglDestroyContext(fix->display, context);
}

// The result is not passed on, so a caller that must know whether the switch worked has to ask
// EGL.
void context_make_current(suite *s, EGLContext context)
{
    fixture *fix = fixture_of(s);
    eglMakeCurrent(fix->display, fix->surface, fix->surface, context);
}

void swap_buffers(suite *s)
{
    fixture *fix = fixture_of(s);
    if (fix != NULL) eglSwapBuffers(fix->display, fix->surface);
}

// Sorts each configuration by its two counts: 3 made and 0 not made is served, 0 and 2 is not
// served, and 3 and 1 is partly served, printed as 1 of 4 fixtures not made.
void gles2_print_configuration_service(void)
{
    int served = 0, not_served = 0, partly = 0;
    for (unsigned i = 0; i < config_count; i++) {
        const config_service &c = service[i];
        if (c.not_made == 0) {
            // Adds 1 only when a fixture was made, so a configuration that was filtered or not run
            // appears in none of the totals.
            served += c.made > 0;
        } else if (c.made == 0) {
            not_served++;
        } else {
            partly++;
        }
    }
    if (partly != 0) {
        printf("Configurations: %d served, %d not served, %d partly served\n", served, not_served, partly);
    } else {
        printf("Configurations: %d served, %d not served\n", served, not_served);
    }
    for (unsigned i = 0; i < config_count; i++) {
        const config_service &c = service[i];
        if (c.not_made == 0) continue;
        const char *name = NULL;
        // The lookup finds a name here because failures are counted only after gles_create_fixture
        // has looked up the same index successfully. The outputs not needed are passed as NULL.
        gl2_get_config_information(i, &name, NULL, NULL, NULL, NULL, NULL);
        if (c.made == 0) {
            printf("Not served: %s - %s\n", name, c.reason);
        } else {
            printf("Partly served: %s - %d of %d fixtures not made - %s\n", name, c.not_made, c.made + c.not_made,
                   c.reason);
        }
    }
    fflush(stdout);
}
