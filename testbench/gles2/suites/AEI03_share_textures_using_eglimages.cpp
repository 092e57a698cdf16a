// Sharing 2D textures between two contexts through EGL images.
#include "gl2_framework.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2ext.h>
#include "gles2_suites.h"

// Checks that a texture made in one context can be sampled in another through an EGL image.
// Context a comes from the fixture and context b is made here, with a window and surface of its
// own. Each context uploads a texture with make_texture and wraps it in an image; use_image then
// draws the image of the other context and checks its colour. GL calls act on the current context,
// so the eglMakeCurrent calls decide where each texture lives and must keep their places.
#define GLES_TEST_SOURCE "testbench/api_tests/opengles2/AEI_-_API_EGLImage/AEI03_share_textures_using_eglimages"

namespace {

// Creates the texture in whichever context is current and leaves no texture bound. The single
// error check at the end covers all the calls before it.
GLuint make_texture(suite *test_suite, int W, int H, const void *pixels)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // Only level 0 is uploaded, and the default minifying filter needs mipmaps, so without this
    // the texture would be incomplete. Clamping is needed as well, because OpenGL ES 2.0 does not
    // allow repeat wrapping when the window size is not a power of two.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLenum err = glGetError();
    gles_assert_glenum_equal(test_suite, err, GL_NO_ERROR);
    return name;
}

// Attaches the image to a new texture of the current context, draws with it and compares the pixel
// at (0, 0). The texture has no upload of its own, so the expected colour can only come through
// the image.
void use_image(suite *test_suite, EGLImageKHR image, gles_color expected)
{
    PFNGLEGLIMAGETARGETTEXTURE2DOESPROC target_texture =
        (PFNGLEGLIMAGETARGETTEXTURE2DOESPROC)eglGetProcAddress("glEGLImageTargetTexture2DOES");
    GLuint name = 0;
    BackbufferImage backbuffer;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // If the extension function is missing, the texture stays without storage and samples as
    // black, so the colour check reports the failure.
    if (target_texture != NULL) target_texture(GL_TEXTURE_2D, (GLeglImageOES)image);
    GLenum err = glGetError();
    gles_assert_glenum_equal(test_suite, err, GL_NO_ERROR);
    load_program("pass_two_attribs.vert", "texture.frag");
    draw_textured_square();
    gles_read_backbuffer(test_suite, &backbuffer);
    gles_assert_fb_pixel_rgba(test_suite, backbuffer, 0, 0, expected, 0.00001f);
    err = glGetError();
    gles_assert_glenum_equal(test_suite, err, GL_NO_ERROR);
    glBindTexture(GL_TEXTURE_2D, 0);
    err = glGetError();
    gles_assert_glenum_equal(test_suite, err, GL_NO_ERROR);
}

