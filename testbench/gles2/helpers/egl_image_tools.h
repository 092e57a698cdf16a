// The EGL image extension entry points, looked up through eglGetProcAddress.
#ifndef EGL_IMAGE_TOOLS_H
#define EGL_IMAGE_TOOLS_H

#include "egl/vora_egl_platform.h"

extern PFNEGLCREATEIMAGEKHRPROC _eglCreateImageKHR;
extern PFNEGLDESTROYIMAGEKHRPROC _eglDestroyImageKHR;

int egl_image_tools_init_extensions(void);

#endif
