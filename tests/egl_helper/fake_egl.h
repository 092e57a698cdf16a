// A small stand-in EGL for the helper tests: a table of configurations with minimum-size choice,
// an injectable error, and counters of the calls the helpers make.
#ifndef TESTS_EGL_HELPER_FAKE_EGL_H
#define TESTS_EGL_HELPER_FAKE_EGL_H

#include <vector>

#include "egl/vora_egl_platform.h"

namespace fake_egl {

struct config {
    EGLint red, green, blue, alpha;
    EGLint renderable_type;
    EGLint surface_type;
    EGLint visual_id;
};

/* Configurations in the order EGL lists them; handle i + 1 is entry i. */
extern std::vector<config> configs;
/* When not EGL_SUCCESS, eglChooseConfig fails with this error. */
extern EGLint choose_error;
extern int initialize_calls;
extern int terminate_calls;
/* The attribute list of the last eglChooseConfig. */
extern std::vector<EGLint> last_attributes;

void reset();
EGLConfig handle(size_t index);

} // namespace fake_egl

#endif
