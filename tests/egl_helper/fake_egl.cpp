// The stand-in EGL of the helper tests.
#include "fake_egl.h"

#include <stdint.h>

namespace fake_egl {

// Implements the EGL entry points over a table of configurations that tests fill in directly.
// eglChooseConfig records its attribute list, then fails with choose_error or returns handles of
// matching entries in table order, and eglGetConfigAttrib reads those entries back through the
// handles. Failures of these two leave an error that eglGetError hands out and clears. The state
// is global, so call reset before filling the table, not after, since it empties the table too.
std::vector<config> configs;
EGLint choose_error = EGL_SUCCESS;
int initialize_calls = 0;
int terminate_calls = 0;
std::vector<EGLint> last_attributes;

namespace {

// Successful calls leave this alone, so an unread error survives until eglGetError or reset.
EGLint error = EGL_SUCCESS;
const EGLDisplay the_display = (EGLDisplay)(uintptr_t)0x1000;

// A null list matches any entry, as does a list that names only attributes missing from the
// switch.
bool matches(const config &c, const EGLint *attributes)
{
    for (int i = 0; attributes && EGL_NONE != attributes[i]; i += 2) {
        const EGLint v = attributes[i + 1];
        switch (attributes[i]) {
        case EGL_RED_SIZE:
            // Sizes are minimums: a request for 5 accepts 8. EGL_DONT_CARE is -1, so it rejects no
            // size of zero or more.
            if (c.red < v) return false;
            break;
        case EGL_GREEN_SIZE:
            if (c.green < v) return false;
            break;
        case EGL_BLUE_SIZE:
            if (c.blue < v) return false;
            break;
        case EGL_ALPHA_SIZE:
            if (c.alpha < v) return false;
            break;
        case EGL_RENDERABLE_TYPE:
            if ((c.renderable_type & v) != v) return false;
            break;
        case EGL_SURFACE_TYPE:
            // The requested bits must all be present: asking for pixmap and window together
            // rejects an entry that has one of them.
            if ((c.surface_type & v) != v) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace

void reset()
{
    configs.clear();
    choose_error = EGL_SUCCESS;
    initialize_calls = 0;
    terminate_calls = 0;
    last_attributes.clear();
    error = EGL_SUCCESS;
}

EGLConfig handle(size_t index)
{
    // The offset of one keeps entry 0 from becoming a null handle, which eglGetConfigAttrib
    // refuses.
    return (EGLConfig)(uintptr_t)(index + 1);
}

} // namespace fake_egl

using namespace fake_egl;

EGLint EGLAPIENTRY eglGetError(void)
{
    EGLint e = error;
    error = EGL_SUCCESS;
    return e;
}

EGLDisplay EGLAPIENTRY eglGetDisplay(EGLNativeDisplayType display_id)
{
    return EGL_DEFAULT_DISPLAY == display_id ? the_display : EGL_NO_DISPLAY;
}

EGLBoolean EGLAPIENTRY eglInitialize(EGLDisplay dpy, EGLint *major, EGLint *minor)
{
    (void)major;
    (void)minor;
    // Counted before the display is checked, so refused calls count as well.
    ++initialize_calls;
    return the_display == dpy ? EGL_TRUE : EGL_FALSE;
}

EGLBoolean EGLAPIENTRY eglTerminate(EGLDisplay dpy)
{
    ++terminate_calls;
    return the_display == dpy ? EGL_TRUE : EGL_FALSE;
}

EGLBoolean EGLAPIENTRY eglChooseConfig(EGLDisplay dpy, const EGLint *attrib_list, EGLConfig *out, EGLint config_size,
                                       EGLint *num_config)
{
    (void)dpy;
    last_attributes.clear();
    for (int i = 0; attrib_list; ++i) {
        last_attributes.push_back(attrib_list[i]);
        // EGL_NONE ends the list only in an attribute position, at an even index; at an odd index
        // it is a value and is kept. The terminator is recorded too.
        if (EGL_NONE == attrib_list[i] && 0 == i % 2) break;
    }
    // Comes after the recording, so tests can inspect the list of a failed call. The outputs stay
    // untouched.
    if (EGL_SUCCESS != choose_error) {
        error = choose_error;
        return EGL_FALSE;
    }
    EGLint n = 0;
    for (size_t i = 0; i < configs.size(); ++i) {
        if (!matches(configs[i], attrib_list)) continue;
        if (NULL != out) {
            // The capacity applies only when there is an output array; with a null one the full
            // number of matches is counted.
            if (n >= config_size) break;
            out[n] = handle(i);
        }
        ++n;
    }
    if (NULL != num_config) *num_config = n;
    return EGL_TRUE;
}

EGLBoolean EGLAPIENTRY eglGetConfigAttrib(EGLDisplay dpy, EGLConfig cfg, EGLint attribute, EGLint *value)
{
    (void)dpy;
    const uintptr_t h = (uintptr_t)cfg;
    // Valid handles run from 1 to the table size, so clearing the table invalidates earlier ones.
    if (0 == h || h > configs.size()) {
        error = EGL_BAD_CONFIG;
        return EGL_FALSE;
    }
    const config &c = configs[h - 1];
    switch (attribute) {
    case EGL_RED_SIZE:
        *value = c.red;
        break;
    case EGL_GREEN_SIZE:
        *value = c.green;
        break;
    case EGL_BLUE_SIZE:
        *value = c.blue;
        break;
    case EGL_ALPHA_SIZE:
        *value = c.alpha;
        break;
    case EGL_RENDERABLE_TYPE:
        *value = c.renderable_type;
        break;
    case EGL_SURFACE_TYPE:
        *value = c.surface_type;
        break;
    case EGL_NATIVE_VISUAL_ID:
        *value = c.visual_id;
        break;
    case EGL_LEVEL:
        *value = 0;
        break;
    default:
        error = EGL_BAD_ATTRIBUTE;
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

EGLBoolean EGLAPIENTRY eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint *value)
{
    (void)dpy;
    (void)surface;
    (void)attribute;
    *value = 7;
    return EGL_TRUE;
}
