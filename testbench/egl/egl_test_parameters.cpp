// The requested window pixel format and the window configuration choice that follows it.
#include <stdlib.h>

#include "egl_framework.h"

namespace {

// Gives access to the window format that the setter, the getter and the config functions share
// through the test specifier. create_egl_test_parameters must have run before, because the callers
// use the result without a NULL test.
egl_test_parameters *parameters(suite *s)
{
    return static_cast<egl_test_parameters *>(s->test_spec->api_parameters);
}

/* Index of `attribute` among the pairs of `list`, or -1. */
int find_attribute(const EGLint *list, EGLint attribute)
{
    // A missing list holds no attribute, so callers may pass NULL.
    if (NULL == list) return -1;
    // Steps from name to name, so a value that happens to equal attribute is not taken for it.
    for (int i = 0; EGL_NONE != list[i]; i += 2) {
        if (list[i] == attribute) return i;
    }
    return -1;
}

} // namespace

egl_test_parameters *create_egl_test_parameters(mempool *pool)
{
    egl_test_parameters *p = static_cast<egl_test_parameters *>(_test_mempool_alloc(pool, sizeof *p));
    if (NULL == p) return NULL;
    p->window_pixel_format.red_size = 5;
    p->window_pixel_format.green_size = 6;
    p->window_pixel_format.blue_size = 5;
    p->window_pixel_format.alpha_size = 0;
    return p;
}

// A size of -1 survives the unsigned storage: the getter casts it back to -1, and the config check
// then accepts any value.
void egl_test_set_window_pixel_format(suite *s, EGLint red, EGLint green, EGLint blue, EGLint alpha)
{
    egl_window_pixel_format &f = parameters(s)->window_pixel_format;
    f.red_size = (u32)red;
    f.green_size = (u32)green;
    f.blue_size = (u32)blue;
    f.alpha_size = (u32)alpha;
}

void egl_test_get_requested_window_pixel_format(suite *s, EGLint *red, EGLint *green, EGLint *blue, EGLint *alpha)
{
    const egl_window_pixel_format &f = parameters(s)->window_pixel_format;
    if (NULL != red) *red = (EGLint)f.red_size;
    if (NULL != green) *green = (EGLint)f.green_size;
    if (NULL != blue) *blue = (EGLint)f.blue_size;
    if (NULL != alpha) *alpha = (EGLint)f.alpha_size;
}

// Tests for equality, since eglChooseConfig treats colour sizes as minimums and may offer an 8888
// config for a 565 request. A failed query counts as no match.
EGLBoolean egl_test_verify_config_matches_requested_window_pixel_format(suite *s, EGLDisplay display,
                                                                       EGLConfig config)
{
    EGLint requested[4];
    egl_test_get_requested_window_pixel_format(s, &requested[0], &requested[1], &requested[2], &requested[3]);
    static constexpr EGLint attributes[4] = {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE};
    for (int i = 0; i < 4; ++i) {
        EGLint value = 0;
        if (EGL_TRUE != eglGetConfigAttrib(display, config, attributes[i], &value)) {
            EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglGetConfigAttrib failed");
            return EGL_FALSE;
        }
        if (-1 != requested[i] && value != requested[i]) return EGL_FALSE;
    }
    return EGL_TRUE;
}

// Extends a copy of the caller's list, which itself stays unchanged, and takes the first returned
// config whose sizes match exactly. out_config is written only on success.
EGLBoolean egl_test_get_window_config_with_attributes(suite *s, EGLDisplay display, EGLint *attributes,
                                                      EGLConfig *out_config)
{
    static constexpr EGLint wanted[5] = {EGL_SURFACE_TYPE, EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE,
                                         EGL_ALPHA_SIZE};
    int n = 0;
    if (NULL != attributes) {
        while (EGL_NONE != attributes[2 * n]) ++n;
    }
    // Counts the wanted attributes that the caller left out. For {EGL_RED_SIZE, 8, EGL_NONE} n is
    // 1 and m is 4, so the list takes 2 * 5 + 1 = 11 words.
    int m = 0;
    for (EGLint a : wanted) {
        if (find_attribute(attributes, a) < 0) ++m;
    }
    const size_t words = (size_t)(2 * (n + m) + 1);
    EGLint *list = static_cast<EGLint *>(calloc(words, sizeof(EGLint)));
    EGL_CHECK_NULL(s, list, "choose_config_attributes");
    if (NULL == list) return EGL_FALSE;
    for (int i = 0; i < 2 * n; ++i) list[i] = attributes[i];
    int at = 2 * n;
    for (EGLint a : wanted) {
        // Must be the same test as in the count above, or the pairs would not fill the allocated
        // list exactly.
        if (find_attribute(attributes, a) >= 0) continue;
        list[at++] = a;
        // The 0 matters for the surface type, where a bit is or-ed in below; the colour sizes are
        // overwritten.
        list[at++] = 0;
    }
    list[2 * (n + m)] = EGL_NONE;
    EGLint requested[4];
    egl_test_get_requested_window_pixel_format(s, &requested[0], &requested[1], &requested[2], &requested[3]);
    // Keeps the surface bits the caller asked for. The lookups here cannot fail, as each missing
    // name has just been added.
    list[find_attribute(list, EGL_SURFACE_TYPE) + 1] |= EGL_WINDOW_BIT;
    // Replaces sizes given by the caller as well. The offset of 1 skips the surface type at the
    // head of wanted.
    for (int i = 0; i < 4; ++i) list[find_attribute(list, wanted[i + 1]) + 1] = requested[i];

    EGLBoolean result = EGL_FALSE;
    EGLConfig *configs = NULL;
    EGLint count = 0;
    // With a NULL array the call only reports the number of matches. If it is 0, no failure is
    // recorded and the result is EGL_FALSE.
    if (EGL_TRUE != eglChooseConfig(display, list, NULL, 0, &count)) {
        EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglChooseConfig failed");
    } else if (count > 0) {
        configs = static_cast<EGLConfig *>(malloc(sizeof(EGLConfig) * (size_t)count));
        if (NULL == configs) {
            EGL_CHECK_PLAIN(s, false, "Out of memory");
        } else if (EGL_TRUE != eglChooseConfig(display, list, configs, count, &count) || 0 == count) {
            EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglChooseConfig failed");
        } else {
            // Runs over the count the second call has written, not the one used for the
            // allocation.
            for (EGLint i = 0; i < count; ++i) {
                if (EGL_TRUE == egl_test_verify_config_matches_requested_window_pixel_format(s, display, configs[i])) {
                    *out_config = configs[i];
                    result = EGL_TRUE;
                    break;
                }
            }
        }
    }
    // configs is still NULL if no match was found; free accepts that.
    free(configs);
    free(list);
    return result;
}

// Leaves the choice to the exact-match helper, with the stored sizes and the window bit.
// out_config stays untouched when no config is found.
EGLBoolean egl_test_get_window_config(suite *s, EGLDisplay dpy, EGLint renderable_type, EGLConfig *out_config)
{
    EGLint r, g, b, a;
    egl_test_get_requested_window_pixel_format(s, &r, &g, &b, &a);
    EGLConfig config = egl_helper_get_config_exact(s, dpy, renderable_type, EGL_WINDOW_BIT, r, g, b, a, NULL);
    if (NULL == config) return EGL_FALSE;
    *out_config = config;
    return EGL_TRUE;
}
