// The driver-library probe: EGL requires that the driver library can be opened under its own name.
#ifndef VORA_EGL_LINKER_DL_H
#define VORA_EGL_LINKER_DL_H

#include "egl/egl_common.h"

typedef struct egl_linker {
    void *handle_vg;
    void *handle_gles1;
    void *handle_gles2;
    void *handle_shared;
    void *handle_platform;
    void *(*platform_get_proc_address)(void *handle, const char *name);
    EGLint caps;
} egl_linker;

EGLBoolean egl_linker_init(egl_linker *linker);
EGLBoolean egl_linker_verify_monolithic(egl_linker *linker);
EGLBoolean egl_linker_init_shared(egl_linker *linker);
EGLBoolean egl_linker_init_vg(egl_linker *linker);
EGLBoolean egl_linker_init_gles(egl_linker *linker);
void egl_linker_deinit(egl_linker *linker);

#endif