void test_EGLimage_share_textures(suite *test_suite)
{
    const int W = gles2_window_width(test_suite), H = gles2_window_height(test_suite);
    egl_helper_windowing_state *windowing = gles2_framework_get_windowing_state(test_suite);
    EGLNativeWindowType window_type = (EGLNativeWindowType)0;
    const EGLint attribs_context[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    PFNEGLCREATEIMAGEKHRPROC create_image = (PFNEGLCREATEIMAGEKHRPROC)eglGetProcAddress("eglCreateImageKHR");
    PFNEGLDESTROYIMAGEKHRPROC destroy_image = (PFNEGLDESTROYIMAGEKHRPROC)eglGetProcAddress("eglDestroyImageKHR");

    // Context b needs a window of its own, because the window of the fixture already has a
    // surface. It has the same size as the first one.
    EGLBoolean status = egl_helper_create_window(windowing, (u32)W, (u32)H, &window_type);
    if (status != EGL_TRUE) {
        gles_assert_true(test_suite, EGL_TRUE == status);
        status = egl_helper_destroy_window(windowing, window_type);
        gles_assert_true(test_suite, EGL_TRUE == status);
        return;
    }
    const size_t bytes = (size_t)W * (size_t)H * 4;
    // Both buffers come from the fixture pool, so the test does not free them itself.
    GLubyte *redbuffer = (GLubyte *)_test_mempool_alloc(&test_suite->fixture_pool, bytes);
    if (redbuffer == NULL) {
        fatal(test_suite, "failure to allocate the red buffer");
        return;
    }
    GLubyte *greybuffer = (GLubyte *)_test_mempool_alloc(&test_suite->fixture_pool, bytes);
    if (greybuffer == NULL) {
        fatal(test_suite, "failure to allocate the grey buffer");
        return;
    }
    // Opaque red for context a and opaque grey for context b. The colours differ, so a context
    // that sampled its own texture by mistake would be noticed.
    for (size_t i = 0; i < (size_t)W * (size_t)H; i++) {
        redbuffer[i * 4 + 0] = 255;
        redbuffer[i * 4 + 1] = 0;
        redbuffer[i * 4 + 2] = 0;
        redbuffer[i * 4 + 3] = 255;
        greybuffer[i * 4 + 0] = 127;
        greybuffer[i * 4 + 1] = 127;
        greybuffer[i * 4 + 2] = 127;
        greybuffer[i * 4 + 3] = 255;
    }

    EGLDisplay dpy = gles2_window_get_display(test_suite);
    EGLConfig config = gles2_window_get_config(test_suite);
    EGLSurface surf_a = gles2_window_get_surface(test_suite);
    EGLContext ctx_a = gles2_window_get_context(test_suite);
    // EGL_NO_CONTEXT as the share context keeps the texture names of the two contexts apart, which
    // leaves the EGL images as the only route between them.
    EGLContext ctx_b = eglCreateContext(dpy, config, EGL_NO_CONTEXT, attribs_context);
    if (ctx_b == EGL_NO_CONTEXT) {
        fatal(test_suite, "context creation failed");
        egl_helper_destroy_window(windowing, window_type);
        return;
    }
    EGLSurface surf_b = eglCreateWindowSurface(dpy, config, window_type, NULL);
    if (surf_b == EGL_NO_SURFACE) {
        fatal(test_suite, "surface creation failed");
        eglDestroyContext(dpy, ctx_b);
        egl_helper_destroy_window(windowing, window_type);
        return;
    }
    /* Releases what the test made before a fatal result ends it. */
    auto release = [&]() {
        // Switches back first, since a context that is still current is not really destroyed until
        // it is released. The surface and context of the fixture are only made current again, not
        // destroyed.
        eglMakeCurrent(dpy, surf_a, surf_a, ctx_a);
        eglDestroyContext(dpy, ctx_b);
        eglDestroySurface(dpy, surf_b);
        egl_helper_destroy_window(windowing, window_type);
    };
    // Both functions are required before anything is created, so each image made later can also be
    // destroyed.
    if (create_image == NULL || destroy_image == NULL) {
        fatal(test_suite, "image creation from texture a failed");
        release();
        return;
    }

    GLuint tex_a = make_texture(test_suite, W, H, redbuffer);
    // The texture name itself is passed as the client buffer, widened to pointer size. The name
    // has meaning only together with ctx_a, which is why the context is given too.
    EGLImageKHR egl_image_a =
        create_image(dpy, ctx_a, EGL_GL_TEXTURE_2D_KHR, (EGLClientBuffer)(uintptr_t)tex_a, NULL);
    // eglGetError reports on the latest EGL call of this thread, so no other EGL call may come
    // between the creation and this check.
    if (eglGetError() != EGL_SUCCESS) {
        fatal(test_suite, "image creation from texture a failed");
        release();
        return;
    }
    eglMakeCurrent(dpy, surf_b, surf_b, ctx_b);
    GLuint tex_b = make_texture(test_suite, W, H, greybuffer);
    EGLImageKHR egl_image_b =
        create_image(dpy, ctx_b, EGL_GL_TEXTURE_2D_KHR, (EGLClientBuffer)(uintptr_t)tex_b, NULL);
    if (eglGetError() != EGL_SUCCESS) {
        fatal(test_suite, "image creation from texture b failed");
        // The release function does not know about the images, so the first one has to be
        // destroyed here.
        destroy_image(dpy, egl_image_a);
        release();
        return;
    }

    // The images are used crosswise: context a draws the grey image of b, then context b draws the
    // red image of a.
    eglMakeCurrent(dpy, surf_a, surf_a, ctx_a);
    use_image(test_suite, egl_image_b, gles_color_make_3f(0.5f, 0.5f, 0.5f));
    eglMakeCurrent(dpy, surf_b, surf_b, ctx_b);
    use_image(test_suite, egl_image_a, gles_color_make_3f(1, 0, 0));

    // Context b must no longer be current when it is destroyed below, and the fixture gets its own
    // context back.
    eglMakeCurrent(dpy, surf_a, surf_a, ctx_a);
    destroy_image(dpy, egl_image_a);
    destroy_image(dpy, egl_image_b);
    eglDestroyContext(dpy, ctx_b);
    eglDestroySurface(dpy, surf_b);
    status = egl_helper_destroy_window(windowing, window_type);
    gles_assert_true(test_suite, EGL_TRUE == status);
}

} // namespace

suite *create_suite_EGLimage_share_textures(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "EGLImage-AEI03", gles2_create_fixture, gles2_remove_fixture, results);
    if (s != NULL) add_test_with_flags(s, "AEI03_share_textures_using_eglimages", test_EGLimage_share_textures, 6);
    return s;
}
